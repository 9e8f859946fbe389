#include "api/solver_core.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "api/batch.hpp"

namespace mvprob::api {

namespace {

Result guarded(const std::function<Result(std::size_t, Workspace&)>& task, std::size_t i,
               Workspace& ws) {
    try {
        return task(i, ws);
    } catch (const std::exception& e) {
        return invalid(std::string("problem ") + std::to_string(i) + ": " + e.what());
    }
}

// The results of a batch on their way to the callback: finished ones wait
// until everything before them is delivered; one thread at a time delivers,
// outside the lock.
struct Delivery {
    explicit Delivery(std::size_t count) : results(count), finished(count, 0) {}

    std::vector<Result> results;
    std::vector<char> finished;
    std::size_t next = 0;
    bool delivering = false;
    std::mutex mutex;
    std::exception_ptr failure;
    std::atomic<bool> stop{false};

    void finish(std::size_t i, Result r, const ResultCallback& deliver) {
        std::unique_lock<std::mutex> lock(mutex);
        results[i] = std::move(r);
        finished[i] = 1;
        if (delivering) return;
        delivering = true;
        while (!failure && next < results.size() && finished[next]) {
            const std::size_t k = next;
            const Result out = std::move(results[k]);
            results[k] = Result{};
            lock.unlock();
            std::exception_ptr thrown;
            try {
                deliver(k, out);
            } catch (...) {
                thrown = std::current_exception();
            }
            lock.lock();
            if (thrown) {
                failure = thrown;
                stop.store(true, std::memory_order_relaxed);
            }
            ++next;
        }
        delivering = false;
    }
};

}  // namespace

SolverCore::SolverCore(int threads) : pool_(threads) {
    workspaces_.resize(static_cast<std::size_t>(pool_.threads()));
    view_ = std::make_unique<DeferredPool>(pool_);
}

Workspace& SolverCore::workspace(int thread) {
    std::unique_ptr<Workspace>& ws = workspaces_[static_cast<std::size_t>(thread)];
    if (!ws) ws = make_workspace();
    return *ws;
}

Result SolverCore::one(const Arguments& args, const Options& options) {
    const int threads = single_problem_threads(options.threads);
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) {
        auto ws = make_workspace();
        ws->threads = threads;
        return compute(args, options, *ws);
    }
    Workspace& ws = workspace(0);
    ws.threads = threads;
    // The pool serves the splits when its size is the one asked for;
    // otherwise the workspace keeps a pool of that size started on demand.
    if (threads == pool_.threads()) {
        if (!ws.pool || ws.pool->threads() != threads || !ws.pool->started()) {
            ws.pool = std::make_unique<DeferredPool>(pool_);
        }
    } else if (ws.pool && ws.pool->threads() == pool_.threads()) {
        ws.pool.reset();
    }
    return compute(args, options, ws);
}

void SolverCore::batch(std::size_t count, int workers,
                       const std::function<Result(std::size_t, Workspace&)>& task,
                       const ResultCallback& deliver) {
    if (count == 0) return;
    std::unique_lock<std::mutex> lock(busy_, std::defer_lock);
    if (workers > pool_.threads() || !lock.try_lock()) {
        run_batch(count, workers, task, deliver);
        return;
    }
    Delivery d(count);
    std::atomic<std::size_t> next_task{0};
    // One chunk per worker asked for: a pool thread that takes one computes
    // problems until none is left, so at most `workers` threads compute.
    auto body = [&](int thread, std::int64_t, std::int64_t) {
        Workspace& ws = workspace(thread);
        ws.threads = 1;
        for (;;) {
            if (d.stop.load(std::memory_order_relaxed)) return;
            const std::size_t i = next_task.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            d.finish(i, guarded(task, i, ws), deliver);
        }
    };
    pool_.parallel_for(std::max(1, workers), 1, body);
    if (d.failure) std::rethrow_exception(d.failure);
}

SolverCore& default_core() {
    static SolverCore* const core = new SolverCore(processor_count());
    return *core;
}

}  // namespace mvprob::api
