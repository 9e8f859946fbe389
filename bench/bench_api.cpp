// The checked API: what its own layers cost, and how its batches scale.
//
// Overhead: normal_probability on a product-correlation problem given as a
// covariance with a mean, against the API's solver on the same problem
// already in standard form and with a workspace at hand (the integration
// alone). The difference is the checks, the standardisation and the
// workspace. Same evaluations, same bits; n = 3 (quadrature), 5, 10.
//
// One-problem calls: a fresh workspace per call (as before the default
// solver) against the free function on the default solver and a solver's
// own call, n = 3 and 5 (ratio of the first to the others: the per-call
// overhead saved).
//
// A fresh thread per call (BM_ApiCallFreshThread, n = 3): the baseline of
// calls that start no thread.
//
// Batches: 512 five-variable problems with one matrix on 1, 2, 4 and 8
// threads; efficiency is (time on 1 thread) / (threads x time). Streams
// (BM_Stream) of the same problems: normal, t, and the two in turn.
//
// The tail of a batch (BM_BatchTail): 15 three-variable problems and a large
// last one (10 variables, the lattice method spending 2e6 evaluations) on 1,
// 2, 4 and 8 threads. Unsplit, the last problem alone sets the time on any
// thread count; the threads left without a problem help split it, so the
// ratio of one thread's time to that of k threads is the tail's speed-up.
//
// Evaluations: the API against the classic driver's loop at equal
// tolerance on the same problems (counters api_evals, classic_evals).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "api/problem.hpp"
#include "api/solve.hpp"
#include "cubature/continuation.hpp"
#include "mvn/driver.hpp"
#include "mvn/integrand.hpp"
#include "mvprob.hpp"
#include "product_problem.hpp"

namespace {

using mvprob::bench::product_problem;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A product-correlation problem as a user gives it: scales 2 and 1/2 in turn,
// means 1, -1, ..., limits moved with them (exactly).
struct UserProblem {
    int n;
    std::vector<double> lower, upper, cov, mean;
};

UserProblem user_problem(int n) {
    const auto p = product_problem(n);
    UserProblem u{n, {}, {}, std::vector<double>(static_cast<std::size_t>(n) * n), {}};
    for (int i = 0; i < n; ++i) {
        const double s = i % 2 == 0 ? 2.0 : 0.5;
        const double m = i % 2 == 0 ? 1.0 : -1.0;
        u.mean.push_back(m);
        u.lower.push_back(p.infin[i] == 0 ? -kInf : m + s * p.lower[i]);
        u.upper.push_back(m + s * p.upper[i]);
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double si = i % 2 == 0 ? 2.0 : 0.5, sj = j % 2 == 0 ? 2.0 : 0.5;
            const double r = i == j ? 1.0 : p.lambda[i] * p.lambda[j];
            u.cov[static_cast<std::size_t>(i) * n + j] = si * sj * r;
        }
    }
    return u;
}

mvprob::Options options(double tol) {
    mvprob::Options o;
    o.abs_tol = tol;
    o.threads = 1;
    return o;
}

void BM_ApiCall(benchmark::State& state) {
    const UserProblem u = user_problem(static_cast<int>(state.range(0)));
    const mvprob::Options o = options(1e-5);
    std::int64_t evals = 0;
    for (auto _ : state) {
        const mvprob::Result r = mvprob::normal_probability(u.lower, u.upper, u.cov, u.mean, o);
        benchmark::DoNotOptimize(r.value);
        evals = r.evaluations;
    }
    state.counters["evaluations"] = static_cast<double>(evals);
}

// The same integration from the standard form, on a workspace made once.
void BM_ApiSolverOnly(benchmark::State& state) {
    const UserProblem u = user_problem(static_cast<int>(state.range(0)));
    const mvprob::Options o = options(1e-5);
    auto ws = mvprob::api::make_workspace();
    mvprob::api::Standardisation s;
    mvprob::api::standardise_matrix(u.n, u.cov, u.mean, "cov", "mean", s);
    std::int64_t evals = 0;
    for (auto _ : state) {
        const mvprob::Result r = mvprob::api::compute_limits(
            s, mvprob::api::Distribution::normal, 0, u.lower, u.upper, o, *ws);
        benchmark::DoNotOptimize(r.value);
        evals = r.evaluations;
    }
    state.counters["evaluations"] = static_cast<double>(evals);
}

BENCHMARK(BM_ApiCall)->Arg(3)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);
// A one-problem call as the free functions made it before they ran on the
// default solver: a fresh workspace per call (and, with threads = 0, a pool
// of its own started on demand). Baseline of BM_ApiCallDefaultThreads and
// BM_SolverCall.
void BM_ApiCallFreshWorkspace(benchmark::State& state) {
    const UserProblem u = user_problem(static_cast<int>(state.range(0)));
    mvprob::Options o = options(1e-5);
    o.threads = 0;
    for (auto _ : state) {
        auto ws = mvprob::api::make_workspace();
        ws->threads = mvprob::api::single_problem_threads(o.threads);
        const mvprob::api::Arguments args{mvprob::api::Distribution::normal, u.lower, u.upper,
                                          u.cov, u.mean, 0};
        const mvprob::Result r = mvprob::api::compute(args, o, *ws);
        benchmark::DoNotOptimize(r.value);
    }
}

// The free function with the default options (threads = 0: the default
// solver's pool and workspace).
void BM_ApiCallDefaultThreads(benchmark::State& state) {
    const UserProblem u = user_problem(static_cast<int>(state.range(0)));
    mvprob::Options o = options(1e-5);
    o.threads = 0;
    for (auto _ : state) {
        const mvprob::Result r = mvprob::normal_probability(u.lower, u.upper, u.cov, u.mean, o);
        benchmark::DoNotOptimize(r.value);
    }
}

// A solver's own call.
void BM_SolverCall(benchmark::State& state) {
    const UserProblem u = user_problem(static_cast<int>(state.range(0)));
    mvprob::Options o = options(1e-5);
    o.threads = 0;
    mvprob::Solver solver(o);
    for (auto _ : state) {
        const mvprob::Result r = solver.normal_probability(u.lower, u.upper, u.cov, u.mean);
        benchmark::DoNotOptimize(r.value);
    }
}

// The baseline of a call that starts a thread of its own (as a batch of one
// did before the solver: a fresh thread and workspace per call).
void BM_ApiCallFreshThread(benchmark::State& state) {
    const UserProblem u = user_problem(static_cast<int>(state.range(0)));
    mvprob::Options o = options(1e-5);
    for (auto _ : state) {
        mvprob::Result r;
        std::thread t([&] {
            auto ws = mvprob::api::make_workspace();
            const mvprob::api::Arguments args{mvprob::api::Distribution::normal, u.lower,
                                              u.upper, u.cov, u.mean, 0};
            r = mvprob::api::compute(args, o, *ws);
        });
        t.join();
        benchmark::DoNotOptimize(r.value);
    }
}

BENCHMARK(BM_ApiCallFreshThread)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ApiCallFreshWorkspace)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApiCallDefaultThreads)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolverCall)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ApiSolverOnly)->Arg(3)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);

// 512 limit vectors with one five-variable matrix.
void BM_Batch(benchmark::State& state) {
    const UserProblem u = user_problem(5);
    const int m = 512;
    std::vector<double> lower, upper;
    for (int k = 0; k < m; ++k) {
        for (int i = 0; i < u.n; ++i) {
            lower.push_back(u.lower[i] - 0.001 * k);
            upper.push_back(u.upper[i] + 0.002 * (k % 7));
        }
    }
    mvprob::Options o = options(1e-5);
    o.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto r = mvprob::normal_probabilities(lower, upper, u.cov, u.mean, o);
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["problems_per_s"] =
        benchmark::Counter(static_cast<double>(m), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Batch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stream of 512 five-variable problems on a solver of range(0) threads:
// normal ones (range(1) = 0), normal and t in turn (1), or t ones (2), the
// problem of each index the same in every stream. Mixed at the throughput of
// unmixed means the mixed time at (normal + t) / 2; the efficiency is against
// one thread.
void BM_Stream(benchmark::State& state) {
    const UserProblem u = user_problem(5);
    const int m = 512;
    std::vector<std::vector<double>> lower(m), upper(m);
    for (int k = 0; k < m; ++k) {
        for (int i = 0; i < u.n; ++i) {
            lower[k].push_back(u.lower[i] - 0.001 * k);
            upper[k].push_back(u.upper[i] + 0.002 * (k % 7));
        }
    }
    const int kind = static_cast<int>(state.range(1));
    mvprob::Options o = options(1e-5);
    o.threads = static_cast<int>(state.range(0));
    mvprob::Solver solver(o);
    std::vector<mvprob::NormalProblem> normals(m);
    std::vector<mvprob::TProblem> ts(m);
    for (auto _ : state) {
        double sum = 0.0;
        solver.stream(
            [&](mvprob::Solver::Queue& q) {
                for (int k = 0; k < m; ++k) {
                    if (kind == 2 || (kind == 1 && k % 2 == 1)) {
                        ts[k] = mvprob::TProblem{lower[k], upper[k], u.cov, 8, u.mean, nullptr};
                        q.submit(ts[k]);
                    } else {
                        normals[k] = mvprob::NormalProblem{lower[k], upper[k], u.cov, u.mean, nullptr};
                        q.submit(normals[k]);
                    }
                }
            },
            [&](std::size_t, const mvprob::Result& r) { sum += r.value; });
        benchmark::DoNotOptimize(sum);
    }
    state.counters["problems_per_s"] =
        benchmark::Counter(static_cast<double>(m), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Stream)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BatchTail(benchmark::State& state) {
    const int n = 10;
    std::vector<double> cov(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) cov[i * n + j] = i == j ? 1.0 : 0.5 * std::cos(0.9 * (i - j));
    }
    const std::vector<double> lower(n, -1.5), upper(n, 1.0);
    const std::vector<double> small_cov = {1.0, 0.3, 0.2, 0.3, 1.0, 0.4, 0.2, 0.4, 1.0};
    const std::vector<double> small_lower(3, -1.0);
    std::vector<std::vector<double>> small_upper;
    for (int k = 0; k < 15; ++k) small_upper.push_back({0.1 * k, 0.5, 1.0});
    mvprob::Options large_options;
    large_options.method = mvprob::Method::lattice;
    large_options.abs_tol = 1e-12;
    large_options.max_evaluations = 2'000'000;
    std::vector<mvprob::NormalProblem> normals;
    for (const auto& u : small_upper) normals.push_back({small_lower, u, small_cov, {}, nullptr});
    normals.push_back({lower, upper, cov, {}, &large_options});
    std::vector<mvprob::AnyProblem> batch;
    for (const auto& p : normals) batch.push_back({&p, nullptr});
    mvprob::Options o = options(1e-6);
    o.threads = static_cast<int>(state.range(0));
    mvprob::Solver solver(o);
    for (auto _ : state) {
        auto r = solver.solve(batch);
        benchmark::DoNotOptimize(r.data());
    }
}

BENCHMARK(BM_BatchTail)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Evaluations of the API and of the classic driver's loop at equal tolerance.
void BM_EvaluationsAgainstClassic(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double tol = std::pow(10.0, -static_cast<double>(state.range(1)));
    const auto p = product_problem(n);
    const UserProblem u = user_problem(n);
    std::int64_t api = 0, classic = 0;
    for (auto _ : state) {
        mvprob::Options o = options(tol);
        api = mvprob::normal_probability(u.lower, u.upper, u.cov, u.mean, o).evaluations;
        auto ws = std::make_unique<mvprob::NormalWorkspace>();
        int infis = 0, inform = 0;
        double d = 0.0, e = 0.0, error = 0.0, value = 0.0;
        mvprob::mvnnit(n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), infis,
                       d, e, ws->integrand);
        mvprob::bench::Counted<mvprob::NormalIntegrand> f{ws->integrand};
        mvprob::integrate_prepared(n - infis, d, e, f, 1'000'000, tol, 0.0,
                                   mvprob::NormalWorkspace::lwork, ws->work, error, value, inform);
        classic = f.calls;
    }
    state.counters["api_evals"] = static_cast<double>(api);
    state.counters["classic_evals"] = static_cast<double>(classic);
    state.counters["ratio"] = static_cast<double>(api) / static_cast<double>(classic);
}

BENCHMARK(BM_EvaluationsAgainstClassic)
    ->ArgsProduct({{5, 10}, {3, 4, 6}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
