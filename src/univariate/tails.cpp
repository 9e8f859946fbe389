#include "univariate/tails.hpp"

#include <cmath>
#include <limits>

#include "univariate/truncated_mean.hpp"

namespace mvprob {

namespace {

// 1/sqrt(2) as a double and the rest of it, so that x/sqrt(2) is known to
// twice the working precision.
constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kInvSqrt2Rest = -4.833646656726457e-17;
constexpr double kSqrtPi = 1.7724538509055160273;
constexpr double kLogSqrt2Pi = 0.91893853320467274178;
constexpr double kLn2 = 0.69314718055994530942;
// From here on the logarithm of the upper tail comes from the continued
// fraction of the Mills ratio (erfc is still a normal double up to 37.5).
constexpr double kFarTail = 30.0;

// log(1 - exp(d)) for d <= 0, accurate on both sides of -log 2.
double log1mexp(double d) { return d > -kLn2 ? std::log(-std::expm1(d)) : std::log1p(-std::exp(d)); }

// log P(Z > t) for t >= kFarTail: log density minus log of t + 1/(t + 2/(t + ...)),
// the continued fraction of the reciprocal Mills ratio (60 terms: converged
// to the last bit for t >= 5), with t^2 split exactly into two doubles.
double log_far_upper(double t) {
    double f = t;
    for (int k = 60; k >= 1; --k) f = t + static_cast<double>(k) / f;
    const double h = t * t;
    if (h == HUGE_VAL) return -HUGE_VAL;  // beyond the log scale's range too
    const double l = std::fma(t, t, -h);
    return (-0.5 * h - kLogSqrt2Pi) - 0.5 * l - std::log(f);
}

}  // namespace

double normal_upper(double x) {
    if (std::isnan(x)) return x;
    const double u = x * kInvSqrt2;
    const double q = 0.5 * std::erfc(u);
    if (!(x > 1.0) || q == 0.0) return q;
    // erfc at the rounded u: correct to first order by the rest du of
    // x/sqrt(2), with d/du log erfc(u) = -g(u), g = 2 exp(-u^2)/(sqrt(pi) erfc(u)).
    const double du = std::fma(x, kInvSqrt2, -u) + x * kInvSqrt2Rest;
    const double g = u < 25.0 ? 2.0 * std::exp(-(u * u)) / (kSqrtPi * std::erfc(u)) : 2.0 * u + 1.0 / u;
    return q - q * (g * du);
}

double normal_interval(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    if (!(a < b)) return 0.0;
    if (b < 0.0) {
        const double t = a;
        a = -b;
        b = -t;
    }
    if (a > 0.0) {
        // Of the two differences, the one whose terms are smaller: the tails
        // P(Z > a) - P(Z > b), or, near 0 (the tails' sum above 1/2), the
        // error functions, erf(b/sqrt 2) - erf(a/sqrt 2).
        const double ta = normal_upper(a), tb = normal_upper(b);
        if (ta + tb <= 0.5) return ta - tb;
    }
    // Or across 0: erf(b/sqrt 2) >= 0 >= erf(a/sqrt 2), a sum of magnitudes.
    return 0.5 * (std::erf(b * kInvSqrt2) - std::erf(a * kInvSqrt2));
}

double log_normal_cdf(double x) {
    if (std::isnan(x)) return x;
    if (x == HUGE_VAL) return 0.0;
    if (x == -HUGE_VAL) return -HUGE_VAL;
    if (x > 0.0) return std::log1p(-normal_upper(x));
    if (x >= -kFarTail) return std::log(normal_upper(-x));
    return log_far_upper(-x);
}

double log_normal_interval(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    if (!(a < b)) return -HUGE_VAL;
    if (b < 0.0) {
        const double t = a;
        a = -b;
        b = -t;
    }
    if (a > 0.0 && !(a < 0.7 && normal_upper(a) + normal_upper(b) > 0.5)) {
        const double la = log_normal_cdf(-a);
        if (b == HUGE_VAL || la == -HUGE_VAL) return la;
        const double lb = log_normal_cdf(-b);
        return la + log1mexp(lb - la);
    }
    return std::log(normal_interval(a, b));
}

double normal_truncated_mean(double a, double b) {
    return truncated_mean_with(a, b, log_normal_interval, normal_interval,
                               [](double x) { return std::exp(x); });
}

}  // namespace mvprob
