#include "parallel/thread_pool.hpp"

#include "parallel/processors.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace mvprob {

namespace {

// How long a participant waits actively before it blocks: pausing at first,
// then yielding the processor to other runnable threads.
constexpr auto kPauseFor = std::chrono::microseconds(20);
constexpr auto kSpinFor = std::chrono::microseconds(200);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Waits until value no longer holds old: spins, yields, then blocks. While
// it waits actively it counts itself in spinning (if given).
template <class T>
void wait_while(const std::atomic<T>& value, T old, std::atomic<int>* spinning = nullptr) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (spinning != nullptr) spinning->fetch_add(1, std::memory_order_relaxed);
    bool changed = false;
    for (int k = 0;; ++k) {
        if (value.load(std::memory_order_acquire) != old) {
            changed = true;
            break;
        }
        if ((k & 63) != 63) {
            pause();
            continue;
        }
        const auto waited = Clock::now() - start;
        if (waited > kSpinFor) break;
        if (waited > kPauseFor) sched_yield();
    }
    if (spinning != nullptr) spinning->fetch_sub(1, std::memory_order_relaxed);
    if (changed) return;
    while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

// The number of runnable threads of the machine (the fourth field of
// /proc/loadavg, "runnable/total"), or -1.
int runnable_threads() {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    // Skip three load averages.
    const char* p = text;
    for (int field = 0; field < 3; ++field) {
        while (*p != '\0' && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    int runnable = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        runnable = runnable * 10 + (*p - '0');
        digits = true;
    }
    return digits && *p == '/' ? runnable : -1;
}

}  // namespace

ThreadPool::ThreadPool(int threads) : processors_(usable_processors()) {
    const int workers = threads > 1 ? threads - 1 : 0;
    participants_ = workers + 1;
    workers_.reserve(workers);
    for (int t = 1; t <= workers; ++t) workers_.emplace_back([this, t] { worker_loop(t); });
}

ThreadPool::ThreadPool(int threads, Volunteers)
    : participants_(threads > 1 ? threads : 1), volunteer_(true), processors_(1) {}

bool ThreadPool::help(int thread) {
    // Either the owner's dismiss() sees this volunteer counted, or the
    // volunteer sees the pool dismissed (both sides sequentially consistent).
    helpers_.fetch_add(1, std::memory_order_seq_cst);
    bool joined = false;
    for (;;) {
        const std::uint32_t seen = generation_.load(std::memory_order_seq_cst);
        if (!open_.load(std::memory_order_seq_cst)) break;
        joined = true;
        work(seen, thread);  // the job of that generation, if any is left of it
        wait_while(generation_, seen);
    }
    helpers_.fetch_sub(1, std::memory_order_seq_cst);
    helpers_.notify_all();
    return joined;
}

void ThreadPool::dismiss() {
    open_.store(false, std::memory_order_seq_cst);
    // A generation without a job wakes the volunteers that wait for one.
    generation_.fetch_add(1, std::memory_order_seq_cst);
    generation_.notify_all();
    for (int h = helpers_.load(std::memory_order_seq_cst); h != 0;
         h = helpers_.load(std::memory_order_seq_cst)) {
        helpers_.wait(h, std::memory_order_seq_cst);
    }
}

ThreadPool::~ThreadPool() {
    stop_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void ThreadPool::run_job(Call call, void* body, std::int64_t count, std::int64_t grain) {
    const std::uint32_t gen = publish(call, body, count, grain);
    if (workers_first_ && !workers_.empty()) {
        while ((next_.load(std::memory_order_acquire) & 0xffffffffu) == 0) std::this_thread::yield();
    }
    complete(gen);
}

std::uint32_t ThreadPool::publish(Call call, void* body, std::int64_t count, std::int64_t grain) {
    // Generation 0 never names a job (start() uses it for "none").
    std::uint32_t gen = generation_.load(std::memory_order_relaxed) + 1;
    if (gen == 0) gen = 1;
    const std::int64_t chunks = (count + grain - 1) / grain;
    // Late workers of the previous job must fail to take a chunk before the
    // job's description changes: the chunk counter moves to the new
    // generation first.
    next_.store(std::uint64_t{gen} << 32, std::memory_order_seq_cst);
    // Released after the chunk counter: a late worker that reads any part of
    // the new description then also sees the new generation in next_.
    call_.store(call, std::memory_order_release);
    body_.store(body, std::memory_order_release);
    count_.store(count, std::memory_order_release);
    grain_.store(grain, std::memory_order_release);
    chunks_.store(chunks, std::memory_order_release);
    done_.store(0, std::memory_order_relaxed);
    generation_.store(gen, std::memory_order_release);
    generation_.notify_all();
    return gen;
}

void ThreadPool::complete(std::uint32_t gen) {
    const std::int64_t chunks = chunks_.load(std::memory_order_relaxed);
    work(gen, 0);
    for (;;) {
        const std::int64_t done = done_.load(std::memory_order_acquire);
        if (done == chunks) break;
        wait_while(done_, done);
    }
}

void ThreadPool::work(std::uint32_t gen, int thread) {
    const Call call = call_.load(std::memory_order_acquire);
    void* const body = body_.load(std::memory_order_acquire);
    const std::int64_t count = count_.load(std::memory_order_acquire);
    const std::int64_t grain = grain_.load(std::memory_order_acquire);
    const std::int64_t chunks = chunks_.load(std::memory_order_acquire);
    std::uint64_t word = next_.load(std::memory_order_acquire);
    for (;;) {
        if ((word >> 32) != gen) return;
        const std::int64_t chunk = static_cast<std::int64_t>(word & 0xffffffffu);
        if (chunk >= chunks) return;
        if (!next_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            continue;
        }
        const std::int64_t begin = chunk * grain;
        const std::int64_t end = begin + grain < count ? begin + grain : count;
        call(body, thread, begin, end);
        if (thread != 0) worker_chunks_.fetch_add(1, std::memory_order_relaxed);
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) done_.notify_all();
        word = next_.load(std::memory_order_acquire);
    }
}

bool ThreadPool::machine_has_room() {
    if (volunteer_) return helpers_.load(std::memory_order_relaxed) > 0;
    if (!check_room_) return true;
    using Clock = std::chrono::steady_clock;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    if (room_checked_ns_ >= 0 && now - room_checked_ns_ < 2000000) return room_;
    room_checked_ns_ = now;
    const int runnable = runnable_threads();
    if (runnable < 0) {
        room_ = true;
        return room_;
    }
    // The caller and the spinning workers are counted among the runnable ones.
    const int others = runnable - 1 - spinning_.load(std::memory_order_relaxed);
    room_ = others + threads() <= processors_;
    return room_;
}

void ThreadPool::worker_loop(int thread) {
    std::uint32_t seen = 0;
    for (;;) {
        wait_while(generation_, seen, &spinning_);
        seen = generation_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed)) return;
        work(seen, thread);
    }
}

}  // namespace mvprob
