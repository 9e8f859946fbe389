// The engine behind mvprob::Solver: one persistent thread pool and one
// workspace per pool thread, for one-problem calls and batches.
#pragma once

#include <cstddef>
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

    // One problem: on the pool's first workspace and, for its splits, on the
    // pool when options.threads resolves to the pool's size. A call made
    // while another holds them (another thread's call) works as a solver of
    // its own would: its own workspace and, if it splits, its own threads.
    // The bits are the same either way.
    Result one(const Arguments& args, const Options& options);

    // task(i, workspace) for i in [0, count) on `workers` threads (at most
    // the pool's), one problem per thread at a time, each thread with its own
    // workspace; deliver(i, result) in increasing i, one call at a time, as
    // soon as i and everything before it are done (outside every lock, so a
    // slow callback holds up no computing). An exception of deliver ends the
    // batch and is rethrown here. A batch that finds the pool busy runs on
    // threads of its own.
    void batch(std::size_t count, int workers,
               const std::function<Result(std::size_t, Workspace&)>& task,
               const ResultCallback& deliver);

private:
    Workspace& workspace(int thread);

    ThreadPool pool_;
    std::mutex busy_;  // held by the call that uses the pool and the workspaces
    std::vector<std::unique_ptr<Workspace>> workspaces_;
    std::unique_ptr<DeferredPool> view_;  // the pool, as one-problem workspaces take it
};

// The process-wide solver behind the free functions: processor_count()
// threads, made at first use and never destroyed (a call still running at
// exit finds it in place).
SolverCore& default_core();

}  // namespace mvprob::api
