// Minimax exponential tilting of the sequential-conditioning integrand, for
// normal and Student t rectangle probabilities far in the tails.
//
// The problem P(l <= X <= u), X = L Z with L the (reordered) Cholesky factor
// and Z standard normal, is written as the expectation, under a proposal
// density g, of a likelihood ratio exp(psi). Z_k is drawn from N(mu_k, 1)
// truncated to its conditional interval [a_k, b_k] given Z_1 .. Z_{k-1}
// (each row scaled to a unit diagonal), so that
//
//   psi(z; mu) = sum_k [mu_k^2/2 - z_k mu_k + log(Phi(b_k - mu_k) - Phi(a_k - mu_k))],
//
// with mu_d = 0 for the last variable (its interval probability is the last
// factor; it is not sampled). psi is concave in z and convex in mu; the tilt
// is the saddle point (x*, mu*) of psi, found by Newton's method: mu*
// minimises the bound max_z psi(z; mu), so that exp(psi(x*; mu*)) is an upper
// bound of the probability and every sampled ratio is at most that.
//
// For the Student t with nu degrees of freedom, X = L Z / (R / sqrt(nu)) with
// R chi-distributed: the limits of Z become l R / sqrt(nu), u R / sqrt(nu),
// and R is drawn first, from N(eta, 1) truncated to (0, inf), with its own
// ratio term (nu - 1) log r - r eta + eta^2/2 + log Phi(eta) + constant; the
// saddle point is over (r, x; eta, mu).
//
// Everything is on the log scale: psi is finite for probabilities far below
// the range of doubles, and the integrand handed to the lattice rules is
// exp(psi - psi*), in (0, 1].
//
// Re-entrant: a TiltingProblem is written by prepare_tilting and
// solve_tilting_saddle only; evaluation reads it, with scratch of its own per
// evaluator. Storage is sized once by prepare_tilting.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mvprob {

struct TiltingProblem {
    int d = 0;                 // restricted variables
    bool student = false;
    double nu = 0.0;           // degrees of freedom (student)
    double inv_sqrt_nu = 0.0;
    double log_chi_constant = 0.0;
    std::vector<double> lower, upper;  // ordered limits over the factor's diagonal (+-inf kept)
    std::vector<double> factor;        // strict lower rows of the unit-diagonal factor, packed
    std::vector<int> order;            // original index of each position
    // The ordering's estimate of log P: the sum of the chosen conditional log
    // interval probabilities, the earlier variables at their truncated means.
    double log_estimate = 0.0;
    std::vector<double> x, mu;         // the saddle point (x[d-1], mu[d-1] unused, 0)
    double r = 0.0, eta = 0.0;         // and its radial part (student)
    double log_scale = 0.0;            // psi(x*, mu*): the integrand is exp(psi - log_scale)
    bool saddle_converged = false;     // the gradient vanished to the Newton tolerance
    int newton_iterations = 0;
    double gradient_norm = 0.0;        // max |gradient| at the end
    double rounding = 0.0;             // relative rounding allowance of one integrand value

    // Scratch of the preparation and the Newton iteration.
    std::vector<double> dense, columns, cond_var, cond_sum, ybar;
    std::vector<double> m1, h, g, fx, fmu, dx, dmu, rhs, trial_x, trial_mu;
};

// Row k of the packed strict lower factor (k entries).
inline const double* tilting_row(const TiltingProblem& p, int k) {
    return p.factor.data() + static_cast<std::ptrdiff_t>(k) * (k - 1) / 2;
}

// Orders the m restricted variables (limits a, b under the codes infin: 0
// upper only, 1 lower only, 2 both; correlations packed by rows, strict lower
// triangle) for the tails: each position takes the remaining variable of
// smallest conditional log interval probability, the earlier ones at their
// truncated means; builds the scaled factor. nu = 0 for the normal. False
// when a pivot's conditional variance falls below 1e-10 (a variable is, to
// rounding, a linear function of the earlier ones): then the method does not
// apply.
bool prepare_tilting(int m, const double* a, const double* b, const int* infin,
                     const double* correl, double nu, TiltingProblem& p);

// The saddle point by Newton's method (the Schur complement of the diagonal
// mu block, a Cholesky factorisation, backtracking on the squared gradient).
void solve_tilting_saddle(TiltingProblem& p);

// Integration variables: d - 1 for the normal, d for the Student t.
inline int tilting_dimension(const TiltingProblem& p) { return p.student ? p.d : p.d - 1; }

// Points evaluated together: the rows of the factor are read once for all
// of them, and each row's dot products run across the points.
inline constexpr int kTiltingBlock = 64;

// Doubles of scratch one evaluator needs.
inline std::size_t tilting_scratch_size(const TiltingProblem& p) {
    return static_cast<std::size_t>(p.d + 8) * kTiltingBlock;
}

// out[c] = psi(z; mu*) - log_scale at the points w + c * stride of the unit
// cube, c < count <= kTiltingBlock (scratch of tilting_scratch_size). Each
// value does not depend on the others or on count.
void tilting_log_ratios(const TiltingProblem& p, int count, const double* w, int stride,
                        double* scratch, double* out);

// The same at one point.
double tilting_log_ratio(const TiltingProblem& p, const double* w, double* scratch);

// The integrand exp(psi - log_scale), for the lattice rules; one per thread,
// each with its own scratch.
struct TiltingEvaluation {
    const TiltingProblem* p;
    double* scratch;

    void evaluate(int nvar, int count, const double* x, double* values) const {
        for (int c0 = 0; c0 < count; c0 += kTiltingBlock) {
            const int m = count - c0 < kTiltingBlock ? count - c0 : kTiltingBlock;
            double* v = values + c0;
            tilting_log_ratios(*p, m, x + static_cast<std::ptrdiff_t>(c0) * nvar, nvar, scratch, v);
            for (int c = 0; c < m; ++c) v[c] = v[c] < -745.0 ? 0.0 : std::exp(v[c]);
        }
    }

    double operator()(int nvar, const double* w) const {
        double v = 0.0;
        evaluate(nvar, 1, w, &v);
        return v;
    }
};

}  // namespace mvprob
