#include "bivariate/normal.hpp"

#include <cmath>
#include <limits>

#include "bivariate/gauss_legendre.hpp"
#include "bivariate/rectangle.hpp"
#include "univariate/normal.hpp"

namespace mvprob {

namespace {

// Rule thresholds on |r| and the switch to the asymptotic branch: the
// single-precision values of 0.3 and 0.925, shared by both families.
constexpr double kThreeRuleBelow = double(0.3f);        // 0.30000001192092896
constexpr double kSixRuleBelow = 0.75;
constexpr double kAsymptoticFrom = double(0.925f);      // 0.925000011920929
// The correction by Phi(-delta/s) is applied only for h*k above this.
constexpr double kCorrectionCutoff = -160.0;
// Beyond this |h| or |k| both normal distribution functions are exactly 0 or 1
// in double precision (Phi(-40) = 3.6e-350), and the orthant takes its limit form.
constexpr double kNegligibleBeyond = 40.0;

// First family: the rational Phi and circle constants from the
// single-precision 2pi = 6.2831854820251465.
struct SinglePrecisionCircle {
    static double cdf(double z) { return phi(z); }
    static constexpr double four_pi = 12.566370964050293;   // 2 * float(2pi)
    static constexpr double two_pi = 6.2831854820251465;    // float(2pi)
    static constexpr double sqrt_two_pi = 2.5066283095076436;  // sqrt(float(2pi))
};

// Second family: the Chebyshev-series Phi and double-precision circle constants.
struct DoublePrecisionCircle {
    static double cdf(double z) { return mvphi(z); }
    static constexpr double four_pi = 12.566370614359172;
    static constexpr double two_pi = 6.283185307179586;
    static constexpr double sqrt_two_pi = 2.5066282746310002;
};

// Larger of a and b; a NaN in either gives NaN.
double larger(double a, double b) { return (a > b || std::isnan(a)) ? a : b; }

// The rule with more node pairs the closer |r| is to 1 (a NaN r takes 10 pairs).
const gauss_legendre::Rule& rule_for(double absr) {
    if (absr < kThreeRuleBelow) return gauss_legendre::kRule3;
    if (absr < kSixRuleBelow) return gauss_legendre::kRule6;
    return gauss_legendre::kRule10;
}

// P(X > h, Y > k) when |h| or |k| is beyond kNegligibleBeyond: the far side
// of a limit carries no probability in double precision, so the orthant is 0,
// 1 or one marginal. (The written steps lose such limits: exp(-h*h/2) of an
// overflowed square, inf - inf, or an expansion in (h - k)^2 / (1 - r^2).)
template <class Family>
double limit_form(double h, double k) {
    if (h > kNegligibleBeyond || k > kNegligibleBeyond) return 0.0;
    if (h < -kNegligibleBeyond && k < -kNegligibleBeyond) return 1.0;
    if (h < -kNegligibleBeyond) return Family::cdf(-k);
    return Family::cdf(-h);
}

// P(X > h, Y > k) for correlation r with the normal function and circle
// constants of Family.
template <class Family>
double upper_orthant(double h, double k, double r) {
    if (!std::isnan(h) && !std::isnan(k) && !std::isnan(r) &&
        (std::fabs(h) > kNegligibleBeyond || std::fabs(k) > kNegligibleBeyond)) {
        return limit_form<Family>(h, k);
    }
    const gauss_legendre::Rule& rule = rule_for(std::fabs(r));
    const double k0 = k;
    double p = h * k;
    double sum = 0.0;

    if (std::fabs(r) < kAsymptoticFrom) {
        // P = Phi(-h) Phi(-k) + 1/(2pi) int_0^asin(r) exp(-(h^2 + k^2 - 2hk sin t) / (2 cos^2 t)) dt,
        // by the rule mapped to [0, asin(r)] (the factor 1/2 of the map is in 4pi).
        const double m = (h * h + k * k) / 2.0;
        const double theta = std::asin(r);
        for (int i = 1; i <= rule.pairs; ++i) {
            const double x = rule.node(i);
            const double w = rule.weight(i);
            double t = std::sin(theta * (x + 1.0) / 2.0);
            sum = sum + w * std::exp((t * p - m) / (1.0 - t * t));
            t = std::sin(theta * (1.0 - x) / 2.0);
            sum = sum + w * std::exp((t * p - m) / (1.0 - t * t));
        }
        return sum * theta / Family::four_pi + Family::cdf(-h) * Family::cdf(-k);
    }

    if (r < 0.0) {
        k = -k;
        p = -p;
    }
    if (std::fabs(r) < 1.0) {
        // Expansion in e = 1 - r^2 about the degenerate distribution, then a
        // quadrature of its remainder in two halves.
        const double e = (1.0 - r) * (1.0 + r);
        double s = std::sqrt(e);
        const double hk = h - k;
        const double g = hk * hk;
        const double c1 = (4.0 - p) / 8.0;
        const double c2 = (12.0 - p) / 16.0;
        sum = s * std::exp(-(g / e + p) / 2.0) *
              (1.0 - c1 * (g - e) * (1.0 - c2 * g / 5.0) / 3.0 + c1 * c2 * e * e / 5.0);
        if (p > kCorrectionCutoff) {
            const double delta = std::sqrt(g);
            sum = sum - std::exp(-p / 2.0) * Family::sqrt_two_pi * Family::cdf(-delta / s) *
                            delta * (1.0 - c1 * g * (1.0 - c2 * g / 5.0) / 3.0);
        }
        s = s / 2.0;
        for (int i = 1; i <= rule.pairs; ++i) {
            const double x = rule.node(i);
            const double w = rule.weight(i);
            const double sx = s * (x + 1.0);
            double y = sx * sx;
            double z = std::sqrt(1.0 - y);
            sum = sum + s * w *
                            (std::exp(-g / (2.0 * y) - p / (1.0 + z)) / z -
                             std::exp(-(g / y + p) / 2.0) * (1.0 + c1 * y * (1.0 + c2 * y)));
            y = e * ((1.0 - x) * (1.0 - x)) / 4.0;
            z = std::sqrt(1.0 - y);
            sum = sum + s * w * std::exp(-(g / y + p) / 2.0) *
                            (std::exp(-p * (1.0 - z) / (2.0 * (1.0 + z))) / z -
                             (1.0 + c1 * y * (1.0 + c2 * y)));
        }
        sum = -sum / Family::two_pi;
    } else if (!(std::fabs(r) >= 1.0)) {
        // Only a NaN correlation fails both tests.
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (r > 0.0) sum = sum + Family::cdf(-larger(h, k));
    if (r < 0.0) {
        const double d = Family::cdf(-h) - Family::cdf(k0);
        sum = (d < 0.0 ? 0.0 : d) - sum;
    }
    return sum;
}

using rectangle::Bound;
using rectangle::Row;

// Rectangles from upper orthants U(a, b; q) = P(X > a, Y > b), by (code 1, code 2).
constexpr rectangle::Table kUpperOrthantRectangles = {
    // (0, 0): P(X < u1, Y < u2) = U(-u1, -u2; r)
    Row{1, {{false, Bound::minus_upper, Bound::minus_upper, false}}},
    // (0, 1): P(X < u1, Y > l2) = U(-u1, l2; -r)
    Row{1, {{false, Bound::minus_upper, Bound::lower, true}}},
    // (0, 2): P(X < u1, l2 < Y < u2) = U(-u1, -u2; r) - U(-u1, -l2; r)
    Row{2,
        {{false, Bound::minus_upper, Bound::minus_upper, false},
         {true, Bound::minus_upper, Bound::minus_lower, false}}},
    // (1, 0): P(X > l1, Y < u2) = U(l1, -u2; -r)
    Row{1, {{false, Bound::lower, Bound::minus_upper, true}}},
    // (1, 1): P(X > l1, Y > l2) = U(l1, l2; r)
    Row{1, {{false, Bound::lower, Bound::lower, false}}},
    // (1, 2): P(X > l1, l2 < Y < u2) = U(l1, l2; r) - U(l1, u2; r)
    Row{2, {{false, Bound::lower, Bound::lower, false}, {true, Bound::lower, Bound::upper, false}}},
    // (2, 0): P(l1 < X < u1, Y < u2) = U(-u1, -u2; r) - U(-l1, -u2; r)
    Row{2,
        {{false, Bound::minus_upper, Bound::minus_upper, false},
         {true, Bound::minus_lower, Bound::minus_upper, false}}},
    // (2, 1): P(l1 < X < u1, Y > l2) = U(l1, l2; r) - U(u1, l2; r)
    Row{2, {{false, Bound::lower, Bound::lower, false}, {true, Bound::upper, Bound::lower, false}}},
    // (2, 2): U(l1, l2; r) - U(u1, l2; r) - U(l1, u2; r) + U(u1, u2; r)
    Row{4,
        {{false, Bound::lower, Bound::lower, false},
         {true, Bound::upper, Bound::lower, false},
         {true, Bound::lower, Bound::upper, false},
         {false, Bound::upper, Bound::upper, false}}},
};

template <class Orthant>
double normal_rectangle(const double* lower, const double* upper, const int* infin,
                        double correl, double outside, Orthant orthant) {
    const Row* row = rectangle::find(kUpperOrthantRectangles, infin[0], infin[1]);
    if (row == nullptr) return outside;
    return rectangle::combine(*row, lower, upper, correl, orthant);
}

}  // namespace

double bvnu(double h, double k, double r) { return upper_orthant<SinglePrecisionCircle>(h, k, r); }

double mvbvu(double h, double k, double r) {
    return upper_orthant<DoublePrecisionCircle>(h, k, r);
}

double bvn(const double* lower, const double* upper, const int* infin, double correl) {
    return normal_rectangle(lower, upper, infin, correl, std::numeric_limits<double>::quiet_NaN(),
                            bvnu);
}

double mvbvn(const double* lower, const double* upper, const int* infin, double correl) {
    return normal_rectangle(lower, upper, infin, correl, 1.0, mvbvu);
}

}  // namespace mvprob
