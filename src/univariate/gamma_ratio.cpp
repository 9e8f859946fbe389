#include "univariate/gamma_ratio.hpp"

#include <cerrno>
#include <cmath>

namespace mvprob {

namespace {

constexpr double kShiftTo = 12.0;
constexpr double kHalfLog2Pi = 0.9189385332046728;  // log(2 pi) / 2
constexpr double kLn2 = 0.6931471805599453;

// 2 B_{2m+1}(1/4) / ((2m+1) 2m), m = 1..8 (tools/truth/t_series_constants.py).
constexpr double kRemainder[8] = {1.5625e-2,
                                  -2.44140625e-3,
                                  1.2410481770833333e-3,
                                  -1.3208389282226563e-3,
                                  2.4090290069580078e-3,
                                  -6.7123894890149434e-3,
                                  2.6524197443255356e-2,
                                  -1.4109182044194313e-1};

}  // namespace

double log_half_gamma_remainder(double t) {
    // Estrin's scheme: three levels of products instead of a chain of eight.
    const double v = 1.0 / (t * t);
    const double v2 = v * v;
    const double v4 = v2 * v2;
    const double p01 = kRemainder[0] + kRemainder[1] * v;
    const double p23 = kRemainder[2] + kRemainder[3] * v;
    const double p45 = kRemainder[4] + kRemainder[5] * v;
    const double p67 = kRemainder[6] + kRemainder[7] * v;
    return v * ((p01 + v2 * p23) + v4 * (p45 + v2 * p67));
}

double half_gamma_ratio(double a) {
    if (a >= kShiftTo) {
        const double t = a - 0.25;
        // exp(l), l <= 1.2e-4, by its Taylor series to l^4 (l^5/120 < 2e-22).
        const double l = log_half_gamma_remainder(t);
        return std::sqrt(t) * (1.0 + l * (1.0 + l * (0.5 + l * (1.0 / 6.0 + l * (1.0 / 24.0)))));
    }
    // Gamma(a + 1/2) / Gamma(a) = ratio(a + n) prod_{j<n} (a + j) / (a + j + 1/2).
    // The products in two halves each (two chains of n/2 products).
    const int n = static_cast<int>(std::ceil(kShiftTo - a));
    double num0 = 1.0, num1 = 1.0, den0 = 1.0, den1 = 1.0;
    int j = 0;
    for (; j + 1 < n; j += 2) {
        num0 = num0 * (a + j);
        num1 = num1 * (a + (j + 1));
        den0 = den0 * (a + (j + 0.5));
        den1 = den1 * (a + (j + 1.5));
    }
    if (j < n) {
        num0 = num0 * (a + j);
        den0 = den0 * (a + (j + 0.5));
    }
    return half_gamma_ratio(a + n) * ((num0 * num1) / (den0 * den1));
}

double stirling_remainder(double a) {
    if (a >= 10.0) {
        // 1/(12 a) - 1/(360 a^3) + 1/(1260 a^5) - 1/(1680 a^7) + 1/(1188 a^9):
        // the next term, 691/(360360 a^11), is below 2e-14 of the first at a = 10
        // and below 1e-17 absolutely.
        const double r = 1.0 / a;
        const double v = r * r;
        return r * (1.0 / 12.0 -
                    v * (1.0 / 360.0 - v * (1.0 / 1260.0 - v * (1.0 / 1680.0 - v * (1.0 / 1188.0)))));
    }
    const int saved = errno;
    int sign = 0;
    const double l = lgamma_r(a, &sign);
    errno = saved;
    return l - ((a - 0.5) * std::log(a) - a + kHalfLog2Pi);
}

double chi_log_shape(double d) {
    if (std::fabs(d) >= 0.15) return 2.0 * std::log1p(d) - 2.0 * d - d * d;
    double term = d * d * d;  // d^k
    double sum = 0.0;
    for (int k = 3; k <= 24; ++k) {
        sum += (k % 2 == 1 ? term : -term) / k;
        term *= d;
    }
    return -2.0 * d * d + 2.0 * sum;
}

double chi_scale_log_density(double nu, double s) {
    const double a = 0.5 * nu;
    return kLn2 + 0.5 * std::log(a) - kHalfLog2Pi - stirling_remainder(a) + a * chi_log_shape(s - 1.0) -
           std::log(s);
}

}  // namespace mvprob
