/*
 * Checks a Student t rectangle problem, has it reordered and factored into the workspace, then
 * passes that prepared state to the adaptive integration.
 */
#include "mvt/driver.hpp"

#include <algorithm>

#include "cubature/continuation.hpp"

namespace mvprob {

void sadmvt(int n, int nu, const double* lower, const double* upper, const int* infin,
            const double* correl, int maxpts, double abseps, double releps, double& error,
            double& value, int& inform, StudentWorkspace& workspace, DensityCache& cache) {
    std::fill(workspace.work, workspace.work + StudentWorkspace::lwork, 0.0);
    // Outside 1..20 variables, or below one degree of freedom, where the
    // distribution routines are not defined.
    if (n < 1 || n > kMaxDriverVariables || nu < 1) {
        reject_problem(error, value, inform);
        return;
    }

    int infis = 0;
    // Preparation leaves d and e untouched when every variable is unbounded, so they need starting
    // values.
    double d = 0.0;
    double e = 0.0;
    inform = static_cast<int>(
        mvtnit(n, nu, correl, lower, upper, infin, infis, d, e, workspace.integrand));
    StudentEvaluation fcn{workspace.integrand, cache};
    const BatchBuffer batch = workspace.batch.view();
    // Unbounded variables were moved last and drop out: n = 5 with infis = 2 passes 3.
    integrate_prepared(n - infis, d, e, fcn, maxpts, abseps, releps, StudentWorkspace::lwork,
                       workspace.work, error, value, inform, &batch);
}

}  // namespace mvprob
