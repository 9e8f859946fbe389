// Exponential, logarithm and the normal distribution function, its
// complement and its quantile, as templates over a lane type (lanes.hpp).
// Every function is a fixed sequence of IEEE operations and blends, with no
// library calls and the same bits in every lane type; the only branches on
// data skip a form whose result no lane keeps.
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
//        from e^(-z^2/2) with z^2 split exactly (one exponential of the
//        two parts).
//  quantile  rational approximations in the centre and in the log-scale
//        tails, with one Newton step on Q in the far tail.
#pragma once

#include "vecmath/lanes.hpp"
#include "vecmath/mills_table.hpp"

namespace mvprob::vecmath {

inline constexpr double kLog2e = 1.4426950408889634;
inline constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
inline constexpr double kLn2Lo = 1.9082149292705877e-10;
inline constexpr double kInvSqrt2Pi = 0.3989422804014327;
inline constexpr double kSqrt2Pi = 2.5066282746310007;

namespace detail {
// e^r 2^k for |r| <= ln2/2 + a little and k an integer in [-1100, 1024]: the
// Taylor polynomial of degree 13, and 2^k as two factors so that a
// subnormal result is rounded once.
template <class L>
typename L::V exp_reduced(typename L::V k, typename L::V r) {
  using V = typename L::V;
  // 1/n! for n = 13 .. 0
  static constexpr double c[14] = {
      1.6059043836821613e-10, 2.08767569878681e-09,   2.505210838544172e-08,
      2.755731922398589e-07,  2.7557319223985893e-06, 2.48015873015873e-05,
      0.0001984126984126984,  0.001388888888888889,   0.008333333333333333,
      0.041666666666666664,   0.16666666666666666,    0.5,
      1.0,                    1.0};
  // The terms from r^3 on by Estrin's scheme (a short dependency chain),
  // the last three by Horner's (the largest terms rounded last).
  const V r2 = L::mul(r, r), r4 = L::mul(r2, r2), r8 = L::mul(r4, r4);
  V e[6];
  for (int k = 0; k < 5; ++k) e[k] = L::add(L::set1(c[10 - 2 * k]), L::mul(L::set1(c[9 - 2 * k]), r));
  e[5] = L::set1(c[0]);  // 1/13!: the r^13 term as r^3 r^10
  const V f0 = L::add(e[0], L::mul(e[1], r2)), f1 = L::add(e[2], L::mul(e[3], r2));
  const V f2 = L::add(e[4], L::mul(e[5], r2));
  V p = L::add(L::add(f0, L::mul(f1, r4)), L::mul(f2, r8));
  for (int i = 11; i < 14; ++i) p = L::add(L::mul(p, r), L::set1(c[i]));
  const V magic = L::set1(kRoundMagic);
  V k1 = L::sub(L::add(L::mul(k, L::set1(0.5)), magic), magic);
  V k2 = L::sub(k, k1);
  return L::mul(L::mul(p, L::pow2(k1)), L::pow2(k2));
}
}  // namespace detail

template <class L>
typename L::V vexp(typename L::V x) {
  using V = typename L::V;
  const V hi = L::set1(709.79), lo = L::set1(-745.2);
  V xc = L::select(L::lt(hi, x), hi, L::select(L::lt(x, lo), lo, x));
  V magic = L::set1(kRoundMagic);
  V k = L::sub(L::add(L::mul(xc, L::set1(kLog2e)), magic), magic);
  V r = L::sub(L::sub(xc, L::mul(k, L::set1(kLn2Hi))), L::mul(k, L::set1(kLn2Lo)));
  V y = detail::exp_reduced<L>(k, r);
  y = L::select(L::lt(hi, x), L::set1(HUGE_VAL), y);
  y = L::select(L::lt(x, lo), L::set1(0.0), y);
  return y;
}

// e^(a + b) for a <= 0 a multiple of 2^-9 (|a| <= 800) and |b| <= 2, a + b
// <= 0, without rounding a + b: a - k ln2hi is exact (ln2hi has 33
// significant bits), so only the small part b joins the reduced argument
// rounded.
template <class L>
typename L::V vexp_sum(typename L::V a, typename L::V b) {
  using V = typename L::V;
  const V lo = L::set1(-746.0);
  V ac = L::select(L::lt(a, lo), lo, a);
  V magic = L::set1(kRoundMagic);
  V k = L::sub(L::add(L::mul(L::add(ac, b), L::set1(kLog2e)), magic), magic);
  V r = L::sub(L::add(L::sub(ac, L::mul(k, L::set1(kLn2Hi))), b), L::mul(k, L::set1(kLn2Lo)));
  V y = detail::exp_reduced<L>(k, r);
  return L::select(L::lt(L::add(a, b), L::set1(-745.2)), L::set1(0.0), y);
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
  // sum of s2^k / (2k + 3), k = 0 .. 10, by Estrin's scheme.
  const V s4 = L::mul(s2, s2), s8 = L::mul(s4, s4);
  V g[6];
  for (int k = 0; k < 5; ++k)
    g[k] = L::add(L::set1(1.0 / (4 * k + 3)), L::mul(L::set1(1.0 / (4 * k + 5)), s2));
  g[5] = L::set1(1.0 / 23.0);
  const V f0 = L::add(g[0], L::mul(g[1], s4)), f1 = L::add(g[2], L::mul(g[3], s4));
  const V f2 = L::add(g[4], L::mul(g[5], s4));
  V p = L::add(L::add(f0, L::mul(f1, s8)), L::mul(f2, L::mul(s8, s8)));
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
  return vexp_sum<L>(a, b);
}

// The coefficient table by anchor: row j holds the 12 coefficients of anchor
// j (and 4 of padding), so that one lane's coefficients are contiguous.
static_assert(kMillsTerms == 12, "the rows are read four coefficients at a time");
struct MillsRows {
  double c[kMillsAnchors][16];
};
inline constexpr MillsRows make_mills_rows() {
  MillsRows r{};
  for (int j = 0; j < kMillsAnchors; ++j)
    for (int n = 0; n < kMillsTerms; ++n) r.c[j][n] = kMillsCoef[n][j];
  return r;
}
alignas(64) inline constexpr MillsRows kMillsRows = make_mills_rows();

// The Mills ratio R(z) = Q(z) / phi(z) for 0 <= z <= 40. Each form is
// evaluated only when some lane needs it; a lane's value never depends on
// the other lanes.
template <class L>
typename L::V mills(typename L::V z) {
  using V = typename L::V;
  const V twelve = L::set1(12.0);
  auto near = L::le(z, twelve);
  V rt = L::set1(0.0), ra = L::set1(0.0);
  if (L::any(near)) {
    V magic = L::set1(kRoundMagic);
    V zt = L::select(near, z, twelve);
    V j = L::sub(L::add(L::mul(zt, L::set1(8.0)), magic), magic);
    V h = L::sub(zt, L::mul(j, L::set1(0.125)));
    typename L::I idx = L::index(j);
    // The anchor's 12 coefficients, four at a time from its row.
    V c[12];
    for (int g = 0; g < kMillsTerms / 4; ++g) L::gather_row4(&kMillsRows.c[0][0], 16, idx, 4 * g, c + 4 * g);
    // Estrin's scheme (pairs, then pairs of pairs): a short dependency chain.
    const V h2 = L::mul(h, h), h4 = L::mul(h2, h2), h8 = L::mul(h4, h4);
    V e[6];
    for (int k = 0; k < 6; ++k) e[k] = L::add(c[2 * k], L::mul(c[2 * k + 1], h));
    const V f0 = L::add(e[0], L::mul(e[1], h2)), f1 = L::add(e[2], L::mul(e[3], h2));
    const V f2 = L::add(e[4], L::mul(e[5], h2));
    rt = L::add(L::add(f0, L::mul(f1, h4)), L::mul(f2, h8));
  }
  if (L::any(L::mnot(near))) {
    // z > 12: R = (1/z) T_0 with T_n = 1 - (2n+1) w T_{n+1}, w = 1/z^2.
    V za = L::select(near, twelve, z);
    V w = L::div(L::set1(1.0), L::mul(za, za));
    V t = L::set1(1.0);
    for (int n = 20; n >= 0; --n) t = L::sub(L::set1(1.0), L::mul(L::mul(L::set1(2.0 * n + 1.0), w), t));
    ra = L::div(t, za);
  }
  return L::select(near, rt, ra);
}

// Q(z) for z >= 0 (or NaN).
template <class L>
typename L::V upper_tail(typename L::V z) {
  using V = typename L::V;
  // From z = 40 on Q is 0: those lanes (and NaN) go through at z = 0, so
  // that the asymptotic form is needed only for 12 < z < 40.
  V zc = L::select(L::lt(z, L::set1(40.0)), z, L::set1(0.0));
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

// Phi(x) - 1/2 for |x| <= 1: phi(x) x S(x^2), S(u) = sum u^n / (2n+1)!!, a
// series of positive terms (relative accuracy at every x).
template <class L>
typename L::V normal_centre(typename L::V x) {
  using V = typename L::V;
  V u = L::mul(x, x);
  // 1/(2n+1)!! for n = 16 .. 0
  static constexpr double d[17] = {
      1.0 / 6332659870762850625.0, 1.0 / 191898783962510625.0, 1.0 / 6190283353629375.0,
      1.0 / 213458046676875.0,     1.0 / 7905853580625.0,      1.0 / 316234143225.0,
      1.0 / 13749310575.0,         1.0 / 654729075.0,          1.0 / 34459425.0,
      1.0 / 2027025.0,             1.0 / 135135.0,             1.0 / 10395.0,
      1.0 / 945.0,                 1.0 / 105.0,                1.0 / 15.0,
      1.0 / 3.0,                   1.0};
  V s = L::set1(d[0]);
  for (int i = 1; i < 17; ++i) s = L::add(L::mul(s, u), L::set1(d[i]));
  V ax = L::abs(x);
  V z = L::select(L::le(ax, L::set1(1.0)), ax, L::set1(1.0));
  return L::mul(L::mul(gauss_exp<L>(z), L::set1(kInvSqrt2Pi)), L::mul(x, s));
}

namespace detail {
// c[0] + c[1] x + ... + c[N-1] x^(N-1).
template <class L, int N>
typename L::V horner(const double (&c)[N], typename L::V x) {
  typename L::V p = L::set1(c[N - 1]);
  for (int i = N - 2; i >= 0; --i) p = L::add(L::mul(p, x), L::set1(c[i]));
  return p;
}
// The rational approximations of the quantile (the same as the univariate
// routine's): the centre in r = 0.180625 - q^2, q = p - 1/2, |q| <= 0.425;
// the tails in t = sqrt(-log min(p, 1 - p)), shifted by 1.6 up to t = 5 and
// by 5 beyond. Each numerator and denominator lowest degree first.
inline constexpr double kQa[] = {3.3871328727963665, 133.14166789178438, 1971.5909503065513,
                                 13731.69376550946,  45921.95393154987,  67265.7709270087,
                                 33430.57558358813,  2509.0809287301227};
inline constexpr double kQb[] = {1.0,                42.31333070160091,  687.1870074920579,
                                 5394.196021424751,  21213.794301586597, 39307.89580009271,
                                 28729.085735721943, 5226.495278852854};
inline constexpr double kQc[] = {1.4234371107496835, 4.630337846156546,    5.769497221460691,
                                 3.6478483247632045, 1.2704582524523684,   0.2417807251774506,
                                 0.022723844989269184, 0.0007745450142783414};
inline constexpr double kQd[] = {1.0,                 2.053191626637759,     1.6763848301838038,
                                 0.6897673349851,     0.14810397642748008,   0.015198666563616457,
                                 0.0005475938084995345, 1.0507500716444169e-09};
inline constexpr double kQe[] = {6.657904643501103,    5.463784911164114,      1.7848265399172913,
                                 0.29656057182850487,  0.026532189526576124,   0.0012426609473880784,
                                 2.7115555687434876e-05, 2.0103343992922881e-07};
inline constexpr double kQf[] = {1.0,                    0.599832206555888,     0.1369298809227358,
                                 0.014875361290850615,   0.0007868691311456133, 1.8463183175100548e-05,
                                 1.421511758316446e-07,  2.0442631033899397e-15};
}  // namespace detail

// The quantile: rational approximations in the centre and in the log-scale
// tails, each evaluated only when some lane needs it, and one Newton step on
// Q beyond t = 19.5 (p below about 1e-165), where the rational's error grows
// past 3 ulp.
template <class L>
typename L::V normal_quantile(typename L::V p) {
  using V = typename L::V;
  using namespace detail;
  const V one = L::set1(1.0), half = L::set1(0.5);
  V q = L::sub(p, half);
  auto centre = L::le(L::abs(q), L::set1(0.425));
  V y = L::set1(0.0);
  if (L::any(centre)) {
    V r = L::sub(L::set1(0.180625), L::mul(q, q));
    y = L::mul(q, L::div(horner<L>(kQa, r), horner<L>(kQb, r)));
  }
  if (L::any(L::mnot(centre))) {
    auto lower = L::lt(q, L::set1(0.0));
    V s = L::select(lower, p, L::sub(one, p));
    const V tiny = L::set1(2.2250738585072014e-308);
    s = L::select(L::lt(tiny, s), s, tiny);
    s = L::select(L::lt(s, half), s, half);
    V t = L::sqrt(L::sub(L::set1(0.0), vlog<L>(s)));
    auto near = L::le(t, L::set1(5.0));
    V v = L::set1(0.0), w = L::set1(0.0);
    if (L::any(L::mand(near, L::mnot(centre)))) {
      V u = L::sub(t, L::set1(1.6));
      v = L::div(horner<L>(kQc, u), horner<L>(kQd, u));
    }
    if (L::any(L::mand(L::mnot(near), L::mnot(centre)))) {
      V u = L::sub(t, L::set1(5.0));
      w = L::div(horner<L>(kQe, u), horner<L>(kQf, u));
      auto far = L::lt(L::set1(19.5), t);
      if (L::any(L::mand(far, L::mnot(centre)))) {
        V z = L::select(far, w, L::set1(30.0));
        V sf = L::select(far, s, L::set1(4.906713927148187e-198));
        V qz = upper_tail<L>(z);
        V dz = L::div(L::sub(qz, sf), L::mul(gauss_exp<L>(z), L::set1(kInvSqrt2Pi)));
        w = L::select(far, L::add(z, dz), w);
      }
    }
    V tail = L::select(near, v, w);
    tail = L::select(lower, L::sub(L::set1(0.0), tail), tail);
    y = L::select(centre, y, tail);
  }
  y = L::select(L::le(p, L::set1(0.0)), L::set1(-HUGE_VAL), y);
  y = L::select(L::le(one, p), L::set1(HUGE_VAL), y);
  auto bad = L::mor(L::mor(L::lt(p, L::set1(0.0)), L::lt(one, p)), L::isnan(p));
  return L::select(bad, L::set1(NAN), y);
}

}  // namespace mvprob::vecmath
