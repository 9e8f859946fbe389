// Lane types for the vector special functions.  Each type offers the same
// small set of operations -- IEEE double add, sub, mul, div, sqrt (all
// correctly rounded), comparisons giving masks, blends by mask, and a few
// bit manipulations of the exponent field -- so that a template written
// against them performs the same operation sequence, and gives the same
// bits, in every instantiation.  No fused multiply-add anywhere.
//
//   LaneScalar  one double, any architecture
//   LaneSse2    two doubles in __m128d (the x86-64 baseline)
//   LaneAvx2    four doubles in __m256d (only where the translation unit is
//               compiled with -mavx2; never with -mfma)
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define MVPROB_VECMATH_X86 1
#endif

namespace mvprob::vecmath {

// 1.5 * 2^52: adding and subtracting it rounds a double of magnitude below
// 2^51 to the nearest integer (ties to even) in the current rounding mode.
inline constexpr double kRoundMagic = 6755399441055744.0;

struct LaneScalar {
  using V = double;
  using M = bool;
  static constexpr int kWidth = 1;
  static V load(const double* p) { return *p; }
  static void store(double* p, V v) { *p = v; }
  static V set1(double a) { return a; }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V div(V a, V b) { return a / b; }
  static V sqrt(V a) { return std::sqrt(a); }
  static V abs(V a) { return std::fabs(a); }
  static M lt(V a, V b) { return a < b; }
  static M le(V a, V b) { return a <= b; }
  static M isnan(V a) { return a != a; }
  static M mor(M a, M b) { return a || b; }
  static M mand(M a, M b) { return a && b; }
  static M mnot(M a) { return !a; }
  static V select(M m, V a, V b) { return m ? a : b; }
  // 2^k for a double k holding an integer in [-1022, 1023].
  static V pow2(V k) {
    V t = k + kRoundMagic;
    std::uint64_t bt, bm;
    double magic = kRoundMagic;
    std::memcpy(&bt, &t, 8);
    std::memcpy(&bm, &magic, 8);
    std::uint64_t b = (bt - bm + 1023u) << 52;
    V r;
    std::memcpy(&r, &b, 8);
    return r;
  }
  // For a positive normal x: the biased exponent as a double and the
  // significand scaled into [1, 2).
  static void split(V x, V& biased, V& m) {
    std::uint64_t b;
    std::memcpy(&b, &x, 8);
    std::uint64_t e = (b >> 52) | 0x4330000000000000u;
    std::uint64_t s = (b & 0x000fffffffffffffu) | 0x3ff0000000000000u;
    double de, two52 = 4503599627370496.0;
    std::memcpy(&de, &e, 8);
    std::memcpy(&m, &s, 8);
    biased = de - two52;
  }
  // True when the mask is set in any lane (to skip work whose result no
  // lane keeps; never to choose between results).
  static bool any(M m) { return m; }
  // A table index from a double holding a valid non-negative integer, and
  // table[index] in every lane.
  using I = int;
  static I index(V j) { return static_cast<int>(j); }
  static V gather(const double* table, I i) { return table[i]; }
  // Entries off .. off + 3 of row idx of a table of rows of `stride`
  // doubles, one vector per entry.
  static void gather_row4(const double* rows, int stride, I i, int off, V c[4]) {
    const double* r = rows + i * stride + off;
    c[0] = r[0];
    c[1] = r[1];
    c[2] = r[2];
    c[3] = r[3];
  }
};

#ifdef MVPROB_VECMATH_X86
struct LaneSse2 {
  using V = __m128d;
  using M = __m128d;
  static constexpr int kWidth = 2;
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V set1(double a) { return _mm_set1_pd(a); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V div(V a, V b) { return _mm_div_pd(a, b); }
  static V sqrt(V a) { return _mm_sqrt_pd(a); }
  static V abs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  static M lt(V a, V b) { return _mm_cmplt_pd(a, b); }
  static M le(V a, V b) { return _mm_cmple_pd(a, b); }
  static M isnan(V a) { return _mm_cmpunord_pd(a, a); }
  static M mor(M a, M b) { return _mm_or_pd(a, b); }
  static M mand(M a, M b) { return _mm_and_pd(a, b); }
  static M mnot(M a) { return _mm_xor_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(-1))); }
  static V select(M m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
  static V pow2(V k) {
    __m128i t = _mm_castpd_si128(_mm_add_pd(k, _mm_set1_pd(kRoundMagic)));
    __m128i d = _mm_sub_epi64(t, _mm_castpd_si128(_mm_set1_pd(kRoundMagic)));
    d = _mm_add_epi64(d, _mm_set1_epi64x(1023));
    return _mm_castsi128_pd(_mm_slli_epi64(d, 52));
  }
  static void split(V x, V& biased, V& m) {
    __m128i b = _mm_castpd_si128(x);
    __m128i e = _mm_or_si128(_mm_srli_epi64(b, 52), _mm_set1_epi64x(0x4330000000000000LL));
    __m128i s = _mm_or_si128(_mm_and_si128(b, _mm_set1_epi64x(0x000fffffffffffffLL)),
                             _mm_set1_epi64x(0x3ff0000000000000LL));
    biased = _mm_sub_pd(_mm_castsi128_pd(e), _mm_set1_pd(4503599627370496.0));
    m = _mm_castsi128_pd(s);
  }
  static bool any(M m) { return _mm_movemask_pd(m) != 0; }
  struct I { int i0, i1; };
  static I index(V j) {
    __m128i k = _mm_cvttpd_epi32(j);
    return {_mm_cvtsi128_si32(k), _mm_cvtsi128_si32(_mm_srli_si128(k, 4))};
  }
  static V gather(const double* table, I i) { return _mm_set_pd(table[i.i1], table[i.i0]); }
  static void gather_row4(const double* rows, int stride, I i, int off, V c[4]) {
    const double* r0 = rows + i.i0 * stride + off;
    const double* r1 = rows + i.i1 * stride + off;
    const __m128d a0 = _mm_loadu_pd(r0), b0 = _mm_loadu_pd(r0 + 2);
    const __m128d a1 = _mm_loadu_pd(r1), b1 = _mm_loadu_pd(r1 + 2);
    c[0] = _mm_unpacklo_pd(a0, a1);
    c[1] = _mm_unpackhi_pd(a0, a1);
    c[2] = _mm_unpacklo_pd(b0, b1);
    c[3] = _mm_unpackhi_pd(b0, b1);
  }
};
#endif

#if defined(MVPROB_VECMATH_X86) && defined(__AVX2__)
struct LaneAvx2 {
  using V = __m256d;
  using M = __m256d;
  static constexpr int kWidth = 4;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V set1(double a) { return _mm256_set1_pd(a); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) { return _mm256_div_pd(a, b); }
  static V sqrt(V a) { return _mm256_sqrt_pd(a); }
  static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static M lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static M le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static M isnan(V a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
  static M mor(M a, M b) { return _mm256_or_pd(a, b); }
  static M mand(M a, M b) { return _mm256_and_pd(a, b); }
  static M mnot(M a) { return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))); }
  static V select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
  static V pow2(V k) {
    __m256i t = _mm256_castpd_si256(_mm256_add_pd(k, _mm256_set1_pd(kRoundMagic)));
    __m256i d = _mm256_sub_epi64(t, _mm256_castpd_si256(_mm256_set1_pd(kRoundMagic)));
    d = _mm256_add_epi64(d, _mm256_set1_epi64x(1023));
    return _mm256_castsi256_pd(_mm256_slli_epi64(d, 52));
  }
  static void split(V x, V& biased, V& m) {
    __m256i b = _mm256_castpd_si256(x);
    __m256i e = _mm256_or_si256(_mm256_srli_epi64(b, 52),
                                _mm256_set1_epi64x(0x4330000000000000LL));
    __m256i s = _mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi64x(0x000fffffffffffffLL)),
                                _mm256_set1_epi64x(0x3ff0000000000000LL));
    biased = _mm256_sub_pd(_mm256_castsi256_pd(e), _mm256_set1_pd(4503599627370496.0));
    m = _mm256_castsi256_pd(s);
  }
  static bool any(M m) { return _mm256_movemask_pd(m) != 0; }
  struct I { int i[4]; };
  static I index(V j) {
    I r;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.i), _mm256_cvttpd_epi32(j));
    return r;
  }
  static V gather(const double* table, I i) {
    return _mm256_set_pd(table[i.i[3]], table[i.i[2]], table[i.i[1]], table[i.i[0]]);
  }
  // Four rows loaded whole and transposed.
  static void gather_row4(const double* rows, int stride, I i, int off, V c[4]) {
    const __m256d r0 = _mm256_loadu_pd(rows + i.i[0] * stride + off);
    const __m256d r1 = _mm256_loadu_pd(rows + i.i[1] * stride + off);
    const __m256d r2 = _mm256_loadu_pd(rows + i.i[2] * stride + off);
    const __m256d r3 = _mm256_loadu_pd(rows + i.i[3] * stride + off);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
};
#endif

}  // namespace mvprob::vecmath
