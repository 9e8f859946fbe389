#include "cbc.hpp"

#include <gsl/gsl_fft_complex.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace mvprob::tools {

namespace {

constexpr double kTwoPiSquared = 2.0 * M_PI * M_PI;

// omega(y / 2^r) for an integer y, 0 <= y < 2^r.
double omega(std::uint64_t y, int r) {
    const double x = std::ldexp(static_cast<double>(y), -r);
    return kTwoPiSquared * (x * x - x + 1.0 / 6.0);
}

// sum_a q(a) g(a + b mod L) for every b, by FFT (L a power of 2).
std::vector<double> cyclic_correlation(const std::vector<double>& q, const std::vector<double>& g) {
    const std::size_t L = q.size();
    std::vector<double> out(L);
    if (L == 1) {
        out[0] = q[0] * g[0];
        return out;
    }
    std::vector<double> qf(2 * L, 0.0), gf(2 * L, 0.0);
    for (std::size_t a = 0; a < L; ++a) {
        qf[2 * a] = q[a];
        gf[2 * a] = g[a];
    }
    gsl_fft_complex_radix2_forward(qf.data(), 1, L);
    gsl_fft_complex_radix2_forward(gf.data(), 1, L);
    // g^ times the conjugate of q^.
    for (std::size_t f = 0; f < L; ++f) {
        const double gr = gf[2 * f], gi = gf[2 * f + 1];
        const double qr = qf[2 * f], qi = -qf[2 * f + 1];
        gf[2 * f] = gr * qr - gi * qi;
        gf[2 * f + 1] = gr * qi + gi * qr;
    }
    gsl_fft_complex_radix2_backward(gf.data(), 1, L);
    for (std::size_t b = 0; b < L; ++b) out[b] = gf[2 * b] / static_cast<double>(L);
    return out;
}

}  // namespace

CbcResult construct_embedded_lattice(const CbcProblem& problem, int components) {
    const int M = problem.log2_max;
    const int mlo = std::max(3, problem.log2_min);
    const int dims = components > 0 ? std::min(components, problem.dimension) : problem.dimension;
    const std::uint64_t N = std::uint64_t{1} << M;
    const std::uint64_t mask = N - 1;
    const std::size_t candidates = std::size_t{1} << (M - 2);

    std::vector<double> P(N, 1.0);
    CbcResult result;

    // Powers of 5 modulo 2^M: 5^b for the candidates and the group's elements.
    std::vector<std::uint64_t> power5(candidates);
    std::uint64_t p = 1;
    for (std::size_t b = 0; b < candidates; ++b) {
        power5[b] = p;
        p = (p * 5u) & mask;
    }

    for (int s = 1; s <= dims; ++s) {
        const double gamma = problem.weight(s);

        // Level sums A_m = sum of P(k) over k = 0 mod 2^(M - m), m = 0 .. M,
        // from the sums of P over the indices of each power of 2.
        std::vector<double> A(M + 1);
        {
            std::vector<double> byval(M, 0.0);
            for (std::uint64_t k = 1; k < N; ++k) byval[std::countr_zero(k)] += P[k];
            double acc = P[0];
            A[0] = acc;
            for (int m = 1; m <= M; ++m) {
                acc += byval[M - m];
                A[m] = acc;
            }
        }

        // Correlations C_r(b) = sum over odd u < 2^r of P(2^(M-r) u) omega(u z mod 2^r / 2^r).
        std::vector<std::vector<double>> corr(M + 1);
        const double c0 = P[0] * omega(0, 1);
        double c1 = 0.0, c2 = 0.0;
        if (M >= 1) c1 = P[std::uint64_t{1} << (M - 1)] * omega(1, 1);
        if (M >= 2)
            c2 = (P[std::uint64_t{1} << (M - 2)] + P[std::uint64_t{3} << (M - 2)]) * omega(1, 2);
        for (int r = 3; r <= M; ++r) {
            const std::size_t L = std::size_t{1} << (r - 2);
            const std::uint64_t rmask = (std::uint64_t{1} << r) - 1;
            const int v = M - r;
            std::vector<double> q(L), g(L);
            for (std::size_t a = 0; a < L; ++a) {
                const std::uint64_t u = power5[a] & rmask;  // 5^a mod 2^r
                q[a] = P[u << v] + P[((rmask + 1 - u) & rmask) << v];
                g[a] = omega(u, r);
            }
            corr[r] = cyclic_correlation(q, g);
        }

        // E_m(b) for the levels judged, in two passes: the best per level,
        // then the worst ratio to it per candidate.
        auto errors = [&](std::size_t b, auto&& visit) {
            double w = c0 + c1 + c2;
            for (int m = 3; m <= M; ++m) {
                w += corr[m][b & ((std::size_t{1} << (m - 2)) - 1)];
                if (m >= mlo) visit(m, -1.0 + std::ldexp(A[m] + gamma * w, -m));
            }
        };
        std::vector<double> best(M + 1, std::numeric_limits<double>::infinity());
        for (std::size_t b = 0; b < candidates; ++b)
            errors(b, [&](int m, double e) { best[m] = std::min(best[m], e); });
        std::size_t chosen = 0;
        double chosen_ratio = std::numeric_limits<double>::infinity();
        for (std::size_t b = 0; b < candidates; ++b) {
            double worst = 0.0;
            errors(b, [&](int m, double e) { worst = std::max(worst, e / best[m]); });
            if (worst < chosen_ratio) {
                chosen_ratio = worst;
                chosen = b;
            }
        }
        std::vector<double> chosen_errors;
        errors(chosen, [&](int, double e) { chosen_errors.push_back(e); });

        const std::uint64_t z5 = power5[chosen];
        const std::uint64_t z = std::min(z5, N - z5);
        result.z.push_back(static_cast<std::uint32_t>(z));
        result.ratio.push_back(chosen_ratio);
        result.error.push_back(chosen_errors);
        for (std::uint64_t k = 0; k < N; ++k) P[k] *= 1.0 + gamma * omega((k * z) & mask, M);
    }
    return result;
}

double lattice_error(const CbcProblem& problem, const std::vector<std::uint32_t>& z, int s,
                     int m) {
    const std::uint64_t n = std::uint64_t{1} << m;
    double sum = 0.0;
    for (std::uint64_t k = 0; k < n; ++k) {
        double prod = 1.0;
        for (int j = 1; j <= s; ++j)
            prod *= 1.0 + problem.weight(j) * omega((k * z[j - 1]) & (n - 1), m);
        sum += prod;
    }
    return -1.0 + sum / static_cast<double>(n);
}

}  // namespace mvprob::tools
