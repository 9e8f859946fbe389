// Exported multivariate normal routines: read the arguments through their
// addresses and call the core.
#include "frame/storage.hpp"
#include "mvn/driver.hpp"
#include "mvn/integrand.hpp"
#include "mvn/reorder.hpp"
#include "mvprob.h"

extern "C" {

void limits_(const double* a, const double* b, const int* infin, double* d, double* e) {
    mvprob::limits(*a, *b, *infin, *d, *e);
}

void rcswap_(const int* i, const int* j, double* a, double* b, int* infi, const int* n,
             double* cov) {
    mvprob::rcswap(*i, *j, a, b, infi, *n, cov);
}

void ncvsrt_(const int* n, const double* lower, const double* upper, const double* correl,
             const int* infin, double* y, int* infis, double* a, double* b, int* infi,
             double* cov, double* d, double* e) {
    mvprob::ncvsrt(*n, lower, upper, correl, infin, y, *infis, a, b, infi, cov, *d, *e);
}

// Prepares the shared static integrand that mvnfnc_ evaluates later, so the prepared problem
// outlives this call and lasts until another mvnnit_ or sadmvn_ call replaces it.
double mvnnit_(const int* n, const double* correl, const double* lower, const double* upper,
               const int* infin, int* infis, double* d, double* e) {
    return mvprob::mvnnit(*n, correl, lower, upper, infin, *infis, *d, *e,
                          mvprob::frame::normal_workspace.integrand);
}

// Carries no problem data of its own: w is evaluated against whatever the shared integrand holds,
// so mvnnit_ has to come first, with no sadmvn_ call in between.
double mvnfnc_(const int* nvar, const double* w) {
    return mvprob::mvnfnc(*nvar, w, mvprob::frame::normal_workspace.integrand);
}

// Runs on the one static workspace, so calls must not overlap with each other or with mvnnit_ and
// mvnfnc_ on another thread.
void sadmvn_(const int* n, const double* lower, const double* upper, const int* infin,
             const double* correl, const int* maxpts, const double* abseps, const double* releps,
             double* error, double* value, int* inform) {
    mvprob::sadmvn(*n, lower, upper, infin, correl, *maxpts, *abseps, *releps, *error, *value,
                   *inform, mvprob::frame::normal_workspace);
}

}  // extern "C"
