#include "mvt/integrand.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "mvt/reorder.hpp"
#include "univariate/normal.hpp"
#include "univariate/student_t.hpp"

namespace mvprob {

double mvtnit(int n, int nu, const double* correl, const double* lower, const double* upper,
              const int* infin, int& infis, double& d, double& e, StudentIntegrand& state,
              StudentMean mean) {
    if (n > StudentIntegrand::capacity) {
        // Too large for the state: leave it as it is and make the failure visible.
        infis = 0;
        d = std::numeric_limits<double>::quiet_NaN();
        e = std::numeric_limits<double>::quiet_NaN();
        return 0.0;
    }
    double y[StudentIntegrand::capacity];
    mvtsrt(n, nu, lower, upper, correl, infin, y, infis, state.a, state.b, state.infi, state.cov,
           d, e, mean);
    state.nu = nu;
    state.d = d;
    state.e = e;
    return 0.0;
}

namespace {

// +1 when the sign bit of x is clear, -1 when it is set.
double sgn(double x) { return std::signbit(x) ? -1.0 : 1.0; }

}  // namespace

double fncmvt(int nvar, const double* w, const StudentIntegrand& state, DensityCache& cache) {
    double p = state.e - state.d;
    if (nvar <= 0) return p;
    if (nvar >= StudentIntegrand::capacity) return std::numeric_limits<double>::quiet_NaN();

    const OneBased<const double> W{w}, A{state.a}, B{state.b};
    const OneBased<const int> code{state.infi};
    const mvt::Packed<const double> L{state.cov};
    const int nu = state.nu;

    double y_store[StudentIntegrand::capacity];
    const OneBased<double> Y{y_store};
    double lower = state.d;
    double width = state.e - state.d;
    double s = 1.0;
    for (int k = 1; k <= nvar; ++k) {
        // Position k: Student t with nu + k - 1 degrees of freedom in the conditional scale.
        const double z = lower + W[k] * width;
        const double t = stdinv(mvt::dof(nu, k - 1), z, cache);
        Y[k] = t / s;
        s = s / std::sqrt(1.0 + (t * t - 1.0) / static_cast<double>(std::int64_t{nu} + k));

        // Position k + 1: its conditional limits.
        double c = 0.0;
        for (int j = 1; j <= k; ++j) c = c + L(k + 1, j) * Y[j];
        const double alpha = (A[k + 1] - c) * s;
        const double beta = (B[k + 1] - c) * s;
        const int infi = code[k + 1];
        double lo = 0.0;
        double hi = 1.0;
        if (infi >= 0) {
            if (L(k + 1, k + 1) > 0.0) {
                const int m = mvt::dof(nu, k);
                if (infi != 0) lo = studnt(m, alpha);
                if (infi != 1) hi = studnt(m, beta);
            } else {
                // Zero diagonal: position k + 1 is a fixed combination of the
                // earlier ones, and its probability is a step function.
                if (infi != 0) lo = (1.0 + sgn(alpha)) / 2.0;
                if (infi != 1) hi = (1.0 + sgn(beta)) / 2.0;
            }
        }
        p = p * (hi - lo);
        lower = lo;
        width = hi - lo;
    }
    return p;
}

namespace {

// Points evaluated in lockstep.
constexpr int kLanes = 8;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The Student t distribution function and quantile of several points with
// the same degrees of freedom, written step by step across the points so that
// the points' independent work overlaps (the series of the distribution
// function in particular, a chain of divisions). Each point goes through
// exactly the operations of studnt and stdinv (univariate/student_t.cpp), so
// the bits are theirs; the lockstep tests compare every value with them.

// out[l] = studnt(m, t[l]), l < count.
void studnt_lanes(int m, int count, const double* t, double* out) {
    if (m < 3) {
        for (int l = 0; l < count; ++l) out[l] = studnt(m, t[l]);
        return;
    }
    const double n = m;
    double c[kLanes], s[kLanes];
    for (int l = 0; l < count; ++l) {
        c[l] = 1.0 / (t[l] * t[l] / n + 1.0);
        s[l] = 1.0;
    }
    for (std::int64_t j = std::int64_t{m} - 2; j > 1; j -= 2) {
        const double dj = static_cast<double>(j);
        for (int l = 0; l < count; ++l) s[l] = s[l] * (dj - 1.0) * c[l] / dj + 1.0;
    }
    const bool odd = m % 2 == 1;
    for (int l = 0; l < count; ++l) {
        double v;
        if (odd) {
            const double r = t[l] / std::sqrt(n);
            v = (1.0 + 2.0 * (std::atan(r) + r * c[l] * s[l]) / kPi) / 2.0;
        } else {
            v = (1.0 + s[l] * t[l] / std::sqrt(t[l] * t[l] + n)) / 2.0;
        }
        v = v > 0.0 ? v : 0.0;
        // Once t*t overflows, the limit 1 or 0 (studnt returns it first).
        if (t[l] * t[l] == std::numeric_limits<double>::infinity()) v = t[l] > 0.0 ? 1.0 : 0.0;
        out[l] = v;
    }
}

// out[l] = stdinv(nu, p[l], cache), l < count.
void stdinv_lanes(int nu, int count, const double* p, double* out, DensityCache& cache) {
    const double n = nu;
    bool open[kLanes];  // p strictly inside (0, 1)
    int inside = 0;
    for (int l = 0; l < count; ++l) {
        open[l] = p[l] > 0.0 && p[l] < 1.0;
        inside += open[l];
        if (!open[l]) {
            // The quantile of a probability of about 1e-16 stands in for the infinite one.
            const double tinf = std::sqrt(n / std::pow(2e-16 * std::sqrt(kTwoPi * n), 2.0 / n));
            out[l] = 2.0 * p[l] < 1.0 ? -tinf : tinf;
        }
    }
    if (inside == 0) return;
    if (nu == 1) {
        for (int l = 0; l < count; ++l) {
            if (open[l]) out[l] = std::tan(kPi * (2.0 * p[l] - 1.0) / 2.0);
        }
        return;
    }
    if (nu == 2) {
        for (int l = 0; l < count; ++l) {
            if (open[l]) out[l] = (2.0 * p[l] - 1.0) / std::sqrt(2.0 * p[l] * (1.0 - p[l]));
        }
        return;
    }

    const double a = 1.0 / (n - 0.5);
    const double b = 48.0 / (a * a);
    const double c0 = ((20700.0 * a / b - 98.0) * a - 16.0) * a + double(96.36f);
    const double d = ((94.5 / (b + c0) - 3.0) / b + 1.0) * std::sqrt(kPi * a / 2.0) * n;
    double pp[kLanes], y[kLanes], t[kLanes];
    for (int l = 0; l < count; ++l) {
        if (!open[l]) continue;
        pp[l] = 2.0 * p[l] < 1.0 ? 2.0 * p[l] : 2.0 * (1.0 - p[l]);
        y[l] = std::pow(d * pp[l], 2.0 / n);
    }
    for (int l = 0; l < count; ++l) {
        if (!open[l]) continue;
        if (y[l] > a + double(0.05f)) {
            // Start from the normal quantile.
            const double x = phinv(pp[l] / 2.0);
            const double y2 = x * x;
            double c = c0;
            if (nu < 5) c = c + 3.0 * (n - 4.5) * (10.0 * x + 6.0) / 100.0;
            const double num = ((4.0 * y2 + 63.0) * y2 / 10.0 + 36.0) * y2 + 94.5;
            const double den = (((d * x - 100.0) * x / 20.0 - 7.0) * x - 2.0) * x + b + c;
            const double u = x * ((num / den - y2 - 3.0) / b + 1.0);
            y[l] = a * (u * u);
        } else {
            // Start from the tail expansion (marked for the step below by y2 < 0).
            const double yl = y[l];
            y[l] = ((1.0 / ((3.0 * n + 6.0) * ((n + 6.0) / (n * yl) - double(0.089f) * d -
                                               double(0.822f))) +
                     0.5 / (n + 4.0)) *
                        yl -
                    1.0) *
                       (n + 1.0) / (n + 2.0) +
                   1.0 / yl;
            pp[l] = -1.0;
        }
    }
    for (int l = 0; l < count; ++l) {
        if (!open[l]) continue;
        if (pp[l] >= 0.0) {
            if (y[l] > double(0.002f)) {
                y[l] = std::exp(y[l]) - 1.0;
            } else {
                y[l] = y[l] * (1.0 + y[l] / 2.0);
            }
        }
        t[l] = std::sqrt(n * y[l]);
        if (2.0 * p[l] < 1.0) t[l] = -t[l];
    }

    // One Halley step on studnt(nu, t) = p; zero and NaN are returned as they are.
    double f[kLanes];
    studnt_lanes(nu, count, t, f);
    for (int l = 0; l < count; ++l) {
        if (!open[l]) continue;
        out[l] = t[l];
        if (std::fabs(t[l]) > 0.0) {
            const double e = p[l] - f[l];
            const double jac = stdjac(nu, t[l], cache);
            const double refined = t[l] + 2.0 * e / (2.0 / jac - (n + 1.0) * e / (n / t[l] + t[l]));
            if (std::isfinite(refined)) out[l] = refined;
        }
    }
}

// fncmvt at count <= kLanes points, 1 <= nvar < capacity, each lane with
// exactly the operations of fncmvt.
void student_lanes(int nvar, int count, const double* w, double* values,
                   const StudentIntegrand& state, DensityCache& cache) {
    const OneBased<const double> A{state.a}, B{state.b};
    const OneBased<const int> code{state.infi};
    const mvt::Packed<const double> L{state.cov};
    const int nu = state.nu;

    double y[kLanes][StudentIntegrand::capacity];
    double p[kLanes], lower[kLanes], width[kLanes], s[kLanes], t[kLanes], c[kLanes];
    for (int l = 0; l < count; ++l) {
        p[l] = state.e - state.d;
        lower[l] = state.d;
        width[l] = state.e - state.d;
        s[l] = 1.0;
    }
    for (int k = 1; k <= nvar; ++k) {
        // Position k: Student t with nu + k - 1 degrees of freedom in the conditional scale.
        const int m0 = mvt::dof(nu, k - 1);
        double z[kLanes];
        for (int l = 0; l < count; ++l) {
            z[l] = lower[l] + w[static_cast<std::ptrdiff_t>(l) * nvar + (k - 1)] * width[l];
        }
        stdinv_lanes(m0, count, z, t, cache);
        const double dk = static_cast<double>(std::int64_t{nu} + k);
        for (int l = 0; l < count; ++l) {
            y[l][k - 1] = t[l] / s[l];
            s[l] = s[l] / std::sqrt(1.0 + (t[l] * t[l] - 1.0) / dk);
        }

        // Position k + 1: its conditional limits.
        for (int l = 0; l < count; ++l) c[l] = 0.0;
        for (int j = 1; j <= k; ++j) {
            const double ljk = L(k + 1, j);
            for (int l = 0; l < count; ++l) c[l] = c[l] + ljk * y[l][j - 1];
        }
        const int infi = code[k + 1];
        const double ak = A[k + 1];
        const double bk = B[k + 1];
        if (infi < 0) {
            // lo = 0, hi = 1 for every lane: the factor is 1.
            for (int l = 0; l < count; ++l) {
                p[l] = p[l] * (1.0 - 0.0);
                lower[l] = 0.0;
                width[l] = 1.0 - 0.0;
            }
            continue;
        }
        double lo[kLanes], hi[kLanes];
        if (L(k + 1, k + 1) > 0.0) {
            const int m = mvt::dof(nu, k);
            double limit[kLanes];
            if (infi != 0) {
                for (int l = 0; l < count; ++l) limit[l] = (ak - c[l]) * s[l];
                studnt_lanes(m, count, limit, lo);
            } else {
                for (int l = 0; l < count; ++l) lo[l] = 0.0;
            }
            if (infi != 1) {
                for (int l = 0; l < count; ++l) limit[l] = (bk - c[l]) * s[l];
                studnt_lanes(m, count, limit, hi);
            } else {
                for (int l = 0; l < count; ++l) hi[l] = 1.0;
            }
        } else {
            // Zero diagonal: position k + 1 is a fixed combination of the
            // earlier ones, and its probability is a step function.
            for (int l = 0; l < count; ++l) {
                lo[l] = infi != 0 ? (1.0 + sgn((ak - c[l]) * s[l])) / 2.0 : 0.0;
                hi[l] = infi != 1 ? (1.0 + sgn((bk - c[l]) * s[l])) / 2.0 : 1.0;
            }
        }
        for (int l = 0; l < count; ++l) {
            p[l] = p[l] * (hi[l] - lo[l]);
            lower[l] = lo[l];
            width[l] = hi[l] - lo[l];
        }
    }
    for (int l = 0; l < count; ++l) values[l] = p[l];
}

}  // namespace

void fncmvt_points(int nvar, int count, const double* w, double* values,
                   const StudentIntegrand& state, DensityCache& cache) {
    if (nvar <= 0 || nvar >= StudentIntegrand::capacity) {
        for (int k = 0; k < count; ++k) values[k] = fncmvt(nvar, w, state, cache);
        return;
    }
    for (int k = 0; k < count; k += kLanes) {
        const int lanes = count - k < kLanes ? count - k : kLanes;
        student_lanes(nvar, lanes, w + static_cast<std::ptrdiff_t>(k) * nvar, values + k, state,
                      cache);
    }
}

}  // namespace mvprob
