// Throughput of the vector special functions on each lane path, beside the
// core's scalar univariate routines (what the integrands call today), in the
// same run. 4096 arguments from a fixed seed: z uniform on [-6, 6], p on (0, 1).
// Items per second are elements.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "univariate/normal.hpp"
#include "univariate/tails.hpp"
#include "vecmath/vecmath.hpp"

namespace {

constexpr std::size_t kCount = 4096;

// The generator is reseeded on every call, so equal bounds give the same table: a baseline and the
// lane paths of one function are timed on identical arguments.
std::vector<double> draw(double lo, double hi) {
  std::mt19937_64 gen(20261231);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(kCount);
  for (double& x : v) x = u(gen);
  return v;
}

void Baseline_Cdf(benchmark::State& st) {
  auto x = draw(-6.0, 6.0);
  std::vector<double> y(kCount);
  for (auto _ : st) {
    for (std::size_t i = 0; i < kCount; ++i) y[i] = mvprob::phi(x[i]);
    // Passing the pointer out makes the buffer visible to the optimizer's barrier, and the clobber
    // then counts as a read of it; without the pair the stores, and the calls behind them, could
    // be removed.
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kCount);
}

// The upper tail with relative accuracy that the API's normal integrand calls.
void Baseline_Upper(benchmark::State& st) {
  auto x = draw(-6.0, 6.0);
  std::vector<double> y(kCount);
  for (auto _ : st) {
    for (std::size_t i = 0; i < kCount; ++i) y[i] = mvprob::normal_upper(x[i]);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kCount);
}

void Baseline_Quantile(benchmark::State& st) {
  // The bounds stay 1e-12 inside (0, 1) because the quantile is infinite at 0 and 1.
  auto x = draw(1e-12, 1.0 - 1e-12);
  std::vector<double> y(kCount);
  for (auto _ : st) {
    for (std::size_t i = 0; i < kCount; ++i) y[i] = mvprob::phinv(x[i]);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kCount);
}

// P is the integer value of a Path enumerator, cast without a range check; as a template argument
// it makes each path a benchmark of its own.
template <int P>
void Lanes_Cdf(benchmark::State& st) {
  auto path = static_cast<mvprob::vecmath::Path>(P);
  // SkipWithError does not leave the function, hence the return; this run is reported as an error
  // and the other benchmarks still run.
  if (!mvprob::vecmath::path_available(path)) { st.SkipWithError("path not available"); return; }
  auto x = draw(-6.0, 6.0);
  std::vector<double> y(kCount);
  for (auto _ : st) {
    mvprob::vecmath::normal_cdf(path, x.data(), y.data(), kCount);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kCount);
}

template <int P>
void Lanes_Quantile(benchmark::State& st) {
  auto path = static_cast<mvprob::vecmath::Path>(P);
  if (!mvprob::vecmath::path_available(path)) { st.SkipWithError("path not available"); return; }
  // Must keep the bounds of Baseline_Quantile, or the two would be timed on different tables.
  auto x = draw(1e-12, 1.0 - 1e-12);
  std::vector<double> y(kCount);
  for (auto _ : st) {
    mvprob::vecmath::normal_quantile(path, x.data(), y.data(), kCount);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kCount);
}

}  // namespace

BENCHMARK(Baseline_Cdf);
BENCHMARK(Baseline_Upper);
// The label is written by hand and only the number selects the path, so both must follow the order
// of the Path enumerators.
BENCHMARK(Lanes_Cdf<0>)->Name("Lanes_Cdf/scalar");
BENCHMARK(Lanes_Cdf<1>)->Name("Lanes_Cdf/sse2");
BENCHMARK(Lanes_Cdf<2>)->Name("Lanes_Cdf/avx2");
BENCHMARK(Baseline_Quantile);
BENCHMARK(Lanes_Quantile<0>)->Name("Lanes_Quantile/scalar");
BENCHMARK(Lanes_Quantile<1>)->Name("Lanes_Quantile/sse2");
BENCHMARK(Lanes_Quantile<2>)->Name("Lanes_Quantile/avx2");
BENCHMARK_MAIN();
