// The C++ API: one problem, batches of problem records, and batches of limit
// vectors with one matrix.
#include <memory>
#include <stdexcept>
#include <utility>

#include "api/batch.hpp"
#include "api/problem.hpp"
#include "api/solve.hpp"
#include "api/solver_core.hpp"
#include "mvprob.hpp"
#include "mvprob_version.h"

namespace mvprob {

namespace {

using api::Arguments;
using api::Distribution;
using api::Workspace;

// Turns an invalid_input result into an exception, so a caller with a single problem sees
// std::invalid_argument carrying the result's message. Any other status, budget_spent included, is
// returned as it is.
Result one(const Arguments& args, const Options& options) {
    Result r = api::default_core().one(args, options);
    if (r.status == Status::invalid_input) throw std::invalid_argument(r.message);
    return r;
}

// Declared without a body: a record type needs its own specialisation, like the two below, before
// records() can be used with it.
template <class Problem>
Arguments arguments(const Problem& p);

template <>
Arguments arguments(const NormalProblem& p) {
    // The last field is df, which the normal distribution does not have; rows() checks it for the
    // student distribution only. The limits are passed on as views, so the record must outlive the
    // Arguments.
    return Arguments{Distribution::normal, p.lower, p.upper, p.cov, p.mean, 0.0};
}

template <>
Arguments arguments(const TProblem& p) {
    return Arguments{Distribution::student, p.lower, p.upper, p.scale, p.location, p.df};
}

template <class Problem>
void records(std::span<const Problem> problems, const Options& options,
             const ResultCallback& on_result) {
    api::default_core().batch(
        problems.size(), api::worker_count(options.threads, problems.size()),
        [&](std::size_t i, Workspace& ws) {
            const Problem& p = problems[i];
            return api::compute(arguments(p), p.options ? *p.options : options, ws);
        },
        on_result);
}

// The vector has its full size before the batch starts and each callback writes only the element
// of its own index, so results line up with the problems whatever order they finish in.
template <class Problem>
std::vector<Result> collected(std::span<const Problem> problems, const Options& options) {
    std::vector<Result> out(problems.size());
    records(problems, options,
            [&](std::size_t i, const Result& r) { out[i] = r; });
    return out;
}

// Many limit vectors with one matrix.
std::vector<Result> rows(const Arguments& shape, const Options& options) {
    const std::size_t total = shape.lower.size();
    // Faults that leave the number of rows or their layout undefined throw. Later ones, found once
    // the row count is known, go into the results instead.
    if (shape.upper.size() != total) {
        throw std::invalid_argument("lower has " + std::to_string(total) +
                                    " values but upper has " +
                                    std::to_string(shape.upper.size()));
    }
    // n from the matrix: n x n entries.
    std::size_t n = 0;
    while ((n + 1) * (n + 1) <= shape.matrix.size()) ++n;
    const char* mname = api::matrix_name(shape.distribution);
    // The loop leaves n as the whole part of the square root: 9 entries give 3, and so do 10,
    // which fail here because 3 * 3 is not 10. An empty matrix gives n = 0, and rejecting it here
    // also keeps the remainder below from dividing by zero.
    if (n == 0 || n * n != shape.matrix.size()) {
        throw std::invalid_argument(std::string(mname) + " has " +
                                    std::to_string(shape.matrix.size()) +
                                    " values: not a square matrix");
    }
    if (total % n != 0) {
        throw std::invalid_argument("lower and upper have " + std::to_string(total) +
                                    " values: not a multiple of n = " + std::to_string(n));
    }
    const std::size_t count = total / n;
    std::vector<Result> out(count);
    // Empty limits with a square matrix are a valid batch of no rows; the options and the matrix
    // values are then not checked.
    if (count == 0) return out;

    // Faults shared by every row.
    std::string fault;
    // The first fault found is kept and the later checks are skipped. The size comes first, so n
    // is within max_variables before it is cast to int and the matrix is worked on.
    if (n > static_cast<std::size_t>(max_variables)) {
        fault = "n = " + std::to_string(n) + " variables: at most " + std::to_string(max_variables);
    }
    if (fault.empty()) fault = api::check_options(options);
    if (fault.empty() && shape.distribution == Distribution::student) {
        fault = api::check_degrees_of_freedom(shape.df);
    }
    // Standardised once and then shared by reference between all rows, so a row costs only the
    // work on its own limits.
    api::Standardisation matrix;
    if (fault.empty()) {
        fault = api::standardise_matrix(static_cast<int>(n), shape.matrix, shape.mean, mname,
                                        api::mean_name(shape.distribution), matrix);
    }
    if (!fault.empty()) {
        for (Result& r : out) r = api::invalid(fault);
        return out;
    }
    api::default_core().batch(
        count, api::worker_count(options.threads, count),
        [&](std::size_t i, Workspace& ws) {
            // Row i covers the values from i * n up to, but not including, (i + 1) * n: with n =
            // 3, row 2 reads values 6 to 8 of lower and upper.
            return api::compute_limits(matrix, shape.distribution, shape.df,
                                       shape.lower.subspan(i * n, n),
                                       shape.upper.subspan(i * n, n), options, ws);
        },
        [&](std::size_t i, const Result& r) { out[i] = r; });
    return out;
}

}  // namespace

Result normal_probability(std::span<const double> lower, std::span<const double> upper,
                          std::span<const double> cov, std::span<const double> mean,
                          const Options& options) {
    return one(Arguments{Distribution::normal, lower, upper, cov, mean, 0.0}, options);
}

Result t_probability(std::span<const double> lower, std::span<const double> upper,
                     std::span<const double> scale, double df, std::span<const double> location,
                     const Options& options) {
    return one(Arguments{Distribution::student, lower, upper, scale, location, df}, options);
}

Result t_probability(std::span<const double> lower, std::span<const double> upper,
                     std::span<const double> scale, int df, std::span<const double> location,
                     const Options& options) {
    // The cast selects the overload taking a double; without it this function would call itself
    // without end.
    return t_probability(lower, upper, scale, static_cast<double>(df), location, options);
}

std::vector<Result> normal_probabilities(std::span<const NormalProblem> problems,
                                         const Options& options) {
    return collected(problems, options);
}

std::vector<Result> t_probabilities(std::span<const TProblem> problems, const Options& options) {
    return collected(problems, options);
}

// Nothing is collected here: results go straight to the caller's callback, which gets the index of
// the problem with each one.
void normal_probabilities(std::span<const NormalProblem> problems, const Options& options,
                          const ResultCallback& on_result) {
    records(problems, options, on_result);
}

void t_probabilities(std::span<const TProblem> problems, const Options& options,
                     const ResultCallback& on_result) {
    records(problems, options, on_result);
}

std::vector<Result> normal_probabilities(std::span<const double> lower,
                                         std::span<const double> upper,
                                         std::span<const double> cov,
                                         std::span<const double> mean, const Options& options) {
    return rows(Arguments{Distribution::normal, lower, upper, cov, mean, 0.0}, options);
}

std::vector<Result> t_probabilities(std::span<const double> lower, std::span<const double> upper,
                                    std::span<const double> scale, double df,
                                    std::span<const double> location, const Options& options) {
    return rows(Arguments{Distribution::student, lower, upper, scale, location, df}, options);
}

std::vector<Result> t_probabilities(std::span<const double> lower, std::span<const double> upper,
                                    std::span<const double> scale, int df,
                                    std::span<const double> location, const Options& options) {
    // As in the single-problem version, the cast is what leads to the double overload and not back
    // here.
    return t_probabilities(lower, upper, scale, static_cast<double>(df), location, options);
}

const char* status_name(Status status) {
    switch (status) {
        case Status::converged:
            return "converged";
        case Status::budget_spent:
            return "budget_spent";
        case Status::invalid_input:
            return "invalid_input";
    }
    // Reached only by a value outside the cases above, such as an integer cast to Status. With no
    // default label in the switch, compilers can warn when a new enumerator lacks a case.
    return "unknown";
}

const char* method_name(Method method) {
    switch (method) {
        case Method::automatic:
            return "automatic";
        case Method::adaptive:
            return "adaptive";
        case Method::lattice:
            return "lattice";
        case Method::direct:
            return "direct";
        case Method::tilting:
            return "tilting";
    }
    return "unknown";
}

const char* version() { return MVPROB_VERSION_STRING; }

}  // namespace mvprob
