// Validation without computing: the faults the computing calls reject.
#include <string>

#include "api/problem.hpp"
#include "api/solve.hpp"
#include "mvprob.hpp"
#include "mvprob_api.h"

namespace mvprob {

namespace api {

namespace {

std::string check_arguments(const Arguments& args, const Options& options) {
    // The matrix is checked alone only if both limits are empty. With just one of them empty, the
    // pair goes to check_sizes.
    const bool limits = !(args.lower.empty() && args.upper.empty());
    const char* mname = matrix_name(args.distribution);
    std::size_t n = 0;
    if (limits) {
        if (std::string m = check_sizes(args.lower, args.upper); !m.empty()) return m;
        n = args.lower.size();
    } else {
        // The order from the matrix: n x n entries.
        while ((n + 1) * (n + 1) <= args.matrix.size()) ++n;
        // The loop stops at the largest n whose square fits: 9 entries give n = 3 and pass, 10
        // also give 3 but 3 * 3 is not 10. n == 0 needs its own test, since an empty matrix would
        // satisfy the equation.
        if (n == 0 || n * n != args.matrix.size()) {
            return std::string(mname) + " has " + std::to_string(args.matrix.size()) +
                   " values: not a square matrix";
        }
        if (n > static_cast<std::size_t>(max_variables)) {
            return "n = " + std::to_string(n) + " variables: at most " +
                   std::to_string(max_variables);
        }
    }
    if (std::string m = check_options(options); !m.empty()) return m;
    if (args.distribution == Distribution::student) {
        if (std::string m = check_degrees_of_freedom(args.df); !m.empty()) return m;
    }
    // s serves two ends: building it brings out faults of the matrix and mean, and its scaling is
    // then needed to test the limits, which therefore come last.
    Standardisation s;
    if (std::string m = standardise_matrix(static_cast<int>(n), args.matrix, args.mean, mname,
                                           mean_name(args.distribution), s);
        !m.empty()) {
        return m;
    }
    if (!limits) return {};
    StandardProblem p;
    // 0 marks the normal case; a Student t df has passed its own check by now.
    const double far = far_limit(args.distribution == Distribution::normal ? 0 : args.df);
    return standardise_limits(s, args.lower, args.upper, p, far);
}

}  // namespace

}  // namespace api

// Options attached to the problem win over the argument.
std::string check(const NormalProblem& problem, const Options& options) {
    return api::check_arguments(api::Arguments{api::Distribution::normal, problem.lower,
                                               problem.upper, problem.cov, problem.mean, 0},
                                problem.options != nullptr ? *problem.options : options);
}

std::string check(const TProblem& problem, const Options& options) {
    return api::check_arguments(
        api::Arguments{api::Distribution::student, problem.lower, problem.upper, problem.scale,
                       problem.location, problem.df},
        problem.options != nullptr ? *problem.options : options);
}

}  // namespace mvprob
