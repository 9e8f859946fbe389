// The engine behind mvprob::Solver: one persistent thread pool and one
// workspace per pool thread, for one-problem calls and batches.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "api/solve.hpp"
#include "mvprob.hpp"
#include "parallel/thread_pool.hpp"

namespace mvprob::api {

class SolverCore {
public:
    // A pool of `threads` participants (the calling thread and threads - 1
    // workers, started here and kept until destruction).
    explicit SolverCore(int threads);
    SolverCore(const SolverCore&) = delete;
    SolverCore& operator=(const SolverCore&) = delete;

    int threads() const { return pool_.threads(); }

    // The chunks of problems' steps that threads out of problems of a batch
    // or stream have run so far (for tests that must see such help happen).
    std::int64_t helped_chunks() const;

    // One problem: on the pool's first workspace and, for its splits, on the
    // pool when options.threads resolves to the pool's size. A call made
    // while another holds them (another thread's call) works as a solver of
    // its own would: its own workspace and, if it splits, its own threads.
    // The bits are the same either way.
    Result one(const Arguments& args, const Options& options);

    // task(i, workspace) for i in [0, count) on `workers` threads (at most
    // the pool's), one problem per thread at a time, each thread with its own
    // workspace (once no problem is left to start, a thread without one
    // helps split the steps of those still running, with the same bits); deliver(i, result) in increasing i, one call at a time, as
    // soon as i and everything before it are done (outside every lock, so a
    // slow callback holds up no computing). An exception of deliver ends the
    // batch and is rethrown here. A batch that finds the pool busy runs on
    // threads of its own.
    void batch(std::size_t count, int workers,
               const std::function<Result(std::size_t, Workspace&)>& task,
               const ResultCallback& deliver);

    // A stream of jobs of unknown number: produce(feed) runs on the calling
    // thread and submits jobs one by one (Feed::submit), which the pool's
    // threads compute, at most `workers` at a time, each on its thread's
    // workspace; deliver(i, result) gets the results in submission order, as
    // batch() does. At most `window` jobs are between submission and the end
    // of their delivery (threads out of jobs after produce returns help the
    // jobs still running, as in a batch): a submission that finds the window full computes a
    // waiting job on the calling thread (or waits for a delivery), so the
    // producer never runs ahead by more. After produce returns, the calling
    // thread helps until every job is delivered. An exception of deliver
    // stops the stream (Feed::stopped turns true, later jobs are dropped)
    // and is rethrown here, as is one of produce (after the jobs already
    // submitted are done). A stream that finds the pool busy runs on threads
    // of its own.
    //
    // idle (when not null): work of the calling thread's own, called about
    // every `period` while it waits (for room in the window, in drain, and
    // after produce returns); the calling thread then computes no job
    // unless `workers` is 1 (when it calls idle between jobs).
    using Job = std::function<Result(Workspace&)>;
    class Feed;
    void stream(int workers, std::size_t window, const std::function<void(Feed&)>& produce,
                const ResultCallback& deliver, const std::function<void()>* idle = nullptr,
                std::chrono::milliseconds period = std::chrono::milliseconds(100));

private:
    struct Stream;
    struct Tail;
    Workspace& workspace(int thread);
    // Thread `thread`'s pool of volunteers, for the problem it computes in a
    // batch or stream (made at first use).
    ThreadPool& volunteers(int thread);

    ThreadPool pool_;
    std::mutex busy_;  // held by the call that uses the pool and the workspaces
    std::vector<std::unique_ptr<Workspace>> workspaces_;
    std::vector<std::unique_ptr<ThreadPool>> volunteers_;
    std::unique_ptr<DeferredPool> view_;  // the pool, as one-problem workspaces take it
};

class SolverCore::Feed {
public:
    // Queues job; returns its index (0, 1, ... in submission order). Its
    // result is delivered with that index. A job's captured data must live
    // until its result is delivered.
    std::size_t submit(Job job);
    // Until at most `pending` jobs are submitted and not delivered: computes
    // waiting jobs on the calling thread, or waits for deliveries.
    void drain(std::size_t pending);
    // deliver threw: the stream is ending, and submitted jobs are dropped.
    bool stopped() const;
    // Jobs submitted and results delivered so far.
    std::size_t submitted() const;
    std::size_t delivered() const;

private:
    friend class SolverCore;
    explicit Feed(Stream& s) : s_(s) {}
    Stream& s_;
};

// The process-wide solver behind the free functions: processor_count()
// threads, made at first use and never destroyed (a call still running at
// exit finds it in place).
SolverCore& default_core();

}  // namespace mvprob::api
