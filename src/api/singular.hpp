// Nearly singular problems: where the sequential-conditioning integrand of a
// nearly singular correlation matrix is too steep for the integration methods
// to see, the closed forms and reductions that avoid it.
//
// A variable whose conditional standard deviation given the earlier ones is s
// (on the scale where its conditional mean has standard deviation about 1)
// makes the integrand jump between the values it takes with and without that
// variable's constraint across a layer of width about s of the earlier
// variables. A rule whose nodes fall outside the layer sees a smooth function
// and agrees with its embedded rule: the estimate misses the layer's mass and
// the error estimate misses it too.
#pragma once

#include "api/adaptive.hpp"
#include "api/problem.hpp"

namespace mvprob::api {

// Three variables, each with one finite limit that is 0: the orthant
// probability in closed form,
//     P(s_i X_i > 0, i = 1..3) = 1/8 + (asin(s1 s2 r12) + asin(s1 s3 r13)
//                                      + asin(s2 s3 r23)) / (4 pi),
// for the normal and for every Student t (the sign of Z / S is that of Z).
// Returns false when the problem is not such an orthant. bound: the rounding
// of the arc sines and of the sum.
bool three_orthant(const StandardProblem& p, double& value, double& bound);

// How steep a prepared sequential-conditioning integrand is, from its
// row-scaled factor (rows 1 .. m in the packed layout of the classic
// reordering: row i divided by its diagonal, a zero diagonal left unscaled)
// and its codes infi.
struct Steepness {
    // The largest |L_ij / L_ii|: the integrand's slope in the earlier
    // variables; infinite for a zero diagonal (a step).
    double slope = 0.0;
    // The probability in the layers of the steep rows (slope above
    // kSteepSlope): per finite limit of such a row 0.32 / sqrt(sum_j
    // (L_ij / L_ii)^2), the mass that smoothing a step over the row's
    // conditional spread can move (2 s phi(0) times the largest density of
    // the conditional mean). Positive: the integrand is steep.
    double layer = 0.0;
};

// From this slope on, the layer is narrower than about a tenth of the
// earlier variable's spread, and the integration methods' estimates may miss
// it (measured on the nearly singular truth families: the adaptive method
// missed a three-variable orthant by 9 times its tolerance at a slope of 25;
// equicorrelated problems from 1 - rho = 1e-4 on). Equicorrelated problems
// reach it at rho = 0.995.
inline constexpr double kSteepSlope = 10.0;

// steep: the slope from which a row counts as steep.
Steepness steepness(int m, const int* infi, const double* cov, double steep = kSteepSlope);

// The adaptive method's rule is fooled from a lower slope on: its degree-7
// rule on two or three integration variables missed three-variable orthants
// at slopes between 5 and 10 (three of the 2000 random ones at abs_tol 1e-6).
inline constexpr double kSteepSlopeAdaptive = 5.0;

// The same from the strict lower rows of a unit-diagonal factor (row k has
// k entries, rows packed one after another, as the tilting method keeps
// them) and its d limits (infinite where absent).
Steepness steepness_rows(int d, const double* factor, const double* lower, const double* upper);

// What the bound of an estimate of a steep integrand must carry: the
// estimate's error is not bounded by the layer mass (a layer's volume in the
// unit cube of the integration variables can be far larger than its
// probability: on the nearly singular families, lattice estimates missed by
// 300 times the layer mass), so nothing short of the trivial bound,
// max(value, 1 - value), holds. 0 when the integrand is not steep.
double steep_allowance(const Steepness& s, double value);

// An outcome of a steep integrand: its bound carries steep_allowance, and it
// is no longer converged where the bound then misses the tolerance.
void add_layer(Outcome& o, const Steepness& s, double abs_tol, double rel_tol);

}  // namespace mvprob::api
