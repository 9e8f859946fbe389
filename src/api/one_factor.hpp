// Problems whose correlations have one factor, r_ij = l_i l_j (i != j): X_i =
// l_i Z + s_i E_i with independent standard normal Z, E_i and s_i^2 = 1 -
// l_i^2, so that
//     P(a <= X <= b) = int phi(z) prod_i P(a_i <= l_i z + s_i E_i <= b_i) dz,
// a one-dimensional integral at any number of variables; a Student t problem
// is its mixture over the chi scale S = sqrt(W / df),
//     P(a <= T <= b) = int g_df(s) P(a s <= X <= b s) ds.
// A nearly singular one-factor problem (some s_i tiny) has a factor that steps
// across a layer of width s_i / |l_i| in z: the quadrature here cuts around
// every such layer, so that its rule sees it and its error estimate holds,
// where the sequential-conditioning integrand of the adaptive and lattice
// methods is too steep for their estimates.
#pragma once

#include <cstdint>
#include <vector>

#include "api/adaptive.hpp"
#include "api/problem.hpp"

namespace mvprob::api {

// The loadings of a one-factor problem and its spreads, each s_i formed from
// the differences 1 - |r| so that a tiny one keeps its relative accuracy.
struct OneFactor {
    int m = 0;
    double lam[max_variables];
    double spread[max_variables];
    double spread2[max_variables];  // s_i^2 as fitted
    // A bound of |P(given correlations) - P(one factor)| from the misfit of
    // l_i l_j to r_ij (the derivative of P in r_ij is at most four bivariate
    // densities, each at most 1 / (2 pi sqrt(1 - r_ij^2))).
    double misfit = 0.0;
    // The narrowest layer, min s_i / |l_i|.
    double narrowest = 0.0;
};

// One interval of the adaptive quadratures: value, the rule's error estimate
// and a bound of the rounding of the values it summed.
struct FactorInterval {
    double lo;
    double hi;
    double value;
    double error;
    double rounding;
};

// The misfit's bound for the box of p (the factor fitted to its matrix):
// at most f.misfit, and far smaller where the box's corners lie in the tails.
// (scale: the box's limits times scale, as in the Student t mixture.)
double box_misfit(const StandardProblem& p, const OneFactor& f, double scale = 1.0);

// Fits one factor to the m >= 3 restricted variables of p; false when the
// correlations have no such structure (a misfit above a few roundings).
bool fit_one_factor(const StandardProblem& p, OneFactor& f);

// The probability of p with the fitted factor: df = 0 normal, else Student t.
// budget counts the integrand's evaluations (z points, over all scales for
// the Student t). The bound is the quadrature's error estimate with the
// layers cut, the rounding of the factors relative to their values, the
// neglected tails and the misfit. complement: 1 - P instead (value, bound
// and tolerances of 1 - P), relative to itself where P is near 1.
Outcome integrate_one_factor(const StandardProblem& p, const OneFactor& f, double df,
                             std::int64_t budget, double abs_tol, double rel_tol,
                             std::vector<FactorInterval>& outer,
                             std::vector<FactorInterval>& inner, bool complement = false);

}  // namespace mvprob::api
