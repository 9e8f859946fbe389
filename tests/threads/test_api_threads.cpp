// Threads inside one problem, through the API's own solver: a split of the
// adaptive method's steps or of the lattice method's rounds gives the bits of
// one thread. The solver runs on a pool that splits whatever else runs on the
// machine (its room check off) and hands every split's first chunk to a
// worker, so that the splits this test compares do happen, and it checks that
// they did. Built from the API's objects: its internals are not exported by
// the shared library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/solve.hpp"
#include "api/solver_core.hpp"
#include "mvprob.hpp"
#include "parallel/thread_pool.hpp"

namespace {

using mvprob::Method;
using mvprob::Options;
using mvprob::Result;
using mvprob::api::Arguments;
using mvprob::api::Distribution;
using Vec = std::vector<double>;

bool same_bits(const Result& a, const Result& b) {
    return std::memcmp(&a.value, &b.value, sizeof a.value) == 0 &&
           std::memcmp(&a.error, &b.error, sizeof a.error) == 0 &&
           std::memcmp(&a.error_bound, &b.error_bound, sizeof a.error_bound) == 0 &&
           a.evaluations == b.evaluations && a.status == b.status && a.method == b.method;
}

struct Solved {
    Result result;
    std::int64_t worker_chunks = 0;
};

// The problem on `threads` threads; with more than one, on a pool that
// always splits and whose workers take the first chunk of every split.
Solved solve_on(int threads, const Arguments& args, const Options& options) {
    std::unique_ptr<mvprob::ThreadPool> pool;
    auto ws = mvprob::api::make_workspace();
    ws->threads = threads;
    if (threads > 1) {
        pool = std::make_unique<mvprob::ThreadPool>(threads);
        pool->set_room_check(false);
        pool->set_workers_first(true);
        ws->pool = std::make_unique<mvprob::DeferredPool>(*pool);
    }
    Solved s;
    s.result = mvprob::api::compute(args, options, *ws);
    if (pool) s.worker_chunks = pool->worker_chunks();
    return s;
}

// Problems with 6 and 10 variables with finite limits, large enough that
// their steps and rounds are split, normal and Student t, by both methods.
TEST(ApiThreads, OneProblemGivesTheSameBitsOnAnyThreadCount) {
    for (int n : {6, 10}) {
        SCOPED_TRACE(n);
        Vec cov(static_cast<std::size_t>(n) * n);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                cov[i * n + j] = i == j ? 1.0 + 0.1 * i : 0.4 * std::cos(0.7 * (i - j));
            }
        }
        Vec lower(n), upper(n);
        for (int i = 0; i < n; ++i) {
            lower[i] = -1.0 - 0.2 * (i % 3);
            upper[i] = i % 4 == 3 ? std::numeric_limits<double>::infinity() : 1.2 + 0.1 * i;
        }
        const Arguments normal{Distribution::normal, lower, upper, cov, {}, 0};
        const Arguments student{Distribution::student, lower, upper, cov, {}, 7};
        for (const Method method : {Method::adaptive, Method::lattice}) {
            Options o;
            o.abs_tol = 1e-9;
            o.rel_tol = 0.0;
            o.max_evaluations = method == Method::adaptive ? 40'000 : 300'000;
            o.method = method;
            for (const Arguments* args : {&normal, &student}) {
                const char* what = args == &normal ? "normal" : "t";
                const Solved one = solve_on(1, *args, o);
                EXPECT_EQ(one.result.method, method) << what;
                for (int threads : {2, 3, 8}) {
                    const Solved split = solve_on(threads, *args, o);
                    EXPECT_GT(split.worker_chunks, 0)
                        << what << " " << mvprob::method_name(method) << ", threads " << threads
                        << ": no chunk ran on a worker";
                    EXPECT_TRUE(same_bits(split.result, one.result))
                        << what << " " << mvprob::method_name(method) << ", threads " << threads;
                }
            }
        }
    }
}

// A batch and a stream whose last problems are large (10 variables: the
// lattice method on a normal one, the adaptive method on a t one), after
// small ones: the threads left without a problem help split them, and every
// result has the bits of the problem computed alone on one thread, whatever
// the thread count. (Here the pool checks the machine's room: a loaded
// machine may see less help, never other bits.)
TEST(ApiThreads, ThreadsOutOfProblemsHelpTheLastOnesWithTheSameBits) {
    const int n = 10;
    Vec cov(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) cov[i * n + j] = i == j ? 1.0 : 0.5 * std::cos(0.9 * (i - j));
    }
    Vec lower(n, -1.5), upper(n, 1.0);
    upper[3] = std::numeric_limits<double>::infinity();
    const Vec small_cov = {1.0, 0.3, 0.2, 0.3, 1.0, 0.4, 0.2, 0.4, 1.0};
    std::vector<Vec> small_upper;
    for (int k = 0; k < 12; ++k) small_upper.push_back(Vec{0.1 * k, 0.5, 1.0});
    const Vec small_lower(3, -1.0);
    struct Problem {
        Arguments args;
        Options options;
    };
    std::vector<Problem> problems;
    Options quick;
    quick.abs_tol = 1e-6;
    for (const Vec& u : small_upper) {
        problems.push_back({Arguments{Distribution::normal, small_lower, u, small_cov, {}, 0}, quick});
    }
    Options lattice;
    lattice.method = Method::lattice;
    lattice.abs_tol = 1e-12;  // not met: the budget is spent
    lattice.max_evaluations = 1'500'000;
    Options adaptive = lattice;
    adaptive.method = Method::adaptive;
    adaptive.max_evaluations = 300'000;
    problems.push_back({Arguments{Distribution::normal, lower, upper, cov, {}, 0}, lattice});
    problems.push_back({Arguments{Distribution::student, lower, upper, cov, {}, 6}, adaptive});

    std::vector<Result> alone;
    for (const Problem& p : problems) {
        auto ws = mvprob::api::make_workspace();
        alone.push_back(mvprob::api::compute(p.args, p.options, *ws));
    }
    EXPECT_EQ(alone[12].method, Method::lattice);
    EXPECT_EQ(alone[13].method, Method::adaptive);
    std::int64_t helped = 0;
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        mvprob::api::SolverCore core(threads);
        auto task = [&](std::size_t i, mvprob::api::Workspace& ws) {
            return mvprob::api::compute(problems[i].args, problems[i].options, ws);
        };
        std::vector<Result> got(problems.size());
        core.batch(problems.size(), threads, task,
                   [&](std::size_t i, const Result& r) { got[i] = r; });
        for (std::size_t i = 0; i < problems.size(); ++i) {
            EXPECT_TRUE(same_bits(got[i], alone[i])) << "batch, problem " << i;
        }
        std::vector<Result> streamed(problems.size());
        core.stream(
            threads, 0,
            [&](mvprob::api::SolverCore::Feed& feed) {
                for (std::size_t i = 0; i < problems.size(); ++i) {
                    feed.submit([&, i](mvprob::api::Workspace& ws) { return task(i, ws); });
                }
            },
            [&](std::size_t i, const Result& r) { streamed[i] = r; });
        for (std::size_t i = 0; i < problems.size(); ++i) {
            EXPECT_TRUE(same_bits(streamed[i], alone[i])) << "stream, problem " << i;
        }
        if (threads > 1) helped += core.helped_chunks();
    }
    // A loaded machine may keep a volunteer off a processor for a whole run,
    // so help is asserted over all the runs, not in each.
    EXPECT_GT(helped, 0) << "no thread helped the last problems of any batch or stream";
}

}  // namespace
