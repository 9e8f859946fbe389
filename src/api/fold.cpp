#include "api/fold.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "tilting/log_normal.hpp"
#include "univariate/tails.hpp"

namespace mvprob::api {

namespace {

constexpr double kPi = 3.141592653589793;

// The correlation of variables i and j of the packed strict lower triangle.
double correlation(const StandardProblem& p, int i, int j) {
    if (i == j) return 1.0;
    if (i < j) std::swap(i, j);
    return p.correl[static_cast<std::size_t>(i) * (i - 1) / 2 + j];
}

double dot(const double* u, const double* v, int n) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s = s + u[j] * v[j];
    return s;
}

}  // namespace

double fold_variance_for(double abs_tol, int limits) {
    // 2 s / pi per limit, half the tolerance.
    const double s = std::fmin(1e-3, abs_tol * kPi / (4.0 * std::fmax(1, limits)));
    return std::fmax(kFoldVariance, s * s);
}

bool prepare_fold(const StandardProblem& p, FoldedProblem& f, double variance) {
    const int n = p.m;
    const std::size_t nn = static_cast<std::size_t>(n);
    f.m = n;
    f.rank = 0;
    f.dense.assign(nn * nn, 0.0);  // L[k][i]: variable k, position i
    f.var.assign(nn, 1.0);
    f.mean.assign(nn, 0.0);
    f.order.assign(nn, -1);
    f.folded.assign(nn, 0);
    f.lower.clear();
    f.upper.clear();
    f.rows.clear();
    f.at.clear();
    f.coef_start.clear();
    f.first.clear();
    f.flo.clear();
    f.fhi.clear();
    f.coef.clear();
    f.neglected = 0.0;
    f.neglected_t = 0.0;
    f.slope = 0.0;
    f.largest_limit = 0.0;
    std::vector<double> ybar(nn, 0.0);
    std::vector<char> placed(nn, 0);
    auto lo_of = [&](int k) { return p.infin[k] == 0 ? -HUGE_VAL : p.a[k]; };
    auto hi_of = [&](int k) { return p.infin[k] == 1 ? HUGE_VAL : p.b[k]; };
    double* L = f.dense.data();
    auto at = [n](int k, int i) { return static_cast<std::ptrdiff_t>(k) * n + i; };
    bool any = false;
    for (int i = 0; i < n; ++i) {
        // The remaining variable of smallest conditional interval probability.
        int best = -1;
        double best_score = HUGE_VAL;
        for (int k = 0; k < n; ++k) {
            if (placed[k] || f.folded[k]) continue;
            const double sd = std::sqrt(f.var[k]);
            const double score =
                log_normal_interval((lo_of(k) - f.mean[k]) / sd, (hi_of(k) - f.mean[k]) / sd);
            if (best < 0 || score < best_score) {
                best = k;
                best_score = score;
            }
        }
        if (best < 0) break;
        placed[best] = 1;
        f.order[i] = best;
        f.rank = i + 1;
        const double sd = std::sqrt(f.var[best]);
        L[at(best, i)] = sd;
        ybar[i] = normal_truncated_mean((lo_of(best) - f.mean[best]) / sd,
                                        (hi_of(best) - f.mean[best]) / sd);
        f.first.push_back(static_cast<int>(f.at.size()));
        for (int k = 0; k < n; ++k) {
            if (placed[k] || f.folded[k]) continue;
            const double l = (correlation(p, k, best) - dot(L + at(k, 0), L + at(best, 0), i)) / sd;
            L[at(k, i)] = l;
            f.var[k] = f.var[k] - l * l;
            f.mean[k] = f.mean[k] + l * ybar[i];
            if (f.var[k] > variance) continue;
            // Variable k is a function of positions 0 .. i: a constraint on z_i.
            if (l == 0.0) return false;
            f.folded[k] = 1;
            any = true;
            double lo = lo_of(k) / l, hi = hi_of(k) / l;
            if (l < 0.0) std::swap(lo, hi);
            f.at.push_back(i);
            f.coef_start.push_back(static_cast<int>(f.coef.size()));
            f.flo.push_back(lo);
            f.fhi.push_back(hi);
            double total = 0.0;
            for (int j = 0; j < i; ++j) {
                const double c = L[at(k, j)] / l;
                f.coef.push_back(c);
                f.slope = std::fmax(f.slope, std::fabs(c));
                total = total + std::fabs(L[at(k, j)]);
            }
            total = total + std::fabs(l);
            // The spread left out, and the rounding of where the constraint
            // lies (its limit and the sum of |z| <= 40 terms), as spread too.
            double largest = 0.0;
            int limits = 0;
            for (double v : {lo_of(k), hi_of(k)}) {
                if (std::isfinite(v)) {
                    largest = std::fmax(largest, std::fabs(v));
                    ++limits;
                }
            }
            // The variance itself is a difference of i + 2 rounded terms of
            // size at most 1: the spread may be as large as that rounding.
            const double spread =
                std::sqrt(std::fmax(0.0, f.var[k]) + 2.0 * (i + 2) * DBL_EPSILON) +
                4.0 * DBL_EPSILON * (largest + 40.0 * total);
            const double s = std::fmin(spread, 0.5);
            const double each = 2.0 * s / (kPi * std::sqrt(1.0 - s * s));
            f.neglected_t = f.neglected_t + limits * each;
            // The normal's predicted part has at a limit v the density at
            // most phi(|v| - 1) / sqrt(1 - s^2) over the window (s |e| <= 1
            // but where |e| > 1 / s, nothing in doubles for s <= 1e-3).
            for (double v : {lo_of(k), hi_of(k)}) {
                if (!std::isfinite(v)) continue;
                const double far = std::fmax(0.0, std::fabs(v) - 1.0);
                const double density = s <= 1e-3 ? std::exp(-0.5 * far * far) : 1.0;
                f.neglected = f.neglected + each * density;
            }
        }
    }
    f.first.push_back(static_cast<int>(f.at.size()));
    if (!any) return false;
    // The positions' rows over their diagonal.
    for (int i = 0; i < f.rank; ++i) {
        const int k = f.order[i];
        const double d = L[at(k, i)];
        const double lo = lo_of(k) / d, hi = hi_of(k) / d;
        f.lower.push_back(lo);
        f.upper.push_back(hi);
        for (double v : {lo, hi})
            if (std::isfinite(v)) f.largest_limit = std::fmax(f.largest_limit, std::fabs(v));
        for (int j = 0; j < i; ++j) {
            const double c = L[at(k, j)] / d;
            f.rows.push_back(c);
            f.slope = std::fmax(f.slope, std::fabs(c));
        }
    }
    for (std::size_t q = 0; q < f.flo.size(); ++q) {
        for (double v : {f.flo[q], f.fhi[q]})
            if (std::isfinite(v)) f.largest_limit = std::fmax(f.largest_limit, std::fabs(v));
    }
    return true;
}

namespace {

// The interval of position i given z_0 .. z_{i-1}: its own and its folded
// constraints'.
void interval(const FoldedProblem& f, int i, const double* z, double& lo, double& hi) {
    const double* row = f.rows.data() + static_cast<std::ptrdiff_t>(i) * (i - 1) / 2;
    const double s = dot(row, z, i);
    lo = f.lower[i] - s;
    hi = f.upper[i] - s;
    for (int q = f.first[i]; q < f.first[i + 1]; ++q) {
        const double t = dot(f.coef.data() + f.coef_start[q], z, i);
        lo = std::fmax(lo, f.flo[q] - t);
        hi = std::fmin(hi, f.fhi[q] - t);
    }
}

}  // namespace

double folded_integrand(const FoldedProblem& f, const double* w, double* z) {
    double value = 1.0;
    for (int i = 0; i < f.rank; ++i) {
        double lo = 0.0, hi = 0.0;
        interval(f, i, z, lo, hi);
        if (!(lo < hi)) return 0.0;
        if (i + 1 < f.rank) {
            const IntervalDraw d = draw_on_interval(lo, hi, w[i]);
            z[i] = d.x;
            value = value * (d.mass > 0.0 ? d.mass : std::exp(d.log_mass));
        } else {
            value = value * normal_interval(lo, hi);
        }
    }
    return value;
}

double folded_single(const FoldedProblem& f) {
    double lo = 0.0, hi = 0.0;
    interval(f, 0, nullptr, lo, hi);
    return lo < hi ? normal_interval(lo, hi) : 0.0;
}

}  // namespace mvprob::api
