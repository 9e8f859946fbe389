// Student t variable reordering: the interval probabilities of one variable,
// and the greedy ordering with the row-scaled Cholesky factor that the
// Student t integrand needs.
#pragma once

#include <climits>
#include <cstdint>

#include "mvn/reorder.hpp"

namespace mvprob {

namespace mvt {

// A 1-based view of a packed lower triangle with diagonal: L(i, j), j <= i.
template <class T>
struct Packed {
    T* data;
    T& operator()(int i, int j) const { return data[tri(i, j)]; }
};

// nu + offset degrees of freedom. Saturated at the int range, so that a
// caller's nu near INT_MAX cannot overflow (such a nu is far beyond any use).
inline int dof(int nu, int offset) {
    const std::int64_t m = std::int64_t{nu} + offset;
    if (m > INT_MAX) return INT_MAX;
    if (m < INT_MIN) return INT_MIN;
    return static_cast<int>(m);
}

}  // namespace mvt

// Interval probabilities of a Student t variable with nu degrees of freedom by
// limit-type code: d = P(T <= a) (0 for an infinite lower limit), e = P(T <= b)
// (1 for an infinite upper limit); a negative code gives (0, 1).
void mvtlms(int nu, double a, double b, int infin, double& d, double& e);

// Copies the limits and codes into a, b, infi, moves the variables with both
// limits infinite to the end (counted in infis), then fills positions 1 .. n-infis
// greedily with the candidate of smallest conditional interval probability while
// building the Cholesky factor of the reordered correlations in cov (packed lower
// triangle with diagonal, n(n+1)/2 entries). Each row and its limits are divided
// by the row's diagonal; a position with no admissible candidate keeps a zero
// diagonal, its unscaled row and limits, and zeros below it. y is scratch (n
// values). d and e are the interval probabilities of the first position; they
// and y are left as they were when no variable has a finite limit.
//
// mean chooses the expected-value estimate that steers the ordering. classic:
// the estimate of the classic routines, whose density constant lacks the
// factor 1/sqrt(m) of the Student t density, so that it grows like sqrt(nu);
// from about 1500 degrees of freedom on it can drive the scale factor to
// values whose interval probabilities vanish, and a position can be left
// with no admissible candidate (a wrong factor). density: the expected value
// of the restricted Student t variable (the classic estimate over sqrt(m)),
// and 0 where the chosen interval probability is 0. The factor, limits and
// codes are computed in the same way for both.
enum class StudentMean { classic, density };

void mvtsrt(int n, int nu, const double* lower, const double* upper, const double* correl,
            const int* infin, double* y, int& infis, double* a, double* b, int* infi,
            double* cov, double& d, double& e, StudentMean mean = StudentMean::classic);

}  // namespace mvprob
