#include "api/batch.hpp"

#include "parallel/processors.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mvprob::api {

int processor_count() { return usable_processors(); }

int worker_count(int threads, std::size_t count) {
    const std::size_t cores = static_cast<std::size_t>(processor_count());
    // More threads than four per core only cost memory and switches.
    std::size_t t = threads > 0 ? std::min<std::size_t>(threads, 4 * cores) : cores;
    t = std::min(t, count);
    return static_cast<int>(std::max<std::size_t>(t, 1));
}

namespace {

Result guarded(const std::function<Result(std::size_t, Workspace&)>& task, std::size_t i,
               Workspace& ws) {
    try {
        return task(i, ws);
    } catch (const std::exception& e) {
        return invalid(std::string("problem ") + std::to_string(i) + ": " + e.what());
    }
}

}  // namespace

void run_batch(std::size_t count, int workers,
               const std::function<Result(std::size_t, Workspace&)>& task,
               const ResultCallback& deliver) {
    if (count == 0) return;
    if (workers <= 1) {
        auto ws = make_workspace();
        for (std::size_t i = 0; i < count; ++i) deliver(i, guarded(task, i, *ws));
        return;
    }

    // Finished results wait here until everything before them is delivered.
    // One thread at a time delivers, outside the lock, so that a slow
    // callback (the tool formats and writes each result) holds up no other
    // thread's computing: a thread that finishes while another delivers
    // leaves its result to that one.
    std::vector<Result> results(count);
    std::vector<char> finished(count, 0);
    std::size_t next_delivery = 0;
    bool delivering = false;
    std::mutex mutex;
    std::atomic<std::size_t> next_task{0};
    std::exception_ptr failure;  // the first exception of deliver: it ends the batch

    auto worker = [&] {
        auto ws = make_workspace();
        for (;;) {
            const std::size_t i = next_task.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            Result r = guarded(task, i, *ws);
            std::unique_lock<std::mutex> lock(mutex);
            results[i] = std::move(r);
            finished[i] = 1;
            if (delivering) continue;
            delivering = true;
            while (!failure && next_delivery < count && finished[next_delivery]) {
                const std::size_t k = next_delivery;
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
                    next_task.store(count);
                }
                ++next_delivery;
            }
            delivering = false;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers - 1));
    for (int t = 1; t < workers; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace mvprob::api
