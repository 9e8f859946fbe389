// Threads inside one problem: the pool's chunks, and the bits of an
// integration for every thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "parallel/lattice_runner.hpp"
#include "parallel/thread_pool.hpp"

namespace {

// Every index of every job is handed out exactly once, in chunks of the grain,
// on valid thread numbers; many jobs in a row, including jobs with fewer
// chunks than threads and jobs that start after the workers have blocked.
TEST(ThreadPool, EveryChunkExactlyOnce) {
    // The four pool sizes cover a pool of one, the small counts and eight threads. One pool serves
    // all 300 jobs of its size, so state left over from one job would show up in the next.
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        mvprob::ThreadPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        std::vector<std::atomic<int>> hits(5000);
        for (int job = 0; job < 300; ++job) {
            // The count stays below 5000, the size of hits, and wraps around, so large and small
            // jobs alternate. Job 0 is empty. Job 136 has 5032 % 5000 = 32 indices and grain 7,
            // which makes 5 chunks, fewer than the 8 threads of the largest pool.
            const std::int64_t count = (job * 37) % 5000, grain = 1 + job % 13;
            for (auto& h : hits) h.store(0, std::memory_order_relaxed);
            std::atomic<int> bad{0};
            // The body runs on several threads at once, so violations go into an atomic counter
            // that is checked once after the job has finished.
            auto body = [&](int thread, std::int64_t begin, std::int64_t end) {
                // A chunk starts on a multiple of the grain, but the last one may be shorter: 32
                // indices in grains of 7 end with [28, 32). That is why the length is only bounded
                // from above.
                if (thread < 0 || thread >= threads || begin % grain != 0 ||
                    end - begin > grain || end > count) {
                    ++bad;
                }
                for (std::int64_t k = begin; k < end; ++k) ++hits[k];
            };
            // Jobs 99, 199 and 299 start after a pause, the others directly after the checks of
            // the job before.
            if (job % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pool.parallel_for(count, grain, body);
            EXPECT_EQ(bad.load(), 0);
            int wrong = 0;
            // The scan covers the whole array and not just the first count entries, so an index
            // handed out beyond the end of the job is noticed as well as one missed or repeated.
            for (std::int64_t k = 0; k < 5000; ++k) wrong += hits[k].load() != (k < count ? 1 : 0);
            // The assertion leaves the test at the first wrong job, so one fault does not produce
            // hundreds of messages.
            ASSERT_EQ(wrong, 0) << "job " << job;
        }
    }
}

// With workers first, every job runs a chunk on a worker, even a job of one
// chunk that the calling thread would otherwise take itself.
TEST(ThreadPool, WorkersFirstRunsEveryJobOnAWorker) {
    mvprob::ThreadPool pool(3);
    pool.set_workers_first(true);
    std::atomic<int> on_workers{0};
    auto body = [&](int thread, std::int64_t, std::int64_t) { on_workers += thread != 0; };
    for (int job = 0; job < 200; ++job) {
        const int before = on_workers.load();
        pool.parallel_for(1 + job % 5, 1, body);
        ASSERT_GT(on_workers.load(), before) << "job " << job;
    }
    EXPECT_EQ(pool.worker_chunks(), on_workers.load());
}

TEST(ThreadPool, BlockedWorkersWakeAndStop) {
    mvprob::ThreadPool pool(4);
    // The sum is shared by all threads and is never reset, so it adds up over the three
    // repetitions.
    std::atomic<std::int64_t> sum{0};
    auto body = [&](int, std::int64_t begin, std::int64_t end) {
        for (std::int64_t k = begin; k < end; ++k) sum += k;
    };
    for (int rep = 0; rep < 3; ++rep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the spinning
        pool.parallel_for(1000, 7, body);
    }
    // One job adds 0 + 1 + ... + 999 = 499500, and three give 1498500. A chunk lost or run twice
    // in any repetition changes the total, except where such errors cancel.
    EXPECT_EQ(sum.load(), 3 * 999 * 1000 / 2);
}

// A pool of volunteers: jobs run on the owner alone until volunteers join
// (each with its own participant number), every chunk exactly once either
// way; dismiss() sends them away between jobs, after which help() refuses,
// until the pool is opened again.
TEST(ThreadPool, VolunteersJoinTheOwnersJobsUntilDismissed) {
    mvprob::ThreadPool pool(4, mvprob::ThreadPool::Volunteers{});
    EXPECT_EQ(pool.threads(), 4);
    EXPECT_FALSE(pool.help(1));  // made dismissed
    EXPECT_FALSE(pool.machine_has_room());
    std::vector<std::atomic<int>> hits(3000);
    std::atomic<int> bad{0};
    auto run_jobs = [&](int jobs) {
        for (int job = 0; job < jobs; ++job) {
            const std::int64_t count = 1 + (job * 53) % 3000, grain = 1 + job % 7;
            for (auto& h : hits) h.store(0, std::memory_order_relaxed);
            auto body = [&](int thread, std::int64_t begin, std::int64_t end) {
                if (thread < 0 || thread >= 4 || end > count) ++bad;
                for (std::int64_t k = begin; k < end; ++k) ++hits[k];
            };
            pool.parallel_for(count, grain, body);
            int wrong = 0;
            for (std::int64_t k = 0; k < 3000; ++k) wrong += hits[k].load() != (k < count ? 1 : 0);
            ASSERT_EQ(wrong, 0) << "job " << job;
        }
    };
    for (int round = 0; round < 3; ++round) {
        pool.open();
        run_jobs(20);  // nobody has joined yet
        std::vector<std::thread> helpers;
        std::atomic<int> joined{0};
        for (int t = 1; t < 4; ++t) {
            helpers.emplace_back([&, t] { joined += pool.help(t) ? 1 : 0; });
        }
        while (!pool.machine_has_room()) std::this_thread::yield();
        // Jobs until a volunteer has taken a chunk (on a loaded machine one
        // may sleep through many).
        const std::int64_t before = pool.worker_chunks();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            run_jobs(50);
        } while (pool.worker_chunks() == before && std::chrono::steady_clock::now() < limit);
        pool.dismiss();
        for (std::thread& h : helpers) h.join();
        EXPECT_GT(joined.load(), 0);
        EXPECT_GT(pool.worker_chunks(), before);
        EXPECT_FALSE(pool.help(2));
    }
    EXPECT_EQ(bad.load(), 0);
}

// A product-correlation problem of n variables, as in the benchmarks.
struct Problem {
    int n;
    // The vector correl holds the strict lower triangle row by row, n(n - 1)/2 entries without the
    // unit diagonal; the other vectors have one entry per variable.
    std::vector<double> lower, upper, correl;
    std::vector<int> infin;
};
Problem product(int n) {
    Problem p{n, {}, {}, {}, {}};
    std::vector<double> lambda;
    for (int i = 0; i < n; ++i) {
        // The loadings alternate in sign and stay within 0.83 in absolute value (0.75 + 0.08 at i
        // = 4). With every loading below 1 in size, the matrix with unit diagonal and products off
        // it is positive definite for any n.
        lambda.push_back((i % 2 == 0 ? 0.75 : -0.55) + 0.02 * (i % 5));
        // The lower limits run from -1.5 to -1.1 and the upper ones from 1.0 to 1.4, so no
        // interval is empty.
        p.lower.push_back(-1.5 + 0.1 * (i % 5));
        p.upper.push_back(1.0 + 0.2 * (i % 3));
        p.infin.push_back(i % 3 == 2 ? 0 : 2);
    }
    // The order of the loops is the storage order: (1,0), (2,0), (2,1), (3,0) and so on. The first
    // entry is 0.75 * -0.53 = -0.3975.
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) p.correl.push_back(lambda[i] * lambda[j]);
    return p;
}

// Besides the results this keeps a copy of the integrator's work array, so two runs that reach the
// same value through different intermediate numbers still count as different.
struct Outcome {
    double error = 0, value = 0;
    int inform = -1;
    std::vector<double> work;
};

bool same(const Outcome& a, const Outcome& b) {
    // Comparing the bytes allows no tolerance and tells 0.0 from -0.0, which == on doubles would
    // not.
    return std::memcmp(&a.error, &b.error, sizeof(double)) == 0 &&
           std::memcmp(&a.value, &b.value, sizeof(double)) == 0 && a.inform == b.inform &&
           a.work == b.work;
}

// The normal driver's integration with threads: per thread an evaluation
// object of the one prepared state. min_work 0 splits every batch.
Outcome normal_on(int threads, const Problem& p, int maxpts, std::int64_t min_work,
                  std::int64_t start_work = 0) {
    auto ws = std::make_unique<mvprob::NormalWorkspace>();
    int infis = 0;
    double d = 0, e = 0;
    Outcome r;
    r.inform = static_cast<int>(mvprob::mvnnit(p.n, p.correl.data(), p.lower.data(),
                                               p.upper.data(), p.infin.data(), infis, d, e,
                                               ws->integrand));
    const mvprob::BatchBuffer batch = ws->batch.view();
    if (threads == 0) {  // the classic driver's path
        mvprob::integrate_prepared(p.n - infis, d, e, ws->integrand, maxpts, 1e-7, 0.0,
                                   mvprob::NormalWorkspace::lwork, ws->work, r.error, r.value,
                                   r.inform, &batch);
    } else {
        // Splits whatever else runs on the machine, and every split runs
        // chunks on the workers (not only on the calling thread).
        mvprob::ThreadPool threads_pool(threads);
        threads_pool.set_room_check(false);
        threads_pool.set_workers_first(true);
        mvprob::DeferredPool pool(threads_pool);
        std::vector<mvprob::NormalEvaluation> lanes(threads, mvprob::NormalEvaluation{ws->integrand});
        mvprob::ParallelIntegrand<mvprob::NormalEvaluation> f(pool, lanes.data(), min_work,
                                                              start_work);
        mvprob::integrate_prepared(p.n - infis, d, e, f, maxpts, 1e-7, 0.0,
                                   mvprob::NormalWorkspace::lwork, ws->work, r.error, r.value,
                                   r.inform, &batch);
        if (threads > 1 && min_work == 0) {
            EXPECT_GT(f.split_batches(), 0);
            EXPECT_GE(threads_pool.worker_chunks(), f.split_batches());
        }
    }
    r.work.assign(ws->work, ws->work + mvprob::NormalWorkspace::lwork);
    return r;
}

// The same for the Student t driver: each thread with its own density cache.
Outcome student_on(int threads, const Problem& p, int nu, int maxpts, std::int64_t min_work,
                   std::int64_t start_work = 0) {
    auto ws = std::make_unique<mvprob::StudentWorkspace>();
    int infis = 0;
    double d = 0, e = 0;
    Outcome r;
    r.inform = static_cast<int>(mvprob::mvtnit(p.n, nu, p.correl.data(), p.lower.data(),
                                               p.upper.data(), p.infin.data(), infis, d, e,
                                               ws->integrand));
    const mvprob::BatchBuffer batch = ws->batch.view();
    std::vector<mvprob::DensityCache> caches(threads > 0 ? threads : 1);
    if (threads == 0) {
        mvprob::StudentEvaluation f{ws->integrand, caches[0]};
        mvprob::integrate_prepared(p.n - infis, d, e, f, maxpts, 1e-7, 0.0,
                                   mvprob::StudentWorkspace::lwork, ws->work, r.error, r.value,
                                   r.inform, &batch);
    } else {
        mvprob::ThreadPool threads_pool(threads);
        threads_pool.set_room_check(false);
        threads_pool.set_workers_first(true);
        mvprob::DeferredPool pool(threads_pool);
        std::vector<mvprob::StudentEvaluation> lanes;
        for (int t = 0; t < threads; ++t) lanes.push_back({ws->integrand, caches[t]});
        mvprob::ParallelIntegrand<mvprob::StudentEvaluation> f(pool, lanes.data(), min_work,
                                                               start_work);
        mvprob::integrate_prepared(p.n - infis, d, e, f, maxpts, 1e-7, 0.0,
                                   mvprob::StudentWorkspace::lwork, ws->work, r.error, r.value,
                                   r.inform, &batch);
        // The workers' density caches were used: the split happened.
        if (threads > 1 && min_work == 0) {
            EXPECT_GT(f.split_batches(), 0);
            EXPECT_GE(threads_pool.worker_chunks(), f.split_batches());
        }
    }
    r.work.assign(ws->work, ws->work + mvprob::StudentWorkspace::lwork);
    return r;
}

TEST(ParallelIntegrand, SameBitsForEveryThreadCount) {
    for (int n : {4, 9, 13}) {
        SCOPED_TRACE(n);
        const Problem p = product(n);
        // The reference values come from the path without a pool; min_work has no effect there.
        const Outcome serial = normal_on(0, p, 20000, 0);
        const Outcome student = student_on(0, p, 6, 8000, 0);
        for (int threads : {1, 2, 3, 4, 8}) {
            SCOPED_TRACE(threads);
            EXPECT_TRUE(same(normal_on(threads, p, 20000, 0), serial));
            // This second run uses the default minimum work and a start of 30000 coordinates, so
            // the switch from serial to split batches may fall inside an integration and must not
            // change its bits either.
            EXPECT_TRUE(same(normal_on(threads, p, 20000, mvprob::ParallelIntegrand<
                                           mvprob::NormalEvaluation>::kDefaultMinWork, 30000),
                             serial));
            EXPECT_TRUE(same(student_on(threads, p, 6, 8000, 0), student));
        }
    }
}

// Batches below the minimum work stay serial; a single point is served by the
// calling thread's object.
TEST(ParallelIntegrand, SmallBatchesStaySerial) {
    mvprob::ThreadPool four(4);
    four.set_room_check(false);
    mvprob::DeferredPool pool(four);
    // Built from a thread count instead of an existing pool, this one has no threads yet, which is
    // what the check of started() below relies on.
    mvprob::DeferredPool unstarted(4);
    std::atomic<int> calls_off_caller{0};
    const std::thread::id caller = std::this_thread::get_id();
    struct Probe {
        std::atomic<int>* off;
        std::thread::id caller;
        // The result is simply the first coordinate, so every expected value is 0.5; calls made on
        // another thread are counted on the side.
        double operator()(int, const double* x) const {
            if (std::this_thread::get_id() != caller) ++*off;
            return x[0];
        }
    };
    std::vector<Probe> lanes(4, Probe{&calls_off_caller, caller});
    mvprob::ParallelIntegrand<Probe> f(pool, lanes.data(), 1000);
    std::vector<double> x(2 * 600, 0.5), v(600);
    f.evaluate(2, 499 / 2, x.data(), v.data());  // 249 * 2 < 1000
    EXPECT_EQ(f.serial_batches(), 1);
    EXPECT_EQ(f.split_batches(), 0);
    EXPECT_EQ(calls_off_caller.load(), 0);
    // A deferred pool starts no thread for batches that stay serial.
    mvprob::ParallelIntegrand<Probe> deferred(unstarted, lanes.data(), 1000);
    deferred.evaluate(2, 499 / 2, x.data(), v.data());
    EXPECT_FALSE(unstarted.started());
    EXPECT_EQ(f(2, x.data()), 0.5);
    // Now 600 * 2 = 1200 coordinates reach the minimum of 1000. Which thread takes which chunk is
    // left to scheduling, so calls_off_caller is not checked again.
    f.evaluate(2, 600, x.data(), v.data());
    EXPECT_EQ(f.split_batches(), 1);
    // Entries from 249 on were still 0 before the split batch, so finding 0.5 there shows that it
    // filled them.
    for (double y : v) EXPECT_EQ(y, 0.5);

    // With a start of 2000 coordinates: serial until that much was evaluated.
    mvprob::ParallelIntegrand<Probe> later(pool, lanes.data(), 1000, 2000);
    later.evaluate(2, 600, x.data(), v.data());
    later.evaluate(2, 600, x.data(), v.data());
    EXPECT_EQ(later.split_batches(), 0);
    // The first two batches start with 0 and 1200 coordinates evaluated, both below 2000. The
    // third starts with 2400 and is split.
    later.evaluate(2, 600, x.data(), v.data());
    EXPECT_EQ(later.split_batches(), 1);
}

}  // namespace

namespace {

// The lattice method's rounds on the pool give the bits of one thread, for
// the normal integrand and for the Student t one (a density cache per thread).
TEST(PoolLatticeRunner, SameBitsForEveryThreadCount) {
    const int n = 12;
    std::vector<double> lower(n), upper(n), correl;
    std::vector<int> infin(n);
    for (int i = 0; i < n; ++i) {
        lower[i] = -1.0 - 0.1 * (i % 4);
        upper[i] = 0.8 + 0.15 * (i % 5);
        infin[i] = i % 3 == 0 ? 0 : 2;
        for (int j = 0; j < i; ++j) correl.push_back(0.3 + 0.02 * ((i + j) % 7));
    }
    auto normal = std::make_unique<mvprob::NormalIntegrand>();
    auto student = std::make_unique<mvprob::StudentIntegrand>();
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvnnit(n, correl.data(), lower.data(), upper.data(), infin.data(), infis, d, e,
                   *normal);
    mvprob::mvtnit(n, 5, correl.data(), lower.data(), upper.data(), infin.data(), infis, d, e,
                   *student);
    auto run = [&](int threads, bool t) {
        auto ws = std::make_unique<mvprob::LatticeWorkspace>();
        std::vector<mvprob::LatticeBlock> blocks(threads);
        std::vector<mvprob::DensityCache> caches(threads);
        // Rounds split whatever else runs, with chunks on the workers.
        mvprob::ThreadPool threads_pool(threads);
        threads_pool.set_room_check(false);
        threads_pool.set_workers_first(true);
        mvprob::DeferredPool pool(threads_pool);
        mvprob::LatticeResult r;
        if (t) {
            std::vector<mvprob::StudentEvaluation> lanes;
            for (int k = 0; k < threads; ++k) lanes.push_back({*student, caches[k]});
            mvprob::PoolLatticeRunner<mvprob::StudentEvaluation> runner{pool, lanes.data(),
                                                                        blocks.data()};
            r = mvprob::integrate_lattice_with(n - 1, runner, 42, 200'000, 1e-9, 0.0, *ws);
        } else {
            std::vector<mvprob::NormalEvaluation> lanes(threads, mvprob::NormalEvaluation{*normal});
            mvprob::PoolLatticeRunner<mvprob::NormalEvaluation> runner{pool, lanes.data(),
                                                                       blocks.data()};
            r = mvprob::integrate_lattice_with(n - 1, runner, 42, 200'000, 1e-9, 0.0, *ws);
        }
        if (threads > 1) {
            EXPECT_GT(threads_pool.worker_chunks(), 0) << threads << t;
        }
        return r;
    };
    for (bool t : {false, true}) {
        const mvprob::LatticeResult one = run(1, t);
        EXPECT_GT(one.evaluations, 100'000);
        for (int threads : {2, 3, 8}) {
            const mvprob::LatticeResult r = run(threads, t);
            EXPECT_EQ(std::memcmp(&r.value, &one.value, sizeof(double)), 0) << threads << t;
            EXPECT_EQ(std::memcmp(&r.error, &one.error, sizeof(double)), 0) << threads << t;
            EXPECT_EQ(r.evaluations, one.evaluations);
        }
    }
}

}  // namespace
