// The normal integrand on four lanes: this translation unit alone (with the
// vector special functions' own) is compiled with -mavx2 and never -mfma,
// and is entered only after the processor check.
#include "api/tail_lanes.hpp"

namespace mvprob::api {

void tail_evaluate_avx2(const TailView& st, int nvar, int count, const double* w,
                        double* values) {
#if defined(MVPROB_VECMATH_X86) && defined(__AVX2__)
    tail_evaluate_lanes<vecmath::LaneAvx2>(st, nvar, count, w, values);
#else
    tail_evaluate_lanes<vecmath::LaneScalar>(st, nvar, count, w, values);
#endif
}

}  // namespace mvprob::api
