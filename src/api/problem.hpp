// Checking a problem as the caller gives it, and bringing it to the standard
// form that the methods integrate: unit variances, zero means, limit-type
// codes, and only the variables that restrict the probability.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mvprob.hpp"

namespace mvprob::api {

enum class Distribution { normal, student };

// A checked matrix with its mean: the standard deviations, the correlation
// matrix (full, row-major) and the mean. Built once per matrix, so that a
// batch of many limit vectors with one matrix checks and standardises it once.
struct Standardisation {
    int n = 0;
    std::vector<double> sigma;        // sqrt of the diagonal
    std::vector<double> mean;         // zeros when none was given
    std::vector<double> correlation;  // n x n, unit diagonal where sigma > 0
    // A bound of what rounding the covariances to correlations moves the
    // probability: each r_ij = (c_ij / s_i) / s_j is within 3 eps |r_ij| of
    // the exact ratio, and the derivative of a box probability in r_ij is at
    // most four bivariate densities, each at most 1 / (2 pi sqrt(1 - r^2))
    // (doubled for the path between the two). 0 for a correlation matrix.
    double correlation_rounding = 0.0;
};

// Checks the matrix (named `matrix` in messages: "cov" or "scale") and the
// mean (named `mean_name`) of an n-variable problem and standardises them
// into out. Returns the message of the first fault found, empty if none.
std::string standardise_matrix(int n, std::span<const double> matrix,
                               std::span<const double> mean, const char* matrix_name,
                               const char* mean_name, Standardisation& out);

// The problem in standard form: m variables with positive variance and at
// least one finite limit, their standardised limits, limit-type codes
// (0 upper only, 1 lower only, 2 both) and packed correlations (strict lower
// triangle by rows). empty: the probability is exactly 0 (an empty box, or a
// point mass outside its interval).
struct StandardProblem {
    int m = 0;
    bool empty = false;
    // Probability left out by treating limits beyond the distribution's far
    // limit as infinite (or the box beyond one as empty): at most 1e-17 per
    // such limit. Part of every bound.
    double neglected = 0.0;
    // The seed of the lattice method's shifts (Options::seed, or the matrix's hash).
    std::uint64_t seed = 0;
    double a[max_variables];
    double b[max_variables];
    int infin[max_variables];
    double correl[max_variables * (max_variables - 1) / 2];
};

// Checks the limits of a problem whose matrix is standardised in s and
// brings it to standard form in out. A standardised limit beyond far (see
// far_limit) counts as infinite; an interval beyond it, or of zero width
// (a variable of positive variance takes no single value), makes the box
// empty. Returns the first fault's message, empty if none.
std::string standardise_limits(const Standardisation& s, std::span<const double> lower,
                               std::span<const double> upper, StandardProblem& out,
                               double far = HUGE_VAL);

// Probability beyond a far limit that may be neglected: 1e-17 per limit.
inline constexpr double kNeglectedTail = 1e-17;

// Integer degrees of freedom up to this many are answered by the integer-df
// methods (the bivariate series, the three-variable quadrature over the t
// density, the t-form integrand), whose cost grows with df; others by the
// normal form with a chi variable, whose cost does not.
inline constexpr double kIntegerMethodsUpTo = 100.0;

// From this many degrees of freedom on a t problem is answered as the normal
// one (with an allowance in the bound; see compute_limits).
inline constexpr double kNormalDf = 1e15;

// True when df is answered by the integer-df methods.
inline bool integer_methods(double df) {
    return df == std::floor(df) && df >= 1.0 && df <= kIntegerMethodsUpTo;
}

// The standardised limit x beyond which a Student t variable with df degrees
// of freedom has less than kNeglectedTail probability, and at least 40:
// for the integer-df methods by P(T > x) <= 0.4 df^((df - 1)/2) x^(-df) (from
// 1 + t^2/df >= t^2/df), otherwise the t quantile of kNeglectedTail itself;
// infinite for df = 0 or inf (normal: its functions are exact there).
double far_limit(double df);

// Checks the sizes of lower and upper (n variables, 1 .. max_variables).
std::string check_sizes(std::span<const double> lower, std::span<const double> upper);

// Checks the options (tolerances, budget, threads).
std::string check_options(const Options& options);

// Checks the degrees of freedom.
std::string check_degrees_of_freedom(double df);

}  // namespace mvprob::api
