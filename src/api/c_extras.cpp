// The C API of the densities, quantiles and gradients: plain structs, status
// returns, no exception crosses the boundary.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "api/c_support.hpp"
#include "mvprob.hpp"
#include "mvprob_api.h"

namespace {

using mvprob::Options;
using mvprob::api::copy_message;
using mvprob::api::options_from;
using mvprob::api::span;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An empty string means no fault, and the functions below chain on that: each later test runs only
// while m is still empty, so the first fault found is the one reported. This test goes before any
// conversion of n to size_t, where a negative value would become a huge length.
std::string check_n(int n) {
    if (n < 1 || n > mvprob::max_variables) {
        return "n = " + std::to_string(n) + ": must be between 1 and " +
               std::to_string(mvprob::max_variables);
    }
    return {};
}

// Runs f, turning a thrown exception into its message.
template <class F>
std::string guarded(F&& f) {
    try {
        f();
        return {};
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to come first. The text of its
        // own what() is up to the standard library, hence the fixed wording.
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The log density is computed first and the plain one derived from it, so a point far out keeps a
// usable value: a log of -800 gives d = 0 by underflow, while log_d still holds -800. d, log_d and
// message may each be NULL.
int density(bool normal, int n, const double* x, const double* matrix, double df,
            const double* mean, double* d, double* log_d, char* message) {
    // Preset before the first test, so that a refusal leaves NaN in both outputs and a success
    // leaves no old text in the message buffer.
    if (d) *d = kNaN;
    if (log_d) *log_d = kNaN;
    copy_message("", message);
    std::string m = check_n(n);
    if (m.empty() && x == nullptr) m = "x is NULL";
    if (m.empty() && matrix == nullptr) m = normal ? "cov is NULL" : "scale is NULL";
    if (m.empty()) {
        const std::size_t k = static_cast<std::size_t>(n);
        m = guarded([&] {
            const double v = normal ? mvprob::normal_log_density(span(x, k), span(matrix, k * k),
                                                                 span(mean, mean ? k : 0))
                                    : mvprob::t_log_density(span(x, k), span(matrix, k * k), df,
                                                            span(mean, mean ? k : 0));
            if (log_d) *log_d = v;
            if (d) *d = std::exp(v);
        });
    }
    if (m.empty()) return MVPROB_CONVERGED;
    copy_message(m, message);
    return MVPROB_INVALID_INPUT;
}

// Used for refused quantiles as well as computed ones, so both fill the same fields. quantile and
// quantiles then read the status back from the struct written here. out must not be NULL.
void write_quantile(const mvprob::QuantileResult& q, mvprob_quantile_result* out) {
    out->value = q.value;
    out->error_bound = q.error_bound;
    out->probability = q.probability;
    out->probability_error_bound = q.probability_error_bound;
    out->evaluations = q.evaluations;
    out->iterations = q.iterations;
    out->status = static_cast<int>(q.status);
    copy_message(q.message, out->message);
}

// Failures arrive by two routes. A NULL matrix, a bad n or an exception ends up in m, which then
// sets the status and message; a problem that the C++ call turns down without throwing comes back
// in q and is passed on as it is.
int quantile(bool normal, double p, int n, const double* matrix, double df, const double* mean,
             int tail, const mvprob_options* options, mvprob_quantile_result* result) {
    if (result == nullptr) return MVPROB_INVALID_INPUT;
    mvprob::QuantileResult q;
    // If a test fails or the call below throws, q is not assigned again and these NaNs are what
    // the caller gets.
    q.value = q.error_bound = q.probability = q.probability_error_bound = kNaN;
    std::string m = check_n(n);
    if (m.empty() && matrix == nullptr) m = normal ? "cov is NULL" : "scale is NULL";
    if (m.empty()) {
        const std::size_t k = static_cast<std::size_t>(n);
        m = guarded([&] {
            q = normal ? mvprob::normal_quantile(p, span(matrix, k * k), span(mean, mean ? k : 0),
                                                 static_cast<mvprob::Tail>(tail),
                                                 options_from(options))
                       : mvprob::t_quantile(p, span(matrix, k * k), df, span(mean, mean ? k : 0),
                                            static_cast<mvprob::Tail>(tail), options_from(options));
        });
    }
    if (!m.empty()) {
        q.status = mvprob::Status::invalid_input;
        q.message = m;
    }
    write_quantile(q, result);
    return result->status;
}

// p holds count probabilities; the matrix, df, mean and tail are common to the batch. n and matrix
// are tested even for count = 0, so an empty batch succeeds only with a valid n and a matrix,
// though p and results may then be NULL.
int quantiles(bool normal, int count, const double* p, int n, const double* matrix, double df,
              const double* mean, int tail, const mvprob_options* options,
              mvprob_quantile_result* results) {
    std::string m;
    if (count < 0) m = "count = " + std::to_string(count) + ": must not be negative";
    if (m.empty() && count > 0 && p == nullptr) m = "p is NULL";
    if (m.empty() && count > 0 && results == nullptr) m = "results is NULL";
    if (m.empty()) m = check_n(n);
    if (m.empty() && matrix == nullptr) m = normal ? "cov is NULL" : "scale is NULL";
    if (!m.empty()) {
        if (results != nullptr && count > 0 && p != nullptr) {
            mvprob::QuantileResult q;
            q.value = q.error_bound = q.probability = q.probability_error_bound = kNaN;
            q.status = mvprob::Status::invalid_input;
            q.message = m;
            // Nothing has been run at this point, so each result gets the same NaNs and message.
            for (int k = 0; k < count; ++k) write_quantile(q, &results[k]);
        }
        return MVPROB_INVALID_INPUT;
    }
    if (count == 0) return MVPROB_CONVERGED;
    const std::size_t k = static_cast<std::size_t>(n);
    int worst = MVPROB_CONVERGED;
    m = guarded([&] {
        std::vector<mvprob::QuantileProblem> batch(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            batch[i].p = p[i];
            // The spans only point at the caller's arrays: all problems of the batch share one
            // matrix and one mean without a copy, and the arrays have to stay unchanged until the
            // call returns.
            batch[i].matrix = span(matrix, k * k);
            // The normal case is expressed as infinite degrees of freedom, the limit in which a
            // Student t becomes normal. Here the value is really used, unlike in the other
            // helpers, which branch on the normal flag.
            batch[i].df = normal ? HUGE_VAL : df;
            batch[i].mean = span(mean, mean ? k : 0);
            batch[i].tail = static_cast<mvprob::Tail>(tail);
        }
        const std::vector<mvprob::QuantileResult> out = mvprob::quantiles(batch, options_from(options));
        for (int i = 0; i < count; ++i) {
            write_quantile(out[i], &results[i]);
            // The largest code wins, starting from converged, so the return value tells that some
            // problem fell short and the results tell which.
            worst = std::max(worst, results[i].status);
        }
    });
    // An exception refuses the batch as a whole. All count results are overwritten, so the caller
    // does not meet a mixture of computed quantiles and untouched slots.
    if (!m.empty()) {
        mvprob::QuantileResult q;
        q.value = q.error_bound = q.probability = q.probability_error_bound = kNaN;
        q.status = mvprob::Status::invalid_input;
        q.message = m;
        for (int i = 0; i < count; ++i) write_quantile(q, &results[i]);
        return MVPROB_INVALID_INPUT;
    }
    return worst;
}

// The value and its bound go to result, the derivatives to one flat array. mean, options and
// bounds may be NULL. derivatives, and bounds if given, must have room for the blocks written at
// the end: no length is passed, so none can be tested.
int gradient(bool normal, int n, const double* lower, const double* upper, const double* matrix,
             double df, const double* mean, int with_cov, int log_scale,
             const mvprob_options* options, mvprob_result* result, double* derivatives,
             double* bounds) {
    if (result == nullptr) return MVPROB_INVALID_INPUT;
    // Preset for the refusal path, which adds just the status and message. method is not set
    // again, so it reads direct after a success too.
    result->value = result->error = result->error_bound = kNaN;
    result->evaluations = 0;
    result->method = MVPROB_METHOD_DIRECT;
    std::string m = check_n(n);
    if (m.empty() && lower == nullptr) m = "lower is NULL";
    if (m.empty() && upper == nullptr) m = "upper is NULL";
    if (m.empty() && matrix == nullptr) m = normal ? "cov is NULL" : "scale is NULL";
    if (m.empty() && derivatives == nullptr) m = "derivatives is NULL";
    mvprob::GradientResult g;
    if (m.empty()) {
        const std::size_t k = static_cast<std::size_t>(n);
        m = guarded([&] {
            const Options given = options_from(options);
            // On the log scale the work has two steps: the probability and its derivatives are
            // computed under options adapted by log_gradient_options, then log_gradient converts
            // them. The second step gets given rather than o, so it sees the accuracy the caller
            // asked for.
            const Options o = log_scale != 0 ? mvprob::log_gradient_options(given) : given;
            g = normal ? mvprob::normal_probability_gradient(span(lower, k), span(upper, k),
                                                             span(matrix, k * k),
                                                             span(mean, mean ? k : 0),
                                                             with_cov != 0, o)
                       : mvprob::t_probability_gradient(span(lower, k), span(upper, k),
                                                        span(matrix, k * k), df,
                                                        span(mean, mean ? k : 0), o);
            if (log_scale != 0) g = mvprob::log_gradient(g, given);
        });
    }
    // A refusal returns before put runs, so derivatives and bounds keep whatever they held.
    if (!m.empty()) {
        result->status = MVPROB_INVALID_INPUT;
        copy_message(m, result->message);
        return MVPROB_INVALID_INPUT;
    }
    result->value = g.value;
    // error receives the bound as well, so here it says no more than error_bound.
    result->error = g.error_bound;
    result->error_bound = g.error_bound;
    result->evaluations = g.evaluations;
    result->status = static_cast<int>(g.status);
    copy_message(g.message, result->message);
    // at runs on across the four blocks, upper, lower, mean and covariance, each as long as its
    // vector. If the first three hold 3 values each, they fill 0 to 2, 3 to 5 and 6 to 8, and the
    // covariance block starts at 9. An empty vector takes no room, so the blocks after it move up.
    std::size_t at = 0;
    auto put = [&](const std::vector<double>& d, const std::vector<double>& b) {
        for (std::size_t i = 0; i < d.size(); ++i, ++at) {
            derivatives[at] = d[i];
            if (bounds) bounds[at] = b[i];
        }
    };
    put(g.d_upper, g.d_upper_bound);
    put(g.d_lower, g.d_lower_bound);
    put(g.d_mean, g.d_mean_bound);
    put(g.d_cov, g.d_cov_bound);
    return result->status;
}

}  // namespace

extern "C" {

// HUGE_VAL only fills the df slot: density does not read it when normal is true.
int mvprob_normal_density(int n, const double* x, const double* cov, const double* mean,
                          double* d, double* log_d, char* message) {
    return density(true, n, x, cov, HUGE_VAL, mean, d, log_d, message);
}

int mvprob_t_density(int n, const double* x, const double* scale, double df,
                     const double* location, double* d, double* log_d, char* message) {
    return density(false, n, x, scale, df, location, d, log_d, message);
}

int mvprob_normal_quantile(double p, int n, const double* cov, const double* mean, int tail,
                           const mvprob_options* options, mvprob_quantile_result* result) {
    return quantile(true, p, n, cov, HUGE_VAL, mean, tail, options, result);
}

int mvprob_t_quantile(double p, int n, const double* scale, double df, const double* location,
                      int tail, const mvprob_options* options, mvprob_quantile_result* result) {
    return quantile(false, p, n, scale, df, location, tail, options, result);
}

int mvprob_normal_quantiles(int count, const double* p, int n, const double* cov,
                            const double* mean, int tail, const mvprob_options* options,
                            mvprob_quantile_result* results) {
    return quantiles(true, count, p, n, cov, HUGE_VAL, mean, tail, options, results);
}

int mvprob_t_quantiles(int count, const double* p, int n, const double* scale, double df,
                       const double* location, int tail, const mvprob_options* options,
                       mvprob_quantile_result* results) {
    return quantiles(false, count, p, n, scale, df, location, tail, options, results);
}

// The covariance block is written last, so asking for it through with_cov does not move the blocks
// before it.
int mvprob_normal_probability_gradient(int n, const double* lower, const double* upper,
                                       const double* cov, const double* mean, int with_cov,
                                       int log_scale, const mvprob_options* options,
                                       mvprob_result* result, double* derivatives,
                                       double* bounds) {
    return gradient(true, n, lower, upper, cov, HUGE_VAL, mean, with_cov, log_scale, options,
                    result, derivatives, bounds);
}

// There is no with_cov here: gradient gets a fixed 0, which its Student t branch does not read.
int mvprob_t_probability_gradient(int n, const double* lower, const double* upper,
                                  const double* scale, double df, const double* location,
                                  int log_scale, const mvprob_options* options,
                                  mvprob_result* result, double* derivatives, double* bounds) {
    return gradient(false, n, lower, upper, scale, df, location, 0, log_scale, options, result,
                    derivatives, bounds);
}

}  // extern "C"
