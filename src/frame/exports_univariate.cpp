// Exported univariate routines: read the arguments through their addresses
// and call the core.
#include "frame/storage.hpp"
#include "mvprob.h"
#include "univariate/normal.hpp"
#include "univariate/student_t.hpp"

extern "C" {

double phi_(const double* z) { return mvprob::phi(*z); }

double mvphi_(const double* z) { return mvprob::mvphi(*z); }

double phinv_(const double* p) { return mvprob::phinv(*p); }

double studnt_(const int* nu, const double* t) { return mvprob::studnt(*nu, *t); }

double mvstdt_(const int* nu, const double* t) { return mvprob::mvstdt(*nu, *t); }

double stdinv_(const int* nu, const double* p) {
    return mvprob::stdinv(*nu, *p, mvprob::frame::density_cache);
}

double stdjac_(const int* nu, const double* t) {
    return mvprob::stdjac(*nu, *t, mvprob::frame::density_cache);
}

}  // extern "C"
