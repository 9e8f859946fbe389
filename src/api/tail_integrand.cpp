#include "api/tail_integrand.hpp"

#include "api/tail_lanes.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "univariate/normal.hpp"
#include "univariate/tails.hpp"

namespace mvprob::api {

TailInterval TailInterval::of(double lo, double hi) {
    TailInterval t;
    t.lo = lo;
    t.hi = hi;
    if (!(lo < hi)) {
        t.form = 3;
        return t;
    }
    if (lo > 0.0) {
        t.form = 1;
        t.e = normal_upper(lo);
        t.d = normal_upper(hi);
        // Near 0 the error functions' difference keeps a narrow interval.
        t.p = t.e + t.d > 0.5 ? normal_interval(lo, hi) : t.e - t.d;
    } else if (hi < 0.0) {
        t.form = 0;
        t.d = normal_upper(-lo);
        t.e = normal_upper(-hi);
        t.p = t.e + t.d > 0.5 ? normal_interval(lo, hi) : t.e - t.d;
    } else {
        t.form = 2;
        t.d = normal_upper(-lo);
        t.e = 0.5 + (0.5 - t.d);  // P(Z > lo) >= 1/2: exact enough
        t.p = normal_interval(lo, hi);
    }
    if (!(t.p > 0.0)) {
        t.p = 0.0;
        t.form = 3;
    }
    return t;
}

double TailInterval::quantile(double w) const {
    double y;
    switch (form) {
        case 0:
            y = phinv(d + w * (e - d));
            break;
        case 1: {
            // P(Z > y) = e - w (e - d), from the upper tail.
            const double q = e - w * (e - d);
            y = q > 0.0 ? -phinv(q) : lo;
            break;
        }
        case 2: {
            const double t = d + w * p;
            y = t <= 0.5 ? phinv(t) : -phinv(e - w * p);
            break;
        }
        default:
            return lo == -HUGE_VAL ? (hi == HUGE_VAL ? 0.0 : hi) : lo;
    }
    // The quantile function's own rounding (and its clamp at +-9 for 0 and 1).
    if (y < lo) y = lo;
    if (y > hi) y = hi;
    return y;
}

void TailNormalState::prepare(int n, const double* a, const double* b, const int* infin,
                              const double* correl, bool reproducible) {
    auto log_interval = reproducible ? &reproducible_log_interval : &log_normal_interval;
    auto truncated_mean = reproducible ? &reproducible_truncated_mean : &normal_truncated_mean;
    auto interval = reproducible ? &reproducible_interval : &TailInterval::of;
    m = n;
    lo.assign(n, -HUGE_VAL);
    hi.assign(n, HUGE_VAL);
    fixed.assign(n, 0);
    start.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        if (infin[i] != 0) lo[i] = a[i];
        if (infin[i] != 1) hi[i] = b[i];
    }
    // Full working matrix: columns < i of rows >= i hold the factor, the rest
    // the correlations (both triangles).
    std::vector<double> c(static_cast<std::size_t>(n) * n, 0.0);
    auto C = [&](int i, int j) -> double& { return c[static_cast<std::size_t>(i) * n + j]; };
    for (int i = 0; i < n; ++i) {
        C(i, i) = 1.0;
        for (int j = 0; j < i; ++j) {
            const double r = correl[static_cast<std::size_t>(i) * (i - 1) / 2 + j];
            C(i, j) = r;
            C(j, i) = r;
        }
    }
    std::vector<double> y(n, 0.0), sigma(n, 0.0);
    for (int i = 0; i < n; ++i) {
        // The remaining variable with the smallest conditional interval
        // probability (log scale; a later candidate wins ties).
        int best = -1;
        double best_log = HUGE_VAL, best_lo = 0.0, best_hi = 0.0, best_sigma = 0.0;
        for (int j = i; j < n; ++j) {
            double s = 0.0, q = 0.0;
            for (int k = 0; k < i; ++k) {
                s = s + C(j, k) * y[k];
                q = q + C(j, k) * C(j, k);
            }
            const double v = C(j, j) - q;
            if (!(v > 0.0)) continue;
            const double sd = std::sqrt(v);
            const double l = (lo[j] - s) / sd, h = (hi[j] - s) / sd;
            const double lp = log_interval(l, h);
            if (lp <= best_log || best < 0) {
                best = j;
                best_log = lp;
                best_lo = l;
                best_hi = h;
                best_sigma = sd;
            }
        }
        if (best < 0) best = i;  // no spread left in any of them
        if (best != i) {
            std::swap(lo[i], lo[best]);
            std::swap(hi[i], hi[best]);
            for (int k = 0; k < n; ++k) std::swap(C(i, k), C(best, k));
            for (int k = 0; k < n; ++k) std::swap(C(k, i), C(k, best));
        }
        sigma[i] = best_sigma;
        // Column i of the factor.
        for (int j = i + 1; j < n; ++j) {
            if (best_sigma > 0.0) {
                double t = C(j, i);
                for (int k = 0; k < i; ++k) t = t - C(i, k) * C(j, k);
                C(j, i) = t / best_sigma;
            } else {
                C(j, i) = 0.0;
            }
        }
        y[i] = best_sigma > 0.0 ? truncated_mean(best_lo, best_hi) : 0.0;
        fixed[i] = best_sigma > 0.0 ? 0 : 1;
    }
    // Scaled rows and limits.
    rows.clear();
    largest_limit = 0.0;
    for (int i = 0; i < n; ++i) {
        start[i] = rows.size();
        const double sd = sigma[i] > 0.0 ? sigma[i] : 1.0;
        for (int k = 0; k < i; ++k) rows.push_back(C(i, k) / sd);
        lo[i] = lo[i] / sd;
        hi[i] = hi[i] / sd;
        if (std::isfinite(lo[i])) largest_limit = std::max(largest_limit, std::fabs(lo[i]));
        if (std::isfinite(hi[i])) largest_limit = std::max(largest_limit, std::fabs(hi[i]));
    }
    whole = interval(-HUGE_VAL, HUGE_VAL);
    first = fixed[0] ? whole : interval(lo[0], hi[0]);
    if (fixed[0]) first.p = (lo[0] <= 0.0 && 0.0 <= hi[0]) ? 1.0 : 0.0;
}

double TailNormalState::operator()(int nvar, const double* w) const {
    double v;
    tail_lanes<LibmTails>(TailView::of(*this), nvar, w, &v);
    return v;
}

double tail_rounding(int m, double x) {
    // Beyond 40 every factor of the limit is 0 or 1 in doubles (the normal
    // tail there is below the smallest subnormal): nothing more to round.
    const double t = std::isfinite(x) ? std::fmin(std::fabs(x), 40.0) : 0.0;
    return static_cast<double>(m) * (kNormalTailRelative + 2.0 * m * DBL_EPSILON * t * (t + 1.0));
}

}  // namespace mvprob::api
