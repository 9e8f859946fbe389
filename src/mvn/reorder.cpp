/*
 * Turns a rectangle problem into an ordered, scaled triangular factor, working in the caller's
 * output arrays. The variables are first copied and the unrestricted ones swapped behind the rest.
 * One loop then picks a variable for each position, swaps it in, computes its factor column and
 * stores an expected value on which the later picks are conditioned. Each swap permutes limits,
 * codes and matrix together, so that a position describes the same variable in all of them.
 */
#include "mvn/reorder.hpp"

#include <cmath>
#include <utility>

#include "univariate/normal.hpp"

namespace mvprob {

namespace {

// Below this interval probability the restricted mean is replaced by a point
// of the interval.
constexpr double kTinyInterval = 1e-8;
// sqrt(2*pi) as a single-precision value, widened.
constexpr double kSqrt2PiSingle = 2.5066282749176025;
constexpr double kHalf = 0.5;

}  // namespace

void limits(double a, double b, int infin, double& d, double& e) {
    d = 0.0;
    e = 1.0;
    if (infin < 0) return;
    if (infin != 0) d = phi(a);
    if (infin == 1) return;
    e = phi(b);
}

void rcswap(int i, int j, double* a, double* b, int* infi, int n, double* cov) {
    if (!(1 <= i && i < j && j <= n)) return;
    const OneBased<double> av{a}, bv{b};
    const OneBased<int> iv{infi};
    std::swap(av[i], av[j]);
    std::swap(bv[i], bv[j]);
    std::swap(iv[i], iv[j]);

    std::swap(cov[tri(i, i)], cov[tri(j, j)]);
    for (int k = 1; k <= i - 1; ++k) std::swap(cov[tri(i, k)], cov[tri(j, k)]);
    // Between the two positions, column i lies below the diagonal while its mirror image lies in
    // row j. With i = 2 and j = 4, entry (3, 2) trades with (4, 3). Entry (j, i) maps to itself
    // and is left alone.
    for (int k = i + 1; k <= j - 1; ++k) std::swap(cov[tri(k, i)], cov[tri(j, k)]);
    for (int k = j + 1; k <= n; ++k) std::swap(cov[tri(k, i)], cov[tri(k, j)]);
}

void expand_problem(int n, const double* lower, const double* upper, const double* correl,
                    const int* infin, int& infis, double* a, double* b, int* infi, double* cov) {
    const OneBased<const double> lo{lower}, up{upper};
    const OneBased<const int> code{infin};
    const OneBased<double> av{a}, bv{b};
    const OneBased<int> iv{infi};
    infis = 0;
    for (int i = 1; i <= n; ++i) {
        iv[i] = code[i];
        if (iv[i] < 0) {
            ++infis;
        } else {
            av[i] = 0.0;
            bv[i] = 0.0;
            if (iv[i] != 0) av[i] = lo[i];
            if (iv[i] != 1) bv[i] = up[i];
        }
        // The input triangle has no diagonal, so its row i has the length of row i - 1 here: entry
        // (3, 1) moves from offset 1 to offset 3.
        for (int k = 1; k <= i - 1; ++k) cov[tri(i, k)] = correl[tri(i - 1, k)];
        cov[tri(i, i)] = 1.0;
    }
}

void move_unrestricted_last(int n, int infis, double* a, double* b, int* infi, double* cov) {
    const OneBased<int> iv{infi};
    for (int i = n; i >= n - infis + 1; --i) {
        if (iv[i] < 0) continue;
        for (int j = 1; j < i; ++j) {
            if (iv[j] < 0) {
                rcswap(j, i, a, b, infi, n, cov);
                break;
            }
        }
    }
}

void ncvsrt(int n, const double* lower, const double* upper, const double* correl,
            const int* infin, double* y, int& infis, double* a, double* b, int* infi,
            double* cov, double& d, double& e) {
    infis = 0;
    if (n < 1) return;

    const OneBased<double> yv{y}, av{a}, bv{b};
    const OneBased<int> iv{infi};
    auto L = [cov](int i, int k) -> double& { return cov[tri(i, k)]; };

    expand_problem(n, lower, upper, correl, infin, infis, a, b, infi, cov);
    if (infis >= n) return;
    move_unrestricted_last(n, infis, a, b, infi, cov);

    const int m = n - infis;
    for (int i = 1; i <= m; ++i) {
        // Choose the remaining variable with the smallest conditional interval
        // probability; a later candidate wins ties.
        double emin = 1.0;
        double dmin = 0.0;
        double amin = 0.0;
        double bmin = 0.0;
        double sigma_best = 0.0;
        int best = i;
        for (int j = i; j <= m; ++j) {
            double s = 0.0;
            double q = 0.0;
            for (int k = 1; k <= i - 1; ++k) {
                const double c = L(j, k);
                s = s + c * yv[k];
                q = q + c * c;
            }
            const double v = L(j, j) - q;
            // A variable already determined by the earlier positions has no conditional variance
            // left and is passed over; the negated test also skips a NaN. If no candidate remains,
            // sigma_best stays 0 and position i keeps its variable.
            if (!(v > 0.0)) continue;
            const double sigma = std::sqrt(v);
            double aj = 0.0;
            double bj = 0.0;
            if (iv[j] != 0) aj = (av[j] - s) / sigma;
            if (iv[j] != 1) bj = (bv[j] - s) / sigma;
            limits(aj, bj, iv[j], d, e);
            if (emin - dmin >= e - d) {
                best = j;
                // A limit that the code does not use may keep an earlier candidate's value; the
                // reads below test the code first.
                if (iv[j] != 0) amin = aj;
                if (iv[j] != 1) bmin = bj;
                dmin = d;
                emin = e;
                sigma_best = sigma;
            }
        }
        // Rows i and best also trade their finished factor columns 1 .. i - 1, so the factor stays
        // consistent with the new order.
        if (best != i) rcswap(i, best, a, b, infi, n, cov);

        // Column i of the factor from the still unscaled rows.
        L(i, i) = sigma_best;
        for (int j = i + 1; j <= m; ++j) {
            if (sigma_best > 0.0) {
                double t = L(j, i);
                // Both rows must still be unscaled here, which is why row i is divided by its
                // diagonal only at the end of the pass.
                for (int k = 1; k <= i - 1; ++k) t = t - L(i, k) * L(j, k);
                L(j, i) = t / sigma_best;
            } else {
                L(j, i) = 0.0;
            }
        }

        if (sigma_best > 0.0) {
            // Mean of a standard normal variable restricted to the chosen
            // interval, or a point of it when the interval is negligible.
            if (emin > dmin + kTinyInterval) {
                double yl = 0.0;
                double yu = 0.0;
                if (iv[i] != 0) yl = -std::exp(-(amin * amin) * kHalf) / kSqrt2PiSingle;
                if (iv[i] != 1) yu = -std::exp(-(bmin * bmin) * kHalf) / kSqrt2PiSingle;
                // The difference of the densities at the two limits over the interval probability;
                // an infinite limit contributes 0. For the interval from 0 upwards this is 0.3989
                // / 0.5, about 0.798.
                yv[i] = (yu - yl) / (emin - dmin);
            } else if (iv[i] == 0) {
                yv[i] = bmin;
            } else if (iv[i] == 1) {
                yv[i] = amin;
            } else {
                // Codes above 2 act as 2 here as everywhere else.
                yv[i] = (amin + bmin) * kHalf;
            }
            // Scale row i and its limits by the diagonal.
            for (int k = 1; k <= i; ++k) L(i, k) = L(i, k) / sigma_best;
            // With correlation 0.6, row 2 is (0.6, 0.8) and becomes (0.75, 1), and a limit of 1.6
            // becomes 2.
            if (iv[i] != 0) av[i] = av[i] / sigma_best;
            if (iv[i] != 1) bv[i] = bv[i] / sigma_best;
        } else {
            // The row and limits stay unscaled, and the zero diagonal makes the integrand use step
            // limits here.
            yv[i] = 0.0;
        }
    }

    // The search overwrote d and e, so the first position's values are computed again.
    limits(av[1], bv[1], iv[1], d, e);
}

}  // namespace mvprob
