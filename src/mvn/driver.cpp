#include "mvn/driver.hpp"

#include <cmath>

#include "cubature/continuation.hpp"

namespace mvprob {

namespace {

constexpr int kMaxVariables = 20;
// Error of a probability computed directly (at most two restricted
// variables): 2e-16 as a single-precision value, widened.
constexpr double kDirectError = 2.000000033724767e-16;

}  // namespace

void sadmvn(int n, const double* lower, const double* upper, const int* infin,
            const double* correl, int maxpts, double abseps, double releps, double& error,
            double& value, int& inform, NormalWorkspace& workspace) {
    for (double& x : workspace.work) x = 0.0;
    if (n < 1 || n > kMaxVariables) {
        value = 0.0;
        error = 1.0;
        inform = 2;
        return;
    }

    int infis = 0;
    double d = 0.0;
    double e = 0.0;
    inform = static_cast<int>(
        mvnnit(workspace.integrand, n, correl, lower, upper, infin, infis, d, e));
    if (n - infis == 0) {
        value = 1.0;
        error = 0.0;
        return;
    }
    if (n - infis == 1) {
        // One restricted variable, or two answered by the bivariate routine.
        value = e - d;
        error = kDirectError;
        if (std::isnan(value)) inform = 2;
        return;
    }

    const int nvar = n - infis - 1;
    integrate_with_continuation(nvar, workspace.integrand, maxpts, abseps, releps,
                                NormalWorkspace::lwork, workspace.work, error, value, inform);
}

}  // namespace mvprob
