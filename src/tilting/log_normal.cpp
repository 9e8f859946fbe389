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

TruncatedNormal truncated_normal(double a, double b) {
    TruncatedNormal t;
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

double truncated_normal_sample(double a, double b, double w, double& log_mass) {
    if (a > 0.0) return -truncated_normal_sample(-b, -a, 1.0 - w, log_mass);
    double x;
    if (b <= 0.0) {
        if (b > kDirectBelow) {
            // Both values are normal doubles: Phi(x) = Phi(a) + w (Phi(b) - Phi(a)).
            const double pb = lower_cdf(b);
            const double pa = a > kDirectBelow ? lower_cdf(a) : (a == -HUGE_VAL ? 0.0 : -1.0);
            if (pa >= 0.0) {
                // Near 0 the difference of the half-intervals' error functions
                // keeps the relative accuracy of a narrow interval.
                const double mass = b > -1.0 ? half_interval(a) - half_interval(b) : pb - pa;
                log_mass = std::log(mass);
                x = phinv(pa + w * mass);
                if (x < a) x = a;
                if (x > b) x = b;
                return x;
            }
        }
        // Phi(x) = Phi(b) (w + (1 - w) Phi(a)/Phi(b)) on the log scale.
        const double lb = log_normal_cdf(b);
        const double la = log_normal_cdf(a);
        const double q = std::exp(la - lb);
        // The mass as the interval function forms it (near 0 from the error
        // functions, which keep a narrow interval's digits).
        log_mass = log_normal_interval(a, b);
        x = log_normal_quantile(lb + std::log(w + (1.0 - w) * q));
    } else {
        // a <= 0 < b: the mass w P from a, counted from the nearer tail.
        const double da = half_interval(a);
        const double db = half_interval(-b);
        const double mass = da + db;
        log_mass = std::log(mass);
        const double t = w * mass;
        if (t <= da) {
            x = phinv(lower_cdf(a) + t);
        } else {
            x = -phinv(lower_cdf(-b) + (1.0 - w) * mass);
        }
    }
    if (x < a) x = a;
    if (x > b) x = b;
    return x;
}

}  // namespace mvprob
