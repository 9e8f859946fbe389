// The seed of the lattice method's random shifts, derived from the problem
// alone, so that the same problem always gives the same bits.
#pragma once

#include <cstdint>

namespace mvprob {

// A 64-bit hash of a rectangle problem as the drivers take it: n variables,
// limit-type codes infin, the limits that the codes use, the packed
// correlations (n(n - 1)/2 values) and the degrees of freedom nu (0 for a
// normal problem). Limits that a code makes infinite are not read, and a
// negative zero counts as zero, so two descriptions of the same problem that
// differ only there give the same seed.
//
// The words n, nu, then per variable its code and its used limits, then the
// correlations, are absorbed one by one as h <- mix(h ^ word) + 0x9e3779b97f4a7c15,
// from h = 0x6d76707262206c61, where mix is the splitmix64 output function and a
// double enters as its IEEE bit pattern.
std::uint64_t problem_seed(int n, const double* lower, const double* upper, const int* infin,
                           const double* correl, int nu);

// The seed of the checked API: a hash of everything about a problem except
// its limits and its mean, so that a fixed matrix integrates every box with
// the same random shifts and the answer is a smooth, monotone function of
// the limits (common random numbers). Absorbed as problem_seed's words (a
// different start, h = 0x6d76707262207365): n, the degrees of freedom
// (0 for normal) as a double, the method code, the budget, the two
// tolerances, the n standard deviations, then the correlations below the
// diagonal by rows (n x n row-major in `correlation`).
std::uint64_t matrix_seed(int n, const double* sigma, const double* correlation, double nu,
                          int method, std::int64_t max_evaluations, double abs_tol,
                          double rel_tol);

}  // namespace mvprob
