// The lattice method's integrands per point, side by side in one run, on the
// product-correlation problems of bench/product_problem.hpp at n = 8, 20,
// 50 and 100 variables, 256 points uniform on (0, 1)^(n-1) from a fixed seed
// (items per second are points):
//
//   Normal/libm/n           the API's normal integrand point by point with the
//                           library's univariate routines (the lattice method's
//                           integrand before the lanes; the adaptive method's now)
//   Normal/classic/n        the classic normal integrand, eight points in
//                           lockstep (scalar, libm)
//   Normal/lanes_<path>/n   the lanes' integrand on the scalar (portable), SSE2
//                           and AVX2 paths: the same bits on each
//   Parts/<path>/n          the throughput bound of the lanes' parts: per point
//                           the n - 1 quantiles, 2 (n - 1) upper tails (as array
//                           calls on the path) and the n (n - 1) / 2 products and
//                           sums of the dot products (plain loops over the points),
//                           as independent operations with no chain between them
//   Student/classic/n       the Student t integrand (4 degrees of freedom) of
//                           the lattice method, eight points in lockstep
//   Problem100/threads:8/<path>  a 100-variable equicorrelated normal problem
//                           to an absolute tolerance of 1e-4 by the lattice
//                           method on 8 threads, through the public API (the
//                           threads split the work only where the machine has
//                           processors free: on a loaded machine it runs alone)
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "api/tail_integrand.hpp"
#include "api/tail_lanes.hpp"
#include "mvn/integrand.hpp"
#include "mvprob.hpp"
#include "mvt/integrand.hpp"
#include "product_problem.hpp"
#include "vecmath/vecmath.hpp"

namespace {

using mvprob::api::TailNormalState;
using mvprob::api::TailView;
namespace vm = mvprob::vecmath;

constexpr int kPoints = 256;

std::vector<double> points(int nvar) {
    std::mt19937_64 gen(20261231);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> w(static_cast<std::size_t>(kPoints) * nvar);
    for (double& x : w) x = u(gen);
    return w;
}

void prepare(TailNormalState& st, int n, bool reproducible) {
    const auto p = mvprob::bench::product_problem(n);
    st.prepare(n, p.lower.data(), p.upper.data(), p.infin.data(), p.correl.data(), reproducible);
}

void Normal_Libm(benchmark::State& s) {
    const int n = static_cast<int>(s.range(0));
    TailNormalState st;
    prepare(st, n, false);
    const auto w = points(n - 1);
    std::vector<double> v(kPoints);
    for (auto _ : s) {
        for (int k = 0; k < kPoints; ++k) v[k] = st(n - 1, w.data() + static_cast<std::ptrdiff_t>(k) * (n - 1));
        benchmark::DoNotOptimize(v.data());
    }
    s.SetItemsProcessed(s.iterations() * kPoints);
}

void Normal_Classic(benchmark::State& s) {
    const int n = static_cast<int>(s.range(0));
    const auto p = mvprob::bench::product_problem(n);
    auto st = std::make_unique<mvprob::NormalIntegrand>();
    int infis = 0;
    double d = 0.0, e = 0.0;
    mvprob::mvnnit(n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), infis, d, e, *st);
    const int nvar = n - infis - 1;
    const auto w = points(nvar);
    std::vector<double> v(kPoints);
    for (auto _ : s) {
        st->evaluate(nvar, kPoints, w.data(), v.data());
        benchmark::DoNotOptimize(v.data());
    }
    s.SetItemsProcessed(s.iterations() * kPoints);
}

template <int P>
void Normal_Lanes(benchmark::State& s) {
    const auto path = static_cast<vm::Path>(P);
    if (!vm::path_available(path)) {
        s.SkipWithError("path not available");
        return;
    }
    const int n = static_cast<int>(s.range(0));
    TailNormalState st;
    prepare(st, n, true);
    const TailView view = TailView::of(st);
    const auto w = points(n - 1);
    std::vector<double> v(kPoints);
    for (auto _ : s) {
        mvprob::api::tail_evaluate(path, view, n - 1, kPoints, w.data(), v.data());
        benchmark::DoNotOptimize(v.data());
    }
    s.SetItemsProcessed(s.iterations() * kPoints);
}

// Per point: n - 1 quantiles, 2 (n - 1) upper tails and the n (n - 1) / 2
// products and sums of the conditional limits, each over all the points at
// once.
template <int P>
void Parts(benchmark::State& s) {
    const auto path = static_cast<vm::Path>(P);
    if (!vm::path_available(path)) {
        s.SkipWithError("path not available");
        return;
    }
    const int n = static_cast<int>(s.range(0));
    const std::size_t count = static_cast<std::size_t>(kPoints) * (n - 1);
    auto w = points(n - 1);
    std::vector<double> prob(count), z(count), y(count), r(static_cast<std::size_t>(n) * n, 0.3);
    for (std::size_t i = 0; i < count; ++i) {
        prob[i] = 1e-6 + w[i] * (1.0 - 2e-6);
        z[i] = 6.0 * w[i] - 3.0;
    }
    std::vector<double> sums(kPoints);
    for (auto _ : s) {
        vm::normal_quantile(path, prob.data(), y.data(), count);
        vm::normal_ccdf(path, z.data(), w.data(), count);
        vm::normal_ccdf(path, z.data(), w.data(), count);
        // The dot products of the same count, the points innermost (no
        // dependency chain from one product to the next).
        for (int i = 0; i + 1 < n; ++i) {
            for (int k = 0; k < kPoints; ++k) sums[k] = 0.0;
            for (int j = 0; j <= i; ++j) {
                const double* yj = y.data() + static_cast<std::ptrdiff_t>(j) * kPoints;
                for (int k = 0; k < kPoints; ++k) sums[k] = sums[k] + r[j] * yj[k];
            }
            benchmark::DoNotOptimize(sums.data());
        }
        benchmark::DoNotOptimize(w.data());
    }
    s.SetItemsProcessed(s.iterations() * kPoints);
}

void Student_Classic(benchmark::State& s) {
    const int n = static_cast<int>(s.range(0));
    const auto p = mvprob::bench::product_problem(n, 4);
    auto st = std::make_unique<mvprob::StudentIntegrand>();
    mvprob::DensityCache cache;
    int infis = 0;
    double d = 0.0, e = 0.0;
    mvprob::mvtnit(n, 4, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), infis, d, e,
                   *st, mvprob::StudentMean::density);
    const int nvar = n - infis - 1;
    const auto w = points(nvar);
    std::vector<double> v(kPoints);
    for (auto _ : s) {
        mvprob::fncmvt_points(nvar, kPoints, w.data(), v.data(), *st, cache);
        benchmark::DoNotOptimize(v.data());
    }
    s.SetItemsProcessed(s.iterations() * kPoints);
}

// P(X_i <= 1.5 + 0.5 i / 99, i < 100), all correlations 0.5, to an absolute
// tolerance of 1e-4 by the lattice method on 8 threads, the lanes' path
// forced through MVPROB_SIMD (the same answer on each).
template <int P>
void Problem100(benchmark::State& s) {
    const int n = 100;
    std::vector<double> cov(static_cast<std::size_t>(n) * n), lo(n, -HUGE_VAL), hi(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) cov[i * n + j] = i == j ? 1.0 : 0.5;
        hi[i] = 1.5 + 0.5 * i / 99.0;
    }
    mvprob::Options o;
    o.abs_tol = 1e-4;
    o.threads = 8;
    o.method = mvprob::Method::lattice;
    o.max_evaluations = 100'000'000;
    setenv("MVPROB_SIMD", vm::path_name(static_cast<vm::Path>(P)), 1);
    mvprob::Result r;
    for (auto _ : s) {
        r = mvprob::normal_probability(lo, hi, cov, {}, o);
        benchmark::DoNotOptimize(r.value);
    }
    unsetenv("MVPROB_SIMD");
    s.counters["evaluations"] = static_cast<double>(r.evaluations);
    s.counters["error_bound"] = r.error_bound;
    s.counters["converged"] = r.status == mvprob::Status::converged ? 1.0 : 0.0;
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int n : {8, 20, 50, 100}) b->Arg(n);
}

}  // namespace

BENCHMARK(Normal_Libm)->Name("Normal/libm")->Apply(Sizes);
BENCHMARK(Normal_Classic)->Name("Normal/classic")->Apply(Sizes);
BENCHMARK(Normal_Lanes<0>)->Name("Normal/lanes_scalar")->Apply(Sizes);
BENCHMARK(Normal_Lanes<1>)->Name("Normal/lanes_sse2")->Apply(Sizes);
BENCHMARK(Normal_Lanes<2>)->Name("Normal/lanes_avx2")->Apply(Sizes);
BENCHMARK(Parts<0>)->Name("Parts/scalar")->Apply(Sizes);
BENCHMARK(Parts<1>)->Name("Parts/sse2")->Apply(Sizes);
BENCHMARK(Parts<2>)->Name("Parts/avx2")->Apply(Sizes);
BENCHMARK(Student_Classic)->Name("Student/classic")->Apply(Sizes);
BENCHMARK(Problem100<2>)->Name("Problem100/threads:8/avx2")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Problem100<0>)->Name("Problem100/threads:8/scalar")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
