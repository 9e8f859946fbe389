// Two restricted Student t variables of any real degrees of freedom, without
// the integer-df series: the normal form X = Z / S, S = sqrt(W / df),
//     P = int_0^1 P2(S(u) a <= Z <= S(u) b) du,
// where S(u) is the u-quantile of S and P2 the bivariate normal rectangle
// probability, by an adaptive Gauss-Kronrod quadrature in u (a bounded
// integrand on a bounded interval), the Kronrod - Gauss differences summed
// as the error bound, as in the three-variable method.
#pragma once

#include <cstdint>
#include <vector>

#include "api/adaptive.hpp"
#include "api/trivariate.hpp"

namespace mvprob::api {

// P(a <= X <= b) for two standardised Student t variables with df degrees of
// freedom and correlation rho (limits with codes infin as in StandardProblem),
// within max(abs_tol, rel_tol |value|) by the bound, in at most budget
// bivariate evaluations (at least one first partition is always spent).
Outcome integrate_chi_bivariate(const double* a, const double* b, const int* infin, double rho,
                                double df, std::int64_t budget, double abs_tol, double rel_tol,
                                std::vector<QuadratureInterval>& intervals);

}  // namespace mvprob::api
