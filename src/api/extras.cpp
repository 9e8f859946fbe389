/*
 * Supplies the univariate t functions, the gamma ratio the density constant needs, and a matrix
 * that is checked once and then used for many boxes. The t functions settle NaN, infinite
 * arguments and huge df themselves and leave the rest to Boost under a policy that does not throw.
 * PreparedProblem validates and standardises in its constructor, throwing on bad input, and keeps
 * the result with a workspace. Each later probability call brings only limits and options and
 * reuses both.
 */
#include "api/extras.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace mvprob::api {

namespace {

namespace bm = boost::math;
// Errors become NaN or infinity, never exceptions or errno.
using Quiet = bm::policies::policy<
    bm::policies::domain_error<bm::policies::ignore_error>,
    bm::policies::pole_error<bm::policies::ignore_error>,
    bm::policies::overflow_error<bm::policies::ignore_error>,
    bm::policies::underflow_error<bm::policies::ignore_error>,
    bm::policies::evaluation_error<bm::policies::ignore_error>,
    bm::policies::rounding_error<bm::policies::ignore_error>,
    bm::policies::promote_double<false>>;

// Above this df the t functions are the normal's (their difference is below
// the rounding of a double).
constexpr double kNormalFrom = 1e25;

// Written as a negation so that infinity and NaN also answer true and never reach Boost as degrees
// of freedom.
bool is_normal(double df) { return !(df < kNormalFrom); }

}  // namespace

// The normal branch uses erfc(-x / sqrt(2)) / 2 rather than 1 minus something, which keeps the
// relative accuracy of tiny values in the lower tail.
double t1_cdf(double df, double x) {
    if (std::isnan(x)) return x;
    if (is_normal(df)) return 0.5 * std::erfc(-x / std::sqrt(2.0));
    if (std::isinf(x)) return x > 0 ? 1.0 : 0.0;
    return bm::cdf(bm::students_t_distribution<double, Quiet>(df), x);
}

// The upper tail is computed directly: for the normal at x = 10 it is about 7.6e-24, where 1 -
// t1_cdf would give 0.
double t1_ccdf(double df, double x) {
    if (std::isnan(x)) return x;
    if (is_normal(df)) return 0.5 * std::erfc(x / std::sqrt(2.0));
    if (std::isinf(x)) return x > 0 ? 0.0 : 1.0;
    return bm::cdf(bm::complement(bm::students_t_distribution<double, Quiet>(df), x));
}

double t1_pdf(double df, double x) {
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return 0.0;
    if (is_normal(df)) return std::exp(-0.5 * x * x) * 0.39894228040143267794;
    return bm::pdf(bm::students_t_distribution<double, Quiet>(df), x);
}

// The ends p = 0 and p = 1 map to the infinities, and p outside [0, 1] gives NaN. A NaN p fails
// the first comparison and so also returns NaN.
double t1_quantile(double df, double p) {
    if (!(p > 0.0)) return p == 0.0 ? -HUGE_VAL : std::numeric_limits<double>::quiet_NaN();
    if (!(p < 1.0)) return p == 1.0 ? HUGE_VAL : std::numeric_limits<double>::quiet_NaN();
    if (is_normal(df)) return bm::quantile(bm::normal_distribution<double, Quiet>(), p);
    return bm::quantile(bm::students_t_distribution<double, Quiet>(df), p);
}

double log_half_gamma_ratio(double x) {
    // Gamma(x) / Gamma(x + 1/2) to the relative accuracy of the ratio's own function.
    const double r = bm::tgamma_delta_ratio(x, 0.5, Quiet());
    // The minus sign inverts the ratio, since Boost gives Gamma(x) over Gamma(x + 1/2). For large
    // x the ratio is close to 1 / sqrt(x), so the product tends to 1 and the log to 0.
    return -std::log(r * std::sqrt(x));
}

// The shortest form of a double takes at most 24 characters, so the buffer always suffices and the
// error code need not be read.
std::string number_text(double x) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
}

double integration_df(double df) {
    // Any real df > 0 integrates (the normal form with a chi variable).
    if (std::string m = check_degrees_of_freedom(df); !m.empty()) throw std::invalid_argument(m);
    return df;
}

PreparedProblem::PreparedProblem(Distribution distribution, std::span<const double> matrix,
                                 std::span<const double> mean, double df, const Options& options)
    : distribution_(distribution), ws_(make_workspace()) {
    if (distribution_ == Distribution::student) {
        checked_df(df);
        if (std::isinf(df)) {
            // From here on the problem is a normal one and df_ keeps its 0. The messages below
            // still use the parameter `distribution`, so they name the arguments as the caller
            // knows them.
            distribution_ = Distribution::normal;
        } else {
            df_ = integration_df(df);
        }
    }
    if (std::string m = check_options(options); !m.empty()) throw std::invalid_argument(m);
    // n becomes the largest integer whose square fits the number of values: 9 values give 3, while
    // 10 also give 3 but fail the test n * n == size.
    std::size_t n = 0;
    while ((n + 1) * (n + 1) <= matrix.size()) ++n;
    const char* mname = matrix_name(distribution);
    if (n == 0 || n * n != matrix.size()) {
        throw std::invalid_argument(std::string(mname) + " has " + std::to_string(matrix.size()) +
                                    " values: not a square matrix");
    }
    if (n > static_cast<std::size_t>(max_variables)) {
        throw std::invalid_argument("n = " + std::to_string(n) + " variables: at most " +
                                    std::to_string(max_variables));
    }
    if (std::string m = standardise_matrix(static_cast<int>(n), matrix, mean, mname,
                                           mean_name(distribution), matrix_);
        !m.empty()) {
        throw std::invalid_argument(m);
    }
    // The workspace's thread count is set once, from the constructor's options.
    ws_->threads = single_problem_threads(options.threads);
}

// Not const, because each call on this object works in the same workspace.
Result PreparedProblem::probability(std::span<const double> lower, std::span<const double> upper,
                                    const Options& options) {
    return compute_limits(matrix_, distribution_, df_, lower, upper, options, *ws_);
}

}  // namespace mvprob::api
