/*
 * Integrates a bivariate normal rectangle over the quantile u of the random scale to get a
 * bivariate Student t probability. Each interval gets a Kronrod value and an error from its
 * embedded Gauss rule; the intervals live in the caller's vector, kept as a heap with the largest
 * error in front. The main loop sums them, tests the bound and halves the front interval until the
 * tolerance or the budget is met.
 */
#include "api/chi_direct.hpp"

#include <algorithm>
#include <cmath>

#include "api/partition.hpp"
#include "bivariate/normal.hpp"
#include "cubature/tolerance.hpp"
#include "mvt/chi_integrand.hpp"

namespace mvprob::api {

namespace {

// The 15-point Gauss-Kronrod rule on [-1, 1] and its embedded 7-point Gauss
// rule: the non-negative nodes, the last one 0.
constexpr double kNodes[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
constexpr double kKronrod[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kGauss[4] = {0.129484966168869693270611432679082,
                              0.279705391489276667901467771423780,
                              0.381830050505118944950369775488975,
                              0.417959183673469387755102040816327};
constexpr int kPoints = 15;

// The bivariate normal rectangle (3.4e-16 against high-precision values) and
// the chi-square quantile (some ulp): a rounding allowance per evaluation,
// summed over the quadrature's unit interval.
constexpr double kInner = 2e-15;

// The first partition: the quadrature variable's ends, where the scale goes
// to 0 or grows without bound, get short intervals of their own.
constexpr double kCuts[] = {1e-12, 1e-6, 1e-3, 0.02, 0.1, 0.25, 0.5,
                            0.75,  0.9,  0.98, 1 - 1e-3, 1 - 1e-6, 1 - 1e-12};

struct ChiBivariate {
    double a[2], b[2];
    int infin[2];
    double rho;
    double df;

    // Rounding can carry the rectangle slightly outside 0 to 1, so it is clamped before the weight
    // from chi_point is applied; the product itself is not clamped.
    double operator()(double u) const {
        double weight = 1.0;
        const double s = chi_point(df, u, weight);
        double sa[2], sb[2];
        for (int v = 0; v < 2; ++v) {
            sa[v] = s * a[v];
            sb[v] = s * b[v];
        }
        const double p = mvbvn(sa, sb, infin, rho);
        return std::fmin(1.0, std::fmax(0.0, p)) * weight;
    }
};

QuadratureInterval kronrod(const ChiBivariate& f, double lo, double hi) {
    const double centre = (lo + hi) / 2;
    const double half = (hi - lo) / 2;
    const double fc = f(centre);
    double k = kKronrod[7] * fc;
    double g = kGauss[3] * fc;
    for (int i = 0; i < 7; ++i) {
        const double dx = half * kNodes[i];
        const double pair = f(centre - dx) + f(centre + dx);
        k = k + kKronrod[i] * pair;
        // The Gauss nodes are the centre and the odd entries of kNodes: i = 1, 3, 5 map to
        // kGauss[0], [1], [2]. Both rules thus share the same 15 evaluations.
        if (i % 2 == 1) g = g + kGauss[i / 2] * pair;
    }
    return QuadratureInterval{lo, hi, k * half, std::fabs((k - g) * half), 0.0, 0.0};
}

}  // namespace

Outcome integrate_chi_bivariate(const double* a, const double* b, const int* infin, double rho,
                                double df, std::int64_t budget, double abs_tol, double rel_tol,
                                std::vector<QuadratureInterval>& intervals) {
    ChiBivariate f{};
    for (int v = 0; v < 2; ++v) {
        // A limit that its code marks as infinite is stored as 0, so that multiplying by a scale
        // of 0 cannot give NaN.
        f.a[v] = infin[v] != 0 ? a[v] : 0.0;
        f.b[v] = infin[v] != 1 ? b[v] : 0.0;
        f.infin[v] = infin[v];
    }
    f.rho = rho;
    f.df = df;

    intervals.clear();
    double left = 0.0;
    for (double cut : kCuts) {
        intervals.push_back(kronrod(f, left, cut));
        left = cut;
    }
    intervals.push_back(kronrod(f, left, 1.0));
    // 13 cuts make 14 intervals, so 210 evaluations are spent before the budget is consulted.
    std::int64_t used = static_cast<std::int64_t>(intervals.size()) * kPoints;
    std::make_heap(intervals.begin(), intervals.end(), larger_error<QuadratureInterval>);

    Outcome out;
    for (;;) {
        // Summed afresh in each round, so no rounding error builds up from replacing old terms.
        double value = 0.0, error = 0.0;
        for (const QuadratureInterval& q : intervals) {
            value = value + q.value;
            error = error + q.error;
        }
        out.value = value;
        out.error = error;
        // With the allowance added, a tolerance below kInner cannot be met, and the loop then runs
        // until one of the other stops.
        out.error_bound = error + kInner;
        out.evaluations = used;
        if (out.error_bound <= tolerance(abs_tol, rel_tol, value)) {
            out.converged = true;
            return out;
        }
        const QuadratureInterval worst = intervals.front();
        const double mid = (worst.lo + worst.hi) / 2;
        // A split costs 30 evaluations: a budget of 239 ends after the first partition, 240 allows
        // one split. The second test stops when the interval is so narrow that its midpoint rounds
        // onto an end.
        if (used + 2 * kPoints > budget || !(mid > worst.lo && mid < worst.hi)) return out;
        split_worst(intervals, mid, [&](double x0, double x1) { return kronrod(f, x0, x1); });
        used += 2 * kPoints;
    }
}

}  // namespace mvprob::api
