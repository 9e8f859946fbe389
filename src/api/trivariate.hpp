// Three restricted variables by a one-dimensional quadrature: condition on
// one variable and integrate the bivariate probability of the other two
// against its density, with an adaptive Gauss-Kronrod rule whose error
// estimate bounds the quadrature error.
#pragma once

#include <cstdint>
#include <vector>

#include "api/adaptive.hpp"

namespace mvprob::api {

// A problem of exactly three variables in standard form: limits a, b with
// codes infin (0 upper only, 1 lower only, 2 both) and the packed
// correlations r21, r31, r32.
struct ThreeVariables {
    double a[3];
    double b[3];
    int infin[3];
    double correl[3];
};

// One interval of the adaptive quadrature.
struct QuadratureInterval {
    double lo;
    double hi;
    double value;
    double error;
    // The rule applied to the bound of the inner probabilities' errors, and
    // the largest of those bounds relative to the inner probability.
    double allowance;
    double relative;
};

// P(X in the box) for X standard normal (df = 0) or Student t with df
// degrees of freedom, within max(abs_tol, rel_tol |value|) by the bound, at
// most budget evaluations of the bivariate probability. intervals is the
// working storage of the quadrature. A correlation of +-1 between two of the
// variables must have been removed before (the problem is then bivariate).
Outcome integrate_three(const ThreeVariables& p, int df, std::int64_t budget, double abs_tol,
                        double rel_tol, std::vector<QuadratureInterval>& intervals);

}  // namespace mvprob::api
