// The four-lane path: this translation unit alone is compiled with -mavx2
// (and never -mfma), and is entered only after the processor check.
#include "vecmath/run.hpp"

namespace mvprob::vecmath::detail {

void run_avx2(Fn f, const double* x, double* y, std::size_t n) {
#if defined(MVPROB_VECMATH_X86) && defined(__AVX2__)
  run<LaneAvx2>(f, x, y, n);
#else
  run<LaneScalar>(f, x, y, n);
#endif
}

}  // namespace mvprob::vecmath::detail
