/*
 * Reduces a problem to a 64-bit seed by chaining its words through one running hash, so their
 * order counts as well as their values. Both functions start a fresh Hash, and no state survives a
 * call.
 */
#include "lattice/seed.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "lattice/random.hpp"

namespace mvprob {

namespace {

struct Hash {
    std::uint64_t h = 0x6d76707262206c61u;

    // One-to-one in w for a given h and in h for a given w, so streams differing in a single word
    // end in different hashes.
    void word(std::uint64_t w) { h = SplitMix64::mix(h ^ w) + 0x9e3779b97f4a7c15u; }
    // A double by its bits, with -0 as +0.
    void number(double x) { word(std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x)); }
    // Negative values wrap modulo 2^64: -1 enters as 64 one bits.
    void integer(std::int64_t v) { word(static_cast<std::uint64_t>(v)); }
};

}  // namespace

std::uint64_t problem_seed(int n, const double* lower, const double* upper, const int* infin,
                           const double* correl, int nu) {
    Hash hash;
    hash.integer(n);
    hash.integer(nu);
    for (int i = 0; i < n; ++i) {
        const int code = infin[i];
        // Every code above 2 means two finite limits, as 2 does.
        hash.integer(code < 0 ? -1 : (code > 2 ? 2 : code));
        if (code < 0) continue;
        if (code != 0) hash.number(lower[i]);
        if (code != 1) hash.number(upper[i]);
    }
    // Widened before multiplying, so the product cannot overflow int; n = 4 gives 6 pairs, n = 1
    // none.
    const std::int64_t pairs = std::int64_t{n} * (n - 1) / 2;
    for (std::int64_t k = 0; k < pairs; ++k) hash.number(correl[k]);
    return hash.h;
}

std::uint64_t matrix_seed(int n, const double* sigma, const double* correlation, double nu,
                          int method, std::int64_t max_evaluations, double abs_tol,
                          double rel_tol) {
    Hash hash{0x6d76707262207365u};
    hash.integer(n);
    hash.number(nu);
    hash.integer(method);
    hash.integer(max_evaluations);
    hash.number(abs_tol);
    hash.number(rel_tol);
    for (int i = 0; i < n; ++i) hash.number(sigma[i]);
    // For n = 3 this reads elements 3, 6 and 7; the diagonal and upper triangle never affect the
    // seed.
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) hash.number(correlation[static_cast<std::size_t>(i) * n + j]);
    return hash.h;
}

}  // namespace mvprob
