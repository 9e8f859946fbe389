// The multivariate Student t rectangle probability: preparation, the cases
// answered directly, and the adaptive integration with continuation calls.
#pragma once

#include "cubature/batch.hpp"
#include "mvt/integrand.hpp"
#include "univariate/student_t.hpp"

namespace mvprob {

// Everything one Student t probability needs besides the density cache: the
// cubature engine's work array, the storage in which it evaluates the points
// of a step as a batch, and the prepared integrand. Each independent workspace
// (with its own cache) can run a problem at the same time as others.
struct StudentWorkspace {
    static constexpr int lwork = 8000;

    double work[lwork] = {};
    StudentIntegrand integrand{};
    BatchStorage batch;
};

// P(lower(i) <= T(i) <= upper(i) for all i) for T multivariate Student t with nu
// degrees of freedom and the packed correlations correl; infin gives the limit
// types. Writes the estimate, its error and a status:
//   0  error meets max(abseps, releps*|value|), or answered without integration;
//   1  maxpts was spent first;
//   2  n outside 1..20 or nu < 1 (value 0, error 1), maxpts below one rule
//      application (value 0, error 1), or a value that is not a number.
void sadmvt(int n, int nu, const double* lower, const double* upper, const int* infin,
            const double* correl, int maxpts, double abseps, double releps, double& error,
            double& value, int& inform, StudentWorkspace& workspace, DensityCache& cache);

}  // namespace mvprob
