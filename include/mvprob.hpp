// mvprob: multivariate normal and Student t rectangle probabilities, the C++ API.
//
//     #include <mvprob.hpp>
//     const double inf = std::numeric_limits<double>::infinity();
//     std::vector<double> lower{-inf, 0.0, -1.0}, upper{1.0, 2.0, inf};
//     std::vector<double> cov{1.0, 0.5, 0.0,
//                             0.5, 2.0, 0.3,
//                             0.0, 0.3, 1.0};
//     std::vector<double> mean{0.0, 1.0, 0.0};
//     mvprob::Result r = mvprob::normal_probability(lower, upper, cov, mean);
//     // r.value = P(lower <= X <= upper), X ~ N(mean, cov); r.error_bound bounds |r.value - P|.
//
// Every function here is re-entrant: any number of threads may call any of
// them at the same time. Each call owns its working storage; nothing is
// shared between calls, and the same input always gives the same bits,
// whatever the thread count and whatever else runs in the process.
//
// The distributions. Normal: X ~ N(mean, cov). Student t with df degrees of
// freedom: X = location + Z / sqrt(W / df), Z ~ N(0, scale), W ~ chi-square(df)
// independent of Z; scale is the scale matrix (for df > 2 the covariance of X
// is scale * df / (df - 2)). Degrees of freedom are any real df > 0, or
// df = +inf: the normal distribution N(location, scale), answered as the
// normal problem. The cost does not grow with df.
//
// The box: lower[i] <= X[i] <= upper[i] for every i. Limits may be -inf or
// +inf; a lower limit above its upper limit makes the box empty (probability
// 0, exact). Matrices are n x n, row-major; they must be symmetric and
// positive semidefinite (singular matrices are allowed). A variable of zero
// variance is a point mass at its mean: it contributes a factor 1 or 0 and
// is removed from the integral.
#pragma once

// The API takes std::span: C++20 or later.
#if !defined(__cplusplus) || __cplusplus < 202002L
#error "mvprob.hpp needs C++20 or later: compile with -std=c++20 (pkg-config --cflags mvprob gives it; CMake's mvprob::mvprob asks for it); C programs include mvprob_api.h (pkg-config mvprob-c)"
#endif

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "mvprob_version.h"

#if defined(MVPROB_BUILDING_API)
#define MVPROB_CXX_API __attribute__((visibility("default")))
#else
#define MVPROB_CXX_API
#endif

namespace mvprob {

// The most variables a problem may have (the adaptive method takes at most
// max_adaptive_variables of them with finite limits; beyond
// max_lattice_classic_variables such variables the lattice method runs on the
// tilting method's log-scale integrand).
inline constexpr int max_variables = 1000;
inline constexpr int max_lattice_classic_variables = 100;
inline constexpr int max_adaptive_variables = 20;

enum class Status : int {
    converged = 0,      // error_bound meets max(abs_tol, rel_tol * |value|) (on the log
                        // scale, where the value underflows: see Result::log_error_bound)
    budget_spent = 1,   // max_evaluations was spent first: value and error_bound are the best found
    invalid_input = 2,  // the problem was rejected (message says why); value is NaN
};

enum class Method : int {
    automatic = 0,  // Options: choose by the number of variables with finite limits
    adaptive = 1,   // subregion-adaptive cubature (at most 20 variables with finite limits)
    lattice = 2,    // randomised rank-1 lattice rules
    direct = 3,     // Result only: answered without integration (closed form or exact)
    tilting = 4,    // minimax exponential tilting on lattice points, on the log scale (tails)
};

struct Options {
    // Budget of integrand evaluations for one problem.
    std::int64_t max_evaluations = 1'000'000;
    // Requested accuracy: the answer is converged when error_bound <=
    // max(abs_tol, rel_tol * |value|).
    double abs_tol = 1e-5;
    double rel_tol = 0.0;
    // Worker threads; 0 means processor_count() (at most four per
    // core are started, whatever is asked). A batch runs one problem per
    // thread and never splits a problem. A single problem (the one-problem
    // functions) splits the points of its larger integration steps over the
    // threads: with the adaptive method when a step of two rule applications
    // has at least 256 coordinates (5 or more variables with finite limits),
    // and only after the first 100000 coordinates (some milliseconds) were
    // evaluated on the calling thread, so that a problem that ends sooner
    // starts no thread; smaller problems and batches of points run on the
    // calling thread. The result is the same for every thread count.
    int threads = 0;
    Method method = Method::automatic;
    // The seed of the lattice method's random shifts. 0 (the default) means a
    // hash of the matrix, the degrees of freedom, the method, the budget and
    // the tolerances, but not of the limits or the mean: every box of one
    // matrix is integrated with the same shifts, so that the answer is a
    // smooth, monotone function of the limits (what root-finding and
    // differencing in the limits need). Any other value is used as it is.
    std::uint64_t seed = 0;
};

struct Result {
    double value = 0.0;        // the probability
    double error = 0.0;        // the method's own error estimate
    double error_bound = 0.0;  // a conservative bound on |value - true probability|
    // The natural log of the probability: finite whenever the probability is
    // positive, also far below the range of doubles where value underflows to
    // 0; -inf for an exact 0 (NaN for invalid input).
    double log_value = -std::numeric_limits<double>::infinity();
    // A bound on |log_value - log(true probability)| (+inf when error_bound
    // reaches the value). A relative error bound r of the probability gives
    // -log(1 - r) here, about r, so a rel_tol met is met by log_value too.
    double log_error_bound = 0.0;
    std::int64_t evaluations = 0;  // integrand evaluations spent
    Status status = Status::invalid_input;
    Method method = Method::direct;  // the method that answered
    // Why the input was rejected; for budget_spent, why the method stopped
    // with budget left ("rounding limit reached: ..." when more evaluations
    // no longer change the answer); empty otherwise.
    std::string message;
};

// P(lower <= X <= upper) for X ~ N(mean, cov); an empty mean means zeros.
// Throws std::invalid_argument, with a message naming the argument and the
// index, for input that does not define a problem (see "Validation" in
// docs/api.md): then no Result has status invalid_input here.
MVPROB_CXX_API Result normal_probability(std::span<const double> lower,
                                         std::span<const double> upper,
                                         std::span<const double> cov,
                                         std::span<const double> mean = {},
                                         const Options& options = {});

// P(lower <= X <= upper) for X multivariate Student t with df degrees of
// freedom (real, > 0, or +inf), the scale matrix `scale` and location
// `location` (empty: zeros). A df that is not a number or not positive is
// rejected (std::invalid_argument, the message naming df).
MVPROB_CXX_API Result t_probability(std::span<const double> lower, std::span<const double> upper,
                                    std::span<const double> scale, double df,
                                    std::span<const double> location = {},
                                    const Options& options = {});
// The same with integer degrees of freedom (kept for callers built against
// 0.2, whose df was an int): the answer of double(df).
MVPROB_CXX_API Result t_probability(std::span<const double> lower, std::span<const double> upper,
                                    std::span<const double> scale, int df,
                                    std::span<const double> location = {},
                                    const Options& options = {});

// One problem of a batch; the spans refer to the caller's data, which must
// outlive the call. options, when not null, replaces the batch's options for
// this problem (its threads field is ignored: a batch runs one problem per
// thread).
struct NormalProblem {
    std::span<const double> lower;
    std::span<const double> upper;
    std::span<const double> cov;
    std::span<const double> mean;
    const Options* options = nullptr;
};

struct TProblem {
    std::span<const double> lower;
    std::span<const double> upper;
    std::span<const double> scale;
    double df = 0.0;  // real > 0, or +inf (an int in 0.2)
    std::span<const double> location;
    const Options* options = nullptr;
};

// Called once per problem, in input order, as soon as the problem and all
// before it are done; calls never overlap.
using ResultCallback = std::function<void(std::size_t index, const Result& result)>;

// Batches on options.threads threads. Invalid problems get status
// invalid_input and a message; every other problem is computed. Each result
// has the bits of the one-problem call.
MVPROB_CXX_API std::vector<Result> normal_probabilities(std::span<const NormalProblem> problems,
                                                        const Options& options = {});
MVPROB_CXX_API std::vector<Result> t_probabilities(std::span<const TProblem> problems,
                                                   const Options& options = {});

// The same with each result handed to on_result (in input order) instead of
// being returned.
MVPROB_CXX_API void normal_probabilities(std::span<const NormalProblem> problems,
                                         const Options& options, const ResultCallback& on_result);
MVPROB_CXX_API void t_probabilities(std::span<const TProblem> problems, const Options& options,
                                    const ResultCallback& on_result);

// Many limit vectors with one matrix: lower and upper hold m rows of n limits
// each (row-major), cov or scale is n x n. The matrix is checked and
// standardised once. Throws std::invalid_argument when the sizes do not fit
// together (lower and upper of different sizes, or not a multiple of n).
MVPROB_CXX_API std::vector<Result> normal_probabilities(std::span<const double> lower,
                                                        std::span<const double> upper,
                                                        std::span<const double> cov,
                                                        std::span<const double> mean = {},
                                                        const Options& options = {});
MVPROB_CXX_API std::vector<Result> t_probabilities(std::span<const double> lower,
                                                   std::span<const double> upper,
                                                   std::span<const double> scale, double df,
                                                   std::span<const double> location = {},
                                                   const Options& options = {});
MVPROB_CXX_API std::vector<Result> t_probabilities(std::span<const double> lower,
                                                   std::span<const double> upper,
                                                   std::span<const double> scale, int df,
                                                   std::span<const double> location = {},
                                                   const Options& options = {});

// A solver: one pool of threads kept for its lifetime, a workspace per
// thread and default options, for programs that make many calls (a server,
// a notebook). Its calls give the bits of the free functions above, whatever
// the scheduling, the thread count or a problem's place in a batch. The free
// functions run on a process-wide solver of processor_count() threads, made
// at their first call. A solver may be called from several threads at once:
// a call that finds its pool busy runs on threads of its own (as if on a
// solver of its own). Not copyable; the destructor waits for its threads.
//
// One problem of a mixed batch: exactly one of normal and t is set (the
// problem lives in the caller's storage until the batch returns).
struct AnyProblem {
    const NormalProblem* normal = nullptr;
    const TProblem* t = nullptr;
};

namespace api {
struct Workspace;
}
struct QuantileProblem;
struct QuantileResult;
using QuantileCallback = std::function<void(std::size_t index, const QuantileResult& result)>;

class MVPROB_CXX_API Solver {
public:
    // defaults.threads threads (0: processor_count(); at most four per
    // processor); defaults are the options of every call that gives none.
    explicit Solver(const Options& defaults = {});
    ~Solver();
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    int threads() const;
    const Options& defaults() const;

    // As the free functions, with the solver's defaults or the options given
    // (their threads must resolve to threads() for a split problem to use
    // the solver's pool; any other count starts threads of its own).
    Result normal_probability(std::span<const double> lower, std::span<const double> upper,
                              std::span<const double> cov, std::span<const double> mean = {});
    Result normal_probability(std::span<const double> lower, std::span<const double> upper,
                              std::span<const double> cov, std::span<const double> mean,
                              const Options& options);
    Result t_probability(std::span<const double> lower, std::span<const double> upper,
                         std::span<const double> scale, double df,
                         std::span<const double> location = {});
    Result t_probability(std::span<const double> lower, std::span<const double> upper,
                         std::span<const double> scale, double df,
                         std::span<const double> location, const Options& options);

    // Batches on the solver's threads (each problem's options, or the
    // defaults), one problem per thread at a time.
    std::vector<Result> normal_probabilities(std::span<const NormalProblem> problems);
    std::vector<Result> t_probabilities(std::span<const TProblem> problems);
    // Normal and t problems mixed, each result handed to on_result in input
    // order as soon as it and all before it are done (calls never overlap);
    // an exception thrown by on_result stops the batch and comes out here.
    void solve(std::span<const AnyProblem> problems, const ResultCallback& on_result);
    std::vector<Result> solve(std::span<const AnyProblem> problems);
    // Equicoordinate quantiles (below), one search per thread at a time, each
    // result handed to on_result in input order as solve does; the answers
    // are those of normal_quantile / t_quantile. A problem that defines no
    // quantile gets status invalid_input and the message.
    void quantiles(std::span<const QuantileProblem> problems, const QuantileCallback& on_result);
    std::vector<QuantileResult> quantiles(std::span<const QuantileProblem> problems);

    // A stream: problems of a number not known in advance (read from a file
    // or a socket, say), submitted one by one while the solver's threads
    // compute them. feed(queue) runs on the calling thread and submits
    // through queue; each result goes to on_result in submission order as
    // soon as it and all before it are done (calls never overlap; they run
    // on the solver's threads, so a slow on_result holds up no computing
    // but the results after it). At most `window` problems (0: 64 per
    // thread) are between submission and the return of their on_result: a
    // submission that finds the window full computes a waiting problem on
    // the calling thread, or waits, so memory stays bounded and at most
    // threads() threads compute. After feed returns, the calling thread
    // helps until every result is delivered. An exception thrown by
    // on_result stops the stream (queue.stopped() turns true, problems not
    // yet started are dropped) and comes out here; one thrown by feed comes
    // out here after what it submitted is delivered. Each result has the bits
    // of the one-problem call.
    class Worker;
    class Queue;
    void stream(const std::function<void(Queue&)>& feed, const ResultCallback& on_result,
                std::size_t window = 0);
    // The same for a calling thread with work of its own to do while it
    // waits (a tool flushing its output and redrawing a progress line on
    // time): whenever it waits (a submission that finds the window full,
    // drain, the end of the stream) it calls idle() about every `period`,
    // and it computes no problem itself: the other threads() - 1 threads
    // compute (a solver of one thread computes on the calling thread and
    // calls idle() between problems). An exception thrown by idle comes out
    // here as one thrown by feed does.
    void stream(const std::function<void(Queue&)>& feed, const ResultCallback& on_result,
                std::size_t window, const std::function<void()>& idle,
                std::chrono::milliseconds period);

private:
    struct Impl;
    Impl* impl_;
};

// A solver thread computing a job of a stream (see Solver::Queue::submit):
// problems on this thread alone, with its workspace. Invalid input gives a
// Result with status invalid_input and a message (no exception), as in a
// batch; a problem without options takes the solver's defaults.
class MVPROB_CXX_API Solver::Worker {
public:
    Result normal_probability(const NormalProblem& problem);
    Result t_probability(const TProblem& problem);

private:
    friend class Solver;
    Worker(api::Workspace& ws, const Options& defaults) : ws_(&ws), defaults_(&defaults) {}
    api::Workspace* ws_;
    const Options* defaults_;
};

class MVPROB_CXX_API Solver::Queue {
public:
    // Queues a problem and returns its index in the stream (0, 1, ...), the
    // index its result is delivered with. The data its spans refer to must
    // live until that result is delivered.
    std::size_t submit(const NormalProblem& problem);
    std::size_t submit(const TProblem& problem);
    // Queues work of the caller's own, run on a solver thread in the
    // problems' stead: job(worker) returns the result delivered at its
    // index (so that parsing, say, happens on the solver's threads too). An
    // exception derived from std::exception gives an invalid_input result
    // with its message.
    std::size_t submit(std::function<Result(Worker&)> job);
    // Waits until at most `pending` submitted problems are not yet delivered,
    // computing waiting ones on the calling thread meanwhile (drain(0): all
    // delivered).
    void drain(std::size_t pending);
    // on_result threw: the stream is ending, and what is submitted is dropped.
    bool stopped() const;
    // Problems submitted, and results delivered (on_result returned), so far.
    std::size_t submitted() const;
    std::size_t delivered() const;

private:
    friend class Solver;
    struct State;
    explicit Queue(State& state) : state_(&state) {}
    State* state_;
};

// Validation without computing: the message with which a computing call
// would reject the problem (and throw), or an empty string when it would
// accept it. problem.options, when set, replaces options. Empty lower and
// upper check the rest alone (the matrix, the mean, df, the options; the
// matrix gives the number of variables): what the problems of a batch with
// one matrix share.
// The limits of the method that the computing call chooses (the adaptive
// method's variables with finite limits and its smallest budget) are judged
// by that call only.
MVPROB_CXX_API std::string check(const NormalProblem& problem, const Options& options = {});
MVPROB_CXX_API std::string check(const TProblem& problem, const Options& options = {});

// "converged", "budget_spent", "invalid_input"; "unknown" otherwise.
MVPROB_CXX_API const char* status_name(Status status);
// "automatic", "adaptive", "lattice", "direct", "tilting"; "unknown" otherwise.
MVPROB_CXX_API const char* method_name(Method method);

// The library's version, "major.minor.patch": MVPROB_VERSION_STRING of the
// build of the library that runs (the macros of mvprob_version.h, included
// above, are those of the headers compiled with).
MVPROB_CXX_API const char* version();

// The processors this process may keep busy, at least 1: the CPUs of its
// affinity mask (taskset, cpusets), limited by its control groups' CPU quota
// (a container's --cpus), read once. threads = 0 means this many.
MVPROB_CXX_API int processor_count();
// ---- Densities, equicoordinate quantiles and gradients -----------------------
//
// The t functions below take a real df > 0; df = +inf is the normal.

// The density of X ~ N(mean, cov) at x, and its natural log (finite where the
// density underflows). cov must be positive definite (a singular matrix has
// no density: invalid_argument).
MVPROB_CXX_API double normal_density(std::span<const double> x, std::span<const double> cov,
                                     std::span<const double> mean = {});
MVPROB_CXX_API double normal_log_density(std::span<const double> x, std::span<const double> cov,
                                         std::span<const double> mean = {});
// The density of the multivariate Student t (scale, df, location) at x, and its log.
MVPROB_CXX_API double t_density(std::span<const double> x, std::span<const double> scale,
                                double df, std::span<const double> location = {});
MVPROB_CXX_API double t_log_density(std::span<const double> x, std::span<const double> scale,
                                    double df, std::span<const double> location = {});

// Which box an equicoordinate quantile c describes: lower: X[i] <= c for every
// i; upper: X[i] >= c for every i; both: -c <= X[i] <= c for every i (c >= 0).
// The box is on X itself: a mean shifts the distribution, not the box.
enum class Tail : int { lower = 0, upper = 1, both = 2 };

struct QuantileResult {
    double value = 0.0;        // c with P(box(c)) = p
    double error_bound = 0.0;  // a conservative bound on |value - true c|
    double probability = 0.0;  // P(box(value)) as computed
    double probability_error_bound = 0.0;  // its bound
    std::int64_t evaluations = 0;   // integrand evaluations over every probability computed
    int iterations = 0;             // probabilities computed (root-finder steps)
    Status status = Status::invalid_input;  // converged: error_bound meets the tolerance
    std::string message;  // why the input was rejected, or why the search stopped short
};

// The equicoordinate quantile: c with P(box(c)) = p, 0 < p < 1. Options
// apply to c: converged when error_bound <= max(abs_tol, rel_tol * |c|);
// max_evaluations is the budget of each probability computed. A safeguarded
// root-finder (a bracket from the marginal and Bonferroni bounds, secant
// steps on the normal-quantile scale of P, bisection when a step does not
// shrink the bracket) on P(c), which is smooth in c (see Options::seed).
// Throws std::invalid_argument for input that defines no problem.
MVPROB_CXX_API QuantileResult normal_quantile(double p, std::span<const double> cov,
                                              std::span<const double> mean = {},
                                              Tail tail = Tail::both, const Options& options = {});
MVPROB_CXX_API QuantileResult t_quantile(double p, std::span<const double> scale, double df,
                                         std::span<const double> location = {},
                                         Tail tail = Tail::both, const Options& options = {});

// One quantile of a batch (Solver::quantiles, quantiles): the normal with
// covariance `matrix` when df is inf, else the Student t with that scale.
// The spans live in the caller's storage until the batch returns.
struct QuantileProblem {
    double p = 0.5;
    std::span<const double> matrix;
    double df = std::numeric_limits<double>::infinity();
    std::span<const double> mean;  // mean or location; empty: zeros
    Tail tail = Tail::both;
    const Options* options = nullptr;  // nullptr: the batch's options
};

// A batch of quantiles on the process-wide solver's threads (options.threads
// of them; 0: all), in input order.
MVPROB_CXX_API std::vector<QuantileResult> quantiles(std::span<const QuantileProblem> problems,
                                                     const Options& options = {});

// P(lower <= X <= upper) and its derivatives. Vectors of n (d_cov: n x n,
// row-major); each derivative has a conservative error bound in the vector
// named ..._bound. The log scale: d log P = dP / P.
struct GradientResult {
    double value = 0.0;  // the probability
    double error_bound = 0.0;
    std::vector<double> d_upper, d_upper_bound;  // dP/d upper[i]
    std::vector<double> d_lower, d_lower_bound;  // dP/d lower[i]
    std::vector<double> d_mean, d_mean_bound;    // dP/d mean[i]
    // Normal only, when asked for: dP = sum over i, j of d_cov[i][j] dcov[i][j]
    // for a symmetric change dcov (so d_cov is symmetric; an off-diagonal pair
    // moved together changes P by 2 d_cov[i][j] per unit).
    std::vector<double> d_cov, d_cov_bound;
    std::int64_t evaluations = 0;  // integrand evaluations over every probability computed
    Status status = Status::invalid_input;  // converged: the value and every derivative met their tolerance
    std::string message;
};

// The gradient of P(lower <= X <= upper). dP/d upper[i] is the density of X[i]
// at upper[i] times the probability of the other n - 1 variables' box given
// X[i] = upper[i]; dP/d lower[i] is minus that at lower[i]; dP/d mean =
// -(d_upper + d_lower). An infinite limit has derivative 0. d_cov (with
// with_cov) by Plackett's identity: two-variable densities at the box's
// corners times the conditional probabilities of the n - 2 others. Options
// apply to each entry: the conditional probabilities are computed to
// abs_tol / density and rel_tol.
MVPROB_CXX_API GradientResult normal_probability_gradient(std::span<const double> lower,
                                                          std::span<const double> upper,
                                                          std::span<const double> cov,
                                                          std::span<const double> mean = {},
                                                          bool with_cov = true,
                                                          const Options& options = {});
MVPROB_CXX_API GradientResult t_probability_gradient(std::span<const double> lower,
                                                     std::span<const double> upper,
                                                     std::span<const double> scale, double df,
                                                     std::span<const double> location = {},
                                                     const Options& options = {});

// The same derivatives of log P: value = log P, every derivative divided by
// P, bounds including P's own. The status is judged on the log scale with
// the options' tolerances: converged only if the linear gradient was, log P's
// bound meets max(abs_tol, rel_tol) and every derivative's bound meets
// max(abs_tol, rel_tol * |derivative|). A gradient computed with the options
// of log_gradient_options(options) can meet them.
MVPROB_CXX_API GradientResult log_gradient(const GradientResult& gradient,
                                           const Options& options = {});

// The options for the linear gradient behind a log-scale one: dividing by P
// doubles relative errors, so the linear probabilities are computed to a
// quarter of the larger tolerance, relative to each value.
inline Options log_gradient_options(Options options) {
    options.rel_tol = std::fmax(options.rel_tol, options.abs_tol) / 4.0;
    options.abs_tol = 0.0;
    return options;
}

// "lower", "upper", "both"; "unknown" otherwise.
MVPROB_CXX_API const char* tail_name(Tail tail);

}  // namespace mvprob
