#include "api/batch.hpp"

#include "parallel/processors.hpp"

#include <algorithm>

namespace mvprob::api {

int processor_count() { return usable_processors(); }

int worker_count(int threads, std::size_t count) {
    const std::size_t cores = static_cast<std::size_t>(processor_count());
    // More threads than four per core only cost memory and switches.
    std::size_t t = threads > 0 ? std::min<std::size_t>(threads, 4 * cores) : cores;
    t = std::min(t, count);
    return static_cast<int>(std::max<std::size_t>(t, 1));
}

}  // namespace mvprob::api
