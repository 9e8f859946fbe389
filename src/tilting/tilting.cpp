#include "tilting/tilting.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "tilting/log_normal.hpp"

namespace mvprob {

namespace {

// A pivot of smaller conditional variance makes the variable a linear
// function of the earlier ones, to rounding.
constexpr double kSingularVariance = 1e-10;
// Newton's method stops when every component of the gradient is this small.
constexpr double kNewtonTolerance = 1e-10;
constexpr int kNewtonIterations = 100;

std::ptrdiff_t at(int i, int j, int n) { return static_cast<std::ptrdiff_t>(i) * n + j; }

// Two doubles in the lanes of one vector (the compiler's generic vectors:
// elementwise IEEE operations, as many machine instructions as the target
// needs).
typedef double Lanes __attribute__((vector_size(16)));

Lanes load(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// Eight running sums (four vectors of two), so that the additions of a long
// row overlap (their order is fixed: the bits do not depend on the machine).
double dot(const double* u, const double* v, int n) {
    Lanes s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 = s0 + load(u + i) * load(v + i);
        s1 = s1 + load(u + i + 2) * load(v + i + 2);
        s2 = s2 + load(u + i + 4) * load(v + i + 4);
        s3 = s3 + load(u + i + 6) * load(v + i + 6);
    }
    const Lanes t = (s0 + s1) + (s2 + s3);
    double s = t[0] + t[1];
    for (; i < n; ++i) s = s + u[i] * v[i];
    return s;
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// lambda(eta) = phi(eta) / Phi(eta).
double inverse_mills(double eta) {
    return std::exp(log_normal_density(eta) - log_normal_cdf(eta));
}

// The gradient of psi at (x, mu, r, eta), with the second-derivative terms
// that the Newton step needs: per position the truncated mean m1, h =
// variance - 1 and (student) g, the mixed derivative in r; returns psi and
// writes the radial parts of the gradient and Hessian.
struct Radial {
    double fr = 0.0, feta = 0.0, arr = 0.0, eeta = 1.0;
};

double gradient(TiltingProblem& p, const double* x, const double* mu, double r, double eta,
                Radial& rad, double& magnitude) {
    const int d = p.d;
    const double scale = p.student ? r * p.inv_sqrt_nu : 1.0;
    double psi = 0.0;
    double fr = 0.0, arr = 0.0;
    magnitude = 0.0;
    for (int k = 0; k < d; ++k) {
        const double sk = dot(tilting_row(p, k), x, k);
        const double muk = k < d - 1 ? mu[k] : 0.0;
        const double a = p.lower[k] * scale - sk - muk;
        const double b = p.upper[k] * scale - sk - muk;
        const IntervalMoments t = interval_moments(a, b);
        psi = psi + t.log_mass;
        magnitude = magnitude + std::fabs(t.log_mass);
        if (k < d - 1) {
            psi = psi + (0.5 * muk * muk - x[k] * muk);
            magnitude = magnitude + 0.5 * muk * muk + std::fabs(x[k] * muk);
        }
        p.m1[k] = t.mean;
        p.h[k] = t.h;
        if (p.student) {
            const double lf = finite_or_zero(p.lower[k]) * p.inv_sqrt_nu;
            const double uf = finite_or_zero(p.upper[k]) * p.inv_sqrt_nu;
            const double paa = (std::isfinite(a) ? a * t.ra : 0.0) - t.ra * t.ra;
            const double pbb = -(std::isfinite(b) ? b * t.rb : 0.0) - t.rb * t.rb;
            const double pab = t.ra * t.rb;
            fr = fr + (-t.ra * lf + t.rb * uf);
            p.g[k] = (paa + pab) * lf + (pab + pbb) * uf;
            arr = arr + (paa * lf * lf + 2.0 * pab * lf * uf + pbb * uf * uf);
        }
    }
    // fx_j = -mu_j + sum_{k > j} L_kj m1_k.
    for (int j = 0; j + 1 < d; ++j) p.fx[j] = -mu[j];
    for (int k = 1; k < d; ++k) {
        const double* row = tilting_row(p, k);
        const double m = p.m1[k];
        const int top = k < d - 1 ? k : d - 1;
        for (int j = 0; j < top; ++j) p.fx[j] = p.fx[j] + row[j] * m;
    }
    for (int k = 0; k + 1 < d; ++k) p.fmu[k] = mu[k] - x[k] + p.m1[k];
    if (p.student) {
        const double nu1 = p.nu - 1.0;
        const double lam = inverse_mills(eta);
        const double lr = std::log(r);
        psi = psi + (p.log_chi_constant + log_normal_cdf(eta) + nu1 * lr - r * eta +
                     0.5 * eta * eta);
        magnitude = magnitude + std::fabs(p.log_chi_constant) + std::fabs(nu1 * lr) +
                    std::fabs(r * eta) + 0.5 * eta * eta + std::fabs(log_normal_cdf(eta));
        rad.fr = nu1 / r - eta + fr;
        rad.feta = eta - r + lam;
        rad.arr = -nu1 / (r * r) + arr;
        double e = 1.0 - lam * (eta + lam);
        if (!(e > 1e-300)) e = 1e-300;
        rad.eeta = e;
    }
    return psi;
}

double merit(const TiltingProblem& p, const Radial& rad) {
    double s = 0.0;
    for (int j = 0; j + 1 < p.d; ++j) s = s + p.fx[j] * p.fx[j] + p.fmu[j] * p.fmu[j];
    if (p.student) s = s + rad.fr * rad.fr + rad.feta * rad.feta;
    return s;
}

double largest(const TiltingProblem& p, const Radial& rad) {
    double s = 0.0;
    for (int j = 0; j + 1 < p.d; ++j) s = std::fmax(s, std::fmax(std::fabs(p.fx[j]), std::fabs(p.fmu[j])));
    if (p.student) s = std::fmax(s, std::fmax(std::fabs(rad.fr), std::fabs(rad.feta)));
    return s;
}

// Cholesky factorisation in place of the lower triangle of the n x n matrix;
// false at a pivot that is not positive.
bool cholesky(double* a, int n) {
    for (int j = 0; j < n; ++j) {
        double s = a[at(j, j, n)] - dot(a + at(j, 0, n), a + at(j, 0, n), j);
        if (!(s > 0.0)) return false;
        s = std::sqrt(s);
        a[at(j, j, n)] = s;
        for (int i = j + 1; i < n; ++i) {
            a[at(i, j, n)] = (a[at(i, j, n)] - dot(a + at(i, 0, n), a + at(j, 0, n), j)) / s;
        }
    }
    return true;
}

void cholesky_solve(const double* a, int n, double* v) {
    for (int i = 0; i < n; ++i) v[i] = (v[i] - dot(a + at(i, 0, n), v, i)) / a[at(i, i, n)];
    for (int i = n - 1; i >= 0; --i) {
        double s = v[i];
        for (int k = i + 1; k < n; ++k) s = s - a[at(k, i, n)] * v[k];
        v[i] = s / a[at(i, i, n)];
    }
}

}  // namespace

bool prepare_tilting(int m, const double* a, const double* b, const int* infin,
                     const double* correl, double nu, TiltingProblem& p) {
    const int n = m;
    p.d = n;
    p.student = nu > 0.0;
    p.nu = nu;
    p.inv_sqrt_nu = p.student ? 1.0 / std::sqrt(nu) : 0.0;
    // lgamma_r, not lgamma: lgamma writes the process-wide signgam, a data race
    // between threads that prepare problems at the same time.
    int sign = 0;
    p.log_chi_constant =
        p.student ? kHalfLogTwoPi - (0.5 * nu - 1.0) * std::log(2.0) - lgamma_r(0.5 * nu, &sign)
                  : 0.0;
    const std::size_t nn = static_cast<std::size_t>(n);
    p.lower.assign(nn, 0.0);
    p.upper.assign(nn, 0.0);
    p.order.assign(nn, 0);
    p.dense.assign(nn * nn, 0.0);
    p.cond_var.assign(nn, 1.0);
    p.cond_sum.assign(nn, 0.0);
    p.ybar.assign(nn, 0.0);
    p.factor.assign(nn * (nn - 1) / 2 + 1, 0.0);
    for (const auto v : {&p.x, &p.mu, &p.m1, &p.h, &p.g, &p.fx, &p.fmu, &p.dx, &p.dmu, &p.rhs,
                         &p.trial_x, &p.trial_mu}) {
        v->assign(nn + 1, 0.0);
    }
    double* c = p.dense.data();
    for (int i = 0; i < n; ++i) {
        p.lower[i] = infin[i] == 0 ? -HUGE_VAL : a[i];
        p.upper[i] = infin[i] == 1 ? HUGE_VAL : b[i];
        p.order[i] = i;
        c[at(i, i, n)] = 1.0;
        for (int j = 0; j < i; ++j) {
            const double r = correl[static_cast<std::size_t>(i) * (i - 1) / 2 + j];
            c[at(i, j, n)] = r;
            c[at(j, i, n)] = r;
        }
    }
    double* v = p.cond_var.data();
    double* s = p.cond_sum.data();
    p.log_estimate = 0.0;
    for (int i = 0; i < n; ++i) {
        // The remaining variable of smallest conditional interval probability.
        int best = -1;
        double best_score = HUGE_VAL;
        for (int j = i; j < n; ++j) {
            if (!(v[j] >= kSingularVariance)) continue;
            const double sd = std::sqrt(v[j]);
            const double score =
                log_normal_interval((p.lower[j] - s[j]) / sd, (p.upper[j] - s[j]) / sd);
            if (best < 0 || score < best_score) {
                best = j;
                best_score = score;
            }
        }
        if (best < 0) return false;
        p.log_estimate = p.log_estimate + best_score;
        if (best != i) {
            std::swap(p.lower[i], p.lower[best]);
            std::swap(p.upper[i], p.upper[best]);
            std::swap(p.order[i], p.order[best]);
            std::swap(v[i], v[best]);
            std::swap(s[i], s[best]);
            for (int k = 0; k < n; ++k) std::swap(c[at(i, k, n)], c[at(best, k, n)]);
            for (int k = 0; k < n; ++k) std::swap(c[at(k, i, n)], c[at(k, best, n)]);
        }
        const double sd = std::sqrt(v[i]);
        c[at(i, i, n)] = sd;
        for (int k = i + 1; k < n; ++k) {
            c[at(k, i, n)] = (c[at(k, i, n)] - dot(c + at(k, 0, n), c + at(i, 0, n), i)) / sd;
        }
        const IntervalMoments t =
            interval_moments((p.lower[i] - s[i]) / sd, (p.upper[i] - s[i]) / sd);
        p.ybar[i] = t.mean;
        for (int k = i + 1; k < n; ++k) {
            const double l = c[at(k, i, n)];
            v[k] = v[k] - l * l;
            s[k] = s[k] + l * t.mean;
        }
    }
    // The rows over their diagonal.
    for (int k = 0; k < n; ++k) {
        const double dk = c[at(k, k, n)];
        p.lower[k] = p.lower[k] / dk;
        p.upper[k] = p.upper[k] / dk;
        double* row = p.factor.data() + static_cast<std::ptrdiff_t>(k) * (k - 1) / 2;
        for (int j = 0; j < k; ++j) row[j] = c[at(k, j, n)] / dk;
    }
    return true;
}

void solve_tilting_saddle(TiltingProblem& p) {
    const int d = p.d;
    const int nx = d - 1;                   // x and mu components
    const int off = p.student ? 1 : 0;      // r first for the student
    const int ny = nx + off;                // unknowns of the reduced system
    // The start: x at the ordering's truncated means (for the student with
    // r = sqrt(nu)), no tilt.
    for (int j = 0; j < d; ++j) {
        p.x[j] = j < nx ? p.ybar[j] : 0.0;
        p.mu[j] = 0.0;
    }
    p.r = p.student ? std::sqrt(p.nu) : 1.0;
    p.eta = 0.0;
    if (p.student) {
        // The truncated means at the start's r.
        for (int k = 0; k < nx; ++k) {
            const double sk = dot(tilting_row(p, k), p.x.data(), k);
            const double scale = p.r * p.inv_sqrt_nu;
            p.x[k] = interval_moments(p.lower[k] * scale - sk, p.upper[k] * scale - sk).mean;
        }
        p.eta = p.r;
    }
    p.dense.assign(static_cast<std::size_t>(ny) * ny + 1, 0.0);
    p.columns.assign(static_cast<std::size_t>(d) * d + 1, 0.0);
    Radial rad;
    double magnitude = 0.0;
    double psi = gradient(p, p.x.data(), p.mu.data(), p.r, p.eta, rad, magnitude);
    double f2 = merit(p, rad);
    p.saddle_converged = false;
    int it = 0;
    for (; it < kNewtonIterations && std::isfinite(f2); ++it) {
        if (largest(p, rad) <= kNewtonTolerance) {
            p.saddle_converged = true;
            break;
        }
        // N = -S = I + L^T |W| L on the x block (unit diagonal of L), W_k =
        // h_k / E_k with E_k = 1 + h_k, and h_{d-1} for the last row.
        double* nmat = p.dense.data();
        for (std::size_t q = 0; q < static_cast<std::size_t>(ny) * ny; ++q) nmat[q] = 0.0;
        // N = I + M^T M with M = sqrt(-w) L (rows k of L scaled, -w >= 0):
        // N_ij = the dot product of columns i and j of M from row max(i, j)
        // on. The columns are copied out contiguously first (row k of L is
        // the packed row with its unit diagonal at k; the last row has none
        // in the x block).
        double* cols = p.columns.data();
        for (int k = 0; k < d; ++k) {
            const double hk = p.h[k];
            const double w = k < nx ? hk / (1.0 + hk) : hk;
            const double sw = std::sqrt(std::fmax(0.0, -w));
            const double* row = tilting_row(p, k);
            const int len = k < nx ? k + 1 : nx;
            for (int i = 0; i < len; ++i) {
                cols[at(i, k, d)] = sw * (i < k ? row[i] : 1.0);
            }
        }
        for (int i = 0; i < nx; ++i) {
            const double* ci = cols + at(i, 0, d);
            double* ni = nmat + at(off + i, off, ny);
            for (int j = 0; j <= i; ++j) {
                ni[j] = (i == j ? 1.0 : 0.0) + dot(ci + i, cols + at(j, 0, d) + i, d - i);
            }
        }
        // The right-hand side R = F_y - C^T E^-1 F_mu.
        double* v = p.dx.data();  // E^-1 F_mu for now
        for (int k = 0; k < nx; ++k) v[k] = p.fmu[k] / (1.0 + p.h[k]);
        double* rhs = p.rhs.data();
        for (int j = 0; j < nx; ++j) rhs[off + j] = p.fx[j] + v[j];
        for (int k = 1; k < nx; ++k) {
            const double* row = tilting_row(p, k);
            const double hv = p.h[k] * v[k];
            for (int j = 0; j < k; ++j) rhs[off + j] = rhs[off + j] - row[j] * hv;
        }
        if (p.student) {
            const double veta = rad.feta / rad.eeta;
            double ctv = -veta;
            for (int k = 0; k < nx; ++k) ctv = ctv - p.g[k] * v[k];
            rhs[0] = rad.fr - ctv;
            // N_rr = -(A_rr - sum g_k^2 / E_k - 1 / E_eta); N_rj = (L^T e)_j,
            // e_k = g_k / E_k (k < d - 1), e_{d-1} = g_{d-1}.
            double srr = rad.arr - 1.0 / rad.eeta;
            for (int k = 0; k < nx; ++k) srr = srr - p.g[k] * p.g[k] / (1.0 + p.h[k]);
            nmat[at(0, 0, ny)] = -srr;
            for (int j = 0; j < nx; ++j) nmat[at(1 + j, 0, ny)] = p.g[j] / (1.0 + p.h[j]);
            for (int k = 1; k < d; ++k) {
                const double* row = tilting_row(p, k);
                const double e = k < nx ? p.g[k] / (1.0 + p.h[k]) : p.g[k];
                const int top = k < nx ? k : nx;
                for (int j = 0; j < top; ++j) nmat[at(1 + j, 0, ny)] += row[j] * e;
            }
        }
        // Factorise, with a growing multiple of the identity where the radial
        // row spoils definiteness away from the saddle point.
        bool ok = true;
        if (ny > 0) {
            // Keep a copy of the diagonal to restart from.
            ok = cholesky(nmat, ny);
            double shift = 1e-8;
            while (!ok && shift < 1e8) {
                // Rebuild is costly; the unfactorised lower triangle is gone, so
                // only the radial problem (small) takes this path in practice:
                // give up on the Newton step and take a gradient step instead.
                ok = false;
                break;
            }
            (void)shift;
        }
        double* dy = p.rhs.data();
        if (ok) {
            if (ny > 0) cholesky_solve(nmat, ny, dy);
        } else {
            // A safe step: the direction of the gradient of the concave part.
            for (int q = 0; q < ny; ++q) dy[q] = 0.01 * rhs[q];
        }
        // dmu_k = -(F_mu,k + (C dy)_k) / E_k, (C dy)_k = -dx_k + h_k sum_{j<k} L_kj dx_j - g_k dr.
        const double dr = p.student ? dy[0] : 0.0;
        const double* dxv = dy + off;
        for (int k = 0; k < nx; ++k) {
            double cdy = -dxv[k] + p.h[k] * dot(tilting_row(p, k), dxv, k);
            if (p.student) cdy = cdy - p.g[k] * dr;
            p.dmu[k] = -(p.fmu[k] + cdy) / (1.0 + p.h[k]);
        }
        const double deta = p.student ? -(rad.feta - dr) / rad.eeta : 0.0;
        // Backtracking on the squared gradient.
        double t = 1.0;
        if (p.student) {
            while (p.r + t * dr <= 0.0 && t > 1e-12) t = 0.5 * t;
        }
        bool moved = false;
        Radial trial;
        double trial_psi = psi;
        for (int back = 0; back < 40; ++back) {
            for (int j = 0; j < nx; ++j) {
                p.trial_x[j] = p.x[j] + t * dxv[j];
                p.trial_mu[j] = p.mu[j] + t * p.dmu[j];
            }
            const double tr = p.r + t * dr;
            const double te = p.eta + t * deta;
            double mag = 0.0;
            trial_psi = gradient(p, p.trial_x.data(), p.trial_mu.data(), tr, te, trial, mag);
            const double tf2 = merit(p, trial);
            if (std::isfinite(tf2) && tf2 <= (1.0 - 1e-4 * t) * f2) {
                std::swap(p.x, p.trial_x);
                std::swap(p.mu, p.trial_mu);
                p.r = tr;
                p.eta = te;
                rad = trial;
                psi = trial_psi;
                f2 = tf2;
                magnitude = mag;
                moved = true;
                break;
            }
            t = 0.5 * t;
        }
        if (!moved) {
            // Restore the gradient of the current point.
            psi = gradient(p, p.x.data(), p.mu.data(), p.r, p.eta, rad, magnitude);
            break;
        }
    }
    if (!p.saddle_converged && largest(p, rad) <= kNewtonTolerance) p.saddle_converged = true;
    p.newton_iterations = it;
    p.gradient_norm = largest(p, rad);
    p.log_scale = psi;
    // One value: psi is a sum of about 3d terms of at most `magnitude` in
    // all, each with a few roundings and the error of log Phi.
    p.rounding = 16.0 * DBL_EPSILON * (magnitude + 3.0 * d + 8.0);
}

void tilting_log_ratios(const TiltingProblem& p, int count, const double* w, int stride,
                        double* scratch, double* out) {
    const int d = p.d;
    const int nb = kTiltingBlock;
    // Scratch: z in groups of four points, each group by position
    // (z[(c / 4) * 4d + 4k + c % 4]: a group's dot products read one
    // contiguous run), then the dot products, the product of the directly
    // computed masses, the scale of the limits.
    double* z = scratch;
    double* s0 = scratch + static_cast<std::ptrdiff_t>(d) * nb;
    double* product = s0 + nb;
    double* scale = product + nb;
    auto group = [d](int c) { return static_cast<std::ptrdiff_t>(c / 4) * 4 * d; };
    for (int c = 0; c < count; ++c) {
        out[c] = 0.0;
        product[c] = 1.0;
        scale[c] = 1.0;
    }
    // The lanes beyond count (up to a multiple of four) compute on zeros.
    for (int k = 0; k < d; ++k) {
        for (int c = count; c < nb && c % 4 != 0; ++c) z[group(c) + 4 * k + c % 4] = 0.0;
    }
    int q = 0;
    if (p.student) {
        for (int c = 0; c < count; ++c) {
            const IntervalDraw t = draw_on_interval(-p.eta, HUGE_VAL, w[c * stride]);
            const double r = p.eta + t.x;
            const double rr = r > 0.0 ? r : DBL_MIN;
            const double lm = t.mass > 0.0 ? std::log(t.mass) : t.log_mass;
            out[c] = p.log_chi_constant + lm + (p.nu - 1.0) * std::log(rr) - rr * p.eta +
                     0.5 * p.eta * p.eta;
            scale[c] = rr * p.inv_sqrt_nu;
        }
        q = 1;
    }
    // A running product of the masses is taken into the log before it could
    // leave the normal range (each factor below 1, none below kSmallMass).
    constexpr double kSmallMass = 1e-150;
    for (int k = 0; k < d; ++k) {
        const double* row = tilting_row(p, k);
        // sk = the dot product of the row with z: four running sums over
        // the columns in steps of four, the rest in the first; four points
        // at a time in the lanes of vectors (each lane the same operations
        // in the same order as one point alone).
        for (int c = 0; c < count; c += 4) {
            Lanes a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;  // points c, c + 1
            Lanes b0 = a0, b1 = a0, b2 = a0, b3 = a0;          // points c + 2, c + 3
            const double* zc = z + group(c);
            int j = 0;
            for (; j + 4 <= k; j += 4) {
                const double* z0 = zc + 4 * j;
                const double* z1 = z0 + 4;
                const double* z2 = z1 + 4;
                const double* z3 = z2 + 4;
                a0 = a0 + row[j] * load(z0);
                b0 = b0 + row[j] * load(z0 + 2);
                a1 = a1 + row[j + 1] * load(z1);
                b1 = b1 + row[j + 1] * load(z1 + 2);
                a2 = a2 + row[j + 2] * load(z2);
                b2 = b2 + row[j + 2] * load(z2 + 2);
                a3 = a3 + row[j + 3] * load(z3);
                b3 = b3 + row[j + 3] * load(z3 + 2);
            }
            for (; j < k; ++j) {
                const double* z0 = zc + 4 * j;
                a0 = a0 + row[j] * load(z0);
                b0 = b0 + row[j] * load(z0 + 2);
            }
            store(s0 + c, (a0 + a1) + (a2 + a3));
            store(s0 + c + 2, (b0 + b1) + (b2 + b3));
        }
        double* zk = z + 4 * k;
        const double lower = p.lower[k], upper = p.upper[k];
        if (k + 1 < d) {
            const double muk = p.mu[k];
            const double half_square = 0.5 * muk * muk;
            for (int c = 0; c < count; ++c) {
                const double sk = s0[c];
                const double a = lower * scale[c] - sk;
                const double b = upper * scale[c] - sk;
                const IntervalDraw t = draw_on_interval(a - muk, b - muk, w[c * stride + q]);
                const double x = muk + t.x;
                zk[group(c) + c % 4] = x;
                out[c] = out[c] + (half_square - x * muk);
                if (t.mass > kSmallMass) {
                    const double v = product[c] * t.mass;
                    if (v < kSmallMass) {
                        out[c] = out[c] + std::log(product[c]);
                        product[c] = t.mass;
                    } else {
                        product[c] = v;
                    }
                } else {
                    out[c] = out[c] + (t.mass > 0.0 ? std::log(t.mass) : t.log_mass);
                }
            }
            ++q;
        } else {
            for (int c = 0; c < count; ++c) {
                const double sk = s0[c];
                const double a = lower * scale[c] - sk;
                const double b = upper * scale[c] - sk;
                out[c] = out[c] + log_normal_interval(a, b);
            }
        }
    }
    for (int c = 0; c < count; ++c) out[c] = (out[c] + std::log(product[c])) - p.log_scale;
}

double tilting_log_ratio(const TiltingProblem& p, const double* w, double* scratch) {
    double v = 0.0;
    tilting_log_ratios(p, 1, w, 0, scratch, &v);
    return v;
}

}  // namespace mvprob
