// The API's normal integrand (tail_integrand.hpp) written once, as a template
// over the univariate pieces it needs: the conditional interval of a variable
// (its probability from the tail that keeps relative accuracy) and the
// variable drawn from it. Two kinds of pieces:
//
//   LibmTails     one point, the library's univariate routines (the adaptive
//                 method's integrand, TailNormalState::operator()).
//   VecTails<L>   the lanes of L (vecmath/lanes.hpp) with the vector special
//                 functions: every lane a point, the same operations in every
//                 lane type, so the scalar, SSE2 and AVX2 paths give the same
//                 bits and these do not depend on the machine's mathematical
//                 library (the lattice method).
//
// A lane is a point of its own: lanes whose probability has reached 0 keep
// 0, and the loop ends when every lane has.
#pragma once

#include <cmath>
#include <cstddef>

#include "api/tail_integrand.hpp"
#include "vecmath/normal.hpp"
#include "vecmath/vecmath.hpp"

namespace mvprob::api {

// The prepare step's univariate functions from the vector special functions
// (one lane): log P(a < Z < b), E[Z | a < Z < b] (accurate enough to order
// and condition the variables, as the library's own), and the interval in
// the lanes' form.
double reproducible_log_interval(double a, double b);
double reproducible_truncated_mean(double a, double b);
TailInterval reproducible_interval(double lo, double hi);

struct LibmTails {
    using L = vecmath::LaneScalar;
    using Interval = TailInterval;
    static Interval of(double lo, double hi) { return TailInterval::of(lo, hi); }
    static Interval broadcast(const TailInterval& t) { return t; }
    static double probability(const Interval& t) { return t.p; }
    static double quantile(const Interval& t, double w) { return t.quantile(w); }
};

template <class Lane>
struct VecTails {
    using L = Lane;
    using V = typename L::V;
    using M = typename L::M;

    // TailInterval in lanes; forms 0, 1, 2 as masks, none of them set for an
    // empty interval (form 3).
    struct Interval {
        V p, d, e, lo, hi;
        M f0, f1, f2;
    };

    static M mask(bool b) { return L::lt(L::set1(0.0), L::set1(b ? 1.0 : 0.0)); }

    static Interval broadcast(const TailInterval& t) {
        Interval v;
        v.p = L::set1(t.p);
        v.d = L::set1(t.d);
        v.e = L::set1(t.e);
        v.lo = L::set1(t.lo);
        v.hi = L::set1(t.hi);
        v.f0 = mask(t.form == 0);
        v.f1 = mask(t.form == 1);
        v.f2 = mask(t.form == 2);
        return v;
    }

    // Phi(u) - 1/2 for u >= 0 with q = Q(u): the series near 0, 1/2 - q
    // beyond 1 (where q < 0.16 and nothing cancels).
    static V half_interval(V u, V q) {
        const auto small = L::le(u, L::set1(1.0));
        V c = L::set1(0.0);
        if (L::any(small)) c = vecmath::normal_centre<L>(L::select(small, u, L::set1(0.0)));
        return L::select(small, c, L::sub(L::set1(0.5), q));
    }

    static Interval of(V lo, V hi) {
        Interval t;
        t.lo = lo;
        t.hi = hi;
        const V zero = L::set1(0.0), half = L::set1(0.5);
        const M f1 = L::lt(zero, lo);
        const M f0 = L::lt(hi, zero);
        const M f2 = L::mnot(L::mor(f0, f1));
        const V nlo = L::sub(zero, lo), nhi = L::sub(zero, hi);
        // Both one-sided forms as the interval (u1, u2) above 0: e = Q(u1),
        // d = Q(u2); across 0, d = Q(-lo).
        const V u1 = L::select(f0, nhi, L::select(f1, lo, nlo));
        const V u2 = L::select(f0, nlo, hi);
        const V q1 = vecmath::upper_tail<L>(u1);
        // Q(u2) = 0 from u2 = 40 on (a one-sided limit: u2 = inf).
        const V q2 = L::any(L::lt(u2, L::set1(40.0))) ? vecmath::upper_tail<L>(u2) : zero;
        t.e = L::select(f2, L::add(half, L::sub(half, q1)), q1);
        t.d = L::select(f2, q1, q2);
        V p = L::sub(q1, q2);
        // Near 0 (the two tails add up to more than 1/2) and across 0: the
        // difference or sum of Phi - 1/2 at the two ends.
        const M near = L::mand(L::mnot(f2), L::lt(half, L::add(q1, q2)));
        const M centre = L::mor(f2, near);
        if (L::any(centre)) {
            const V d1 = half_interval(u1, q1), d2 = half_interval(u2, q2);
            p = L::select(f2, L::add(d2, d1), L::select(near, L::sub(d2, d1), p));
        }
        const M ok = L::mand(L::lt(lo, hi), L::lt(zero, p));
        t.p = L::select(ok, p, zero);
        t.f0 = L::mand(f0, ok);
        t.f1 = L::mand(f1, ok);
        t.f2 = L::mand(f2, ok);
        return t;
    }

    static V probability(const Interval& t) { return t.p; }

    static V quantile(const Interval& t, V w) {
        const V zero = L::set1(0.0);
        const V ed = L::sub(t.e, t.d);
        const V a0 = L::add(t.d, L::mul(w, ed));
        const V a1 = L::sub(t.e, L::mul(w, ed));
        const V wp = L::mul(w, t.p);
        const V t2 = L::add(t.d, wp);
        const M upper2 = L::mnot(L::le(t2, L::set1(0.5)));
        const V a2 = L::select(upper2, L::sub(t.e, wp), t2);
        V arg = L::select(t.f0, a0, L::select(t.f1, a1, a2));
        // A probability rounded to 0 stands for the smallest one (the
        // quantile stays finite, and is clamped into the interval below).
        arg = L::select(L::lt(zero, arg), arg, L::set1(4.9406564584124654e-324));
        const M neg = L::mor(t.f1, L::mand(t.f2, upper2));
        V y = vecmath::normal_quantile<L>(arg);
        y = L::select(neg, L::sub(zero, y), y);
        y = L::select(L::mand(t.f1, L::mnot(L::lt(zero, a1))), t.lo, y);
        y = L::select(L::lt(y, t.lo), t.lo, y);
        y = L::select(L::lt(t.hi, y), t.hi, y);
        // An empty interval: its finite end (0 for the whole line).
        const V inf = L::set1(HUGE_VAL);
        const V v3 = L::select(L::le(t.lo, L::sub(zero, inf)),
                               L::select(L::le(inf, t.hi), zero, t.hi), t.lo);
        return L::select(L::mor(t.f0, L::mor(t.f1, t.f2)), y, v3);
    }
};

// A prepared state as plain arrays: what the integrand reads. (The AVX2
// translation unit sees no library templates that other units instantiate
// too, lest the linker keep its copy of them for every caller.)
struct TailView {
    int m;
    const double* lo;
    const double* hi;
    const double* rows;
    const std::size_t* start;
    const char* fixed;
    TailInterval first, whole;

    static TailView of(const TailNormalState& st);
};

// The integrand at kWidth points: coordinate i of lane l at x[i * kWidth + l],
// values to out[0 .. kWidth - 1]. The state is prepared (for VecTails, with
// reproducible = true, so that its first interval is theirs too).
template <class F>
void tail_lanes(const TailView& st, int nvar, const double* x, double* out) {
    using L = typename F::L;
    using V = typename L::V;
    constexpr int W = L::kWidth;
    if (nvar <= 0 || !(st.first.p > 0.0)) {
        for (int l = 0; l < W; ++l) out[l] = st.first.p;
        return;
    }
    const V zero = L::set1(0.0);
    V y[1000];
    typename F::Interval cur = F::broadcast(st.first);
    V p = L::set1(st.first.p);
    auto alive = L::lt(zero, p);
    int steps = st.m - 1 < 1000 ? st.m - 1 : 1000;
    if (nvar < steps) steps = nvar;
    for (int i = 0; i < steps; ++i) {
        y[i] = st.fixed[i] ? zero : F::quantile(cur, L::load(x + static_cast<std::ptrdiff_t>(i) * W));
        const double* r = st.rows + st.start[i + 1];
        V s = zero;
        for (int k = 0; k <= i; ++k) s = L::add(s, L::mul(L::set1(r[k]), y[k]));
        const V l = L::sub(L::set1(st.lo[i + 1]), s), h = L::sub(L::set1(st.hi[i + 1]), s);
        if (st.fixed[i + 1]) {
            // A linear function of the earlier variables: inside or not.
            alive = L::mand(alive, L::mand(L::le(l, zero), L::le(zero, h)));
            if (!L::any(alive)) {
                for (int k = 0; k < W; ++k) out[k] = 0.0;
                return;
            }
            cur = F::broadcast(st.whole);
            continue;
        }
        cur = F::of(l, h);
        p = L::mul(p, F::probability(cur));
        alive = L::mand(alive, L::lt(zero, p));
        if (!L::any(alive)) {
            for (int k = 0; k < W; ++k) out[k] = 0.0;
            return;
        }
    }
    L::store(out, L::select(alive, p, zero));
}

// The lattice method's evaluation object: points through the lanes of the
// chosen path (vecmath::choose_path() once per problem), the same bits on
// every path and machine.
struct TailLaneEvaluation {
    TailView state;
    vecmath::Path path;

    double operator()(int nvar, const double* w) const;
    void evaluate(int nvar, int count, const double* w, double* values) const;
};

// values[k] at points w + k nvar through the lanes of path (AVX2 in its own
// translation unit).
void tail_evaluate(vecmath::Path path, const TailView& st, int nvar, int count,
                   const double* w, double* values);
void tail_evaluate_avx2(const TailView& st, int nvar, int count, const double* w,
                        double* values);

// The evaluation over groups of lanes of L: each group of kWidth points
// transposed into coordinate-major order (a short last group padded with
// its first point, whose copies are dropped).
template <class L>
void tail_evaluate_lanes(const TailView& st, int nvar, int count, const double* w,
                         double* values) {
    constexpr int W = L::kWidth;
    const int n = nvar < 0 ? 0 : (nvar > 1000 ? 1000 : nvar);
    double cols[1000 * W];
    double out[W];
    for (int k = 0; k < count; k += W) {
        const int lanes = count - k < W ? count - k : W;
        for (int l = 0; l < W; ++l) {
            const double* pt = w + static_cast<std::ptrdiff_t>(k + (l < lanes ? l : 0)) * nvar;
            for (int i = 0; i < n; ++i) cols[i * W + l] = pt[i];
        }
        tail_lanes<VecTails<L>>(st, nvar, cols, out);
        for (int l = 0; l < lanes; ++l) values[k + l] = out[l];
    }
}

}  // namespace mvprob::api
