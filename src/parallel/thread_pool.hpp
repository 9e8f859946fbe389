// A pool of worker threads for splitting one batch of work, and a wrapper that
// evaluates an integrand's batches on it.
//
// Above the core, below the API: the pool owns threads and allocates only when
// it is constructed. Workers that have just finished a job spin for a short
// while (pausing, then yielding the processor) before they block, so the
// steps of one integration hand over in microseconds while an idle pool costs
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace mvprob {

class ThreadPool {
public:
    // A pool of `threads` participants: the calling thread of parallel_for and
    // threads - 1 workers (threads below 1 count as 1: no worker).
    explicit ThreadPool(int threads);
    // A pool of `threads` participants with no threads of its own: the calling
    // thread of parallel_for (its owner) and the threads that volunteer with
    // help(), each with its own participant number; a job no volunteer joins
    // runs on the owner alone. machine_has_room() says whether a volunteer is
    // there.
    struct Volunteers {};
    ThreadPool(int threads, Volunteers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const { return participants_; }

    // A pool of volunteers: help() takes chunks of the owner's jobs as
    // participant `thread` (1 .. threads() - 1, one volunteer per number at a
    // time) until the owner calls dismiss(); false at once when the pool is
    // dismissed. dismiss() (the owner, between jobs) returns when every
    // volunteer has left; open() lets them join again. A pool is made
    // dismissed.
    bool help(int thread);
    void dismiss();
    void open() { open_.store(true, std::memory_order_seq_cst); }

    // Whether a split over all the pool's threads would find a processor for
    // each: the runnable threads of the machine that are not this pool's
    // (from /proc/loadavg, read at most every 2 ms; true where it cannot be
    // read) plus threads() stay within the processors the process may use.
    // On a machine with more runnable threads than processors a descheduled
    // worker would hold up a split for milliseconds. Called by the thread
    // that runs parallel_for. set_room_check(false): always true.
    bool machine_has_room();
    void set_room_check(bool check) { check_room_ = check; }

    // For tests that must see a split happen, on a machine however loaded:
    // with workers_first, the calling thread of parallel_for takes no chunk
    // until a worker has taken one, so that every job runs at least one chunk
    // on a worker (a pool without workers ignores it). worker_chunks() counts
    // the chunks the workers have run so far.
    void set_workers_first(bool first) { workers_first_ = first; }
    std::int64_t worker_chunks() const { return worker_chunks_.load(std::memory_order_acquire); }

    // Calls body(thread, begin, end) once for each chunk [begin, end) of
    // [0, count), in chunks of grain items (the last may be shorter), on the
    // calling thread (thread 0) and the workers (threads 1 .. threads() - 1);
    // chunks are taken in order by whichever participant is free. Returns when
    // every chunk is done. One parallel_for at a time per pool.
    template <class Body>
    void parallel_for(std::int64_t count, std::int64_t grain, Body& body) {
        if (count <= 0) return;
        if (grain < 1) grain = 1;
        run_job(&call<Body>, &body, count, grain);
    }

    // The same in two halves: start() hands the chunks to the workers alone
    // and returns at once (the calling thread is free for work of its own,
    // such as producing what the chunks consume); finish() joins in, taking
    // the chunks no worker has taken yet, and returns when every chunk is
    // done. body must live until finish() returns; nothing else may run on
    // the pool in between.
    template <class Body>
    void start(std::int64_t count, std::int64_t grain, Body& body) {
        if (grain < 1) grain = 1;
        started_ = count > 0 ? publish(&call<Body>, &body, count, grain) : 0;
    }
    void finish() {
        if (started_ != 0) complete(started_);
        started_ = 0;
    }

private:
    using Call = void (*)(void*, int, std::int64_t, std::int64_t);
    template <class Body>
    static void call(void* body, int thread, std::int64_t begin, std::int64_t end) {
        (*static_cast<Body*>(body))(thread, begin, end);
    }

    void run_job(Call call, void* body, std::int64_t count, std::int64_t grain);
    // Publishes a job to the workers; returns its generation.
    std::uint32_t publish(Call call, void* body, std::int64_t count, std::int64_t grain);
    // Takes chunks of job gen on the calling thread, then waits for the rest.
    void complete(std::uint32_t gen);
    // Takes and runs chunks of the job of generation gen until none is left.
    void work(std::uint32_t gen, int thread);
    void worker_loop(int thread);

    std::vector<std::thread> workers_;
    int participants_ = 1;
    bool volunteer_ = false;
    std::atomic<bool> open_{false};
    std::atomic<int> helpers_{0};  // volunteers in help()
    // Job of the current generation; written by the caller before it
    // publishes the generation, read by the workers after they see it.
    std::atomic<Call> call_{nullptr};
    std::atomic<void*> body_{nullptr};
    std::atomic<std::int64_t> count_{0};
    std::atomic<std::int64_t> grain_{0};
    std::atomic<std::int64_t> chunks_{0};
    alignas(64) std::atomic<std::uint32_t> generation_{0};
    // Next chunk to take: generation in the high 32 bits, chunk index in the
    // low 32. A worker that arrives after its job has ended fails to take a
    // chunk, because the generation no longer matches.
    alignas(64) std::atomic<std::uint64_t> next_{0};
    alignas(64) std::atomic<std::int64_t> done_{0};
    alignas(64) std::atomic<std::int64_t> worker_chunks_{0};
    std::atomic<bool> stop_{false};
    // Workers waiting actively (spinning or yielding: runnable to the kernel).
    std::atomic<int> spinning_{0};
    int processors_ = 1;
    bool check_room_ = true;
    bool workers_first_ = false;
    std::uint32_t started_ = 0;  // the job of start(), until finish()
    std::int64_t room_checked_ns_ = -1;
    bool room_ = true;
};

// A thread pool started when first needed: threads() is known at once, the
// threads are started by the first get(). Or a view of a pool that exists.
class DeferredPool {
public:
    explicit DeferredPool(int threads) : threads_(threads > 1 ? threads : 1) {}
    explicit DeferredPool(ThreadPool& existing) : threads_(existing.threads()), pool_(&existing) {}
    DeferredPool(const DeferredPool&) = delete;
    DeferredPool& operator=(const DeferredPool&) = delete;

    int threads() const { return threads_; }
    bool started() const { return pool_ != nullptr; }
    ThreadPool& get() {
        if (pool_ == nullptr) {
            owned_ = std::make_unique<ThreadPool>(threads_);
            pool_ = owned_.get();
        }
        return *pool_;
    }

private:
    int threads_;
    ThreadPool* pool_ = nullptr;
    std::unique_ptr<ThreadPool> owned_;
};

// An integrand whose batches are split into contiguous chunks over a pool's
// threads. per_thread holds pool.threads() evaluation objects, one per
// participant, each with its own mutable state (for example its own density
// cache); they must give the same value at the same point, so that every
// split gives the same bits. per_thread[0] (the calling thread's) also serves
// single points and the batches that stay serial:
//   - every batch until the serial ones have evaluated start_work
//     coordinates (points times nvar) in all, so that a problem that ends
//     soon does not pay for starting the threads (with a DeferredPool they
//     are started at the first split);
//   - batches with fewer than min_work / nvar points (too small to split);
//   - while the machine has no room for the pool's threads
//     (ThreadPool::machine_has_room);
//   - for a while after two splits in a row that did not pay (an estimated
//     speed-up below 1.25, as on a machine with more runnable threads than
//     cores, where a descheduled thread can hold up a split for
//     milliseconds; one such split alone may be the first after the threads
//     started or woke): the next 16 batches stay serial, after the next such
//     pair 64, then 256, up to 4096, before a split is tried again.
template <class Integrand>
class ParallelIntegrand {
public:
    // The default minimum work per split: points times coordinates (measured
    // in bench_parallel's split_* benchmarks: with the workers awake a split
    // over 8 threads pays from about 64 coordinates on; 256 leaves a margin).
    static constexpr std::int64_t kDefaultMinWork = 256;

    ParallelIntegrand(DeferredPool& pool, Integrand* per_thread,
                      std::int64_t min_work = kDefaultMinWork, std::int64_t start_work = 0)
        : pool_(pool), per_thread_(per_thread), min_work_(min_work), start_work_(start_work) {}

    double operator()(int nvar, const double* x) { return per_thread_[0](nvar, x); }

    void evaluate(int nvar, int count, const double* x, double* values);

    // Batches split over the threads, and batches kept serial, so far.
    std::int64_t split_batches() const { return split_; }
    std::int64_t serial_batches() const { return serial_; }

private:
    DeferredPool& pool_;
    Integrand* per_thread_;
    std::int64_t min_work_;
    std::int64_t start_work_;
    std::int64_t serial_work_ = 0;
    static constexpr int kFirstSkip = 16;
    static constexpr int kLongestSkip = 4096;
    int skip_ = 0;                // batches to keep serial before the next split
    int backoff_ = kFirstSkip;    // the next skip after a split that did not pay
    int unpaid_ = 0;              // splits in a row that did not pay
    std::int64_t split_ = 0;
    std::int64_t serial_ = 0;
};

}  // namespace mvprob

#include "parallel/thread_pool_impl.hpp"
