// ParallelIntegrand::evaluate (included by thread_pool.hpp).
#pragma once

#include <chrono>

#include "cubature/batch.hpp"

namespace mvprob {

template <class Integrand>
void ParallelIntegrand<Integrand>::evaluate(int nvar, int count, const double* x,
                                            double* values) {
    const int threads = pool_.threads();
    const std::int64_t work = nvar < 1 ? 0 : std::int64_t{count} * nvar;
    const bool small = work < min_work_;
    if (threads == 1 || small || skip_ > 0 || serial_work_ < start_work_) {
        if (skip_ > 0 && !small) --skip_;
        ++serial_;
        serial_work_ += work;
        evaluate_batch(per_thread_[0], nvar, count, x, values);
        return;
    }
    ThreadPool& pool = pool_.get();
    if (!pool.machine_has_room()) {
        ++serial_;
        evaluate_batch(per_thread_[0], nvar, count, x, values);
        return;
    }
    ++split_;
    // Chunks of a multiple of 8 points, about four per thread, so that a late
    // or descheduled thread holds up little.
    std::int64_t grain = (std::int64_t{count} + 4 * threads - 1) / (4 * threads);
    grain = (grain + 7) / 8 * 8;

    using Clock = std::chrono::steady_clock;
    Clock::duration own{0};
    std::int64_t own_points = 0;
    auto body = [&](int thread, std::int64_t begin, std::int64_t end) {
        const auto start = thread == 0 ? Clock::now() : Clock::time_point{};
        evaluate_batch(per_thread_[thread], nvar, static_cast<int>(end - begin),
                       x + begin * nvar, values + begin);
        if (thread == 0) {
            own += Clock::now() - start;
            own_points += end - begin;
        }
    };
    const auto start = Clock::now();
    pool.parallel_for(count, grain, body);
    const auto wall = Clock::now() - start;

    // Estimated serial time from the calling thread's own pace.
    if (own_points > 0) {
        const double serial = std::chrono::duration<double>(own).count() *
                              static_cast<double>(count) / static_cast<double>(own_points);
        const double elapsed = std::chrono::duration<double>(wall).count();
        if (serial < 1.25 * elapsed) {
            // The first split after the threads started or slept pays their
            // waking: only a second one in a row counts.
            if (++unpaid_ >= 2) {
                unpaid_ = 0;
                skip_ = backoff_;
                backoff_ = skip_ * 4 > kLongestSkip ? kLongestSkip : skip_ * 4;
            }
        } else {
            unpaid_ = 0;
            backoff_ = kFirstSkip;
        }
    }
}

}  // namespace mvprob
