/*
 * Supplies the vector-function forms of the univariate pieces that TailNormalState::prepare
 * selects when reproducible is set, then runs the prepared state at many points. The scalar lane
 * does the preparation, so ordering and conditioning match the integrand's own arithmetic.
 * TailView::of turns the state into plain pointers, and tail_evaluate picks the lane type that
 * reads them.
 */
#include "api/tail_lanes.hpp"

#include <cmath>
#include <limits>

#include "univariate/truncated_mean.hpp"
#include "vecmath/lanes.hpp"
#include "vecmath/normal.hpp"

namespace mvprob::api {

namespace {

using S = vecmath::LaneScalar;
constexpr double kLogSqrt2Pi = 0.91893853320467274178;

double upper(double x) { return vecmath::upper_tail<S>(x); }

// Phi(x) - 1/2 with relative accuracy near 0.
double centred(double x) {
    const double ax = std::fabs(x);
    const double v = ax <= 1.0 ? vecmath::normal_centre<S>(ax) : 0.5 - upper(ax);
    return x < 0.0 ? -v : v;
}

// log P(Z > x).
double log_upper(double x) {
    if (std::isnan(x)) return x;
    if (x == HUGE_VAL) return -HUGE_VAL;
    if (x <= 0.0) return vecmath::vlog<S>(0.5 + centred(-x));
    if (x < 30.0) return vecmath::vlog<S>(upper(x));
    // The tail as Mills ratio times density, in logs: at x = 40 the tail itself underflows, yet
    // this gives about -804.6.
    return (vecmath::vlog<S>(vecmath::mills<S>(x)) - 0.5 * (x * x)) - kLogSqrt2Pi;
}

}  // namespace

double reproducible_log_interval(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    // Log of zero, so prepare, which takes the smallest value first, places empty intervals early.
    if (!(a < b)) return -HUGE_VAL;
    // Reflected to the upper side: (-3, -2) becomes (2, 3).
    if (b < 0.0) {
        const double t = a;
        a = -b;
        b = -t;
    }
    if (a > 0.0 && !(upper(a) + upper(b) > 0.5)) {
        const double la = log_upper(a);
        if (b == HUGE_VAL) return la;
        const double lb = log_upper(b);
        // Factoring out the larger tail leaves only the difference of logs to exponentiate, which
        // works even where both tails underflow.
        return la + vecmath::vlog<S>(1.0 - vecmath::vexp<S>(lb - la));
    }
    return vecmath::vlog<S>(centred(b) - centred(a));
}

double reproducible_truncated_mean(double a, double b) {
    return truncated_mean_with(
        a, b, reproducible_log_interval, [](double x, double y) { return centred(y) - centred(x); },
        [](double x) { return vecmath::vexp<S>(x); });
}

TailInterval reproducible_interval(double lo, double hi) {
    const VecTails<S>::Interval v = VecTails<S>::of(lo, hi);
    TailInterval t;
    t.p = v.p;
    t.d = v.d;
    t.e = v.e;
    t.lo = lo;
    t.hi = hi;
    t.form = v.f0 ? 0 : (v.f1 ? 1 : (v.f2 ? 2 : 3));
    return t;
}

TailView TailView::of(const TailNormalState& st) {
    // Borrows the state's arrays: st must outlive the view and not be prepared again meanwhile.
    return TailView{st.m,           st.lo.data(),    st.hi.data(), st.rows.data(),
                    st.start.data(), st.fixed.data(), st.first,     st.whole};
}

void tail_evaluate(vecmath::Path path, const TailView& st, int nvar, int count,
                   const double* w, double* values) {
    // Falling back changes speed only, since every path gives the same bits.
    if (!vecmath::path_available(path)) path = vecmath::Path::scalar;
    switch (path) {
#if defined(MVPROB_VECMATH_X86)
        case vecmath::Path::avx2:
            tail_evaluate_avx2(st, nvar, count, w, values);
            return;
        case vecmath::Path::sse2:
            tail_evaluate_lanes<vecmath::LaneSse2>(st, nvar, count, w, values);
            return;
#endif
        default:
            tail_evaluate_lanes<S>(st, nvar, count, w, values);
            return;
    }
}

double TailLaneEvaluation::operator()(int nvar, const double* w) const {
    double v;
    tail_evaluate_lanes<S>(state, nvar, 1, w, &v);
    return v;
}

void TailLaneEvaluation::evaluate(int nvar, int count, const double* w, double* values) const {
    tail_evaluate(path, state, nvar, count, w, values);
}

}  // namespace mvprob::api
