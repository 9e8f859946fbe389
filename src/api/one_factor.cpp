#include "api/one_factor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/gauss_kronrod.hpp"
#include "api/partition.hpp"
#include "cubature/tolerance.hpp"
#include "univariate/gamma_ratio.hpp"
#include "univariate/normal.hpp"

namespace mvprob::api {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2Pi = 2.5066282746310002;
// The largest misfit bound accepted for a one-factor fit: a small part of
// any tolerance, and part of the bound.
constexpr double kMisfitCap = 1e-10;
// The normal distribution function's relative error at z, with a margin:
// measured against 30-digit values, within 16 eps near the centre and
// growing with z^2 in the lower tail (the rounding of exp(-z^2/2)), 260 eps
// at z = -37.6; below the normal range (z < -37.5) it is 100 %.
double phi_relative(double z) {
    if (z < -37.5) return 1.0;
    return z >= 0.0 ? 16.0 * kEps : (16.0 + z * z) * kEps;
}
// |z| beyond which the factor's density is below 1e-314: the range.
constexpr double kRange = 38.0;
// Below Phi(-38) (2.9e-316) a factor counts as 0: the mass cut off is
// below 1e-315 per cut, part of the bound.
constexpr double kCutWidths = 38.0;
constexpr double kCutMass = 1e-315;
// Layers narrower than this get their own cuts (as in the three-variable
// quadrature); the grading goes up to kLayerReach.
constexpr double kWideLayer = 0.25;
constexpr double kLayerReach = 2.0;

// The 15-point Gauss-Kronrod rule (api/gauss_kronrod.hpp).
using gk15::kGauss;
using gk15::kKronrod;
using gk15::kNodes;
using gk15::kPoints;

std::size_t packed(int i, int j) {
    if (i < j) std::swap(i, j);
    return static_cast<std::size_t>(i) * (i - 1) / 2 + j;
}

// P(x <= E <= y) for a standard normal E, from the tail that keeps its
// relative accuracy; rel: a bound of its relative rounding error.
double interval(double x, double y, bool has_lower, bool has_upper, double& rel) {
    if (!has_lower) {
        const double v = mvphi(y);
        rel = phi_relative(y);
        return v;
    }
    if (!has_upper) {
        const double v = mvphi(-x);
        rel = phi_relative(-x);
        return v;
    }
    // Each distribution function within its relative error, the
    // subtraction within one rounding of the larger term.
    double v, err;
    if (x >= 0.0) {
        const double big = mvphi(-x), small = mvphi(-y);
        v = big - small;
        err = phi_relative(-x) * big + phi_relative(-y) * small + kEps * big;
    } else if (y <= 0.0) {
        const double big = mvphi(y), small = mvphi(x);
        v = big - small;
        err = phi_relative(y) * big + phi_relative(x) * small + kEps * big;
    } else {
        const double lo = mvphi(x), hi = mvphi(-y);
        v = (1.0 - lo) - hi;
        err = phi_relative(x) * lo + phi_relative(-y) * hi + 2 * kEps;
    }
    if (!(v > 0.0)) {
        rel = 0.0;
        return 0.0;
    }
    rel = err / v;
    return v;
}

// P(E < x or E > y) for a standard normal E, the complement of interval(),
// from the tails themselves; rel as there.
double outside(double x, double y, bool has_lower, bool has_upper, double& rel) {
    double v = 0.0, err = 0.0;
    if (has_lower) {
        const double t = mvphi(x);
        v = v + t;
        err = err + phi_relative(x) * t;
    }
    if (has_upper) {
        const double t = mvphi(-y);
        v = v + t;
        err = err + phi_relative(-y) * t;
    }
    // (An empty interval, x > y: everything is outside.)
    if (has_lower && has_upper && !(x < y)) {
        rel = 0.0;
        return 1.0;
    }
    if (!(v > 0.0)) {
        rel = 0.0;
        return 0.0;
    }
    v = std::fmin(v, 1.0);
    rel = err / v + kEps;
    return v;
}

// The normal one-factor problem with limits scaled by `scale` (1 for the
// normal, s for a scale of the Student t mixture). complement: the integrand
// of 1 - P, phi(z) (1 - prod_i g_i), as -expm1(sum_i log g_i) with each log
// g_i = log1p(-t_i) from the factor's own complement t_i where it is the
// smaller, so that 1 - P keeps its relative accuracy where P is near 1.
struct Factors {
    const StandardProblem& p;
    const OneFactor& f;
    double scale;
    bool complement = false;

    bool has_lower(int i) const { return p.infin[i] != 0; }
    bool has_upper(int i) const { return p.infin[i] != 1; }
    double lower(int i) const { return p.a[i] * scale; }
    double upper(int i) const { return p.b[i] * scale; }

    // Variable i has the loading, spread and limits of variable i - 1 (the
    // many-to-one comparisons of equal groups): the same factor.
    bool repeats(int i) const {
        return i > 0 && f.lam[i] == f.lam[i - 1] && f.spread[i] == f.spread[i - 1] &&
               p.infin[i] == p.infin[i - 1] && (!has_lower(i) || p.a[i] == p.a[i - 1]) &&
               (!has_upper(i) || p.b[i] == p.b[i - 1]);
    }

    // phi(z) (1 - prod_i P(a_i <= l_i z + s_i E <= b_i)), and its relative rounding.
    double complement_at(double z, double& rel) const {
        const double density = std::exp(-(z * z) / 2) / kSqrt2Pi;
        // sum of log g_i and a bound of its absolute rounding.
        double log_prod = 0.0, log_err = 0.0;
        double term = 0.0, term_err = 0.0;
        for (int i = 0; i < f.m; ++i) {
            const double l = f.lam[i];
            const double s = f.spread[i];
            const double c = l * z;
            if (s == 0.0) {
                if ((has_lower(i) && c < lower(i)) || (has_upper(i) && c > upper(i))) {
                    rel = 4 * kEps;
                    return density;
                }
                continue;
            }
            if (!repeats(i)) {
                const double x = has_lower(i) ? (lower(i) - c) / s : 0.0;
                const double y = has_upper(i) ? (upper(i) - c) / s : 0.0;
                double r = 0.0;
                const double t = outside(x, y, has_lower(i), has_upper(i), r);
                if (t <= 0.5) {
                    // log1p(-t): its rounding t r / (1 - t) and one of its own.
                    term = std::log1p(-t);
                    term_err = t * r / (1.0 - t) + 2 * kEps * std::fabs(term);
                } else {
                    const double g = interval(x, y, has_lower(i), has_upper(i), r);
                    if (!(g > 0.0)) {
                        rel = 4 * kEps;
                        return density;
                    }
                    term = std::log(g);
                    term_err = r + 2 * kEps * std::fabs(term);
                }
            }
            log_prod = log_prod + term;
            log_err = log_err + term_err + kEps * std::fabs(log_prod);
        }
        const double q = -std::expm1(log_prod);
        if (!(q > 0.0)) {
            rel = 0.0;
            return 0.0;
        }
        // d(-expm1(L)) = e^L dL: relative (-L e^L / q) dL / -L, and -L e^L / q
        // = x / (e^x - 1) <= 1 for x = -L > 0.
        rel = log_err / -log_prod + 8 * kEps;
        return density * q;
    }

    // phi(z) prod_i P(a_i <= l_i z + s_i E <= b_i), and its relative rounding.
    double operator()(double z, double& rel) const {
        if (complement) return complement_at(z, rel);
        double v = std::exp(-(z * z) / 2) / kSqrt2Pi;
        rel = 4 * kEps;
        double factor = 0.0, r = 0.0;
        for (int i = 0; i < f.m && v > 0.0; ++i) {
            const double l = f.lam[i];
            const double s = f.spread[i];
            const double c = l * z;
            if (s == 0.0) {
                // X_i = l_i Z: a restriction of the range, checked here too.
                if ((has_lower(i) && c < lower(i)) || (has_upper(i) && c > upper(i))) return 0.0;
                continue;
            }
            if (!repeats(i)) {
                const double x = has_lower(i) ? (lower(i) - c) / s : 0.0;
                const double y = has_upper(i) ? (upper(i) - c) / s : 0.0;
                factor = interval(x, y, has_lower(i), has_upper(i), r);
            }
            v = v * factor;
            rel = rel + r + 4 * kEps;
        }
        return v;
    }
};

template <class F>
FactorInterval kronrod(const F& f, double lo, double hi) {
    const double centre = (lo + hi) / 2;
    const double half = (hi - lo) / 2;
    double rel = 0.0;
    const double fc = f(centre, rel);
    double k = kKronrod[7] * fc;
    double g = kGauss[3] * fc;
    double rounding = kKronrod[7] * fc * rel;
    for (int i = 0; i < 7; ++i) {
        const double dx = half * kNodes[i];
        double r1 = 0.0, r2 = 0.0;
        const double f1 = f(centre - dx, r1);
        const double f2 = f(centre + dx, r2);
        const double pair = f1 + f2;
        k = k + kKronrod[i] * pair;
        if (i % 2 == 1) g = g + kGauss[i / 2] * pair;
        rounding = rounding + kKronrod[i] * (f1 * r1 + f2 * r2);
    }
    // The sum of 15 terms: at most 16 roundings of its size.
    rounding = (rounding + 16 * kEps * std::fabs(k)) * half;
    return FactorInterval{lo, hi, k * half, std::fabs((k - g) * half), rounding};
}

void add_cut(std::vector<double>& cuts, double x, double lo, double hi) {
    if (x > lo && x < hi) cuts.push_back(x);
}

// Cuts around a narrow layer at centre of width w, up to kLayerReach.
void layer_cuts(std::vector<double>& cuts, double centre, double w, double lo, double hi) {
    if (w < kWideLayer) cuts_around(cuts, centre, w, kLayerReach, lo, hi);
}

// Adaptive Gauss-Kronrod quadrature of f over the partition `cuts` (sorted,
// with both ends), until the summed error estimates and roundings plus
// `extra` meet the tolerance or the budget is spent.
// stop: when given, the quadrature also stops once it falls to 0 or below
// (the evaluations left to the inner quadratures of a mixture).
template <class F>
Outcome adaptive(const F& f, const std::vector<double>& cuts, double extra, std::int64_t budget,
                 double abs_tol, double rel_tol, std::vector<FactorInterval>& intervals,
                 const std::int64_t* stop = nullptr) {
    intervals.clear();
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        intervals.push_back(kronrod(f, cuts[k], cuts[k + 1]));
    }
    std::int64_t used = static_cast<std::int64_t>(intervals.size()) * kPoints;
    std::make_heap(intervals.begin(), intervals.end(), larger_error<FactorInterval>);
    Outcome out;
    for (;;) {
        double value = 0.0, error = 0.0, rounding = 0.0;
        for (const FactorInterval& q : intervals) {
            value = value + q.value;
            error = error + q.error;
            rounding = rounding + q.rounding;
        }
        // The sum over the intervals: one rounding of its size per interval.
        rounding = rounding + static_cast<double>(intervals.size()) * kEps * std::fabs(value);
        out.value = value;
        out.error = error;
        out.error_bound = error + rounding + extra;
        out.evaluations = used;
        if (out.error_bound <= tolerance(abs_tol, rel_tol, value)) {
            out.converged = true;
            return out;
        }
        if (intervals.empty()) return out;
        const FactorInterval worst = intervals.front();
        const double mid = (worst.lo + worst.hi) / 2;
        if (used + 2 * kPoints > budget || !(mid > worst.lo && mid < worst.hi)) return out;
        if (stop != nullptr && *stop <= 0) return out;
        split_worst(intervals, mid, [&](double x0, double x1) { return kronrod(f, x0, x1); });
        used += 2 * kPoints;
    }
}

// The normal one-factor probability with limits scaled by `scale` (or its
// complement).
Outcome normal_factor(const StandardProblem& p, const OneFactor& f, double scale, double extra,
                      std::int64_t budget, double abs_tol, double rel_tol,
                      std::vector<FactorInterval>& intervals, bool complement = false) {
    const Factors fac{p, f, scale, complement};
    // The range of z: where no factor is below Phi(-38).
    double lo = -kRange, hi = kRange;
    double cut_mass = 2 * kCutMass;
    for (int i = 0; i < f.m; ++i) {
        const double l = f.lam[i];
        if (l == 0.0) continue;
        const double reach = kCutWidths * f.spread[i];
        // l z <= upper + reach, l z >= lower - reach
        if (fac.has_upper(i)) {
            const double z = (fac.upper(i) + reach) / l;
            if (l > 0.0) hi = std::fmin(hi, z); else lo = std::fmax(lo, z);
            cut_mass = cut_mass + kCutMass;
        }
        if (fac.has_lower(i)) {
            const double z = (fac.lower(i) - reach) / l;
            if (l > 0.0) lo = std::fmax(lo, z); else hi = std::fmin(hi, z);
            cut_mass = cut_mass + kCutMass;
        }
    }
    if (!(lo < hi)) {
        intervals.clear();
        Outcome out;
        out.value = complement ? 1.0 : 0.0;
        out.error_bound = cut_mass + extra;
        out.converged = out.error_bound <= tolerance(abs_tol, rel_tol, out.value);
        return out;
    }
    std::vector<double> cuts{lo};
    for (double x : {-6.0, -3.0, -1.5, 0.0, 1.5, 3.0, 6.0}) add_cut(cuts, x, lo, hi);
    for (int i = 0; i < f.m; ++i) {
        const double l = f.lam[i];
        if (l == 0.0) continue;
        const double w = f.spread[i] / std::fabs(l);
        if (fac.has_lower(i)) layer_cuts(cuts, fac.lower(i) / l, w, lo, hi);
        if (fac.has_upper(i)) layer_cuts(cuts, fac.upper(i) / l, w, lo, hi);
    }
    cuts.push_back(hi);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (!complement) return adaptive(fac, cuts, cut_mass + extra, budget, abs_tol, rel_tol, intervals);
    // The complement beyond the range is the factor's mass there (less at
    // most the cut mass): Phi(lo) + Phi(-hi), each within its relative error.
    const double beyond_lo = lo > -kRange ? mvphi(lo) : 0.0;
    const double beyond_hi = hi < kRange ? mvphi(-hi) : 0.0;
    const double beyond = beyond_lo + beyond_hi;
    const double beyond_err = (lo > -kRange ? phi_relative(lo) * beyond_lo : 0.0) +
                              (hi < kRange ? phi_relative(-hi) * beyond_hi : 0.0) + kEps * beyond;
    // The tolerance applies to the sum: the rule's value is smaller by
    // `beyond`, whose relative part it may take (max(abs, rel beyond, rel
    // value) is at most the sum's tolerance).
    Outcome out = adaptive(fac, cuts, cut_mass + extra + beyond_err, budget,
                           std::fmax(abs_tol, rel_tol * beyond), rel_tol, intervals);
    out.value = out.value + beyond;
    out.error_bound = out.error_bound + kEps * out.value;
    out.converged = out.error_bound <= tolerance(abs_tol, rel_tol, out.value);
    return out;
}

// The Student t mixture: the density of S = sqrt(W / df), W chi-square,
//     g(s) = 2 (nu/2)^(nu/2) / Gamma(nu/2) s^(nu-1) exp(-nu s^2 / 2),
// in the form of chi_scale_log_density, which keeps its digits for huge nu
// (its constant as a difference of (nu/2) log(nu/2) and lgamma(nu/2) would
// lose them: 1e-9 of the density at nu = 1e8).
struct ChiScale {
    double nu;

    explicit ChiScale(double df) : nu(df) {}
    double density(double s) const {
        if (!(s > 0.0)) return nu == 1.0 ? std::sqrt(2.0 / 3.141592653589793) : 0.0;
        return std::exp(chi_scale_log_density(nu, s));
    }
    // A bound of the mass beyond s on the side away from the mode, where the
    // log density is concave beyond s: density / |d log density / ds|.
    double tail(double s) const {
        const double slope = std::fabs((nu - 1) / s - nu * s);
        return slope > 0.0 ? density(s) / slope : HUGE_VAL;
    }
};

struct Mixture {
    const StandardProblem& p;
    const OneFactor& f;
    const ChiScale& chi;
    double abs_tol, rel_tol;
    std::int64_t* left;  // evaluations left to the inner quadratures
    std::int64_t* spent;
    double* inner_error;  // the inner bounds, weighted as the outer rule weights them
    std::vector<FactorInterval>* intervals;
    bool* failed;
    bool complement;

    double operator()(double s, double& rel) const {
        const double g = chi.density(s);
        rel = 8 * kEps;
        if (!(g > 0.0)) return 0.0;
        const Outcome o =
            normal_factor(p, f, s, 0.0, *left, abs_tol, rel_tol, *intervals, complement);
        *left -= o.evaluations;
        *spent += o.evaluations;
        if (!o.converged) *failed = true;
        // The inner bound counted as an error of the value, relative to it
        // where the value is not 0.
        const double v = g * o.value;
        const double e = g * o.error_bound;
        if (v > 0.0) {
            rel = rel + e / v;
        } else {
            *inner_error = *inner_error + e;
        }
        return v;
    }
};

}  // namespace

namespace {

// Pair (i, j) of a fitted factor: delta, a bound of |r_ij - l_i l_j|; sq, a
// lower bound of sqrt(1 - r^2) for r between them; rmax, an upper bound of
// their |r|. False where they leave no room below |r| = 1.
bool pair_misfit(const StandardProblem& p, const OneFactor& f, int i, int j, double& delta,
                 double& sq, double& rmax) {
    const double rij = p.correl[packed(i, j)];
    const double ur = 1.0 - std::fabs(rij);  // exact for |r| >= 1/2
    const double prod = f.lam[i] * f.lam[j];
    // The given r_ij is exact; what is rounded is the factor's
    // product, by a few units of its last place (or of 1 - |l_i l_j|).
    if ((rij > 0.0) != (prod > 0.0) || std::fabs(prod) < 0.5) {
        delta = std::fabs(rij - prod) + 4 * kEps * std::fabs(prod);
    } else {
        // 1 - |l_i l_j| = (s_i^2 + s_j^2 - s_i^2 s_j^2) / (1 + |l_i l_j|)
        const double s2i = f.spread2[i], s2j = f.spread2[j];
        const double one_minus = ((s2i + s2j) - s2i * s2j) / (1.0 + std::fabs(prod));
        delta = std::fabs(ur - one_minus) + 16 * kEps * one_minus;
    }
    const double up = 1.0 - std::fabs(prod);
    const double near = std::fmax(std::fmin(ur, up) - delta, 0.0);
    sq = std::sqrt(near * (2.0 - near));
    rmax = std::fmin(1.0, std::fmax(std::fabs(rij), std::fabs(prod)) + delta);
    return sq > 0.0;
}

}  // namespace

double box_misfit(const StandardProblem& p, const OneFactor& f, double scale) {
    // |dP/dr_ij| is at most the sum over the box's finite corners (x, y) in
    // the pair's limits of the bivariate density there (Plackett), and
    // x^2 - 2 r x y + y^2 >= (1 - |r|)(x^2 + y^2) bounds each density by
    // exp(-(x^2 + y^2) / (2 (1 + |r|))) / (2 pi sqrt(1 - r^2)).
    auto limits = [&](int i, double* x) {
        int k = 0;
        if (p.infin[i] != 0) x[k++] = p.a[i] * scale;
        if (p.infin[i] != 1) x[k++] = p.b[i] * scale;
        return k;
    };
    double misfit = 0.0;
    for (int i = 1; i < f.m; ++i) {
        double xi[2];
        const int ki = limits(i, xi);
        for (int j = 0; j < i; ++j) {
            double xj[2];
            const int kj = limits(j, xj);
            double delta = 0.0, sq = 0.0, rmax = 0.0;
            if (!pair_misfit(p, f, i, j, delta, sq, rmax)) return f.misfit;
            double corners = 0.0;
            for (int a = 0; a < ki; ++a)
                for (int b = 0; b < kj; ++b)
                    corners = corners +
                              std::exp(-(xi[a] * xi[a] + xj[b] * xj[b]) / (2.0 * (1.0 + rmax)));
            // (A margin for the rounding of the exponentials.)
            misfit = misfit + 2.0 * (1.0 + 1e-12) * delta * corners / (2.0 * kPi * sq);
        }
    }
    return std::fmin(misfit, f.misfit);
}

bool fit_one_factor(const StandardProblem& p, OneFactor& f) {
    const int m = p.m;
    if (m < 3) return false;
    auto r = [&](int i, int j) { return p.correl[packed(i, j)]; };
    // 1 - |r| (exact for |r| >= 1/2).
    auto u = [&](int i, int j) { return 1.0 - std::fabs(r(i, j)); };
    double lam2[max_variables];
    double s2[max_variables];
    // The largest correlation of a pair without variable i: the largest of
    // all for i outside it, else found again without i (two scans).
    auto largest_pair = [&](int without, int& bj, int& bk) {
        double best = 0.0;
        bj = bk = -1;
        for (int j = 0; j < m; ++j) {
            if (j == without) continue;
            for (int k = j + 1; k < m; ++k) {
                if (k == without) continue;
                if (std::fabs(r(j, k)) > best) {
                    best = std::fabs(r(j, k));
                    bj = j;
                    bk = k;
                }
            }
        }
        return best;
    };
    int j0 = -1, k0 = -1;
    const double top_pair = largest_pair(-1, j0, k0);
    int jj = -1, kj = -1, jk = -1, kk = -1;
    const double without_j0 = largest_pair(j0, jj, kj);
    const double without_k0 = largest_pair(k0, jk, kk);
    for (int i = 0; i < m; ++i) {
        int bj = j0, bk = k0;
        double best = top_pair;
        if (i == j0) {
            bj = jj, bk = kj, best = without_j0;
        } else if (i == k0) {
            bj = jk, bk = kk, best = without_k0;
        }
        if (bj < 0 || !(best > 0.0)) return false;
        lam2[i] = (std::fabs(r(i, bj)) * std::fabs(r(i, bk))) / best;
        // 1 - |r_ij||r_ik| / |r_jk| = (u_ij + u_ik - u_jk - u_ij u_ik) / |r_jk|
        const double uij = u(i, bj), uik = u(i, bk), ujk = u(bj, bk);
        s2[i] = (((uij + uik) - ujk) - uij * uik) / best;
        if (!(lam2[i] <= 1.0 + 1e-12) || !(s2[i] >= -1e-15)) return false;
        if (s2[i] < 0.0) s2[i] = 0.0;
    }
    int top = 0;
    for (int i = 1; i < m; ++i)
        if (lam2[i] > lam2[top]) top = i;
    f.m = m;
    f.narrowest = HUGE_VAL;
    for (int i = 0; i < m; ++i) {
        const double l = std::sqrt(std::fmin(1.0, lam2[i]));
        const double sign = i != top && r(i, top) < 0.0 ? -1.0 : 1.0;
        f.lam[i] = sign * l;
        f.spread[i] = std::sqrt(s2[i]);
        if (l > 0.0) f.narrowest = std::fmin(f.narrowest, f.spread[i] / l);
    }
    for (int i = 0; i < m; ++i) f.spread2[i] = s2[i];
    // The misfit, in 1 - |r| where the loadings are large, so that it is
    // measured against the small differences that matter.
    double misfit = 0.0;
    for (int i = 1; i < m; ++i) {
        for (int j = 0; j < i; ++j) {
            double delta = 0.0, sq = 0.0, rmax = 0.0;
            if (!pair_misfit(p, f, i, j, delta, sq, rmax)) return false;
            misfit = misfit + 8.0 * delta / (2.0 * kPi * sq);
        }
    }
    f.misfit = misfit;
    return misfit <= kMisfitCap;
}

Outcome integrate_one_factor(const StandardProblem& p, const OneFactor& f, double df,
                             std::int64_t budget, double abs_tol, double rel_tol,
                             std::vector<FactorInterval>& outer,
                             std::vector<FactorInterval>& inner, bool complement) {
    if (df == 0) {
        // The misfit in the box, far below the matrix's own bound in the
        // tails, where it would stop a small tolerance being met.
        const double misfit =
            f.misfit > 1e-3 * abs_tol || rel_tol > 0.0 ? box_misfit(p, f) : f.misfit;
        return normal_factor(p, f, 1.0, misfit, budget, abs_tol, rel_tol, outer, complement);
    }

    const ChiScale chi(df);
    const double nu = chi.nu;
    const double mode = nu > 1 ? std::sqrt((nu - 1) / nu) : 0.0;
    const double sd = 1.0 / std::sqrt(2 * nu);
    // The range of S: its tails beyond are below 1e-18 each.
    constexpr double kScaleTail = 1e-18;
    double smax = mode + 1.0;
    while (chi.tail(smax) > kScaleTail) smax = smax * 1.25;
    double smin = 0.0;
    if (nu > 1) {
        smin = mode / 2;
        while (smin > 1e-300 && chi.tail(smin) > kScaleTail) smin = smin * 0.8;
        if (!(smin > 1e-300)) smin = 0.0;
    }
    std::vector<double> cuts{smin};
    for (double k : {-8.0, -4.0, -2.0, -1.0, 0.0, 1.0, 2.0, 4.0, 8.0}) {
        add_cut(cuts, mode + k * sd, smin, smax);
    }
    cuts.push_back(smax);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::int64_t left = budget;
    std::int64_t spent = 0;
    double inner_error = 0.0;
    bool failed = false;
    // Each inner quadrature to a quarter of the tolerance: their weighted sum
    // is then within a quarter of it (the density integrates to 1).
    const Mixture mix{p,      f,      chi,           abs_tol / 4, rel_tol / 4,
                      &left,  &spent, &inner_error, &inner,      &failed, complement};
    // The outer rule spends no budget of its own: each of its points is an
    // inner quadrature, whose evaluations count. It gets as many points as
    // the budget allows one inner quadrature each at the least.
    const double extra = f.misfit + 2 * kScaleTail;
    Outcome o = adaptive(mix, cuts, extra, budget, abs_tol, rel_tol, outer, &left);
    o.error_bound = o.error_bound + inner_error;
    o.evaluations = spent;
    if (failed || left <= 0 || !(o.error_bound <= tolerance(abs_tol, rel_tol, o.value))) {
        o.converged = false;
    }
    return o;
}

}  // namespace mvprob::api
