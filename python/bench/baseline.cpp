// The C and C++ side of bench_binding.py, loaded into the same Python process
// (ctypes) so that both sides run on the same heap and the same load: each
// function times its calls in a loop of its own, the way the script times the
// Python calls.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "mvprob.hpp"
#include "mvprob_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best time per call of f over `rounds` rounds of at least 50 ms each.
template <class F>
double best_per_call(int rounds, F f) {
    long calls = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (long i = 0; i < calls; ++i) f();
        if (std::chrono::duration<double>(Clock::now() - t0).count() > 0.05) break;
        calls *= 2;
    }
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (long i = 0; i < calls; ++i) f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / calls);
    }
    return best;
}

}  // namespace

extern "C" {

// One problem of n variables (cov n x n, row-major), one thread: the best
// time per call of the C++ API in *cxx and of the C API in *c, in seconds.
__attribute__((visibility("default"))) void baseline_one(int n, const double* lower,
                                                         const double* upper, const double* cov,
                                                         double abs_tol, int rounds, double* cxx,
                                                         double* c) {
    const std::size_t k = static_cast<std::size_t>(n);
    mvprob::Options o;
    o.abs_tol = abs_tol;
    o.threads = 1;
    volatile double sink = 0.0;
    *cxx = best_per_call(rounds, [&] {
        sink = sink + mvprob::normal_probability({lower, k}, {upper, k}, {cov, k * k}, {}, o)
                          .value;
    });
    mvprob_options co = mvprob_default_options();
    co.abs_tol = abs_tol;
    co.threads = 1;
    mvprob_result r;
    *c = best_per_call(rounds, [&] {
        mvprob_normal_probability(n, lower, upper, cov, nullptr, &co, &r);
        sink = sink + r.value;
    });
}

// count problems of n variables with one matrix on `threads` threads: the
// time of one C++ batch in seconds; the values in values[count].
__attribute__((visibility("default"))) double baseline_batch(int count, int n,
                                                             const double* lower,
                                                             const double* upper,
                                                             const double* cov, double abs_tol,
                                                             int threads, double* values) {
    const std::size_t m = static_cast<std::size_t>(count), k = static_cast<std::size_t>(n);
    mvprob::Options o;
    o.abs_tol = abs_tol;
    o.threads = threads;
    const auto t0 = Clock::now();
    const std::vector<mvprob::Result> results =
        mvprob::normal_probabilities({lower, m * k}, {upper, m * k}, {cov, k * k}, {}, o);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (std::size_t i = 0; i < m; ++i) values[i] = results[i].value;
    return seconds;
}

}  // extern "C"
