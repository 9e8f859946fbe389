// The multivariate normal rectangle probability: preparation of the integrand
// and adaptive integration with continuation over an explicit workspace.
#pragma once

#include "cubature/batch.hpp"
#include "mvn/integrand.hpp"

namespace mvprob {

// Everything one normal probability computation writes: the cubature engine's
// work array, the storage in which it evaluates the points of a step as a
// batch, and the prepared integrand. One workspace per concurrent call.
struct NormalWorkspace {
    static constexpr int lwork = 8000;

    double work[lwork];
    NormalIntegrand integrand;
    BatchStorage batch;
};

// P(lower <= X <= upper) for X normal with zero means and the correlations
// correl (packed by rows), n = 1 .. 20 variables with limit-type codes infin,
// within maxpts integrand evaluations to max(abseps, releps*|value|).
// inform: 0 the error meets the tolerance (or the problem had at most two
// restricted variables and was answered directly); 1 the budget was spent
// first; 2 n outside 1 .. 20 or maxpts below one rule application (value 0,
// error 1), or a value that is not a number.
void sadmvn(int n, const double* lower, const double* upper, const int* infin,
            const double* correl, int maxpts, double abseps, double releps, double& error,
            double& value, int& inform, NormalWorkspace& workspace);

}  // namespace mvprob
