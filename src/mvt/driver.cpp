#include "mvt/driver.hpp"

#include <algorithm>

#include "cubature/continuation.hpp"

namespace mvprob {

namespace {

constexpr int kMaxVariables = 20;
// Error of a directly answered one-variable problem: 2e-16 in single precision.
constexpr double kDirectError = 2.000000033724767e-16;

}  // namespace

void sadmvt(int n, int nu, const double* lower, const double* upper, const int* infin,
            const double* correl, int maxpts, double abseps, double releps, double& error,
            double& value, int& inform, StudentWorkspace& workspace, DensityCache& cache) {
    std::fill(workspace.work, workspace.work + StudentWorkspace::lwork, 0.0);
    // Outside 1..20 variables, or below one degree of freedom, where the
    // distribution routines are not defined.
    if (n < 1 || n > kMaxVariables || nu < 1) {
        value = 0.0;
        error = 1.0;
        inform = 2;
        return;
    }

    int infis = 0;
    double d = 0.0;
    double e = 0.0;
    inform = static_cast<int>(
        mvtnit(n, nu, correl, lower, upper, infin, infis, d, e, workspace.integrand));
    if (n - infis == 0) {
        value = 1.0;
        error = 0.0;
        return;
    }
    if (n - infis == 1) {
        value = e - d;
        error = kDirectError;
        return;
    }

    // Two or more finite variables: integrate over n - infis - 1 dimensions.
    const int nvar = n - infis - 1;
    StudentEvaluation fcn{workspace.integrand, cache};
    integrate_with_continuation(nvar, fcn, maxpts, abseps, releps, StudentWorkspace::lwork,
                                workspace.work, error, value, inform);
}

}  // namespace mvprob
