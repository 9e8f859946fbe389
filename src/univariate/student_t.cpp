#include "univariate/student_t.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "univariate/normal.hpp"

namespace mvprob {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The series s of both distribution-function variants: s <- s (j-1) c / j + 1
// for j = nu-2, nu-4, ... down to 3 (odd nu) or 2 (even nu), when nu - 2 > 1.
// Counted in 64 bits so that nu near INT_MIN or INT_MAX cannot overflow.
double tail_series(int nu, double c) {
    double s = 1.0;
    for (std::int64_t j = std::int64_t{nu} - 2; j > 1; j -= 2) {
        const double dj = static_cast<double>(j);
        s = s * (dj - 1.0) * c / dj + 1.0;
    }
    return s;
}

double studnt_one(double t) { return (1.0 + 2.0 * std::atan(t) / kPi) / 2.0; }

double studnt_two(double t) { return (1.0 + t / std::sqrt(t * t + 2.0)) / 2.0; }

// Once t*t overflows (|t| above about 1.34e154, or t infinite) the forms for
// nu >= 2 lose t altogether (t/sqrt(inf) = 0, inf/inf, inf*0); the distribution
// function is then 1 or 0 to double precision (below 3e-309 for nu = 2, far
// smaller for larger nu). A NaN t never overflows.
bool square_overflows(double t) { return t * t == kInf; }

double overflowed_value(double t) { return t > 0.0 ? 1.0 : 0.0; }

double series_value(bool odd, double n, double t, double c, double s) {
    if (odd) {
        const double r = t / std::sqrt(n);
        return (1.0 + 2.0 * (std::atan(r) + r * c * s) / kPi) / 2.0;
    }
    return (1.0 + s * t / std::sqrt(t * t + n)) / 2.0;
}

}  // namespace

double studnt(int nu, double t) {
    if (nu == 1) return studnt_one(t);
    if (nu >= 2 && square_overflows(t)) return overflowed_value(t);
    if (nu == 2) return studnt_two(t);
    const double n = nu;
    const double c = 1.0 / (t * t / n + 1.0);
    const double s = tail_series(nu, c);
    const double v = series_value(nu % 2 == 1, n, t, c, s);
    return v > 0.0 ? v : 0.0;
}

double mvstdt(int nu, double t) {
    if (nu <= 0) return mvphi(t);
    if (nu == 1) return studnt_one(t);
    if (square_overflows(t)) return overflowed_value(t);
    if (nu == 2) return studnt_two(t);
    const double n = nu;
    const double c = n / (n + t * t);
    const double s = tail_series(nu, c);
    const double v = series_value((nu & 1) != 0, n, t, c, s);
    return v < 0.0 ? 0.0 : v;
}

double ipow(double x, int k) {
    // |k| in 64 bits: k = INT_MIN has no 32-bit magnitude.
    std::int64_t m = k < 0 ? -std::int64_t{k} : std::int64_t{k};
    double r = (m % 2 == 1) ? x : 1.0;
    double base = x;
    while (m > 1) {
        m /= 2;
        base = base * base;
        if (m % 2 == 1) r = r * base;
    }
    return k < 0 ? 1.0 / r : r;
}

double density_constant(int nu) {
    const bool odd = (nu & 1) != 0;
    const double n = nu;
    double k = odd ? kPi * std::sqrt(n) : 2.0 * std::sqrt(n);
    for (std::int64_t j = std::int64_t{nu} - 2; j > 0; j -= 2) {
        const double dj = static_cast<double>(j);
        k = k * dj / (dj + 1.0);
    }
    return k;
}

double stdjac(int nu, double t, DensityCache& cache) {
    if (nu == 1) return kPi * (t * t + 1.0);
    if (nu == 2) {
        const double r = std::sqrt(t * t + 2.0);
        return r * r * r;
    }
    const double n = nu;
    if (n != cache.nu) {
        cache.nu = n;
        cache.constant = density_constant(nu);
    }
    const double q = 1.0 + t * t / n;
    const int k = static_cast<int>((std::int64_t{nu} + 1) / 2);
    double result = cache.constant * ipow(q, k);
    if ((nu & 1) == 0) result = result * std::sqrt(q);
    return result;
}

double stdinv(int nu, double p, DensityCache& cache) {
    const double n = nu;
    if (!(p > 0.0 && p < 1.0)) {
        // The quantile of a probability of about 1e-16 stands in for the infinite one.
        const double tinf = std::sqrt(n / std::pow(2e-16 * std::sqrt(kTwoPi * n), 2.0 / n));
        return 2.0 * p < 1.0 ? -tinf : tinf;
    }
    if (nu == 1) return std::tan(kPi * (2.0 * p - 1.0) / 2.0);
    if (nu == 2) return (2.0 * p - 1.0) / std::sqrt(2.0 * p * (1.0 - p));

    const double pp = 2.0 * p < 1.0 ? 2.0 * p : 2.0 * (1.0 - p);
    const double a = 1.0 / (n - 0.5);
    const double b = 48.0 / (a * a);
    double c = ((20700.0 * a / b - 98.0) * a - 16.0) * a + double(96.36f);
    const double d = ((94.5 / (b + c) - 3.0) / b + 1.0) * std::sqrt(kPi * a / 2.0) * n;
    double y = std::pow(d * pp, 2.0 / n);
    if (y > a + double(0.05f)) {
        // Start from the normal quantile.
        const double x = phinv(pp / 2.0);
        const double y2 = x * x;
        if (nu < 5) c = c + 3.0 * (n - 4.5) * (10.0 * x + 6.0) / 100.0;
        const double num = ((4.0 * y2 + 63.0) * y2 / 10.0 + 36.0) * y2 + 94.5;
        const double den = (((d * x - 100.0) * x / 20.0 - 7.0) * x - 2.0) * x + b + c;
        const double u = x * ((num / den - y2 - 3.0) / b + 1.0);
        y = a * (u * u);
        if (y > double(0.002f)) {
            y = std::exp(y) - 1.0;
        } else {
            y = y * (1.0 + y / 2.0);
        }
    } else {
        // Start from the tail expansion.
        y = ((1.0 / ((3.0 * n + 6.0) * ((n + 6.0) / (n * y) - double(0.089f) * d -
                                         double(0.822f))) +
              0.5 / (n + 4.0)) *
                 y -
             1.0) *
                (n + 1.0) / (n + 2.0) +
            1.0 / y;
    }
    double t = std::sqrt(n * y);
    if (2.0 * p < 1.0) t = -t;

    // One Halley step on studnt(nu, t) = p; zero and NaN are returned as they are.
    if (std::fabs(t) > 0.0) {
        const double e = p - studnt(nu, t);
        const double jac = stdjac(nu, t, cache);
        const double refined = t + 2.0 * e / (2.0 / jac - (n + 1.0) * e / (n / t + t));
        // In the far tails the density overflows and the step is not finite:
        // the unrefined value is then the better answer.
        if (std::isfinite(refined)) return refined;
    }
    return t;
}

}  // namespace mvprob
