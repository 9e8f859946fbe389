// Results on the log scale: the log of a value and the bound of its error,
// and the tolerance test for values that only their logarithm holds.
#pragma once

#include <cmath>

namespace mvprob::api {

// A bound on |log(value) - log(truth)| from |value - truth| <= bound:
// log(value / (value - bound)) (the larger side), 0 for a zero bound, +inf
// when the bound reaches the value (then the truth may be 0).
inline double log_bound(double value, double bound) {
    if (!(bound > 0.0)) return bound == 0.0 ? 0.0 : bound;  // NaN stays NaN
    if (!(bound < value)) return HUGE_VAL;
    return -std::log1p(-bound / value);
}

// The relative error bound of a probability whose log is known within
// log_error_bound: |estimate - truth| <= estimate * expm1(log_error_bound).
inline double relative_from_log(double log_error_bound) { return std::expm1(log_error_bound); }

// The tolerance test max(abs_tol, rel_tol * value) on the log scale, for
// a value exp(log_value) that may be below the range of doubles.
inline bool meets_log(double log_value, double log_error_bound, double abs_tol, double rel_tol) {
    const double r = relative_from_log(log_error_bound);
    if (!(r <= HUGE_VAL)) return false;  // NaN
    if (r <= rel_tol) return true;
    // exp(log_value) * r <= abs_tol, without overflow or underflow.
    if (!(abs_tol > 0.0)) return false;
    if (!(r > 0.0)) return true;
    return log_value + std::log(r) <= std::log(abs_tol);
}

}  // namespace mvprob::api
