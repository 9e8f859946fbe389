#include "api/trivariate.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "bivariate/normal.hpp"
#include "api/bivariate_tail.hpp"
#include "api/gauss_kronrod.hpp"
#include "api/partition.hpp"
#include "api/problem.hpp"
#include "bivariate/student_t.hpp"
#include "cubature/tolerance.hpp"
#include "univariate/normal.hpp"
#include "univariate/student_t.hpp"
#include "univariate/tails.hpp"

namespace mvprob::api {

namespace {

// The 15-point Gauss-Kronrod rule (api/gauss_kronrod.hpp).
using gk15::kGauss;
using gk15::kKronrod;
using gk15::kNodes;
using gk15::kPoints;

constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2Pi = 2.5066282746310002;
// Beyond this |x| the normal density is below 1e-347: nothing to integrate.
constexpr double kNormalRange = 40.0;
// Accuracy of the bivariate probabilities against high-precision values,
// with a margin (normal: 3.4e-16, Student t: 1.7e-15 up to 50 degrees of
// freedom, with a rounding error growing with the length of the series).
constexpr double kNormalInner = 2e-15;
inline double student_inner(int df) { return 1e-14 + 1e-16 * static_cast<double>(df); }
// Below this a normal pair's probability is taken from the tail quadrature
// of api/bivariate_tail.hpp when relative inner probabilities are asked for
// (above it the closed form's absolute error is below 4e-15 of the value).
constexpr double kRelativeBelow = 0.5;
// The relative inner probabilities cost about 20 us each: a quadrature with
// them stops after this many.
constexpr std::int64_t kRelativeMostPoints = 6000;

// The correlation of variables i and j (0-based, i != j) of the packed triple.
double corr(const ThreeVariables& p, int i, int j) {
    if (i < j) std::swap(i, j);
    return p.correl[i == 1 ? 0 : (j == 0 ? 1 : 2)];
}

// The integrand in the integration variable t: the density of the
// conditioning variable (times the Jacobian of the substitution) times the
// bivariate probability of the other two given it.
struct Conditional {
    int c, j, k;
    double rj, rk;  // correlations with the conditioning variable
    double sj, sk;  // conditional standard deviations
    double rho;     // conditional correlation
    double lo[2], hi[2];
    int codes[2];
    int df;                 // 0: normal
    double density_scale;  // Student t: sqrt(df) / K(df)
    double far;             // conditional limits beyond this count as infinite

    // Relative inner probabilities: below kRelativeBelow the normal pair and
    // single intervals come from the tail functions (relative accuracy)
    // instead of the closed form (absolute accuracy).
    bool relative = false;

    // The integrand at t. allowance receives a bound of the error of the
    // inner probability times the weight (what the rule's own error
    // estimate cannot see), relative that bound over the inner probability
    // (with the weight's rounding).
    double operator()(double t, double& allowance, double& relative) const {
        allowance = 0.0;
        relative = 0.0;
        double x, weight, scale;
        if (df == 0) {
            x = t;
            weight = std::exp(-(x * x) / 2) / kSqrt2Pi;
            scale = 1.0;
        } else {
            // x = sqrt(df) tan(t): the density becomes sqrt(df)/K cos(t)^(df - 1).
            const double nu = static_cast<double>(df);
            const double ct = std::cos(t);
            x = std::sqrt(nu) * (std::sin(t) / ct);
            weight = density_scale * std::pow(ct, nu - 1.0);
            scale = std::sqrt((nu + x * x) / (nu + 1.0));
        }
        if (!(weight > 0.0)) return 0.0;
        double a[2] = {0.0, 0.0}, b[2] = {0.0, 0.0};
        int code[2];
        const double r[2] = {rj, rk};
        const double s[2] = {sj * scale, sk * scale};
        for (int v = 0; v < 2; ++v) {
            // Conditional limits beyond the far limit count as infinite (or
            // as an empty interval): what they leave out is below 1e-17.
            bool has_lower = codes[v] != 0, has_upper = codes[v] != 1;
            if (has_lower) a[v] = (lo[v] - r[v] * x) / s[v];
            if (has_upper) b[v] = (hi[v] - r[v] * x) / s[v];
            if ((has_lower && a[v] >= far) || (has_upper && b[v] <= -far)) return 0.0;
            has_lower = has_lower && a[v] > -far;
            has_upper = has_upper && b[v] < far;
            code[v] = has_lower ? (has_upper ? 2 : 1) : (has_upper ? 0 : -1);
        }
        const double absolute = df == 0 ? kNormalInner : student_inner(df);
        double inner = 1.0;
        double error = 0.0;
        if (code[0] >= 0 && code[1] >= 0) {
            inner = df == 0 ? mvbvn(a, b, code, rho) : mvbvt(df + 1, a, b, code, rho);
            error = absolute;
            if (relative && df == 0 && inner < kRelativeBelow && std::fabs(rho) < 1.0) {
                const double inf = HUGE_VAL;
                const LogEstimate e = log_bivariate_normal(
                    code[0] == 0 ? -inf : a[0], code[0] == 1 ? inf : b[0],
                    code[1] == 0 ? -inf : a[1], code[1] == 1 ? inf : b[1], rho);
                if (e.reached && std::isfinite(e.log_error)) {
                    inner = std::exp(e.log_value);
                    error = inner * std::expm1(e.log_error);
                }
            }
        } else {
            for (int v = 0; v < 2; ++v) {
                if (code[v] < 0) continue;
                const double inf = HUGE_VAL;
                if (relative && df == 0) {
                    inner = normal_interval(code[v] == 0 ? -inf : a[v], code[v] == 1 ? inf : b[v]);
                    error = kNormalTailRelative * inner;
                    continue;
                }
                const double dl = code[v] == 0 ? 0.0 : (df == 0 ? mvphi(a[v]) : studnt(df + 1, a[v]));
                const double du = code[v] == 1 ? 1.0 : (df == 0 ? mvphi(b[v]) : studnt(df + 1, b[v]));
                inner = du - dl;
                error = absolute;
            }
        }
        // The weight's own rounding, relative.
        allowance = weight * (error + 8.0 * DBL_EPSILON * std::fabs(inner));
        relative = inner > 0.0 ? error / inner + 8.0 * DBL_EPSILON : (error > 0.0 ? HUGE_VAL : 0.0);
        return weight * std::fmin(1.0, std::fmax(0.0, inner));
    }
};

QuadratureInterval kronrod(const Conditional& f, double lo, double hi) {
    const double centre = (lo + hi) / 2;
    const double half = (hi - lo) / 2;
    double ac = 0.0, rel = 0.0;
    const double fc = f(centre, ac, rel);
    double k = kKronrod[7] * fc;
    double g = kGauss[3] * fc;
    double allowance = kKronrod[7] * ac;
    for (int i = 0; i < 7; ++i) {
        const double dx = half * kNodes[i];
        double a1 = 0.0, a2 = 0.0, r1 = 0.0, r2 = 0.0;
        const double pair = f(centre - dx, a1, r1) + f(centre + dx, a2, r2);
        k = k + kKronrod[i] * pair;
        if (i % 2 == 1) g = g + kGauss[i / 2] * pair;
        allowance = allowance + kKronrod[i] * (a1 + a2);
        rel = std::fmax(rel, std::fmax(r1, r2));
    }
    return QuadratureInterval{lo, hi, k * half, std::fabs((k - g) * half), allowance * half, rel};
}

// The places where the integrand changes across a narrow layer, in the
// conditioning variable x: a conditional limit (L - r x) / s crosses the
// bulk of its distribution within about s / |r| of x = L / r, and with a
// conditional correlation rho near +-1 the bivariate probability turns
// where the two conditional limits meet (one equals sign(rho) times the
// other) within about sqrt(1 - |rho|) of the distance at which they part.
// Only layers narrower than kWideLayer are kept: wider ones are no harder
// for the rule than the rest of the integrand.
constexpr double kWideLayer = 0.25;

struct Layer {
    double centre;
    double width;
};

int narrow_layers(const Conditional& f, Layer* out) {
    int count = 0;
    const double r[2] = {f.rj, f.rk};
    const double s[2] = {f.sj, f.sk};
    for (int v = 0; v < 2; ++v) {
        if (r[v] == 0.0) continue;
        const double width = s[v] / std::fabs(r[v]);
        if (!(width < kWideLayer)) continue;
        if (f.codes[v] != 0) out[count++] = {f.lo[v] / r[v], width};
        if (f.codes[v] != 1) out[count++] = {f.hi[v] / r[v], width};
    }
    const double gap = std::sqrt(std::fmax(0.0, 1.0 - std::fabs(f.rho)));
    if (gap < kWideLayer && s[0] > 0.0 && s[1] > 0.0) {
        // (L_j - r_j x) / s_j = sign (L_k - r_k x) / s_k
        const double sign = f.rho < 0.0 ? -1.0 : 1.0;
        const double slope = sign * r[1] / s[1] - r[0] / s[0];
        if (slope != 0.0) {
            const double width = gap / std::fabs(slope);
            for (int lj = 0; lj < 2; ++lj) {
                if (lj == 0 ? f.codes[0] == 0 : f.codes[0] == 1) continue;
                const double Lj = lj == 0 ? f.lo[0] : f.hi[0];
                for (int lk = 0; lk < 2; ++lk) {
                    if (lk == 0 ? f.codes[1] == 0 : f.codes[1] == 1) continue;
                    const double Lk = lk == 0 ? f.lo[1] : f.hi[1];
                    if (width < kWideLayer) {
                        out[count++] = {(sign * Lk / s[1] - Lj / s[0]) / slope, width};
                    }
                }
            }
        }
    }
    return count;
}

// Cuts around each narrow layer, up to the wide scale (cuts_around), in the
// integration variable (x, or atan(x / sqrt(nu)) for Student t).
void layer_cuts(const Layer* layers, int count, double lo, double hi, bool student, double nu,
                std::vector<double>& cuts) {
    for (int l = 0; l < count; ++l) {
        double centre = layers[l].centre;
        double width = layers[l].width;
        if (!std::isfinite(centre)) continue;
        if (student) {
            // In t = atan(x / sqrt(nu)), where the conditional spread grows
            // with sqrt((nu + x^2) / (nu + 1)).
            const double x = centre;
            const double scale = std::sqrt((nu + x * x) / (nu + 1.0));
            width = width * scale * std::sqrt(nu) / (nu + x * x);
            centre = std::atan(x / std::sqrt(nu));
        }
        cuts_around(cuts, centre, width, kWideLayer * 8, lo, hi);
    }
}

}  // namespace

Outcome integrate_three(const ThreeVariables& p, int df, std::int64_t budget, double abs_tol,
                        double rel_tol, std::vector<QuadratureInterval>& intervals) {
    // Condition on the variable whose correlations with the other two leave
    // them the largest conditional spread.
    Conditional f{};
    double best = -1.0;
    for (int c = 0; c < 3; ++c) {
        const int j = c == 0 ? 1 : 0;
        const int k = c == 2 ? 1 : 2;
        const double rj = corr(p, c, j), rk = corr(p, c, k);
        const double spread = std::min(1.0 - rj * rj, 1.0 - rk * rk);
        if (spread > best) {
            best = spread;
            f.c = c;
            f.j = j;
            f.k = k;
        }
    }
    f.rj = corr(p, f.c, f.j);
    f.rk = corr(p, f.c, f.k);
    f.sj = std::sqrt((1.0 - f.rj) * (1.0 + f.rj));
    f.sk = std::sqrt((1.0 - f.rk) * (1.0 + f.rk));
    const double rho = (corr(p, f.j, f.k) - f.rj * f.rk) / (f.sj * f.sk);
    f.rho = std::fmin(1.0, std::fmax(-1.0, rho));
    const int other[2] = {f.j, f.k};
    for (int v = 0; v < 2; ++v) {
        f.lo[v] = p.a[other[v]];
        f.hi[v] = p.b[other[v]];
        f.codes[v] = p.infin[other[v]];
    }
    f.df = df;
    // Conditional limits of a nearly singular problem can be thousands of
    // standard deviations out, where the bivariate function is not to be
    // trusted; beyond 40 (the normal's Phi(-40) = 4e-350) they count as
    // infinite or as an empty interval.
    f.far = df == 0 ? kNormalRange : far_limit(df + 1);

    // The range of the integration variable and its first partition.
    const bool has_lower = p.infin[f.c] != 0;
    const bool has_upper = p.infin[f.c] != 1;
    double lo, hi;
    std::vector<double> cuts;
    if (df == 0) {
        lo = has_lower ? std::max(p.a[f.c], -kNormalRange) : -kNormalRange;
        hi = has_upper ? std::min(p.b[f.c], kNormalRange) : kNormalRange;
        for (double x : {-6.0, -3.0, -1.5, 0.0, 1.5, 3.0, 6.0})
            if (x > lo && x < hi) cuts.push_back(x);
    } else {
        const double nu = static_cast<double>(df);
        f.density_scale = std::sqrt(nu) / density_constant(df);
        lo = has_lower ? std::atan(p.a[f.c] / std::sqrt(nu)) : -kPi / 2;
        hi = has_upper ? std::atan(p.b[f.c] / std::sqrt(nu)) : kPi / 2;
        for (int i = 1; i < 8; ++i) cuts.push_back(lo + (hi - lo) * i / 8);
    }

    Layer layers[8];  // two per conditional variable, four where the limits meet
    const int count = narrow_layers(f, layers);
    if (count > 0) {
        layer_cuts(layers, count, lo, hi, df != 0, static_cast<double>(df), cuts);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    }

    Outcome out;
    intervals.clear();
    if (!(lo < hi)) {
        const double inner = df == 0 ? kNormalInner : student_inner(df);
        out.value = 0.0;
        out.error = 0.0;
        out.error_bound = inner;
        out.converged = inner <= tolerance(abs_tol, rel_tol, 0.0);
        return out;
    }
    cuts.push_back(hi);
    const double absolute_total =
        df == 0 ? kNormalInner * std::fmin(1.0, 1.0000001 * normal_interval(lo, hi))
                : student_inner(df);
    // First with the closed-form inner probabilities (absolute accuracy);
    // where their allowance alone misses the tolerance (a small value asked
    // for relatively), the normal's again with relative inner probabilities.
    std::int64_t spent = 0;
    for (int pass = 0; pass < 2; ++pass) {
        f.relative = pass == 1;
        const std::int64_t most =
            f.relative ? std::min<std::int64_t>(budget - spent, kRelativeMostPoints) : budget;
        intervals.clear();
        double left = lo;
        for (double cut : cuts) {
            intervals.push_back(kronrod(f, left, cut));
            left = cut;
        }
        std::int64_t used = static_cast<std::int64_t>(intervals.size()) * kPoints;
        std::make_heap(intervals.begin(), intervals.end(), larger_error<QuadratureInterval>);
        bool hopeless = false;
        for (;;) {
            double value = 0.0, error = 0.0, allowance = 0.0, relative = 0.0;
            for (const QuadratureInterval& q : intervals) {
                value = value + q.value;
                error = error + q.error;
                allowance = allowance + q.allowance;
                relative = std::fmax(relative, q.relative);
            }
            if (f.relative) {
                // Every node's inner error is within `relative` of its value:
                // the integral's within that share of value + error.
                allowance = relative * (value + error);
            } else {
                // The absolute allowance integrated against the density is at
                // most the allowance times the conditioning variable's
                // probability over its range (exact for the normal; 1 for the
                // t), and the rounding relative to the value adds 8 eps of it.
                allowance = absolute_total + 8.0 * DBL_EPSILON * (value + error);
            }
            out.value = value;
            out.error = error;
            out.error_bound = error + allowance;
            out.evaluations = spent + used;
            const double tol = tolerance(abs_tol, rel_tol, value);
            if (out.error_bound <= tol) {
                out.converged = true;
                return out;
            }
            // The inner probabilities' allowance alone misses the tolerance:
            // no refinement helps.
            if (allowance > tol) {
                hopeless = true;
                break;
            }
            const QuadratureInterval worst = intervals.front();
            const double mid = (worst.lo + worst.hi) / 2;
            if (used + 2 * kPoints > most || !(mid > worst.lo && mid < worst.hi)) break;
            split_worst(intervals, mid, [&](double x0, double x1) { return kronrod(f, x0, x1); });
            used += 2 * kPoints;
        }
        spent += used;
        if (!hopeless || df != 0 || f.relative || spent >= budget) return out;
    }
    return out;
}

}  // namespace mvprob::api
