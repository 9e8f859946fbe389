// Thread counts of batches (they run on api::SolverCore).
#pragma once

#include <cstddef>

#include "api/solve.hpp"
#include "mvprob.hpp"

namespace mvprob::api {

// The processors the process may keep busy (at least 1): its affinity mask
// and its control groups' CPU quota, read once (see parallel/processors.hpp).
int processor_count();

// The thread count for options.threads (0: the hardware's), at most count,
// at most four per core and at least 1.
int worker_count(int threads, std::size_t count);

}  // namespace mvprob::api
