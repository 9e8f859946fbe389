#include "api/chi_tail.hpp"

#include <algorithm>
#include <cmath>

#include "mvt/chi_integrand.hpp"

namespace mvprob::api {

void ChiTailState::prepare(int m, double degrees, const double* a, const double* b,
                           const int* infin, const double* correl) {
    normal.prepare(m, a, b, infin, correl);
    df = degrees;
    // S at probability 1 - 1e-9: from the Wilson-Hilferty form with z = 6
    // (a little above the exact quantile for every df), at most 1e150.
    const double c = 1.0 + 6.0 * std::sqrt(2.0 / (9.0 * df));
    const double smax = std::fmin(1e150, std::pow(c, 1.5));
    rounding = tail_rounding(m, normal.largest_limit * smax);

    // Only where every variable has one limit, beyond 0 (its probability
    // falls as S grows): a box of squared distance at least q = max c_i^2 from
    // the origin (x' R^-1 x >= x_i^2 for any x of it), so that the weight
    // times the integrand stays bounded as T grows. With any other interval
    // the mass can lie at S of 1 or more, beyond a scaled-down proposal.
    lambda = 1.0;
    log_lambda_df = 0.0;
    spread = 0.0;
    double q = 0.0;
    for (int i = 0; i < m; ++i) {
        double limit = 0.0;
        if (infin[i] == 1 && a[i] > 0.0) {
            limit = a[i];
        } else if (infin[i] == 0 && b[i] < 0.0) {
            limit = -b[i];
        } else {
            return;
        }
        q = std::fmax(q, limit * limit);
    }
    if (!(q > 1.0) || !std::isfinite(q)) return;
    // lambda^2 = df / (df + q) = 1 / (1 + q / df).
    const double r = q / df;
    lambda = 1.0 / std::sqrt(1.0 + r);
    log_lambda_df = -0.5 * df * std::log1p(r);
    spread = 0.5 * df * (r / (1.0 + r));
}

double ChiTailState::operator()(int nvar, const double* w) const {
    const TailNormalState& t = normal;
    const int m = t.m;
    if (nvar < m || m <= 0) return 0.0;
    double weight = 1.0;
    double s = chi_point(df, w[0], weight);
    if (!(weight > 0.0)) return 0.0;
    if (lambda != 1.0) {
        weight = weight * std::exp(log_lambda_df + spread * s * s);
        s = std::fmax(lambda * s, 1e-150);
    }
    TailInterval cur;
    double p;
    if (t.fixed[0]) {
        cur = TailInterval::of(-HUGE_VAL, HUGE_VAL);
        p = (t.lo[0] <= 0.0 && 0.0 <= t.hi[0]) ? 1.0 : 0.0;
    } else {
        cur = TailInterval::of(s * t.lo[0], s * t.hi[0]);
        p = cur.p;
    }
    if (!(p > 0.0)) return 0.0;
    double y[1000];
    const int steps = std::min(m - 1, 1000);
    for (int i = 0; i < steps; ++i) {
        y[i] = t.fixed[i] ? 0.0 : cur.quantile(w[i + 1]);
        const double* r = t.rows.data() + t.start[i + 1];
        double sum = 0.0;
        for (int k = 0; k <= i; ++k) sum = sum + r[k] * y[k];
        const double l = s * t.lo[i + 1] - sum, h = s * t.hi[i + 1] - sum;
        if (t.fixed[i + 1]) {
            if (!(l <= 0.0 && 0.0 <= h)) return 0.0;
            cur = TailInterval::of(-HUGE_VAL, HUGE_VAL);
            continue;
        }
        cur = TailInterval::of(l, h);
        p = p * cur.p;
        if (!(p > 0.0)) return 0.0;
    }
    return p * weight;
}

}  // namespace mvprob::api
