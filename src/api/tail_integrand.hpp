// The API's normal integrand over the unit cube: sequential conditioning on
// the reordered, scaled Cholesky factor, as the classic integrand, but with
// every conditional interval probability formed from the tail that keeps its
// relative accuracy (P(Z > lo) - P(Z > hi) above 0, P(Z < hi) - P(Z < lo)
// below, the error function across 0) and its variable drawn from that same
// tail, so that nothing near 1 is subtracted anywhere. The variables are
// ordered by these probabilities (compared as logarithms, so that orderings
// hold where they underflow) and conditioned on their truncated means.
#pragma once

#include <cstddef>
#include <vector>

namespace mvprob::api {

// One conditional interval (lo, hi) of a standard normal variable.
struct TailInterval {
    double p = 0.0;     // P(lo < Z < hi)
    double d = 0.0;     // form 0: P(Z < lo); form 1: P(Z > hi); form 2: P(Z < lo)
    double e = 0.0;     // form 0: P(Z < hi); form 1: P(Z > lo); form 2: P(Z > lo)
    double lo = 0.0;
    double hi = 0.0;
    int form = 0;       // 0 below 0, 1 above 0, 2 across 0, 3 empty

    // The interval's probabilities (no cancellation in any form).
    static TailInterval of(double lo, double hi);
    // The point of the interval whose conditional distribution function is w.
    double quantile(double w) const;
};

// A prepared problem. Written by prepare only; evaluating reads it, so one
// state may be evaluated from any number of threads.
struct TailNormalState {
    int m = 0;                       // restricted variables, in the integration order
    std::vector<double> lo, hi;      // scaled limits (+-inf for none)
    std::vector<double> rows;        // scaled factor rows 1 .. m-1, row i: i coefficients
    std::vector<std::size_t> start;  // where row i starts in rows
    std::vector<char> fixed;         // position without conditional spread left
    TailInterval first;              // the first position's interval
    TailInterval whole;              // the whole line's (after a fixed position)
    double largest_limit = 0.0;      // largest finite |scaled limit| (for the rounding bound)

    // Prepares m >= 1 variables in standard form: limits a, b with codes
    // infin (0 upper only, 1 lower only, 2 both) and packed correlations.
    // reproducible: the ordering, the conditioning means and the first
    // interval from the vector special functions (the lanes' integrand,
    // the same on every machine) instead of the library's univariate ones.
    void prepare(int m, const double* a, const double* b, const int* infin, const double* correl,
                 bool reproducible = false);

    // The integrand at w (nvar = m - 1 coordinates in (0, 1)), with the
    // library's univariate routines (tail_lanes.hpp: the same integrand).
    double operator()(int nvar, const double* w) const;
};

// An evaluation object that refers to a prepared state (one per thread).
struct TailNormalEvaluation {
    const TailNormalState& state;
    double operator()(int nvar, const double* w) const { return state(nvar, w); }
};

// The relative rounding of one integrand value of m factors whose limits
// are at most x in magnitude: the tail functions' own accuracy and the
// rounding of each conditional limit (a sum of up to m terms) times the
// sensitivity of a tail to its limit (about |x| + 1).
double tail_rounding(int m, double x);

}  // namespace mvprob::api
