// Bivariate normal and Student t orthant probabilities through the C interface.
//
// bvnu_ and mvbvu_ are timed in each regime of the orthant algorithm (3, 6 and
// 10 node pairs of the quadrature, and the asymptotic expansion near |r| = 1);
// mvbvtl_ for growing degrees of freedom (its cost is linear in nu). Where
// Boost.Math is available, the same upper orthants computed from Owen's T
// function are the baseline:
//   P(X < h, Y < k) = (Phi(h) + Phi(k))/2 - T(h, a_h) - T(k, a_k) - beta,
//   a_h = (k - r h)/(h sqrt(1 - r^2)), a_k = (h - r k)/(k sqrt(1 - r^2)),
//   beta = 0 if h k > 0 or (h k = 0 and h + k >= 0), else 1/2,
// with P(X > h, Y > k) = P(X < -h, Y < -k).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>

#include "mvprob.h"

#if defined(MVPROB_HAVE_BOOST)
#include <boost/math/special_functions/owens_t.hpp>
#endif

namespace {

// Limit pairs cycled through by every benchmark: central, tails, mixed signs.
constexpr double kPoints[][2] = {{0.0, 0.0},  {0.5, -0.3}, {-1.2, 0.8}, {1.7, 1.1},
                                 {-2.4, -0.6}, {3.1, -2.2}, {0.25, 2.9}, {-0.9, -1.8}};
constexpr std::size_t kCount = sizeof kPoints / sizeof kPoints[0];

// One correlation per regime: |r| < 0.3, < 0.75, < 0.925, and the asymptotic branch.
constexpr double kRegimes[] = {0.2, -0.6, 0.9, -0.97};
const char* const kRegimeNames[] = {"abs_r_below_0.3", "abs_r_below_0.75", "abs_r_below_0.925",
                                    "asymptotic"};

template <double (*Orthant)(const double*, const double*, const double*)>
void orthant(benchmark::State& state) {
    const double r = kRegimes[state.range(0)];
    state.SetLabel(kRegimeNames[state.range(0)]);
    std::size_t i = 0;
    for (auto _ : state) {
        const double* p = kPoints[i];
        benchmark::DoNotOptimize(Orthant(&p[0], &p[1], &r));
        i = i + 1 == kCount ? 0 : i + 1;
    }
}

#if defined(MVPROB_HAVE_BOOST)
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// P(X < h, Y < k) by Owen's T, for h, k both nonzero or both zero (the
// benchmark points are).
double owen_lower(double h, double k, double r) {
    if (h == 0.0 && k == 0.0) return 0.25 + std::asin(r) / (2.0 * M_PI);
    const double s = std::sqrt((1.0 - r) * (1.0 + r));
    const double hk = h * k;
    const double beta = (hk > 0.0 || (hk == 0.0 && h + k >= 0.0)) ? 0.0 : 0.5;
    return 0.5 * (normal_cdf(h) + normal_cdf(k)) -
           boost::math::owens_t(h, (k - r * h) / (h * s)) -
           boost::math::owens_t(k, (h - r * k) / (k * s)) - beta;
}

double owen_upper(const double* h, const double* k, const double* r) {
    return owen_lower(-*h, -*k, *r);
}

// The baseline with its largest difference from mvbvu_ over the points as a counter.
void owen_orthant(benchmark::State& state) {
    const double r = kRegimes[state.range(0)];
    double worst = 0.0;
    for (const auto& p : kPoints)
        worst = std::fmax(worst, std::fabs(owen_upper(&p[0], &p[1], &r) - mvbvu_(&p[0], &p[1], &r)));
    orthant<owen_upper>(state);
    state.counters["max_diff_vs_mvbvu"] = worst;
}
#endif

void student_orthant(benchmark::State& state) {
    const int nu = static_cast<int>(state.range(0));
    const double r = 0.6;
    std::size_t i = 0;
    for (auto _ : state) {
        const double* p = kPoints[i];
        benchmark::DoNotOptimize(mvbvtl_(&nu, &p[0], &p[1], &r));
        i = i + 1 == kCount ? 0 : i + 1;
    }
}

}  // namespace

BENCHMARK(orthant<bvnu_>)->Name("bvnu_")->DenseRange(0, 3);
BENCHMARK(orthant<mvbvu_>)->Name("mvbvu_")->DenseRange(0, 3);
#if defined(MVPROB_HAVE_BOOST)
BENCHMARK(owen_orthant)->Name("owens_t_baseline")->DenseRange(0, 3);
#endif
BENCHMARK(student_orthant)->Name("mvbvtl_")->Arg(1)->Arg(2)->Arg(5)->Arg(30)->Arg(1000);

BENCHMARK_MAIN();
