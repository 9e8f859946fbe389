#include "mvt/integrand.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "mvt/reorder.hpp"

namespace mvprob {

double mvtnit(int n, int nu, const double* correl, const double* lower, const double* upper,
              const int* infin, int& infis, double& d, double& e, StudentIntegrand& state) {
    if (n > StudentIntegrand::capacity) {
        // Too large for the state: leave it as it is and make the failure visible.
        infis = 0;
        d = std::numeric_limits<double>::quiet_NaN();
        e = std::numeric_limits<double>::quiet_NaN();
        return 0.0;
    }
    double y[StudentIntegrand::capacity];
    mvtsrt(n, nu, lower, upper, correl, infin, y, infis, state.a, state.b, state.infi, state.cov,
           d, e);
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
        for (int l = 0; l < count; ++l) {
            const double z = lower[l] + w[static_cast<std::ptrdiff_t>(l) * nvar + (k - 1)] * width[l];
            t[l] = stdinv(m0, z, cache);
        }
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
            for (int l = 0; l < count; ++l) {
                lo[l] = infi != 0 ? studnt(m, (ak - c[l]) * s[l]) : 0.0;
            }
            for (int l = 0; l < count; ++l) {
                hi[l] = infi != 1 ? studnt(m, (bk - c[l]) * s[l]) : 1.0;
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
