#include "api/solver_core.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "api/batch.hpp"

namespace mvprob::api {

namespace {

template <class Task, class... Args>
Result guarded(const Task& task, std::size_t i, Args&&... args) {
    try {
        return task(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        return invalid(std::string("problem ") + std::to_string(i) + ": " + e.what());
    }
}

// The results of a batch or stream on their way to the callback: finished
// ones wait in a ring of slots until everything before them is delivered;
// one thread at a time delivers, outside the lock, so that a slow callback
// (the tool formats and writes each result) holds up no computing. Result i
// lives in slot i % slots until it is delivered, so at most `slots` results
// may be between submission and delivery.
struct Delivery {
    Delivery(std::size_t slots, const ResultCallback& deliver)
        : results(slots), finished(slots, 0), deliver(deliver) {}

    std::vector<Result> results;
    std::vector<char> finished;
    const ResultCallback& deliver;
    std::size_t next = 0;  // the first index not yet delivered (its callback not returned)
    bool delivering = false;
    std::mutex mutex;
    std::condition_variable advanced;  // next moved on, or the delivery failed
    bool watched = false;              // someone waits on `advanced`
    std::exception_ptr failure;
    std::atomic<bool> stop{false};

    void finish(std::size_t i, Result r) {
        const std::size_t slots = results.size();
        std::unique_lock<std::mutex> lock(mutex);
        if (failure) return;
        results[i % slots] = std::move(r);
        finished[i % slots] = 1;
        if (delivering) return;
        delivering = true;
        while (!failure && finished[next % slots]) {
            const std::size_t k = next;
            const Result out = std::move(results[k % slots]);
            results[k % slots] = Result{};
            finished[k % slots] = 0;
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
            if (watched) advanced.notify_all();
        }
        delivering = false;
    }
};

}  // namespace

// The problems of a batch or stream on the threads that compute them, so
// that a thread left without a problem (the batch has run dry) can help one
// that is still running: each problem computes with a pool of volunteers
// (ThreadPool::Volunteers) of all the solver's threads as participants, which
// splits its steps only when a volunteer has joined. Which thread evaluates
// which point changes no bit (the split integrands' contract), so the
// results do not depend on who helped.
struct SolverCore::Tail {
    explicit Tail(int threads) : running(static_cast<std::size_t>(threads)) {}
    struct Running {
        std::atomic<ThreadPool*> pool{nullptr};
        std::atomic<std::size_t> index{0};
    };
    std::vector<Running> running;  // by solver thread: the pool of its problem

    // Computes problem `index` as thread `thread` with task(ws), its pool
    // open to volunteers meanwhile.
    template <class Task>
    Result compute(int thread, std::size_t index, ThreadPool& pool, const Task& task) {
        Running& r = running[static_cast<std::size_t>(thread)];
        pool.open();
        r.index.store(index, std::memory_order_relaxed);
        r.pool.store(&pool, std::memory_order_release);
        struct Closing {
            Running& r;
            ThreadPool& pool;
            ~Closing() {
                r.pool.store(nullptr, std::memory_order_release);
                pool.dismiss();
            }
        } closing{r, pool};
        return task();
    }

    // Thread `thread`, out of problems: helps the running problem of the
    // lowest index until it ends, then the next, until none is running.
    void help(int thread) {
        for (;;) {
            Running* oldest = nullptr;
            std::size_t lowest = 0;
            int owner = -1;
            for (std::size_t k = 0; k < running.size(); ++k) {
                if (static_cast<int>(k) == thread) continue;
                if (running[k].pool.load(std::memory_order_acquire) == nullptr) continue;
                const std::size_t i = running[k].index.load(std::memory_order_relaxed);
                if (oldest == nullptr || i < lowest) {
                    oldest = &running[k];
                    lowest = i;
                    owner = static_cast<int>(k);
                }
            }
            if (oldest == nullptr) return;
            ThreadPool* pool = oldest->pool.load(std::memory_order_acquire);
            // The owner is participant 0 of its pool; a helper is its own
            // thread number, thread 0 taking the owner's.
            const int participant = thread == 0 ? owner : thread;
            if (pool == nullptr || !pool->help(participant)) std::this_thread::yield();
        }
    }
};

namespace {

// A workspace lent a pool of volunteers for the problems of a batch or
// stream (threads: the pool's participants), given back as it was found
// for one-problem calls.
struct Lent {
    Workspace& ws;
    ThreadPool* pool;
    Lent(Workspace& w, ThreadPool* p) : ws(w), pool(p) {
        ws.threads = p != nullptr ? p->threads() : 1;
        if (p != nullptr) ws.pool = std::make_unique<DeferredPool>(*p);
    }
    ~Lent() {
        ws.threads = 1;
        if (pool != nullptr) ws.pool.reset();
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
};

}  // namespace

// The jobs of a stream between submission and computing.
struct SolverCore::Stream {
    Stream(std::size_t window, const ResultCallback& deliver, Workspace& caller,
           const std::function<void()>* idle, std::chrono::milliseconds period, bool computes,
           Tail* tail, ThreadPool* caller_pool)
        : delivery(window, deliver), caller(caller), idle(idle), period(period),
          caller_computes(computes), tail(tail), caller_pool(caller_pool) {}

    Delivery delivery;
    Workspace& caller;  // the producing thread's workspace (thread 0)
    // The producing thread's own work while it waits (none: nullptr), called
    // about every `period`; with caller_computes false it computes no job.
    const std::function<void()>* idle;
    std::chrono::milliseconds period;
    bool caller_computes;
    // Helping the last problems (null: one thread computes).
    Tail* tail;
    ThreadPool* caller_pool;
    std::chrono::steady_clock::time_point idled = std::chrono::steady_clock::now();
    std::mutex mutex;
    std::condition_variable queued;  // a job is waiting, or the stream closed
    std::deque<std::pair<std::size_t, Job>> queue;
    int idle_workers = 0;  // workers waiting on `queued`
    bool closed = false;
    std::atomic<std::size_t> submitted{0};

    // The producing thread's idle work, when a period has passed since the last.
    void maybe_idle() {
        if (idle == nullptr) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - idled < period) return;
        idled = now;
        (*idle)();
    }

    // Runs the first waiting job as thread `thread` with its pool of
    // volunteers (the lock held on entry and on return).
    void run_first(std::unique_lock<std::mutex>& lock, Workspace& ws, int thread,
                   ThreadPool* pool) {
        std::pair<std::size_t, Job> job = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        auto task = [&] { return guarded(job.second, job.first, ws); };
        delivery.finish(job.first,
                        pool != nullptr ? tail->compute(thread, job.first, *pool, task) : task());
        lock.lock();
    }

    // Computes waiting jobs until the stream is closed and none is left, then
    // helps the problems still running.
    void consume(Workspace& ws, int thread, ThreadPool* pool) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (delivery.stop.load(std::memory_order_relaxed)) {
                queue.clear();
                return;
            }
            if (!queue.empty()) {
                run_first(lock, ws, thread, pool);
                continue;
            }
            if (closed) {
                lock.unlock();
                if (tail != nullptr) tail->help(thread);
                return;
            }
            ++idle_workers;
            queued.wait(lock);
            --idle_workers;
        }
    }

    // Until at most `pending` jobs are between submission and delivery (or
    // the stream stops): computes a waiting job here (if the caller
    // computes), or waits for a delivery, doing the idle work meanwhile.
    void drain(std::size_t pending) {
        const std::size_t i = submitted.load(std::memory_order_relaxed);
        for (;;) {
            if (delivery.stop.load(std::memory_order_relaxed)) return;
            {
                std::unique_lock<std::mutex> d(delivery.mutex);
                if (i - delivery.next <= pending) return;
            }
            maybe_idle();
            if (caller_computes) {
                std::unique_lock<std::mutex> lock(mutex);
                if (!queue.empty()) {
                    run_first(lock, caller, 0, caller_pool);
                    continue;
                }
            }
            std::unique_lock<std::mutex> d(delivery.mutex);
            delivery.watched = true;
            auto reached = [&] { return delivery.failure || i - delivery.next <= pending; };
            if (idle == nullptr) {
                delivery.advanced.wait(d, reached);
            } else {
                delivery.advanced.wait_for(d, period, reached);
            }
            delivery.watched = false;
        }
    }

    std::size_t submit(Job job) {
        drain(delivery.results.size() - 1);  // room for one more in the window
        const std::size_t i = submitted.load(std::memory_order_relaxed);
        if (delivery.stop.load(std::memory_order_relaxed)) {
            submitted.store(i + 1, std::memory_order_relaxed);
            return i;
        }
        std::lock_guard<std::mutex> lock(mutex);
        queue.emplace_back(i, std::move(job));
        submitted.store(i + 1, std::memory_order_relaxed);
        if (idle_workers > 0) queued.notify_one();
        return i;
    }

    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        queued.notify_all();
    }

    // After the producer: the calling thread computes what is left (if it
    // computes) and waits until everything is delivered, doing its idle work.
    void finish() {
        if (caller_computes) {
            if (idle == nullptr) {
                consume(caller, 0, caller_pool);
                return;
            }
            // Job by job, with the idle work in between.
            for (;;) {
                maybe_idle();
                std::unique_lock<std::mutex> lock(mutex);
                if (delivery.stop.load(std::memory_order_relaxed) || queue.empty()) break;
                run_first(lock, caller, 0, caller_pool);
            }
        }
        drain(0);
    }
};

std::size_t SolverCore::Feed::submit(Job job) { return s_.submit(std::move(job)); }
void SolverCore::Feed::drain(std::size_t pending) { s_.drain(pending); }
bool SolverCore::Feed::stopped() const {
    return s_.delivery.stop.load(std::memory_order_relaxed);
}
std::size_t SolverCore::Feed::submitted() const {
    return s_.submitted.load(std::memory_order_relaxed);
}
std::size_t SolverCore::Feed::delivered() const {
    std::lock_guard<std::mutex> lock(s_.delivery.mutex);
    return s_.delivery.next;
}

SolverCore::SolverCore(int threads) : pool_(threads) {
    workspaces_.resize(static_cast<std::size_t>(pool_.threads()));
    volunteers_.resize(static_cast<std::size_t>(pool_.threads()));
    view_ = std::make_unique<DeferredPool>(pool_);
}

Workspace& SolverCore::workspace(int thread) {
    std::unique_ptr<Workspace>& ws = workspaces_[static_cast<std::size_t>(thread)];
    if (!ws) ws = make_workspace();
    return *ws;
}

ThreadPool& SolverCore::volunteers(int thread) {
    std::unique_ptr<ThreadPool>& p = volunteers_[static_cast<std::size_t>(thread)];
    if (!p) p = std::make_unique<ThreadPool>(pool_.threads(), ThreadPool::Volunteers{});
    return *p;
}

std::int64_t SolverCore::helped_chunks() const {
    std::int64_t chunks = 0;
    for (const auto& p : volunteers_) {
        if (p) chunks += p->worker_chunks();
    }
    return chunks;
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
    workers = std::max(1, workers);
    std::unique_lock<std::mutex> lock(busy_, std::defer_lock);
    if (workers > pool_.threads() || !lock.try_lock()) {
        // As a solver of its own would.
        SolverCore own(workers);
        own.batch(count, workers, task, deliver);
        return;
    }
    Delivery d(count, deliver);
    std::atomic<std::size_t> next_task{0};
    // A thread out of problems helps those still running (when there are
    // other threads).
    Tail tail(pool_.threads());
    const bool helped = workers > 1;
    // One chunk per worker asked for: a pool thread that takes one computes
    // problems until none is left, so at most `workers` threads compute.
    auto body = [&](int thread, std::int64_t, std::int64_t) {
        Workspace& ws = workspace(thread);
        const Lent lent(ws, helped ? &volunteers(thread) : nullptr);
        for (;;) {
            if (d.stop.load(std::memory_order_relaxed)) return;
            const std::size_t i = next_task.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) break;
            auto one_task = [&] { return guarded(task, i, i, ws); };
            d.finish(i, helped ? tail.compute(thread, i, *lent.pool, one_task) : one_task());
        }
        if (helped) tail.help(thread);
    };
    pool_.parallel_for(workers, 1, body);
    if (d.failure) std::rethrow_exception(d.failure);
}

void SolverCore::stream(int workers, std::size_t window,
                        const std::function<void(Feed&)>& produce,
                        const ResultCallback& deliver, const std::function<void()>* idle,
                        std::chrono::milliseconds period) {
    workers = std::max(1, workers);
    window = std::max<std::size_t>(window, 1);
    std::unique_lock<std::mutex> lock(busy_, std::defer_lock);
    if (workers > pool_.threads() || !lock.try_lock()) {
        SolverCore own(workers);
        own.stream(workers, window, produce, deliver, idle, period);
        return;
    }
    Workspace& mine = workspace(0);
    const bool helped = workers > 1;
    const bool caller_computes = idle == nullptr || workers == 1;
    const Lent lent_mine(mine, helped && caller_computes ? &volunteers(0) : nullptr);
    Tail tail(pool_.threads());
    // With idle work the calling thread computes only when no worker would.
    Stream s(window, deliver, mine, idle, period, caller_computes, helped ? &tail : nullptr,
             lent_mine.pool);
    // workers - 1 pool threads consume while this thread produces (and,
    // unless it has idle work, computes when the window is full): at most
    // `workers` compute.
    auto body = [&](int thread, std::int64_t, std::int64_t) {
        Workspace& ws = workspace(thread);
        const Lent lent(ws, helped ? &volunteers(thread) : nullptr);
        s.consume(ws, thread, lent.pool);
    };
    pool_.start(workers - 1, 1, body);
    std::exception_ptr produced;
    Feed feed(s);
    try {
        produce(feed);
    } catch (...) {
        produced = std::current_exception();
    }
    s.close();
    try {
        s.finish();
    } catch (...) {
        // From the idle work: the workers end what is queued, unwatched.
        if (!produced) produced = std::current_exception();
        s.idle = nullptr;
        s.finish();
    }
    pool_.finish();
    if (s.delivery.failure) std::rethrow_exception(s.delivery.failure);
    if (produced) std::rethrow_exception(produced);
}

SolverCore& default_core() {
    static SolverCore* const core = new SolverCore(processor_count());
    return *core;
}

}  // namespace mvprob::api
