// Normal problems whose correlation matrix is of lower rank (exactly, or to
// within a negligible conditional spread): the variables that are linear
// functions of the earlier ones are folded into the interval of the last
// variable they depend on.
//
// The sequential-conditioning integrand of a rank-r matrix keeps, for a
// dependent variable k, a factor that is a step (its constraint holds or
// not) across a layer as narrow as its conditional standard deviation s_k,
// which no rule sees. Written in the r independent variables instead,
//     l_k <= sum_{j < i} L_kj z_j + L_ki z_i <= u_k
// (i the last position with a coefficient) is an interval of z_i, and the
// integrand over the r - 1 first positions is a product of r normal interval
// probabilities, each interval the intersection of its own variable's with
// those folded into it: continuous, of lower dimension.
//
// Folding a variable of spread s_k > 0 moves the probability by at most
//     2 s_k / (pi sqrt(1 - s_k^2))
// per finite limit (for the normal times exp(-(|v| - 1)^2 / 2) at a limit
// v with |v| > 1, the density there): the event changes only where the predicted part (a normal
// of variance 1 - s_k^2, independent of the rest) lies within s_k |e| of the
// limit, e standard normal; that is at most 2 s_k |e| times its largest
// density, whose mean over e is the figure above. It is part of the bound,
// with the rounding of the folded limits counted as spread.
#pragma once

#include <cstddef>
#include <vector>

#include "api/problem.hpp"

namespace mvprob::api {

// A conditional variance at or below this counts as dependent (a spread of
// 1e-6: a bound of 6.4e-7 per limit).
inline constexpr double kFoldVariance = 1e-12;

struct FoldedProblem {
    int m = 0;     // restricted variables
    int rank = 0;  // independent positions
    // Position i: its variable's limits over its diagonal and its strict
    // lower row over the diagonal (packed, i entries), infinite limits kept.
    std::vector<double> lower, upper, rows;
    // The folded constraints, ordered by position: constraint q bounds z_i
    // (i = at[q]) by flo[q] - t <= z_i <= fhi[q] - t, t = sum_{j < i}
    // coef[q][j] z_j (coefficients packed from coef_start[q]).
    std::vector<int> at, coef_start, first;  // first[i]: first constraint of position i (rank + 1 entries)
    std::vector<double> flo, fhi, coef;
    // The bound on what folding moved: the normal's (with its density at
    // each limit) and the Student t's (with the largest density).
    double neglected = 0.0;
    double neglected_t = 0.0;
    // The largest |coefficient| of the integrand's rows over their pivot: its
    // slope in the earlier variables.
    double slope = 0.0;
    double largest_limit = 0.0;  // largest finite |limit| of a row (for the rounding)
    // Scratch of the preparation.
    std::vector<double> dense, var, mean;
    std::vector<int> order;
    std::vector<char> folded;
};

// Orders the restricted variables for the integration (each position the
// remaining variable of smallest conditional interval probability, the
// earlier ones at their truncated means), folding every variable whose
// conditional variance falls to `variance` (kFoldVariance unless a
// tolerance allows more: the allowance then grows with the spread, and it is
// part of the bound all the same). False when none does (the
// problem is not for this method).
bool prepare_fold(const StandardProblem& p, FoldedProblem& f, double variance = kFoldVariance);

// The largest conditional variance worth folding for an absolute tolerance
// and a problem of `limits` finite limits: a spread whose allowance over all
// of them stays below half the tolerance (a spread of at most 1e-3; at least
// kFoldVariance).
double fold_variance_for(double abs_tol, int limits);

// The integrand over the rank - 1 first positions (rank >= 2); z: scratch of
// rank doubles.
double folded_integrand(const FoldedProblem& f, const double* w, double* z);

// One per thread, each with its own scratch.
struct FoldEvaluation {
    const FoldedProblem* f;
    double* z;

    double operator()(int, const double* w) const { return folded_integrand(*f, w, z); }
};

// The probability when rank is 1: the intersection of the constraints on the
// one independent variable.
double folded_single(const FoldedProblem& f);

}  // namespace mvprob::api
