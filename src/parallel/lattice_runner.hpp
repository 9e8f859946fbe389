// The lattice method's rounds on a thread pool.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lattice/lattice.hpp"
#include "parallel/thread_pool.hpp"

namespace mvprob {

// A lattice round's items (one shift, one chunk of points each) on the
// pool's threads, each thread with its own evaluation object (lanes) and
// block; the lattice driver adds the item sums in their order, so the bits do
// not depend on the split. A round stays on the calling thread until
// start_work coordinates (points times nvar) have been evaluated (a problem
// that ends soon does not start the threads), when it has fewer than two
// items per thread, and while the machine has no processor free for the pool
// (ThreadPool::machine_has_room).
template <class Evaluation>
struct PoolLatticeRunner {
    DeferredPool& pool;
    Evaluation* lanes;
    LatticeBlock* blocks;
    std::int64_t start_work = 0;
    std::int64_t serial_work = 0;

    void operator()(const LatticeRound& round, double* sums) {
        if (serial_work < start_work || round.count < 2 * pool.threads() ||
            !pool.get().machine_has_room()) {
            for (int t = 0; t < round.count; ++t) sums[t] = round.sum(lanes[0], t, blocks[0]);
            const std::int64_t per_shift = round.end - round.begin;
            const std::int64_t shifts =
                std::max<std::int64_t>(1, round.count / std::max<std::int64_t>(round.chunks_per_shift, 1));
            serial_work += per_shift * shifts * round.points->nvar;
            return;
        }
        auto body = [&](int thread, std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t) {
                sums[t] = round.sum(lanes[thread], static_cast<int>(t), blocks[thread]);
            }
        };
        pool.get().parallel_for(round.count, 1, body);
    }
};

}  // namespace mvprob
