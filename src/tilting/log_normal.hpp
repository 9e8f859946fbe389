// The standard normal distribution truncated to an interval, on the log
// scale (from the tail functions of univariate/tails.hpp): its moments and
// its quantile, finite far below the range of doubles.
#pragma once

#include "univariate/tails.hpp"  // log_normal_cdf, log_normal_interval, log_normal_density

namespace mvprob {

// 0.5 * log(2 pi).
inline constexpr double kHalfLogTwoPi = 0.91893853320467274178;

// log(1 - exp(x)) for x <= 0, without cancellation.
double log1m_exp(double x);

// The standard normal truncated to [a, b] (a < b, either may be infinite):
// the log of the interval's probability, ra = phi(a)/P and rb = phi(b)/P
// (0 at an infinite limit), the mean ra - rb and h = variance - 1
// = a ra - b rb - mean^2 (in (-1, 0]).
struct IntervalMoments {
    double log_mass;
    double ra;
    double rb;
    double mean;
    double h;
};
IntervalMoments interval_moments(double a, double b);

// x with log Phi(x) = lp, for lp <= log(1/2) (x <= 0).
double log_normal_quantile(double lp);

// The w-quantile x (w in (0, 1)) of the standard normal truncated to
// [a, b], a < b, and the interval's probability Phi(b) - Phi(a): as `mass`
// where it is a normal double computed directly (then log_mass is 0), else
// mass = 0 and its logarithm in log_mass. Computed from the tail the interval
// lies in, on the log scale where the probabilities underflow.
struct IntervalDraw {
    double x;
    double mass;
    double log_mass;
};
IntervalDraw draw_on_interval(double a, double b, double w);

// The same quantile, with log(Phi(b) - Phi(a)) in log_mass.
double truncated_normal_sample(double a, double b, double w, double& log_mass);

}  // namespace mvprob
