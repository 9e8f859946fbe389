// mvprob::Solver over the solver core.
#include <algorithm>
#include <stdexcept>

#include "api/batch.hpp"
#include "api/extras.hpp"
#include "api/solver_core.hpp"
#include "mvprob.hpp"

namespace mvprob {

using api::Arguments;
using api::Distribution;

// Forwards the solver's public calls to one SolverCore, which owns the threads and workspaces.
// Single problems go through core.one and throw on invalid input, while lists and streams pass
// tasks to core.batch or core.stream, where a rejected problem is just another result. The forms
// returning a vector are built on the callback forms. The defaults stored beside the core apply
// wherever a call or problem brings no options of its own.
struct Solver::Impl {
    // The pool size is fixed here; a later one-problem call asking for another thread count gets a
    // pool kept by its workspace.
    explicit Impl(const Options& d)
        : defaults(d), core(std::max(1, api::single_problem_threads(d.threads))) {}
    Options defaults;
    api::SolverCore core;
};

namespace {

// Arguments holds spans, so the arrays are viewed, not copied, and must stay alive until the
// computation returns.
Arguments normal_arguments(const NormalProblem& p) {
    return Arguments{Distribution::normal, p.lower, p.upper, p.cov, p.mean, 0};
}
Arguments t_arguments(const TProblem& p) {
    return Arguments{Distribution::student, p.lower, p.upper, p.scale, p.location, p.df};
}

// Only invalid_input becomes an exception; any other status goes back to the caller in the result.
Result checked(Result r) {
    if (r.status == Status::invalid_input) throw std::invalid_argument(r.message);
    return r;
}

}  // namespace

Solver::Solver(const Options& defaults) : impl_(new Impl(defaults)) {}
Solver::~Solver() { delete impl_; }

int Solver::threads() const { return impl_->core.threads(); }
const Options& Solver::defaults() const { return impl_->defaults; }

Result Solver::normal_probability(std::span<const double> lower, std::span<const double> upper,
                                  std::span<const double> cov, std::span<const double> mean) {
    return normal_probability(lower, upper, cov, mean, impl_->defaults);
}

Result Solver::normal_probability(std::span<const double> lower, std::span<const double> upper,
                                  std::span<const double> cov, std::span<const double> mean,
                                  const Options& options) {
    // If the core is busy with another call, this one does not wait but computes in a temporary
    // workspace.
    return checked(impl_->core.one(Arguments{Distribution::normal, lower, upper, cov, mean, 0},
                                   options));
}

Result Solver::t_probability(std::span<const double> lower, std::span<const double> upper,
                             std::span<const double> scale, double df,
                             std::span<const double> location) {
    return t_probability(lower, upper, scale, df, location, impl_->defaults);
}

Result Solver::t_probability(std::span<const double> lower, std::span<const double> upper,
                             std::span<const double> scale, double df,
                             std::span<const double> location, const Options& options) {
    return checked(impl_->core.one(
        Arguments{Distribution::student, lower, upper, scale, location, df}, options));
}

void Solver::solve(std::span<const AnyProblem> problems, const ResultCallback& on_result) {
    const Options& defaults = impl_->defaults;
    // The worker count comes from the defaults alone, since the problems share the threads; a
    // problem's own options only reach its compute call.
    impl_->core.batch(
        problems.size(), api::worker_count(defaults.threads, problems.size()),
        [&](std::size_t i, api::Workspace& ws) {
            const AnyProblem& p = problems[i];
            // The two tests are equal when both pointers are null or both are set. The problem
            // then gets an invalid result and the others still run.
            if ((p.normal == nullptr) == (p.t == nullptr)) {
                return api::invalid("problem " + std::to_string(i) +
                                    ": exactly one of normal and t must be set");
            }
            if (p.normal != nullptr) {
                return api::compute(normal_arguments(*p.normal),
                                    p.normal->options ? *p.normal->options : defaults, ws);
            }
            return api::compute(t_arguments(*p.t), p.t->options ? *p.t->options : defaults, ws);
        },
        on_result);
}

// Only references, to a feed that ends with the stream, so a Queue must not be kept after the feed
// function returns.
struct Solver::Queue::State {
    api::SolverCore::Feed& feed;
    const Options& defaults;
};

// Computes at once on the calling thread, in the workspace of the running job, and returns invalid
// input as a status without throwing.
Result Solver::Worker::normal_probability(const NormalProblem& p) {
    return api::compute(normal_arguments(p), p.options ? *p.options : *defaults_, *ws_);
}

Result Solver::Worker::t_probability(const TProblem& p) {
    return api::compute(t_arguments(p), p.options ? *p.options : *defaults_, *ws_);
}

std::size_t Solver::Queue::submit(const NormalProblem& problem) {
    // The job may run after submit returns, so it holds its own copy of the problem; the defaults
    // live in Impl and can be referenced.
    return state_->feed.submit([problem, &defaults = state_->defaults](api::Workspace& ws) {
        return api::compute(normal_arguments(problem),
                            problem.options ? *problem.options : defaults, ws);
    });
}

std::size_t Solver::Queue::submit(const TProblem& problem) {
    return state_->feed.submit([problem, &defaults = state_->defaults](api::Workspace& ws) {
        return api::compute(t_arguments(problem), problem.options ? *problem.options : defaults,
                            ws);
    });
}

std::size_t Solver::Queue::submit(std::function<Result(Worker&)> job) {
    return state_->feed.submit(
        [job = std::move(job), &defaults = state_->defaults](api::Workspace& ws) {
            // The Worker borrows this thread's workspace for one job and must not outlive it.
            Worker w(ws, defaults);
            return job(w);
        });
}

// With 10 jobs submitted and pending 3, returns once 7 are delivered, or earlier if the stream
// stops.
void Solver::Queue::drain(std::size_t pending) { state_->feed.drain(pending); }
// True once a result callback has thrown; later submissions still get an index but are dropped.
bool Solver::Queue::stopped() const { return state_->feed.stopped(); }
std::size_t Solver::Queue::submitted() const { return state_->feed.submitted(); }
std::size_t Solver::Queue::delivered() const { return state_->feed.delivered(); }

void Solver::stream(const std::function<void(Queue&)>& feed, const ResultCallback& on_result,
                    std::size_t window) {
    stream(feed, on_result, window, std::function<void()>{}, std::chrono::milliseconds(0));
}

void Solver::stream(const std::function<void(Queue&)>& feed, const ResultCallback& on_result,
                    std::size_t window, const std::function<void()>& idle,
                    std::chrono::milliseconds period) {
    const int threads = impl_->core.threads();
    // The window bounds the jobs between submission and delivery: 4 threads give 256.
    if (window == 0) window = 64 * static_cast<std::size_t>(threads);
    impl_->core.stream(
        threads, window,
        [&](api::SolverCore::Feed& f) {
            Queue::State state{f, impl_->defaults};
            Queue q(state);
            // If feed throws, the jobs already queued are still computed and delivered before the
            // exception is rethrown.
            feed(q);
        },
        on_result, idle ? &idle : nullptr, std::max(period, std::chrono::milliseconds(1)));
}

std::vector<Result> Solver::solve(std::span<const AnyProblem> problems) {
    std::vector<Result> out(problems.size());
    // Results are delivered one at a time, each to its own slot, so the writes need no lock.
    solve(problems, [&](std::size_t i, const Result& r) { out[i] = r; });
    return out;
}

void Solver::quantiles(std::span<const QuantileProblem> problems, const QuantileCallback& on_result) {
    api::run_quantiles(impl_->core, problems, impl_->defaults, on_result);
}

std::vector<QuantileResult> Solver::quantiles(std::span<const QuantileProblem> problems) {
    std::vector<QuantileResult> out(problems.size());
    quantiles(problems, [&](std::size_t i, const QuantileResult& q) { out[i] = q; });
    return out;
}

std::vector<Result> Solver::normal_probabilities(std::span<const NormalProblem> problems) {
    std::vector<AnyProblem> any(problems.size());
    // The pointers into problems stay valid because solve returns only after the batch has ended.
    for (std::size_t i = 0; i < problems.size(); ++i) any[i].normal = &problems[i];
    return solve(any);
}

std::vector<Result> Solver::t_probabilities(std::span<const TProblem> problems) {
    std::vector<AnyProblem> any(problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) any[i].t = &problems[i];
    return solve(any);
}

}  // namespace mvprob
