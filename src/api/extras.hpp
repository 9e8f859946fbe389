// What the densities, quantiles and gradients share: univariate functions of
// real degrees of freedom, a Cholesky factor for densities, and a prepared
// matrix that computes probabilities of many boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api/problem.hpp"
#include "api/solve.hpp"
#include "mvprob.hpp"

namespace mvprob::api {

// The univariate standard t (df > 0, +inf: normal): distribution function,
// its complement, density and quantile, accurate relative to the value in
// both tails.
double t1_cdf(double df, double x);
double t1_ccdf(double df, double x);
double t1_pdf(double df, double x);
double t1_quantile(double df, double p);

// log(Gamma(x + 1/2) / (Gamma(x) sqrt(x))), x > 0, without cancellation for large x.
double log_half_gamma_ratio(double x);
// log Gamma((df + n)/2) - log Gamma(df/2) - (n/2) log(df / 2), 0 for df = inf.
double log_gamma_ratio_term(double df, int n);

// A positive definite matrix's Cholesky factor, log determinant and mean.
struct LogDensityFactor {
    int n = 0;
    std::vector<double> chol;  // lower triangle, row-major n x n
    std::vector<double> mean;
    double log_det = 0.0;
};
// Checks the matrix and the mean; throws std::invalid_argument.
LogDensityFactor factor_for_density(int n, std::span<const double> matrix,
                                    std::span<const double> mean, const char* matrix_name,
                                    const char* mean_name);
// (x - mean)' matrix^-1 (x - mean).
double quadratic_form(const LogDensityFactor& f, std::span<const double> x);
// The log density with quadratic form q (df = inf: normal).
double log_density_at(const LogDensityFactor& f, double df, double q);
// df itself when it is a number > 0 (inf included); throws otherwise.
double checked_df(double df);

// A matrix checked and standardised once, with a workspace: the probability
// of any box. df = inf (or a normal distribution) integrates the normal.
class PreparedProblem {
public:
    // Checks everything but the limits; throws std::invalid_argument.
    PreparedProblem(Distribution distribution, std::span<const double> matrix,
                    std::span<const double> mean, double df, const Options& options);
    int n() const { return matrix_.n; }
    Result probability(std::span<const double> lower, std::span<const double> upper,
                       const Options& options);
    const Standardisation& matrix() const { return matrix_; }

private:
    Distribution distribution_;
    double df_ = 0.0;
    Standardisation matrix_;
    std::unique_ptr<Workspace> ws_;
};

// One quantile of a batch: its own options or `batch`, on one thread;
// input that defines no quantile as a result of status invalid_input.
QuantileResult batch_quantile(const QuantileProblem& q, const Options& batch);
class SolverCore;
// The quantiles of a batch on core's threads (batch.threads of them), each
// handed to on_result in input order.
void run_quantiles(SolverCore& core, std::span<const QuantileProblem> problems,
                   const Options& batch, const QuantileCallback& on_result);

// The shortest text that reads back to x.
std::string number_text(double x);

// The degrees of freedom as the integration takes them; throws for values it
// cannot take.
double integration_df(double df);

}  // namespace mvprob::api
