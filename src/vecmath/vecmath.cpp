/*
 * Sends each array call to the instantiation of the shared loop that matches the caller's Path.
 * The entry points add only their Fn tag; dispatch checks the path again and runs the loop for the
 * matching lane type. Callers pass the path on from choose_path, since nothing here stores the
 * choice.
 */
#include "vecmath/vecmath.hpp"

#include <cstdlib>
#include <cstring>

#include "vecmath/run.hpp"

namespace mvprob::vecmath {

bool path_available(Path p) {
  switch (p) {
    case Path::scalar: return true;
#if defined(MVPROB_VECMATH_X86)
    case Path::sse2: return true;
#if defined(MVPROB_VECMATH_AVX2_BUILT)
    case Path::avx2: return __builtin_cpu_supports("avx2") != 0;
#endif
#endif
    // Also reached by sse2 and avx2 when the build leaves out their cases, so such a path is
    // refused at run time.
    default: return false;
  }
}

Path choose_path() {
  Path best = path_available(Path::avx2) ? Path::avx2
              : path_available(Path::sse2) ? Path::sse2 : Path::scalar;
  const char* env = std::getenv("MVPROB_SIMD");
  if (env == nullptr) return best;
  Path want = best;
  if (std::strcmp(env, "scalar") == 0) want = Path::scalar;
  else if (std::strcmp(env, "sse2") == 0) want = Path::sse2;
  else if (std::strcmp(env, "avx2") == 0) want = Path::avx2;
  // An unknown value leaves want at best; avx2 on a processor without it also gives best, not
  // scalar.
  return path_available(want) ? want : best;
}

const char* path_name(Path p) {
  switch (p) {
    case Path::scalar: return "scalar";
    case Path::sse2: return "sse2";
    case Path::avx2: return "avx2";
  }
  return "scalar";
}

namespace {
void dispatch(Path p, detail::Fn f, const double* x, double* y, std::size_t n) {
  // Must come before the switch: an avx2 request on a processor without it would otherwise run
  // instructions it lacks.
  if (!path_available(p)) p = Path::scalar;
  switch (p) {
#if defined(MVPROB_VECMATH_X86)
    case Path::avx2: detail::run_avx2(f, x, y, n); return;
    case Path::sse2: detail::run<LaneSse2>(f, x, y, n); return;
#endif
    default: detail::run<LaneScalar>(f, x, y, n); return;
  }
}
}  // namespace

void exp(Path p, const double* x, double* y, std::size_t n) { dispatch(p, detail::Fn::exp, x, y, n); }
void log(Path p, const double* x, double* y, std::size_t n) { dispatch(p, detail::Fn::log, x, y, n); }
void normal_cdf(Path p, const double* x, double* y, std::size_t n) {
  dispatch(p, detail::Fn::cdf, x, y, n);
}
void normal_ccdf(Path p, const double* x, double* y, std::size_t n) {
  dispatch(p, detail::Fn::ccdf, x, y, n);
}
void normal_quantile(Path p, const double* x, double* y, std::size_t n) {
  dispatch(p, detail::Fn::quantile, x, y, n);
}
void normal_centre(Path p, const double* x, double* y, std::size_t n) {
  dispatch(p, detail::Fn::centre, x, y, n);
}

}  // namespace mvprob::vecmath
