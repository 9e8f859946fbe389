#include "tilting/log_normal.hpp"

#include <cmath>

#include "univariate/normal.hpp"

namespace mvprob {

namespace {

constexpr double kSqrtHalf = 0.70710678118654752440;
// Above this Phi(x) is a normal double of full relative accuracy from the
// complementary error function.
constexpr double kDirectBelow = -37.0;
// Above this log Phi(x) the quantile is the double-precision one.
constexpr double kDirectQuantileAbove = -680.0;

// Phi(z) for z <= 0, relative accuracy of the complementary error function.
double lower_cdf(double z) { return 0.5 * std::erfc(-z * kSqrtHalf); }

// Phi(0) - Phi(z) for z <= 0: half the error function of a moderate argument.
double half_interval(double z) { return 0.5 * std::erf(-z * kSqrtHalf); }

// a * ra with the convention 0 at an infinite limit (where ra = 0).
double times(double a, double r) { return std::isfinite(a) ? a * r : 0.0; }

}  // namespace

double log1m_exp(double x) {
    if (x > -0.6931471805599453) return std::log(-std::expm1(x));
    return std::log1p(-std::exp(x));
}

IntervalMoments interval_moments(double a, double b) {
    IntervalMoments t;
    t.log_mass = log_normal_interval(a, b);
    t.ra = std::isfinite(a) ? std::exp(log_normal_density(a) - t.log_mass) : 0.0;
    t.rb = std::isfinite(b) ? std::exp(log_normal_density(b) - t.log_mass) : 0.0;
    t.mean = t.ra - t.rb;
    t.h = times(a, t.ra) - times(b, t.rb) - t.mean * t.mean;
    // The variance 1 + h is positive; far in a tail h nears -1 and its
    // rounding may not show that.
    const double floor = -1.0 + 4.0 * 2.220446049250313e-16 *
                                    (1.0 + times(a, a * t.ra) + times(b, b * t.rb));
    if (!(t.h > floor)) t.h = floor < 0.0 ? floor : 0.0;
    if (t.h > 0.0) t.h = 0.0;
    return t;
}

double log_normal_quantile(double lp) {
    if (lp > kDirectQuantileAbove) return phinv(std::exp(lp));
    if (lp == -HUGE_VAL) return -HUGE_VAL;
    // log Phi(x) ~ -x^2/2 - log(-x) - log(2 pi)/2, then Newton's method on log Phi.
    const double t = -2.0 * lp;
    double x = -std::sqrt(t - std::log(t) - 2.0 * kHalfLogTwoPi);
    for (int i = 0; i < 8; ++i) {
        const double l = log_normal_cdf(x);
        const double f = l - lp;
        const double slope = std::exp(log_normal_density(x) - l);
        const double step = f / slope;
        x = x - step;
        if (std::fabs(step) <= 1e-15 * std::fabs(x)) break;
    }
    return x;
}

IntervalDraw draw_on_interval(double a, double b, double w) {
    if (a > 0.0) {
        IntervalDraw d = draw_on_interval(-b, -a, 1.0 - w);
        d.x = -d.x;
        return d;
    }
    IntervalDraw d{0.0, 0.0, 0.0};
    double x;
    if (b <= 0.0) {
        if (b > kDirectBelow && (a == -HUGE_VAL || a > kDirectBelow)) {
            // Both values are normal doubles: Phi(x) = Phi(a) + w (Phi(b) - Phi(a)).
            double pa = 0.0;
            double mass;
            if (a == -HUGE_VAL) {
                mass = lower_cdf(b);
            } else {
                pa = lower_cdf(a);
                // Near 0 the difference of the half-intervals' error functions
                // keeps the relative accuracy of a narrow interval.
                mass = b > -1.0 ? half_interval(a) - half_interval(b) : lower_cdf(b) - pa;
            }
            d.mass = mass > 0.0 ? mass : 0.0;
            if (!(mass > 0.0)) d.log_mass = -HUGE_VAL;
            x = phinv(pa + w * mass);
            if (x < a) x = a;
            if (x > b) x = b;
            d.x = x;
            return d;
        }
        // Phi(x) = Phi(b) (w + (1 - w) Phi(a)/Phi(b)) on the log scale.
        const double lb = log_normal_cdf(b);
        const double la = log_normal_cdf(a);
        const double q = std::exp(la - lb);
        // The mass as the interval function forms it (near 0 from the error
        // functions, which keep a narrow interval's digits).
        d.log_mass = log_normal_interval(a, b);
        x = log_normal_quantile(lb + std::log(w + (1.0 - w) * q));
    } else if (b == HUGE_VAL || a == -HUGE_VAL) {
        // One limit: the mass 1 - Phi(a) (at least 1/2, so the subtraction
        // keeps its relative accuracy), the quantile from the tail below or
        // above 0 that it falls in.
        const bool upper_open = b == HUGE_VAL;
        const double pa = upper_open ? lower_cdf(a) : lower_cdf(-b);
        const double mass = 1.0 - pa;
        d.mass = mass;
        const double v = upper_open ? w : 1.0 - w;
        const double t = pa + v * mass;
        x = t <= 0.5 ? phinv(t) : -phinv((1.0 - v) * mass);
        if (!upper_open) x = -x;
    } else {
        // a <= 0 < b: the mass w P from a, counted from the nearer tail.
        const double da = half_interval(a);
        const double db = half_interval(-b);
        const double mass = da + db;
        d.mass = mass > 0.0 ? mass : 0.0;
        if (!(mass > 0.0)) d.log_mass = -HUGE_VAL;
        const double t = w * mass;
        if (t <= da) {
            x = phinv(lower_cdf(a) + t);
        } else {
            x = -phinv(lower_cdf(-b) + (1.0 - w) * mass);
        }
    }
    if (x < a) x = a;
    if (x > b) x = b;
    d.x = x;
    return d;
}

double truncated_normal_sample(double a, double b, double w, double& log_mass) {
    const IntervalDraw d = draw_on_interval(a, b, w);
    log_mass = d.mass > 0.0 ? std::log(d.mass) : d.log_mass;
    return d.x;
}

}  // namespace mvprob
