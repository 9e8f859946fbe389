// Problems whose correlations have one factor, r_ij = l_i l_j (i != j), as
// in many-to-one comparisons: X_i = l_i Z0 + sqrt(1 - l_i^2) Z_i, so that the
// normal probability is a one-dimensional integral over Z0 of a product, and
// the Student t's a two-dimensional one (over the chi variable as well).
#pragma once

#include <cstdint>
#include <vector>

#include "api/adaptive.hpp"
#include "api/problem.hpp"

namespace mvprob::api {

struct OneFactor {
    std::vector<double> loading;  // l_i, |l_i| < 1
    std::vector<double> spread;   // sqrt(1 - l_i^2)
    double mismatch = 0.0;        // the largest |r_ij - l_i l_j|
};

// The factor of a standardised matrix: false when the correlations have no
// single factor (to within 1e-13), some |l_i| is at least 1 - 1e-6, or a
// variable has zero variance.
bool one_factor(const Standardisation& s, OneFactor& out);

// P(a <= X <= b) for standardised limits a, b (+-inf allowed) of every
// variable, X normal (df = inf) or Student t with the factor's correlations,
// to abs_tol by the bound within budget integrand points.
Outcome integrate_one_factor(const OneFactor& f, const double* a, const double* b, double df,
                             double abs_tol, std::int64_t budget);

}  // namespace mvprob::api
