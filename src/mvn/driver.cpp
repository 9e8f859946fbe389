#include "mvn/driver.hpp"

#include "cubature/continuation.hpp"

namespace mvprob {

void sadmvn(int n, const double* lower, const double* upper, const int* infin,
            const double* correl, int maxpts, double abseps, double releps, double& error,
            double& value, int& inform, NormalWorkspace& workspace) {
    for (double& x : workspace.work) x = 0.0;
    if (n < 1 || n > kMaxDriverVariables) {
        reject_problem(error, value, inform);
        return;
    }

    int infis = 0;
    double d = 0.0;
    double e = 0.0;
    inform = static_cast<int>(
        mvnnit(n, correl, lower, upper, infin, infis, d, e, workspace.integrand));
    // At most two restricted variables are answered directly (the
    // initialisation reports two as one, with e the bivariate probability).
    const BatchBuffer batch = workspace.batch.view();
    integrate_prepared(n - infis, d, e, workspace.integrand, maxpts, abseps, releps,
                       NormalWorkspace::lwork, workspace.work, error, value, inform, &batch);
}

}  // namespace mvprob
