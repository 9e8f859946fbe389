#include "mvt/reorder.hpp"

#include <cmath>
#include <cstdint>

#include "univariate/student_t.hpp"

namespace mvprob {

namespace {

// 1/pi with pi rounded to single precision, in double precision.
constexpr double kInvPiSingle = 0.31830987732601135;

// The best candidate for the position being filled.
struct Candidate {
    int position;
    double lo = 0.0;
    double hi = 1.0;
    double sd = 0.0;
    double alpha = 0.0;
    double beta = 0.0;
};

}  // namespace

void mvtlms(int nu, double a, double b, int infin, double& d, double& e) {
    d = 0.0;
    e = 1.0;
    if (infin < 0) return;
    if (infin != 0) d = studnt(nu, a);
    if (infin != 1) e = studnt(nu, b);
}

void mvtsrt(int n, int nu, const double* lower, const double* upper, const double* correl,
            const int* infin, double* y, int& infis, double* a, double* b, int* infi,
            double* cov, double& d, double& e, StudentMean mean) {
    using mvt::dof;
    const OneBased<double> A{a}, B{b}, Y{y};
    const OneBased<int> code{infi};
    const mvt::Packed<double> L{cov};

    // Copy the limits and codes; expand the correlations with a unit diagonal.
    expand_problem(n, lower, upper, correl, infin, infis, a, b, infi, cov);

    // Density constants of both parities, carried up to nu - 1 degrees of
    // freedom; the ordering loop continues them one position at a time.
    double c_odd = kInvPiSingle;
    double c_even = 0.5;
    for (std::int64_t j = 3; j <= std::int64_t{nu} - 1; ++j) {
        const double dj = static_cast<double>(j);
        if (j % 2 != 0) {
            c_odd = (c_odd * (dj - 1.0)) / (dj - 2.0);
        } else {
            c_even = (c_even * (dj - 1.0)) / (dj - 2.0);
        }
    }

    if (infis >= n) return;

    // Variables with both limits infinite go to the end.
    move_unrestricted_last(n, infis, a, b, infi, cov);

    // Greedy ordering interleaved with a left-looking Cholesky factorisation;
    // s is the running scale of the conditional Student t variables.
    const int nf = n - infis;
    double s = 1.0;
    for (int i = 1; i <= nf; ++i) {
        Candidate best{i};
        for (int j = i; j <= nf; ++j) {
            double sum = 0.0;
            double ss = 0.0;
            for (int k = 1; k < i; ++k) {
                sum = sum + L(j, k) * Y[k];
                ss = ss + L(j, k) * L(j, k);
            }
            const double v = L(j, j) - ss;
            if (std::isnan(v) || v < 0.0) continue;
            const double sd = std::sqrt(v);
            if (!(sd > 0.0)) continue;
            const double alpha = ((A[j] - sum) * s) / sd;
            const double beta = ((B[j] - sum) * s) / sd;
            // Degrees of freedom counted from the candidate's current position.
            const int mj = dof(nu, j - 1);
            const double lo = code[j] >= 1 ? studnt(mj, alpha) : 0.0;
            const double hi = code[j] != 1 ? studnt(mj, beta) : 1.0;
            if (hi - lo <= best.hi - best.lo) best = Candidate{j, lo, hi, sd, alpha, beta};
        }
        if (best.position != i) rcswap(i, best.position, a, b, infi, n, cov);
        const double sd = best.sd;
        L(i, i) = sd;

        // Column i below the diagonal, from the rows before any scaling of row i.
        for (int j = i + 1; j <= nf; ++j) {
            if (sd > 0.0) {
                double sum = 0.0;
                for (int k = 1; k < i; ++k) sum = sum + L(i, k) * L(j, k);
                L(j, i) = (L(j, i) - sum) / sd;
            } else {
                L(j, i) = 0.0;
            }
        }

        // Density constant of m = nu + i - 1 degrees of freedom, by its parity.
        const std::int64_t m = std::int64_t{nu} + i - 1;
        const double dm = static_cast<double>(m);
        double& c = (m % 2 != 0) ? c_odd : c_even;
        if (m >= 3) c = (c * (dm - 1.0)) / (dm - 2.0);
        const double cm = c;

        if (sd > 0.0) {
            // Expected-value estimate of the placed variable (steers the
            // ordering and the scale only).
            double mu = 0.0;
            if (m > 1) {
                const double g = (cm * dm) / (dm - 1.0);
                const double power = (dm - 1.0) / 2.0;
                const double p_lo = code[i] != 0
                    ? g / std::pow(1.0 + (best.alpha * best.alpha) / dm, power) : 0.0;
                const double p_hi = code[i] != 1
                    ? g / std::pow(1.0 + (best.beta * best.beta) / dm, power) : 0.0;
                mu = p_lo - p_hi;
            }
            if (mean == StudentMean::classic) {
                Y[i] = (mu / (best.hi - best.lo)) / s;
            } else {
                const double width = best.hi - best.lo;
                Y[i] = width > 0.0 ? ((mu / std::sqrt(dm)) / width) / s : 0.0;
            }
            for (int k = 1; k <= i; ++k) L(i, k) = L(i, k) / sd;
            if (code[i] != 0) A[i] = A[i] / sd;
            if (code[i] != 1) B[i] = B[i] / sd;
        } else {
            Y[i] = 0.0;
        }

        const double w = Y[i] * s;
        s = s / std::sqrt(1.0 + (w * w - 1.0) / static_cast<double>(std::int64_t{nu} + i));
    }

    // Interval probabilities of the first position, from its scaled limits.
    d = 0.0;
    e = 1.0;
    if (code[1] >= 0) {
        if (code[1] != 0) d = studnt(nu, A[1]);
        if (code[1] != 1) e = studnt(nu, B[1]);
    }
}

}  // namespace mvprob
