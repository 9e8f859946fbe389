// Densities of the multivariate normal and Student t distributions.
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/extras.hpp"
#include "api/problem.hpp"
#include "mvprob.hpp"

namespace mvprob {

namespace api {

// Splits n into m = n / 2 whole steps of the gamma function and, for odd n, one half step.
// Example: df = 4, n = 3 gives x = 2, m = 1, h = 1/2, so the sum is log1p(0.25) = 0.2231 plus
// log_half_gamma_ratio(2) = -0.0619, together 0.1613.
double log_gamma_ratio_term(double df, int n) {
    // log Gamma((df + n)/2) - log Gamma(df/2) - (n/2) log(df pi) + (n/2) log(2 pi), that is
    // the t density's constant over the normal's. Written as a sum of log1p terms so that it
    // goes to 0 without cancellation as df grows: with x = df/2 and n = 2m (+1),
    //   Gamma(x + m + h) / Gamma(x) = [Gamma(x + h) / Gamma(x)] prod_{k<m} (x + h + k),
    // h = 0 or 1/2, and Gamma(x + 1/2) / (Gamma(x) sqrt(x)) from the ratio's own function.
    if (std::isinf(df)) return 0.0;
    const double x = 0.5 * df;
    const int m = n / 2;
    const double h = (n % 2 == 1) ? 0.5 : 0.0;
    double s = 0.0;
    // Each factor (x + h + k) is divided by x, which uses up m of the n/2 powers of x. For odd n
    // the half power left over is the sqrt(x) inside log_half_gamma_ratio.
    for (int k = 0; k < m; ++k) s = s + std::log1p((h + k) / x);
    if (n % 2 == 1) s = s + log_half_gamma_ratio(x);
    return s;
}

// Factors the matrix as given, not its correlations: standardise_matrix serves here for its checks
// and for the mean it fills in. Only the lower triangle of chol is written, the rest stays 0. The
// matrix is indexed as row-major n x n.
LogDensityFactor factor_for_density(int n, std::span<const double> matrix,
                                    std::span<const double> mean, const char* matrix_name,
                                    const char* mean_name) {
    Standardisation s;
    if (std::string m = standardise_matrix(n, matrix, mean, matrix_name, mean_name, s);
        !m.empty()) {
        throw std::invalid_argument(m);
    }
    LogDensityFactor f;
    f.n = n;
    f.mean = s.mean;
    f.chol.assign(static_cast<std::size_t>(n) * n, 0.0);
    auto L = [&](int i, int j) -> double& { return f.chol[static_cast<std::size_t>(i) * n + j]; };
    double log_det = 0.0;
    for (int j = 0; j < n; ++j) {
        // d is the variance of variable j that variables 0 .. j-1 leave unexplained. For the
        // matrix (1, 0.5; 0.5, 1), L(1, 0) = 0.5 and the second pivot is 1 - 0.25 = 0.75.
        double d = matrix[static_cast<std::size_t>(j) * n + j];
        for (int k = 0; k < j; ++k) d = d - L(j, k) * L(j, k);
        // A pivot this small on the correlation scale: the matrix is singular.
        const double scale = matrix[static_cast<std::size_t>(j) * n + j];
        // The threshold is relative to the variable's own variance, so the units of x do not
        // matter. Both tests are negated so that a NaN pivot is rejected too, before the square
        // root and the logarithm are taken.
        if (!(d > 1e-13 * scale) || !(scale > 0.0)) {
            throw std::invalid_argument(std::string(matrix_name) +
                                        " is singular (variable " + std::to_string(j) +
                                        " is a linear combination of the others, or has zero "
                                        "variance): the distribution has no density");
        }
        L(j, j) = std::sqrt(d);
        // The determinant is the product of the pivots d = L(j, j)^2, so their logs add up without
        // a factor 2, and no product can overflow or underflow.
        log_det = log_det + std::log(d);
        for (int i = j + 1; i < n; ++i) {
            double v = matrix[static_cast<std::size_t>(i) * n + j];
            for (int k = 0; k < j; ++k) v = v - L(i, k) * L(j, k);
            L(i, j) = v / L(j, j);
        }
    }
    f.log_det = log_det;
    return f;
}

// Solves L z = x - mean by forward substitution, without forming an inverse; the form is then the
// sum of z_i^2 and cannot be negative. x needs at least n values.
double quadratic_form(const LogDensityFactor& f, std::span<const double> x) {
    const int n = f.n;
    std::vector<double> z(n);
    double q = 0.0;
    for (int i = 0; i < n; ++i) {
        double v = x[i] - f.mean[i];
        for (int k = 0; k < i; ++k) v = v - f.chol[static_cast<std::size_t>(i) * n + k] * z[k];
        z[i] = v / f.chol[static_cast<std::size_t>(i) * n + i];
        q = q + z[i] * z[i];
    }
    return q;
}

// Both distributions start from the normal's constant, which log_gamma_ratio_term turns into the
// t's. Example: n = 1, df = 1, log_det = 0, q = 0 gives -0.9189 - 0.2258 = -1.1447 = -log(pi), the
// Cauchy density's peak.
double log_density_at(const LogDensityFactor& f, double df, double q) {
    constexpr double kLog2Pi = 1.8378770664093454836;
    const double n = f.n;
    const double base = -0.5 * n * kLog2Pi - 0.5 * f.log_det;
    if (std::isnan(q)) return q;
    // Infinite df needs its own branch: at q = 0 the formula below would multiply infinity by
    // log1p(0) = 0 and give NaN.
    if (std::isinf(df)) return base - 0.5 * q;
    return base + log_gamma_ratio_term(df, f.n) - 0.5 * (df + n) * std::log1p(q / df);
}

// Zero, negative and NaN values get the message built here, with the number in it; the text from
// check_degrees_of_freedom is used only for a df above 0 that it refuses.
double checked_df(double df) {
    if (const std::string m = check_degrees_of_freedom(df); !m.empty() && df > 0.0) {
        throw std::invalid_argument(m);
    }
    if (!(df > 0.0)) {
        throw std::invalid_argument("df = " + api::number_text(df) +
                                    ": degrees of freedom must be a number > 0 (inf: normal)");
    }
    return df;
}

}  // namespace api

namespace {

std::span<const double> checked_point(std::span<const double> x, std::span<const double> matrix,
                                      const char* matrix_name, std::size_t& n) {
    n = x.size();
    if (n == 0) throw std::invalid_argument("x is empty");
    // The bound comes before n is squared below and before log_density casts it to int.
    if (n > static_cast<std::size_t>(max_variables)) {
        throw std::invalid_argument("n = " + std::to_string(n) + " variables: at most " +
                                    std::to_string(max_variables));
    }
    if (matrix.size() != n * n) {
        throw std::invalid_argument(std::string(matrix_name) + " has " +
                                    std::to_string(matrix.size()) + " values, expected " +
                                    std::to_string(n * n));
    }
    return x;
}

// The flag `normal` only picks the argument names for error messages; the distribution itself
// follows from df. The sizes must be checked first, because the factorisation and the quadratic
// form index the spans by n.
double log_density(std::span<const double> x, std::span<const double> matrix,
                   std::span<const double> mean, double df, bool normal) {
    std::size_t n = 0;
    const char* mname = normal ? "cov" : "scale";
    checked_point(x, matrix, mname, n);
    const api::LogDensityFactor f = api::factor_for_density(static_cast<int>(n), matrix, mean,
                                                            mname, normal ? "mean" : "location");
    return api::log_density_at(f, df, api::quadratic_form(f, x));
}

}  // namespace

double normal_log_density(std::span<const double> x, std::span<const double> cov,
                          std::span<const double> mean) {
    return log_density(x, cov, mean, std::numeric_limits<double>::infinity(), true);
}

// Far from the mean this underflows to 0 while the log density stays finite: one standard variable
// at x = 40 has log density -800.9, below what exp can return as a double.
double normal_density(std::span<const double> x, std::span<const double> cov,
                      std::span<const double> mean) {
    return std::exp(normal_log_density(x, cov, mean));
}

// checked_df is evaluated before log_density is entered, so a bad df is reported ahead of any
// fault in x or scale. An infinite df gives the normal's value.
double t_log_density(std::span<const double> x, std::span<const double> scale, double df,
                     std::span<const double> location) {
    return log_density(x, scale, location, api::checked_df(df), false);
}

double t_density(std::span<const double> x, std::span<const double> scale, double df,
                 std::span<const double> location) {
    return std::exp(t_log_density(x, scale, df, location));
}

}  // namespace mvprob
