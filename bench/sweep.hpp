// The univariate benchmarks' loop: a function over a fixed table of
// arguments, with the table's size as the items processed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace mvprob::bench {

// Runs f over the argument table until the timer is satisfied.
template <class F>
void sweep(benchmark::State& state, const std::vector<double>& args, F f) {
    for (auto _ : state) {
        double sum = 0.0;
        for (double x : args) sum += f(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(args.size()));
}

}  // namespace mvprob::bench
