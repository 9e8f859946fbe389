// Reordering of the normal variables with the interleaved, row-scaled Cholesky
// factor, and the interval probabilities of one limit-type code.
#pragma once

#include <cstddef>

namespace mvprob {

// Offset of entry (i, j), j <= i, of a packed lower triangle with diagonal,
// rows stored one after another and positions counted from 1: the entry sits at
// position i(i - 1)/2 + j. Computed in the pointer-difference type so that no
// order of matrix can overflow the index.
inline std::ptrdiff_t tri(std::ptrdiff_t i, std::ptrdiff_t j) { return i * (i - 1) / 2 + j - 1; }

// A vector seen with positions counted from 1: v[1] is its first element.
template <class T>
struct OneBased {
    T* data;
    T& operator[](std::ptrdiff_t i) const { return data[i - 1]; }
};

// (d, e) = (Phi(a), Phi(b)) for the limits that infin uses: (0, 1) for a
// negative code, (0, Phi(b)) for 0, (Phi(a), 1) for 1, (Phi(a), Phi(b)) for
// every code >= 2. A limit that the code does not use is not read.
void limits(double a, double b, int infin, double& d, double& e);

// Exchanges variables i and j (positions from 1, 1 <= i < j <= n): their
// limits a, b, their codes infi, and their rows and columns in the packed
// symmetric matrix cov of order n. Any other pair of positions changes nothing.
void rcswap(int i, int j, double* a, double* b, int* infi, int n, double* cov);

// The first steps of both reorderings (normal and Student t): copies the
// codes into infi and the limits that they use into a and b (0 for a limit
// the code makes infinite; nothing for an unrestricted variable, counted in
// infis), and expands the packed correlations into cov with a unit diagonal.
void expand_problem(int n, const double* lower, const double* upper, const double* correl,
                    const int* infin, int& infis, double* a, double* b, int* infi, double* cov);

// Moves the infis unrestricted variables (negative codes) to the end: for each
// position from n down to n - infis + 1 that holds a restricted variable, one
// exchange with the first unrestricted position before it.
void move_unrestricted_last(int n, int infis, double* a, double* b, int* infi, double* cov);

// Puts a normal rectangle problem into the form of the sequential-conditioning
// integrand. Variables with both limits infinite go to the end (counted in
// infis); the others are ordered so that each position takes the remaining
// variable with the smallest conditional interval probability, while the
// Cholesky factor of the reordered correlation matrix is built column by
// column. Each factor row and its limits are divided by the row's diagonal.
//   y        scratch of n doubles: expected value of each position
//   a, b     reordered, scaled limits (0 where the code makes a limit infinite)
//   infi     reordered codes, the negative ones last
//   cov      n(n + 1)/2 doubles: the scaled factor in rows 1 .. n - infis
//   d, e     Phi-probabilities of the first position (also used as scratch)
void ncvsrt(int n, const double* lower, const double* upper, const double* correl,
            const int* infin, double* y, int& infis, double* a, double* b, int* infi,
            double* cov, double& d, double& e);

}  // namespace mvprob
