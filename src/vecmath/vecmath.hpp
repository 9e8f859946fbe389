// Array entry points of the vector special functions, with the lane width
// chosen by the caller.  Every path gives the same bits for every element:
// the paths differ only in how many elements one instruction carries.
//
// choose_path() picks the widest path the processor supports; the
// environment variable MVPROB_SIMD=avx2|sse2|scalar forces a narrower one
// (a request for a path the processor or build lacks falls back to the
// widest available).  Callers choose once per problem and pass it down.
#pragma once

#include <cstddef>

namespace mvprob::vecmath {

enum class Path { scalar, sse2, avx2 };

Path choose_path();
bool path_available(Path p);
const char* path_name(Path p);

// y[i] = f(x[i]), i < n; x and y may be the same array.
void exp(Path p, const double* x, double* y, std::size_t n);
void log(Path p, const double* x, double* y, std::size_t n);
void normal_cdf(Path p, const double* x, double* y, std::size_t n);
void normal_ccdf(Path p, const double* x, double* y, std::size_t n);
void normal_quantile(Path p, const double* x, double* y, std::size_t n);
// Phi(x) - 1/2 for |x| <= 1 (relative accuracy near 0).
void normal_centre(Path p, const double* x, double* y, std::size_t n);

namespace detail {
enum class Fn { exp, log, cdf, ccdf, quantile, centre };
void run_avx2(Fn f, const double* x, double* y, std::size_t n);
}  // namespace detail

}  // namespace mvprob::vecmath
