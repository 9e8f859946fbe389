// Threads inside one problem: the normal and Student t integrations of the
// drivers with their batches split over a thread pool (ParallelIntegrand).
//
//   one_normal / one_student   a product-correlation problem (n = 12, 19) with a
//                              budget of 1e5 or 1e6 evaluations on T = 1, 2, 4, 8
//                              threads (T = 1: no split at all)
//   one_normal_forced          the same with the check for room on the machine
//                              off (splits whatever else runs)
//   busy_normal                the same beside 16 busy threads of another
//                              program (more runnable threads than cores):
//                              T = 1 against T = 8
//   small_serial / small_pool  small problems (n = 3..8, few evaluations): the
//                              driver's own serial path against the pool of 8
//                              threads with its default minimum work per split
//   split_serial / split_pool  one batch of 16 .. 512 points on one thread
//                              against split over 8 (where splitting starts
//                              to pay: the default minimum work)
// Every run checks the bits against the serial driver (counter same_bits).
// bench/ratios.py prints the ratios.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cubature/continuation.hpp"
#include "mvn/driver.hpp"
#include "mvn/integrand.hpp"
#include "mvt/driver.hpp"
#include "mvt/integrand.hpp"
#include "parallel/thread_pool.hpp"
#include "product_problem.hpp"

namespace {

using mvprob::bench::Problem;
using mvprob::bench::product_problem;

constexpr double kAbseps = 1e-9;  // never met: the budget ends every run

struct Result {
    double error = 0, value = 0;
    int inform = 0;
    bool operator==(const Result& o) const {
        return std::memcmp(&error, &o.error, sizeof error) == 0 &&
               std::memcmp(&value, &o.value, sizeof value) == 0 && inform == o.inform;
    }
};

// A pool of one participant, for the serial runs.
mvprob::ThreadPool& unused_pool() {
    static mvprob::ThreadPool one(1);
    return one;
}

// The normal integration on a prepared workspace with T threads (pool null:
// the driver's own serial path).
struct NormalProblem {
    Problem p;
    std::unique_ptr<mvprob::NormalWorkspace> ws = std::make_unique<mvprob::NormalWorkspace>();
    int infis = 0;
    double d = 0, e = 0;

    explicit NormalProblem(int n) : p(product_problem(n)) {
        mvprob::mvnnit(p.n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(),
                       infis, d, e, ws->integrand);
    }
    Result run(int maxpts, mvprob::ThreadPool* pool,
               std::int64_t min_work = mvprob::ParallelIntegrand<
                   mvprob::NormalEvaluation>::kDefaultMinWork) {
        mvprob::DeferredPool deferred(pool != nullptr ? *pool : unused_pool());
        Result r;
        for (double& x : ws->work) x = 0.0;
        const mvprob::BatchBuffer batch = ws->batch.view();
        if (pool == nullptr) {
            mvprob::integrate_prepared(p.n - infis, d, e, ws->integrand, maxpts, kAbseps, 0.0,
                                       mvprob::NormalWorkspace::lwork, ws->work, r.error,
                                       r.value, r.inform, &batch);
        } else {
            std::vector<mvprob::NormalEvaluation> lanes(pool->threads(),
                                                        mvprob::NormalEvaluation{ws->integrand});
            mvprob::ParallelIntegrand<mvprob::NormalEvaluation> f(deferred, lanes.data(), min_work);
            mvprob::integrate_prepared(p.n - infis, d, e, f, maxpts, kAbseps, 0.0,
                                       mvprob::NormalWorkspace::lwork, ws->work, r.error,
                                       r.value, r.inform, &batch);
        }
        return r;
    }
};

struct StudentProblem {
    Problem p;
    std::unique_ptr<mvprob::StudentWorkspace> ws = std::make_unique<mvprob::StudentWorkspace>();
    std::vector<mvprob::DensityCache> caches = std::vector<mvprob::DensityCache>(64);
    int infis = 0;
    double d = 0, e = 0;

    explicit StudentProblem(int n) : p(product_problem(n, 5)) {
        mvprob::mvtnit(p.n, p.nu, p.correl.data(), p.lower.data(), p.upper.data(),
                       p.infin.data(), infis, d, e, ws->integrand);
    }
    Result run(int maxpts, mvprob::ThreadPool* pool) {
        mvprob::DeferredPool deferred(pool != nullptr ? *pool : unused_pool());
        Result r;
        for (double& x : ws->work) x = 0.0;
        const mvprob::BatchBuffer batch = ws->batch.view();
        if (pool == nullptr) {
            mvprob::StudentEvaluation f{ws->integrand, caches[0]};
            mvprob::integrate_prepared(p.n - infis, d, e, f, maxpts, kAbseps, 0.0,
                                       mvprob::StudentWorkspace::lwork, ws->work, r.error,
                                       r.value, r.inform, &batch);
        } else {
            std::vector<mvprob::StudentEvaluation> lanes;
            for (int t = 0; t < pool->threads(); ++t) lanes.push_back({ws->integrand, caches[t]});
            mvprob::ParallelIntegrand<mvprob::StudentEvaluation> f(deferred, lanes.data());
            mvprob::integrate_prepared(p.n - infis, d, e, f, maxpts, kAbseps, 0.0,
                                       mvprob::StudentWorkspace::lwork, ws->work, r.error,
                                       r.value, r.inform, &batch);
        }
        return r;
    }
};

// Threads of busy work beside the measured problem.
struct Busy {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    explicit Busy(int count) {
        for (int k = 0; k < count; ++k) {
            threads.emplace_back([this] {
                volatile double x = 1.0;
                while (!stop.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
            });
        }
    }
    ~Busy() {
        stop = true;
        for (auto& t : threads) t.join();
    }
};

// One problem on `threads` threads (the calling thread alone for 1) with
// `busy` threads of busy work beside it; range(0) is n, range(1) maxpts. The
// pool's check for room on the machine can be turned off to see the scaling
// of the splits themselves, whatever else runs.
template <class Problem>
void run_problem(benchmark::State& state, int threads, bool room_check, int busy) {
    Problem problem(static_cast<int>(state.range(0)));
    const int maxpts = static_cast<int>(state.range(1));
    mvprob::ThreadPool pool(threads);
    pool.set_room_check(room_check);
    Result r;
    {
        Busy load(busy);
        for (auto _ : state) {
            r = problem.run(maxpts, threads > 1 ? &pool : nullptr);
            benchmark::DoNotOptimize(r);
        }
    }
    const Result serial = problem.run(maxpts, nullptr);
    state.counters["same_bits"] = r == serial;
}

int threads_arg(const benchmark::State& state) { return static_cast<int>(state.range(2)); }

void one_normal(benchmark::State& state) {
    run_problem<NormalProblem>(state, threads_arg(state), true, 0);
}
BENCHMARK(one_normal)
    ->ArgsProduct({{12, 19}, {100000, 1000000}, {1, 2, 4, 8}})
    ->ArgNames({"n", "maxpts", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void one_normal_forced(benchmark::State& state) {
    run_problem<NormalProblem>(state, threads_arg(state), false, 0);
}
BENCHMARK(one_normal_forced)
    ->ArgsProduct({{12, 19}, {100000}, {1, 2, 4, 8}})
    ->ArgNames({"n", "maxpts", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void one_student(benchmark::State& state) {
    run_problem<StudentProblem>(state, threads_arg(state), true, 0);
}
BENCHMARK(one_student)
    ->ArgsProduct({{12, 19}, {100000}, {1, 2, 4, 8}})
    ->ArgNames({"n", "maxpts", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Beside 16 busy threads.
void busy_normal(benchmark::State& state) {
    run_problem<NormalProblem>(state, threads_arg(state), true, 16);
}
BENCHMARK(busy_normal)
    ->ArgsProduct({{12, 19}, {100000}, {1, 8}})
    ->ArgNames({"n", "maxpts", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Small problems: serial against the pool of 8 with its default minimum.
void small_serial(benchmark::State& state) { run_problem<NormalProblem>(state, 1, true, 0); }
void small_pool(benchmark::State& state) { run_problem<NormalProblem>(state, 8, true, 0); }
BENCHMARK(small_serial)
    ->ArgsProduct({{3, 4, 6, 8}, {2000, 20000}})
    ->ArgNames({"n", "maxpts"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(small_pool)
    ->ArgsProduct({{3, 4, 6, 8}, {2000, 20000}})
    ->ArgNames({"n", "maxpts"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The size below which a batch is not worth splitting: one batch of `count`
// points of the normal integrand, evaluated on the calling thread alone
// (split_serial) and split over 8 threads every time (split_pool, minimum
// work 0), called back to back as the engine's steps are, so that the
// workers are awake. ParallelIntegrand's default minimum work (points times
// coordinates) comes from where the split starts to pay.
struct SplitCase {
    NormalProblem problem;
    int nvar;
    std::vector<double> points, values;
    SplitCase(int n, int count) : problem(n), nvar(n - 1) {
        points = mvprob::bench::points(nvar, count);
        values.assign(count, 0.0);
    }
};

void split_serial(benchmark::State& state) {
    SplitCase c(static_cast<int>(state.range(0)) + 1, static_cast<int>(state.range(1)));
    const int count = static_cast<int>(state.range(1));
    for (auto _ : state) {
        c.problem.ws->integrand.evaluate(c.nvar, count, c.points.data(), c.values.data());
        benchmark::ClobberMemory();
    }
    state.counters["work"] = static_cast<double>(count) * c.nvar;
}

void split_pool(benchmark::State& state) {
    SplitCase c(static_cast<int>(state.range(0)) + 1, static_cast<int>(state.range(1)));
    const int count = static_cast<int>(state.range(1));
    mvprob::ThreadPool pool(8);
    mvprob::DeferredPool deferred(pool);
    std::vector<mvprob::NormalEvaluation> lanes(8, mvprob::NormalEvaluation{c.problem.ws->integrand});
    for (auto _ : state) {
        // A fresh wrapper each time: no memory of earlier splits.
        mvprob::ParallelIntegrand<mvprob::NormalEvaluation> f(deferred, lanes.data(), 0);
        f.evaluate(c.nvar, count, c.points.data(), c.values.data());
        benchmark::ClobberMemory();
    }
    state.counters["work"] = static_cast<double>(count) * c.nvar;
}
BENCHMARK(split_serial)
    ->ArgsProduct({{4, 12, 19}, {16, 32, 64, 128, 256, 512}})
    ->ArgNames({"nvar", "points"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(split_pool)
    ->ArgsProduct({{4, 12, 19}, {16, 32, 64, 128, 256, 512}})
    ->ArgNames({"nvar", "points"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
