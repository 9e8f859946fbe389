// Exported multivariate Student t routines: read the arguments through their
// addresses and call the core on the library's static Student t storage.
#include <limits>

#include "frame/storage.hpp"
#include "mvprob.h"
#include "mvt/driver.hpp"
#include "mvt/integrand.hpp"
#include "mvt/reorder.hpp"

namespace {

// The classic Student t integrand holds at most 20 variables: mvtnit_ writes
// nothing for a larger problem (infis = 0, d = e = NaN) and fncmvt_ gives NaN
// for 20 or more integration variables, whatever the capacity of the core.
constexpr int kClassicStudentVariables = 20;

}  // namespace

extern "C" {

void mvtlms_(const int* nu, const double* a, const double* b, const int* infin, double* d,
             double* e) {
    mvprob::mvtlms(*nu, *a, *b, *infin, *d, *e);
}

void mvtsrt_(const int* n, const int* nu, const double* lower, const double* upper,
             const double* correl, const int* infin, double* y, int* infis, double* a, double* b,
             int* infi, double* cov, double* d, double* e) {
    mvprob::mvtsrt(*n, *nu, lower, upper, correl, infin, y, *infis, a, b, infi, cov, *d, *e);
}

double mvtnit_(const int* n, const int* nu, const double* correl, const double* lower,
               const double* upper, const int* infin, int* infis, double* d, double* e) {
    if (*n > kClassicStudentVariables) {
        *infis = 0;
        *d = std::numeric_limits<double>::quiet_NaN();
        *e = *d;
        return 0.0;
    }
    return mvprob::mvtnit(*n, *nu, correl, lower, upper, infin, *infis, *d, *e,
                          mvprob::frame::student_workspace.integrand);
}

double fncmvt_(const int* nvar, const double* w) {
    if (*nvar >= kClassicStudentVariables) return std::numeric_limits<double>::quiet_NaN();
    return mvprob::fncmvt(*nvar, w, mvprob::frame::student_workspace.integrand,
                          mvprob::frame::density_cache);
}

void sadmvt_(const int* n, const int* nu, const double* lower, const double* upper,
             const int* infin, const double* correl, const int* maxpts, const double* abseps,
             const double* releps, double* error, double* value, int* inform) {
    mvprob::sadmvt(*n, *nu, lower, upper, infin, correl, *maxpts, *abseps, *releps, *error,
                   *value, *inform, mvprob::frame::student_workspace,
                   mvprob::frame::density_cache);
}

}  // extern "C"
