// The accuracy test shared by the cubature engine and the probability drivers.
#pragma once

#include <cmath>

namespace mvprob {

// max(abstol, reltol*|value|), where a side that is not a number gives way to
// the other; NaN only when both sides are NaN.
inline double tolerance(double abstol, double reltol, double value) {
    const double rel = reltol * std::fabs(value);
    if (std::isnan(abstol)) return rel;
    if (std::isnan(rel)) return abstol;
    return abstol > rel ? abstol : rel;
}

// err <= tol, where an err or a tol that is not a number counts as met.
inline bool meets_tolerance(double err, double tol) { return !(err > tol); }

}  // namespace mvprob
