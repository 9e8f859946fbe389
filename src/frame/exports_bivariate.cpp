// Exported bivariate routines: read the arguments through their addresses
// and call the core. None of them keeps state.
#include "bivariate/normal.hpp"
#include "bivariate/student_t.hpp"
#include "mvprob.h"

extern "C" {

// All three arguments are scalars read by address, so each pointer must refer to a readable
// double.
double bvnu_(const double* h, const double* k, const double* r) {
    return mvprob::bvnu(*h, *k, *r);
}

// lower, upper and infin are handed on as arrays, while correl is dereferenced here and must point
// to one double.
double bvn_(const double* lower, const double* upper, const int* infin, const double* correl) {
    return mvprob::bvn(lower, upper, infin, *correl);
}

double mvbvu_(const double* h, const double* k, const double* r) {
    return mvprob::mvbvu(*h, *k, *r);
}

double mvbvn_(const double* lower, const double* upper, const int* infin, const double* correl) {
    return mvprob::mvbvn(lower, upper, infin, *correl);
}

double mvbvtl_(const int* nu, const double* h, const double* k, const double* r) {
    return mvprob::mvbvtl(*nu, *h, *k, *r);
}

double mvbvt_(const int* nu, const double* lower, const double* upper, const int* infin,
              const double* correl) {
    return mvprob::mvbvt(*nu, lower, upper, infin, *correl);
}

// Subroutine form of mvbvt_: the same core call with the same arguments, but the result is stored
// through value, so the two entry points must change together.
void smvbvt_(double* value, const int* nu, const double* lower, const double* upper,
             const int* infin, const double* correl) {
    *value = mvprob::mvbvt(*nu, lower, upper, infin, *correl);
}

// Takes the same parameter list as mvbvt_ but reaches a separate core routine.
double mvbvtc_(const int* nu, const double* lower, const double* upper, const int* infin,
               const double* correl) {
    return mvprob::mvbvtc(*nu, lower, upper, infin, *correl);
}

}  // extern "C"
