// The mean of the standard normal restricted to an interval, from a family
// of normal tail functions (the library's own, or the reproducible ones of
// the lanes), so that each family's mean has its own bits.
#pragma once

#include <cmath>
#include <limits>

namespace mvprob {

// E[Z | a < Z < b] for a < b with a finite end, NaN for NaN, a for a >= b.
// log_interval(a, b) is log P(a < Z < b) for 0 < a < b, interval(a, b) is
// P(a < Z < b) for a <= 0 <= b, exp the exponential. An interval below 0 is
// reflected above it. On the tail side the mean is taken from logarithms, so
// that it stays right where both densities and the probability underflow
// (about a + 1/a beyond a > 38 for b = inf); rounding in a narrow interval
// is clamped to the interval.
template <class LogInterval, class Interval, class Exp>
double truncated_mean_with(double a, double b, const LogInterval& log_interval,
                           const Interval& interval, const Exp& exp) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    if (!(a < b)) return a;
    double sign = 1.0;
    if (b < 0.0) {
        const double t = a;
        a = -b;
        b = -t;
        sign = -1.0;
    }
    const auto log_density = [](double x) { return -0.5 * (x * x) - 0.91893853320467274178; };
    double m;
    if (a > 0.0) {
        const double lp = log_interval(a, b);
        m = exp(log_density(a) - lp);
        if (b != HUGE_VAL) m = m - exp(log_density(b) - lp);
    } else {
        const double p = interval(a, b);
        const double da = a == -HUGE_VAL ? 0.0 : exp(log_density(a));
        const double db = b == HUGE_VAL ? 0.0 : exp(log_density(b));
        m = (da - db) / p;
    }
    if (!(m >= a)) m = a;
    if (!(m <= b)) m = b;
    return sign * m;
}

}  // namespace mvprob
