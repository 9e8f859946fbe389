// The tilting method against the lattice method on equicorrelated tail
// problems (rho = 0.5, all lower limits equal, rel_tol given, abs_tol 0),
// through the API on the requested threads (`threads` argument). Counters:
// evaluations, the relative error against the one-factor truth (log_p of
// tests/data/tail_truth.csv), converged (1 or 0). The pair at n = 20, limit 3
// is the ratio to read (the lattice method is the baseline); n = 100 and
// 1000 with limit 2 are the tilting method's targets (1e-3 and 1e-2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mvprob.hpp"

namespace {

struct Case {
    int n;
    double lower;
    double rel_tol;
    double log_p;  // truth
};

// From tests/data/tail_truth.csv (one-dimensional integrals at 30 and 40 digits).
constexpr Case kCases[] = {
    {20, 3.0, 1e-3, -18.210753251486507},
    {100, 2.0, 1e-3, -15.125970771120502},
    {1000, 2.0, 1e-2, -19.680042408800957},
};

void run(benchmark::State& state, mvprob::Method method) {
    const Case& c = kCases[state.range(0)];
    const int n = c.n;
    const std::vector<double> lower(n, c.lower), upper(n, std::numeric_limits<double>::infinity());
    std::vector<double> cov(static_cast<std::size_t>(n) * n, 0.5);
    for (int i = 0; i < n; ++i) cov[static_cast<std::size_t>(i) * n + i] = 1.0;
    mvprob::Options o;
    o.abs_tol = 0.0;
    o.rel_tol = c.rel_tol;
    o.method = method;
    o.threads = static_cast<int>(state.range(1));
    o.max_evaluations = 4'000'000;
    mvprob::Result r;
    for (auto _ : state) {
        r = mvprob::normal_probability(lower, upper, cov, {}, o);
        benchmark::DoNotOptimize(r.value);
    }
    state.counters["n"] = n;
    state.counters["evaluations"] = static_cast<double>(r.evaluations);
    state.counters["rel_error"] = std::fabs(std::expm1(r.log_value - c.log_p));
    state.counters["converged"] = r.status == mvprob::Status::converged ? 1 : 0;
}

void BM_Lattice(benchmark::State& state) { run(state, mvprob::Method::lattice); }
void BM_Tilting(benchmark::State& state) { run(state, mvprob::Method::tilting); }

BENCHMARK(BM_Lattice)->Args({0, 1})->Args({0, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tilting)
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Args({2, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
