// Exponential, logarithm and the normal distribution function, its
// complement and its quantile, as templates over a lane type (lanes.hpp).
// Every function is a fixed sequence of IEEE operations and blends: no
// branches on data, no library calls, the same bits in every lane type.
//
// Methods (see docs/reproducibility.md for the measured accuracy):
//  exp   x = k ln2 + r, |r| <= ln2/2, ln2 in two parts; e^r by its Taylor
//        polynomial of degree 13; 2^k applied as two factors so that the
//        result is rounded once when it is subnormal.
//  log   x = 2^e m, m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s) with
//        s = (m-1)/(m+1), the odd series to s^23.
//  Q     the upper tail Q(z) = phi(z) R(z), z >= 0, with the Mills ratio R
//        from Taylor polynomials about z = j/8 (tools/vecmath/gen_mills.py)
//        up to z = 12 and its asymptotic series in 1/z^2 beyond; phi(z)
//        from e^(-z^2/2) with z^2 split exactly.
//  quantile  Halley's iteration from a rational first guess, on Q in the
//        tails and on Phi - 1/2 (a series of positive terms) in the centre.
#pragma once

#include "vecmath/lanes.hpp"
#include "vecmath/mills_table.hpp"

namespace mvprob::vecmath {

inline constexpr double kLog2e = 1.4426950408889634;
inline constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
inline constexpr double kLn2Lo = 1.9082149292705877e-10;
inline constexpr double kInvSqrt2Pi = 0.3989422804014327;
inline constexpr double kSqrt2Pi = 2.5066282746310007;

template <class L>
typename L::V vexp(typename L::V x) {
  using V = typename L::V;
  const V hi = L::set1(709.79), lo = L::set1(-745.2);
  V xc = L::select(L::lt(hi, x), hi, L::select(L::lt(x, lo), lo, x));
  V magic = L::set1(kRoundMagic);
  V k = L::sub(L::add(L::mul(xc, L::set1(kLog2e)), magic), magic);
  V r = L::sub(L::sub(xc, L::mul(k, L::set1(kLn2Hi))), L::mul(k, L::set1(kLn2Lo)));
  // 1/n! for n = 13 .. 0
  static constexpr double c[14] = {
      1.6059043836821613e-10, 2.08767569878681e-09,   2.505210838544172e-08,
      2.755731922398589e-07,  2.7557319223985893e-06, 2.48015873015873e-05,
      0.0001984126984126984,  0.001388888888888889,   0.008333333333333333,
      0.041666666666666664,   0.16666666666666666,    0.5,
      1.0,                    1.0};
  V p = L::set1(c[0]);
  for (int i = 1; i < 14; ++i) p = L::add(L::mul(p, r), L::set1(c[i]));
  V k1 = L::sub(L::add(L::mul(k, L::set1(0.5)), magic), magic);
  V k2 = L::sub(k, k1);
  V y = L::mul(L::mul(p, L::pow2(k1)), L::pow2(k2));
  y = L::select(L::lt(hi, x), L::set1(HUGE_VAL), y);
  y = L::select(L::lt(x, lo), L::set1(0.0), y);
  return y;
}

template <class L>
typename L::V vlog(typename L::V x) {
  using V = typename L::V;
  const V tiny = L::set1(2.2250738585072014e-308);
  auto sub = L::lt(x, tiny);
  V xs = L::select(sub, L::mul(x, L::set1(18014398509481984.0)), x);  // 2^54
  V biased, m;
  L::split(xs, biased, m);
  V e = L::sub(biased, L::select(sub, L::set1(1023.0 + 54.0), L::set1(1023.0)));
  auto big = L::lt(L::set1(1.4142135623730951), m);
  m = L::select(big, L::mul(m, L::set1(0.5)), m);
  e = L::select(big, L::add(e, L::set1(1.0)), e);
  V f = L::sub(m, L::set1(1.0));
  V s = L::div(f, L::add(m, L::set1(1.0)));
  V s2 = L::mul(s, s);
  V p = L::set1(1.0 / 23.0);
  for (int n = 21; n >= 3; n -= 2) p = L::add(L::mul(p, s2), L::set1(1.0 / n));
  V t = L::add(s, s);
  V logm = L::add(t, L::mul(t, L::mul(s2, p)));
  V y = L::add(L::mul(e, L::set1(kLn2Hi)), L::add(L::mul(e, L::set1(kLn2Lo)), logm));
  y = L::select(L::lt(x, L::set1(HUGE_VAL)), y, x);  // +inf stays, NaN stays
  y = L::select(L::lt(L::set1(0.0), x), y, L::select(L::lt(x, L::set1(0.0)), L::set1(NAN),
                                                    L::set1(-HUGE_VAL)));
  y = L::select(L::isnan(x), x, y);
  return y;
}

// e^(-z^2/2) for 0 <= z <= 40: z = zh + zl with zh a multiple of 1/16, so
// that zh^2 is exact and the small remainder zl (z + zh) carries the rest.
template <class L>
typename L::V gauss_exp(typename L::V z) {
  using V = typename L::V;
  V magic = L::set1(kRoundMagic);
  V zh = L::mul(L::sub(L::add(L::mul(z, L::set1(16.0)), magic), magic), L::set1(0.0625));
  V zl = L::sub(z, zh);
  V a = L::mul(L::mul(zh, zh), L::set1(-0.5));
  V b = L::mul(L::mul(zl, L::add(z, zh)), L::set1(-0.5));
  return L::mul(vexp<L>(a), vexp<L>(b));
}

// The Mills ratio R(z) = Q(z) / phi(z) for 0 <= z <= 40.
template <class L>
typename L::V mills(typename L::V z) {
  using V = typename L::V;
  V magic = L::set1(kRoundMagic);
  V zt = L::select(L::le(z, L::set1(12.0)), z, L::set1(12.0));
  V j = L::sub(L::add(L::mul(zt, L::set1(8.0)), magic), magic);
  V h = L::sub(zt, L::mul(j, L::set1(0.125)));
  V rt = L::gather(kMillsCoef[kMillsTerms - 1], j);
  for (int n = kMillsTerms - 2; n >= 0; --n) rt = L::add(L::mul(rt, h), L::gather(kMillsCoef[n], j));
  // z > 12: R = (1/z) T_0 with T_n = 1 - (2n+1) w T_{n+1}, w = 1/z^2.
  V za = L::select(L::lt(L::set1(12.0), z), z, L::set1(12.0));
  V w = L::div(L::set1(1.0), L::mul(za, za));
  V t = L::set1(1.0);
  for (int n = 20; n >= 0; --n) t = L::sub(L::set1(1.0), L::mul(L::mul(L::set1(2.0 * n + 1.0), w), t));
  V ra = L::div(t, za);
  return L::select(L::le(z, L::set1(12.0)), rt, ra);
}

// Q(z) for z >= 0 (or NaN).
template <class L>
typename L::V upper_tail(typename L::V z) {
  using V = typename L::V;
  V zc = L::select(L::lt(z, L::set1(40.0)), z, L::set1(40.0));
  V q = L::mul(gauss_exp<L>(zc), L::mul(mills<L>(zc), L::set1(kInvSqrt2Pi)));
  q = L::select(L::lt(z, L::set1(40.0)), q, L::set1(0.0));
  q = L::select(L::le(z, L::set1(0.0)), L::set1(0.5), q);
  return L::select(L::isnan(z), z, q);
}

template <class L>
typename L::V normal_cdf(typename L::V x) {
  using V = typename L::V;
  V q = upper_tail<L>(L::abs(x));
  return L::select(L::lt(x, L::set1(0.0)), q, L::sub(L::set1(1.0), q));
}

template <class L>
typename L::V normal_ccdf(typename L::V x) {
  using V = typename L::V;
  V q = upper_tail<L>(L::abs(x));
  return L::select(L::lt(L::set1(0.0), x), q, L::sub(L::set1(1.0), q));
}

template <class L>
typename L::V normal_quantile(typename L::V p) {
  using V = typename L::V;
  const V one = L::set1(1.0), half = L::set1(0.5);
  // Tails: solve Q(z) = q, q = min(p, 1 - p) (1 - p is exact for p >= 1/2).
  auto lower = L::lt(p, half);
  V q = L::select(lower, p, L::sub(one, p));
  q = L::select(L::lt(L::set1(2.2250738585072014e-308), q), q, L::set1(2.2250738585072014e-308));
  q = L::select(L::lt(q, half), q, half);
  V t = L::sqrt(L::mul(L::set1(-2.0), vlog<L>(q)));
  V num = L::add(L::mul(L::add(L::mul(L::set1(0.010328), t), L::set1(0.802853)), t), L::set1(2.515517));
  V den = L::add(L::mul(L::add(L::mul(L::add(L::mul(L::set1(0.001308), t), L::set1(0.189269)), t),
                               L::set1(1.432788)), t), one);
  V z = L::sub(t, L::div(num, den));
  // Centre: solve D(x) = r, D = Phi - 1/2 = phi(x) x S(x^2), r = p - 1/2 (exact).
  V r = L::sub(p, half);
  V rc = L::select(L::lt(L::abs(r), L::set1(0.25)), r, L::set1(0.0));
  V s = L::mul(rc, L::set1(kSqrt2Pi));
  V s2 = L::mul(s, s);
  V x = L::mul(s, L::add(one, L::mul(s2, L::add(L::set1(1.0 / 6.0), L::mul(s2, L::set1(7.0 / 120.0))))));
  for (int it = 0; it < 3; ++it) {
    V d = L::sub(mills<L>(z), L::div(L::mul(q, L::set1(kSqrt2Pi)), gauss_exp<L>(z)));
    z = L::add(z, L::div(d, L::sub(one, L::mul(L::mul(z, d), half))));
    V x2 = L::mul(x, x);
    V ser = L::set1(1.0);
    for (int n = 16; n >= 1; --n) ser = L::add(one, L::mul(L::mul(x2, L::set1(1.0 / (2 * n + 1))), ser));
    V xa = L::abs(x);
    V dc = L::sub(L::mul(x, ser), L::div(L::mul(rc, L::set1(kSqrt2Pi)), gauss_exp<L>(xa)));
    x = L::sub(x, L::div(dc, L::add(one, L::mul(L::mul(x, dc), half))));
  }
  V y = L::select(lower, L::sub(L::set1(0.0), z), z);
  y = L::select(L::lt(L::abs(r), L::set1(0.25)), x, y);
  y = L::select(L::le(p, L::set1(0.0)), L::set1(-HUGE_VAL), y);
  y = L::select(L::le(one, p), L::set1(HUGE_VAL), y);
  auto bad = L::mor(L::mor(L::lt(p, L::set1(0.0)), L::lt(one, p)), L::isnan(p));
  return L::select(bad, L::set1(NAN), y);
}

}  // namespace mvprob::vecmath
