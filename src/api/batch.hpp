// Running many problems on worker threads, one problem per thread at a time.
#pragma once

#include <cstddef>
#include <functional>

#include "api/solve.hpp"
#include "mvprob.hpp"

namespace mvprob::api {

// The processors the process may keep busy (at least 1): its affinity mask
// and its control groups' CPU quota, read once (see parallel/processors.hpp).
int processor_count();

// The thread count for options.threads (0: the hardware's), at most count,
// at most four per core and at least 1.
int worker_count(int threads, std::size_t count);

// Computes task(i, workspace) for every i in [0, count) on `workers` threads,
// each with its own workspace, taking the next problem as it becomes free.
// deliver(i, result) is called in increasing i as soon as i and everything
// before it are done, one call at a time.
void run_batch(std::size_t count, int workers,
               const std::function<Result(std::size_t, Workspace&)>& task,
               const ResultCallback& deliver);

}  // namespace mvprob::api
