// Bivariate normal rectangles on the log scale: P(lo1 < X < hi1, lo2 < Y < hi2)
// for a standard pair of correlation r as the one-dimensional integral of
// phi(x) P(lo2 < Y < hi2 | X = x), whose integrand has no cancellation (each
// conditional interval from its exact tail) and is log-concave: it is
// integrated relative to its largest value over the window outside which it
// is below e^-60 of it, by adaptive Gauss-Kronrod quadrature. Relative
// accuracy about 1e-15 wherever the probability lies, far below the range of
// doubles included.
#pragma once

namespace mvprob::api {

struct LogEstimate {
    double log_value = 0.0;   // natural log of the probability (-inf: exactly 0)
    double log_error = 0.0;   // a bound on the error of log_value
    bool reached = false;     // the quadrature met its own relative target
};

// lo/hi may be infinite; |r| < 1.
LogEstimate log_bivariate_normal(double lo1, double hi1, double lo2, double hi2, double r);

}  // namespace mvprob::api
