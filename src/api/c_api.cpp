// The C API over the C++ one: plain structs, status returns, no exception
// crosses the boundary.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "api/batch.hpp"
#include "api/c_support.hpp"
#include "api/problem.hpp"
#include "api/solve.hpp"
#include "api/solver_core.hpp"
#include "mvprob.hpp"
#include "mvprob_api.h"
#include "mvprob_version.h"

namespace {

using mvprob::Options;
using mvprob::Result;
using mvprob::api::copy_message;
using mvprob::api::Distribution;
using mvprob::api::options_from;
using mvprob::api::span;

// The C header states these limits as macros and the C++ one as constants. A change to just one of
// them stops the build here, before a C caller's own test of n could disagree with the range used
// in one and many.
static_assert(MVPROB_MAX_VARIABLES == mvprob::max_variables);
static_assert(MVPROB_MAX_ADAPTIVE_VARIABLES == mvprob::max_adaptive_variables);

// Status and method cross as plain integers, so the C++ enumerators have to keep the values of the
// MVPROB_ codes: a caller compares the number written here with the macros. out must not be NULL;
// reject, whose callers may hold a NULL, tests it first.
void write(const Result& r, mvprob_result* out) {
    out->value = r.value;
    out->error = r.error;
    out->error_bound = r.error_bound;
    out->log_value = r.log_value;
    out->log_error_bound = r.log_error_bound;
    out->evaluations = r.evaluations;
    out->status = static_cast<int>(r.status);
    out->method = static_cast<int>(r.method);
    copy_message(r.message, out->message);
}

// A refused call gives the same answer twice: the result built by invalid carries the message, and
// the return value is the code. A NULL out loses the message but keeps the code, which lets the
// solver entry points call this before they have looked at their result pointer.
int reject(const std::string& message, mvprob_result* out) {
    if (out != nullptr) write(mvprob::api::invalid(message), out);
    return MVPROB_INVALID_INPUT;
}

// The shared path of the four single-problem entry points. Raw pointers are tested in a fixed
// order (result, n, then the arrays), wrapped in spans and handed to the core, and the status of
// the computation is both stored and returned. A NULL mean is no error: it becomes an empty span.
int one(mvprob::api::SolverCore* core, Distribution dist, int n, const double* lower,
        const double* upper, const double* matrix, double df, const double* mean,
        const Options& options, mvprob_result* result) {
    if (result == nullptr) return MVPROB_INVALID_INPUT;
    const char* mname = mvprob::api::matrix_name(dist);
    // n has to be in range before it is converted: as a size_t, -1 would become a huge length, and
    // k * k sizes the view of matrix.
    if (n < 1 || n > mvprob::max_variables) {
        return reject("n = " + std::to_string(n) + ": must be between 1 and " +
                          std::to_string(mvprob::max_variables),
                      result);
    }
    if (lower == nullptr) return reject("lower is NULL", result);
    if (upper == nullptr) return reject("upper is NULL", result);
    if (matrix == nullptr) return reject(std::string(mname) + " is NULL", result);
    try {
        const std::size_t k = static_cast<std::size_t>(n);
        const mvprob::api::Arguments args{dist,        span(lower, k), span(upper, k),
                                          span(matrix, k * k), span(mean, mean ? k : 0), df};
        // The default core is fetched inside the try block, so that an exception from this step
        // also turns into a message instead of crossing the C boundary. Only the entry points
        // without a solver pass NULL.
        if (core == nullptr) core = &mvprob::api::default_core();
        const Result r = core->one(args, options);
        write(r, result);
        return static_cast<int>(r.status);
    } catch (const std::bad_alloc&) {
        return reject("out of memory", result);
    } catch (const std::exception& e) {
        return reject(e.what(), result);
    }
}

// One matrix, one df and one mean serve the whole batch, while lower and upper hold count * n
// values each. A fault in the shared arguments is written to all count results, so a caller who
// reads only the results still sees it.
int many(Distribution dist, int count, int n, const double* lower, const double* upper,
         const double* matrix, double df, const double* mean, const mvprob_options* options,
         mvprob_result* results) {
    if (results == nullptr || count < 0) return MVPROB_INVALID_INPUT;
    auto reject_all = [&](const std::string& message) {
        for (int i = 0; i < count; ++i) reject(message, &results[i]);
        return MVPROB_INVALID_INPUT;
    };
    // An empty batch succeeds before n and the arrays are looked at, so count = 0 with NULL limits
    // returns converged. A negative count and NULL results were refused above, which reject_all
    // relies on when it writes to results[i].
    if (count == 0) return MVPROB_CONVERGED;
    if (n < 1 || n > mvprob::max_variables) {
        return reject_all("n = " + std::to_string(n) + ": must be between 1 and " +
                          std::to_string(mvprob::max_variables));
    }
    if (lower == nullptr) return reject_all("lower is NULL");
    if (upper == nullptr) return reject_all("upper is NULL");
    if (matrix == nullptr) return reject_all(std::string(mvprob::api::matrix_name(dist)) + " is NULL");
    try {
        const std::size_t k = static_cast<std::size_t>(n);
        // Multiplied as size_t, since count * n could overflow an int for a long batch.
        const std::size_t total = static_cast<std::size_t>(count) * k;
        const Options opts = options_from(options);
        std::vector<Result> out =
            dist == Distribution::normal
                ? mvprob::normal_probabilities(span(lower, total), span(upper, total),
                                               span(matrix, k * k), span(mean, mean ? k : 0), opts)
                : mvprob::t_probabilities(span(lower, total), span(upper, total),
                                          span(matrix, k * k), df, span(mean, mean ? k : 0), opts);
        // The batch returns the largest status code among its problems, which is meaningful only
        // while converged is the smallest code and a larger one means a worse outcome. The
        // individual codes stay in results.
        int worst = MVPROB_CONVERGED;
        for (int i = 0; i < count; ++i) {
            write(out[static_cast<std::size_t>(i)], &results[i]);
            worst = std::max(worst, results[i].status);
        }
        return worst;
    } catch (const std::bad_alloc&) {
        return reject_all("out of memory");
    } catch (const std::exception& e) {
        return reject_all(e.what());
    }
}

}  // namespace

extern "C" {

// Read from a default-constructed Options, so the numbers live in one place. options_from copies
// the same six fields the other way; an option added to the structs has to be added to both
// functions, or it would be lost at the boundary.
mvprob_options mvprob_default_options(void) {
    const Options d;
    mvprob_options o;
    o.max_evaluations = d.max_evaluations;
    o.abs_tol = d.abs_tol;
    o.rel_tol = d.rel_tol;
    o.threads = d.threads;
    o.method = static_cast<int>(d.method);
    o.seed = d.seed;
    return o;
}

int mvprob_normal_probability(int n, const double* lower, const double* upper, const double* cov,
                              const double* mean, const mvprob_options* options,
                              mvprob_result* result) {
    return one(nullptr, Distribution::normal, n, lower, upper, cov, 0.0, mean, options_from(options),
               result);
}

int mvprob_t_probability(int n, const double* lower, const double* upper, const double* scale,
                         double df, const double* location, const mvprob_options* options,
                         mvprob_result* result) {
    return one(nullptr, Distribution::student, n, lower, upper, scale, df, location,
               options_from(options), result);
}

int mvprob_normal_probabilities(int count, int n, const double* lower, const double* upper,
                                const double* cov, const double* mean,
                                const mvprob_options* options, mvprob_result* results) {
    return many(Distribution::normal, count, n, lower, upper, cov, 0.0, mean, options, results);
}

int mvprob_t_probabilities(int count, int n, const double* lower, const double* upper,
                           const double* scale, double df, const double* location,
                           const mvprob_options* options, mvprob_result* results) {
    return many(Distribution::student, count, n, lower, upper, scale, df, location, options,
                results);
}

// The strings are literals with static lifetime: a caller may keep the pointer and must not free
// it. An unlisted code gets a text too, not NULL.
const char* mvprob_status_message(int status) {
    switch (status) {
        case MVPROB_CONVERGED:
            return "converged: the error bound meets the requested accuracy";
        case MVPROB_BUDGET_SPENT:
            return "budget_spent: the evaluation budget was spent before the error bound met "
                   "the requested accuracy";
        case MVPROB_INVALID_INPUT:
            return "invalid_input: the problem was rejected (see the result's message)";
        default:
            return "unknown status";
    }
}

const char* mvprob_version(void) { return MVPROB_VERSION_STRING; }

// df = 0 selects the normal distribution; any other value, negatives included, takes the Student t
// path, where the degrees of freedom are checked.
int mvprob_check(int n, const double* lower, const double* upper, const double* matrix, int df,
                 const double* mean, const mvprob_options* options, mvprob_result* result) {
    if (result == nullptr) return MVPROB_INVALID_INPUT;
    if (n < 1 || n > mvprob::max_variables) {
        return reject("n = " + std::to_string(n) + ": must be between 1 and " +
                          std::to_string(mvprob::max_variables),
                      result);
    }
    const Distribution dist = df == 0 ? Distribution::normal : Distribution::student;
    // Both limits may be NULL together: their spans come out empty, and check_arguments then takes
    // the order from the matrix and skips the limits. One NULL alone is refused by name.
    if ((lower == nullptr) != (upper == nullptr)) {
        return reject(lower == nullptr ? "lower is NULL" : "upper is NULL", result);
    }
    if (matrix == nullptr) {
        return reject(std::string(mvprob::api::matrix_name(dist)) + " is NULL", result);
    }
    try {
        const std::size_t k = static_cast<std::size_t>(n);
        const Options o = options_from(options);
        // The nullptr that ends each problem is its own options pointer; with it NULL, check uses
        // o.
        const std::string fault =
            dist == Distribution::normal
                ? mvprob::check(mvprob::NormalProblem{span(lower, k), span(upper, k),
                                                      span(matrix, k * k),
                                                      span(mean, mean ? k : 0), nullptr},
                                o)
                : mvprob::check(mvprob::TProblem{span(lower, k), span(upper, k),
                                                 span(matrix, k * k), static_cast<double>(df),
                                                 span(mean, mean ? k : 0), nullptr},
                                o);
        if (!fault.empty()) return reject(fault, result);
        // Acceptance is reported as converged with zeros in value and errors. They are
        // placeholders, since no probability has been computed.
        Result accepted;
        accepted.status = mvprob::Status::converged;
        accepted.value = accepted.error = accepted.error_bound = 0.0;
        write(accepted, result);
        return 0;
    } catch (const std::bad_alloc&) {
        return reject("out of memory", result);
    } catch (const std::exception& e) {
        return reject(e.what(), result);
    }
}

// The options given at creation are the fallback for calls that pass NULL, and one core is kept
// for all calls on the same solver. std::max holds its thread count at 1 or more whatever
// single_problem_threads returns.
struct mvprob_solver {
    explicit mvprob_solver(const Options& d)
        : defaults(d), core(std::max(1, mvprob::api::single_problem_threads(d.threads))) {}
    Options defaults;
    mvprob::api::SolverCore core;
};

// A failure of whatever kind ends as NULL, as there is no result struct here to carry a message.
// Otherwise the caller owns the solver and releases it with mvprob_solver_destroy, which accepts
// NULL.
mvprob_solver* mvprob_solver_create(const mvprob_options* defaults) {
    try {
        return new mvprob_solver(options_from(defaults));
    } catch (...) {
        return nullptr;
    }
}

void mvprob_solver_destroy(mvprob_solver* solver) { delete solver; }

int mvprob_solver_threads(const mvprob_solver* solver) {
    return solver == nullptr ? 0 : solver->core.threads();
}

int mvprob_solver_normal_probability(mvprob_solver* solver, int n, const double* lower,
                                     const double* upper, const double* cov, const double* mean,
                                     const mvprob_options* options, mvprob_result* result) {
    if (solver == nullptr) return reject("solver is NULL", result);
    // Options that are not NULL replace the solver's defaults as a whole. Fields are not merged,
    // so a caller who wants to alter one setting has to fill in the others too.
    return one(&solver->core, Distribution::normal, n, lower, upper, cov, 0, mean,
               options != nullptr ? options_from(options) : solver->defaults, result);
}

int mvprob_solver_t_probability(mvprob_solver* solver, int n, const double* lower,
                                const double* upper, const double* scale, double df,
                                const double* location, const mvprob_options* options,
                                mvprob_result* result) {
    // This test comes before the address of solver->core is taken below. one tests only n and the
    // pointers, so df reaches the core as the caller gave it.
    if (solver == nullptr) return reject("solver is NULL", result);
    return one(&solver->core, Distribution::student, n, lower, upper, scale, df, location,
               options != nullptr ? options_from(options) : solver->defaults, result);
}

}  // extern "C"
