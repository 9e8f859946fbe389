#include "api/solve.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "api/adaptive.hpp"
#include "api/batch.hpp"
#include "api/bivariate_tail.hpp"
#include "api/logscale.hpp"
#include "api/singular.hpp"
#include "api/tail_lanes.hpp"
#include "api/tilting.hpp"
#include "api/chi_direct.hpp"
#include "api/fold_direct.hpp"
#include "bivariate/normal.hpp"
#include "bivariate/student_t.hpp"
#include "cubature/rules.hpp"
#include "cubature/tolerance.hpp"
#include "lattice/seed.hpp"
#include "parallel/lattice_runner.hpp"
#include "univariate/normal.hpp"
#include "univariate/student_t.hpp"
#include "univariate/tails.hpp"
#include "univariate/student_t_real.hpp"

namespace mvprob::api {

namespace {

// Bounds of the direct answers, from their accuracy against high-precision
// values with a margin: the normal distribution function is within 2.3e-16
// and the bivariate normal rectangle (double-precision family) within 3.4e-16
// of the truth; the Student t functions within 7e-15 up to 1000 degrees of
// freedom, with a rounding error that grows with the length of their series.
constexpr double kNormalDirectBound = 1e-14;
// From this bivariate probability on, the absolute bound above is within
// 1e-11 of the value.
constexpr double kBivariateRelative = 1e-3;
// The degrees of freedom of the one-factor quadrature's chi mixture.
inline bool factor_df(double df) { return df >= 1.0 && df < kNormalDf; }

inline double student_direct_bound(int df) { return 2e-14 + 1e-16 * static_cast<double>(df); }

// Relative rounding of a tail value P(Z > x) (or of an end's share of an
// interval) from the rounding of its standardised limit x = (l - mean) / sd
// (three operations, 3.5e-16 |x|) times d log P(Z > x) / dx <= |x| + 1.
double limit_relative(double x) {
    if (!std::isfinite(x)) return 0.0;
    const double t = std::fabs(x);
    return 3.5e-16 * t * (t + 1.0);
}

// A relative error bound of normal_interval(lo, hi) (lo < hi): the two tail
// values' own accuracy and that of their limits, relative to the difference.
double normal_interval_relative(double lo, double hi) {
    if (hi < 0.0) {
        const double t = lo;
        lo = -hi;
        hi = -t;
    }
    // Near 0 normal_interval takes the difference of the error functions
    // (their sum above 1/2): their own rounding, relative to the difference.
    const bool near_zero = lo > 0.0 && !(normal_upper(lo) + normal_upper(hi) <= 0.5);
    if (lo > 0.0 && !near_zero) {
        // log scale: P(Z > hi) / P(Z > lo), which holds below the range of doubles.
        const double lr = log_normal_upper(hi) - log_normal_upper(lo);
        const double share = std::exp(lr);  // P(Z > hi) / P(Z > lo) <= 1
        const double diff = -std::expm1(lr);  // P(lo < Z < hi) / P(Z > lo)
        return (kNormalTailRelative * (1.0 + share) + limit_relative(lo) +
                (share > 0.0 ? limit_relative(hi) * share : 0.0)) / diff;
    }
    // Across 0: a sum of two error-function values of one sign (near 0 on one
    // side: their difference); each end moves the value by at most its density
    // times the limit's rounding.
    const double p = normal_interval(lo, hi);
    double r = kNormalTailRelative;
    if (near_zero) r = r * (1.0 - normal_upper(lo) - normal_upper(hi)) / p;
    for (double x : {lo, hi}) {
        if (std::isfinite(x)) r = r + 3.5e-16 * std::fabs(x) * std::exp(log_normal_density(x)) / p;
    }
    return r;
}

double normal_interval_bound(double lo, double hi) {
    const double v = normal_interval(lo, hi);
    // A positive probability below the range of doubles: 0 is within the
    // smallest subnormal of it (its relative bound may be infinite).
    if (v == 0.0) return std::numeric_limits<double>::denorm_min();
    return normal_interval_relative(lo, hi) * v;
}

// A bound on the error of the log from a relative error bound r.
double relative_log_bound(double r) { return r < 1.0 ? -std::log1p(-r) : HUGE_VAL; }

Result exact(double value) {
    Result r;
    r.value = value;
    r.log_value = std::log(value);
    r.log_error_bound = 0.0;
    r.status = Status::converged;
    r.method = Method::direct;
    return r;
}

// The log fields of a result from its value and bound.
void set_logs(Result& r) {
    r.log_value = std::log(r.value);
    r.log_error_bound = log_bound(r.value, r.error_bound);
}

// A probability: a value that lies outside [0, 1] by its error (F(b) - F(a)
// rounded below 0 in a far tail, a rule with negative weights, a quadrature
// of a near-singular problem) is moved to the nearer end, which is nearer
// the truth. NaN stays NaN.
double within_unit_interval(double v) {
    if (v < 0.0) return 0.0;
    if (v > 1.0) return 1.0;
    return v;
}

// rounding_only: the bound is the rounding of a closed form, relative to
// the value, which no budget could lower: the answer is converged whatever
// the tolerance. Otherwise the bound must meet it.
Result direct(double value, double bound, const Options& options, bool rounding_only = false) {
    Result r;
    r.value = within_unit_interval(value);
    r.error = bound;
    r.error_bound = bound;
    set_logs(r);
    r.method = Method::direct;
    const bool met = rounding_only ? !std::isnan(r.value)
                                   : bound <= tolerance(options.abs_tol, options.rel_tol, r.value);
    r.status = met ? Status::converged : Status::budget_spent;
    return r;
}

// The status follows the value returned: an estimate moved to 0 or 1 has a
// smaller relative tolerance, which its bound may not meet.
Result from_outcome(const Outcome& o, Method method, const Options& options) {
    Result r;
    r.value = within_unit_interval(o.value);
    r.error = o.error;
    r.error_bound = o.error_bound;
    r.evaluations = o.evaluations;
    r.method = method;
    // A value computed in doubles that is below the smallest normal one has
    // underflowed (every point's product of tail probabilities went to 0 or
    // lost its digits): the truth may be anything up to there, which no
    // spread of such points shows. Exact zeros are answered before the
    // methods; a log-scale method gives its own log.
    const bool underflow = std::isnan(o.log_value) && r.value < DBL_MIN;
    if (underflow) r.error_bound = std::fmax(r.error_bound, DBL_MIN);
    if (std::isnan(o.log_value)) {
        set_logs(r);
    } else {
        r.log_value = o.log_value;
        r.log_error_bound = o.log_error_bound;
    }
    const bool moved = r.value != o.value && !std::isnan(o.value);
    const bool met = r.error_bound <= tolerance(options.abs_tol, options.rel_tol, r.value);
    r.status = o.converged && ((!moved && !underflow) || met) ? Status::converged : Status::budget_spent;
    if (o.rounding_limit && r.status == Status::budget_spent) {
        r.message = "rounding limit reached: more evaluations no longer change the answer (" +
                    std::to_string(options.max_evaluations - o.evaluations) +
                    " of the budget left)";
    }
    return r;
}

// Two restricted normal variables. Independent ones as a product; otherwise
// the bivariate rectangle where it is large enough for its absolute accuracy
// to be a relative one (and the tolerance allows it), else the quadrature on
// the log scale, relative everywhere.
Result solve_bivariate_normal(const StandardProblem& p, const Options& options) {
    double lo[2], hi[2];
    for (int i = 0; i < 2; ++i) {
        lo[i] = p.infin[i] != 0 ? p.a[i] : -HUGE_VAL;
        hi[i] = p.infin[i] != 1 ? p.b[i] : HUGE_VAL;
    }
    const double r = p.correl[0];
    if (r == 0.0) {
        const double v = normal_interval(lo[0], hi[0]) * normal_interval(lo[1], hi[1]);
        const double rel = normal_interval_relative(lo[0], hi[0]) +
                           normal_interval_relative(lo[1], hi[1]) + DBL_EPSILON;
        Result res = direct(v, rel * v, options, true);
        res.log_value = log_normal_interval(lo[0], hi[0]) + log_normal_interval(lo[1], hi[1]);
        res.log_error_bound = relative_log_bound(rel);
        return res;
    }
    const double v = std::fmin(1.0, std::fmax(0.0, mvbvn(p.a, p.b, p.infin, r)));
    if (v >= kBivariateRelative && kNormalDirectBound <= tolerance(options.abs_tol, options.rel_tol, v)) {
        return direct(v, kNormalDirectBound, options, true);
    }
    const LogEstimate e = log_bivariate_normal(lo[0], hi[0], lo[1], hi[1], r);
    const double value = std::exp(e.log_value);
    // A value below the range of doubles is within the smallest subnormal.
    // (No estimate at all, a NaN, stays NaN: not converged.)
    const double bound = value > 0.0    ? value * std::expm1(e.log_error)
                         : value == 0.0 ? std::numeric_limits<double>::denorm_min()
                                        : value;
    Result res = direct(value, bound, options, e.reached);
    res.log_value = e.log_value;
    res.log_error_bound = e.log_error;
    if (!e.reached && value == 0.0 && res.status == Status::converged &&
        !meets_log(e.log_value, e.log_error, options.abs_tol, options.rel_tol)) {
        res.status = Status::budget_spent;  // judged on the log scale where the value underflows
    }
    return res;
}

// The real-df distribution functions are within 1e-14 of the truth relative
// to each value they return (tests/test_student_real.cpp): the difference of
// two of them is within that of their sum, plus the smallest normal double.
constexpr double kStudentRealRelative = 2e-14;

// P(a <= T <= b) for one restricted variable of real df, with no cancellation
// in either tail: from the upper tail when the interval lies above 1, the
// lower one below -1, and from P(0 < T <= u) near and across 0 (two halves
// added across 0). Converged whatever the tolerance where the rounding is
// relative to the value (no near-equal terms subtracted); otherwise (a
// narrow interval) as the tolerance says.
Result student_interval(const StandardProblem& p, double df, const Options& options) {
    const bool has_lower = p.infin[0] != 0, has_upper = p.infin[0] != 1;
    const double lo = has_lower ? p.a[0] : -HUGE_VAL, hi = has_upper ? p.b[0] : HUGE_VAL;
    double x = 0.0, y = 0.0, value = 0.0;
    if (lo >= 1.0) {
        x = student_ccdf(df, lo);
        y = has_upper ? student_ccdf(df, hi) : 0.0;
        value = x - y;
    } else if (hi <= -1.0) {
        x = student_cdf(df, hi);
        y = has_lower ? student_cdf(df, lo) : 0.0;
        value = x - y;
    } else if (lo < 0.0 && hi > 0.0) {
        x = student_centre_probability(df, hi);
        y = student_centre_probability(df, -lo);
        value = x + y;
        y = 0.0;  // a sum: its rounding is relative
        x = value;
    } else {
        // Both limits on one side of 0, within [-1, 1] on that side.
        const double near = lo >= 0.0 ? lo : -hi, far = lo >= 0.0 ? hi : -lo;
        x = student_centre_probability(df, far);
        y = student_centre_probability(df, near);
        value = x - y;
    }
    const double bound = kStudentRealRelative * (x + y) + 2.2250738585072014e-308;
    Result r = direct(value, bound, options);
    // A value below the smallest normal double has lost its relative
    // accuracy (df near 0 puts almost all mass at infinity): its bound is
    // absolute and must meet the tolerance.
    if (r.status != Status::converged && value >= DBL_MIN &&
        bound <= 4.0 * kStudentRealRelative * value + 2.2250738585072014e-308) {
        r.status = Status::converged;
    }
    return r;
}

// One or two restricted variables, in closed form.
Result solve_direct(const StandardProblem& p, Distribution dist, double real_df,
                    const Options& options, Workspace& ws) {
    // An interval of width 0 (merged variables whose limits meet) holds no
    // probability: exactly 0, not a bound formed from 0 / 0.
    if (p.m == 1 && p.infin[0] == 2 && !(p.a[0] < p.b[0])) return exact(0.0);
    if (dist == Distribution::student && p.m == 1) return student_interval(p, real_df, options);
    if (dist == Distribution::student && !integer_methods(real_df)) {
        const Outcome o = integrate_chi_bivariate(p.a, p.b, p.infin, p.correl[0], real_df,
                                                  options.max_evaluations, options.abs_tol,
                                                  options.rel_tol, ws.intervals);
        return from_outcome(o, Method::direct, options);
    }
    const int df = dist == Distribution::student ? static_cast<int>(real_df) : 0;
    if (dist == Distribution::normal) {
        if (p.m == 1) {
            const double lo = p.infin[0] != 0 ? p.a[0] : -HUGE_VAL;
            const double hi = p.infin[0] != 1 ? p.b[0] : HUGE_VAL;
            Result r = direct(normal_interval(lo, hi), normal_interval_bound(lo, hi), options, true);
            r.log_value = log_normal_interval(lo, hi);
            r.log_error_bound = relative_log_bound(normal_interval_relative(lo, hi));
            return r;
        }
        return solve_bivariate_normal(p, options);
    }
    const double v = mvbvt(df, p.a, p.b, p.infin, p.correl[0]);
    return direct(std::fmin(1.0, std::fmax(0.0, v)), student_direct_bound(df), options);
}

// From this many variables with finite limits on, the automatic choice is the
// lattice method: measured on equicorrelated normal problems (docs/api.md), it
// reaches a true error of 1e-5 with fewer evaluations than the adaptive
// method from 8 variables on, and more from 7 down.
constexpr int kLatticeFrom = 8;
// Problems whose every variable has one finite limit (orthants and their
// shifts) go to the lattice method from this many variables on: at 6 and 7
// variables the adaptive method spends its default budget on equicorrelated
// orthants that the lattice method answers in 10^5 evaluations.
constexpr int kOrthantLatticeFrom = 6;

bool one_sided(const StandardProblem& p) {
    for (int i = 0; i < p.m; ++i) {
        if (p.infin[i] != 0 && p.infin[i] != 1) return false;
    }
    return true;
}

// The t form's conditional t functions (the classic ones of integer df) are
// accurate to about 1e-16 in absolute terms only, and underflow below: an
// absolute tolerance under kStudentFormAbsolute (a relative tolerance alone,
// for a tail) takes the normal form with a chi variable, whose intervals
// keep their relative accuracy. Every df that is not an integer from 1 to
// 100 takes it too.
constexpr double kStudentFormAbsolute = 1e-12;

bool chi_form(Distribution dist, double df, const Options& options) {
    return dist == Distribution::student &&
           (!integer_methods(df) || options.abs_tol < kStudentFormAbsolute);
}

constexpr int kChiLatticeFrom = 5;

// Coordinates (points times nvar) evaluated on the calling thread before the
// first split, so that a problem that ends soon does not pay for starting the
// threads (about 0.1 ms per thread): some milliseconds of integration.
constexpr std::int64_t kThreadsAfterWork = 100000;

template <class Evaluation>
LatticeResult lattice_on_threads(int nvar, std::vector<Evaluation>& lanes, std::uint64_t seed,
                                 const Options& options, Workspace& ws,
                                 const LatticeSettings& settings = {}) {
    LatticeWorkspace& lw = ws.lattice_state();
    const int threads = static_cast<int>(lanes.size());
    if (threads <= 1) {
        return integrate_lattice(nvar, lanes[0], seed, options.max_evaluations, options.abs_tol,
                                 options.rel_tol, lw, settings);
    }
    if (!ws.pool || ws.pool->threads() != threads) ws.pool = std::make_unique<DeferredPool>(threads);
    PoolLatticeRunner<Evaluation> run{*ws.pool, lanes.data(), ws.lattice_blocks(threads), kThreadsAfterWork};
    return integrate_lattice_with(nvar, run, seed, options.max_evaluations, options.abs_tol,
                                  options.rel_tol, lw, settings);
}

// The steepness of the tail integrand's factor, in the layout of the
// classic one (packed rows with their diagonal, limit codes).
Steepness tail_steepness(const TailNormalState& s, double steep = kSteepSlope) {
    const int m = s.m;
    std::vector<double> cov(static_cast<std::size_t>(m) * (m + 1) / 2, 0.0);
    std::vector<int> infi(m);
    for (int i = 1; i <= m; ++i) {
        for (int j = 1; j < i; ++j) cov[tri(i, j)] = s.rows[s.start[i - 1] + (j - 1)];
        cov[tri(i, i)] = s.fixed[i - 1] ? 0.0 : 1.0;
        const bool lo = std::isfinite(s.lo[i - 1]), hi = std::isfinite(s.hi[i - 1]);
        infi[i - 1] = lo ? (hi ? 2 : 1) : (hi ? 0 : -1);
    }
    return steepness(m, infi.data(), cov.data(), steep);
}

// The lattice bound of the normal form of real df: 5 standard errors over
// the shifts, not 4. Its chi coordinate's quantile has an unbounded slope at
// the ends of (0, 1) (S ~ u^(1/df) near 0), and at the few thousand points
// where the method stops the shifts' means are farther from normal than the
// normal integrand's: with 4 the bound missed on 4 of the 288 treal trust
// problems at 1e-5 (1.4 %, ratios up to 1.14). The engine stops against the
// larger bound, so what it reports converged is converged.
constexpr double kChiLatticeMultiple = 5.0;

Result solve_lattice(const StandardProblem& p, Distribution dist, double real_df,
                     const Options& options, Workspace& ws) {
    const std::uint64_t seed = p.seed;
    const int threads = std::max(1, ws.threads);
    if (chi_form(dist, real_df, options)) {
        ChiTailState& state = ws.chi_state();
        state.prepare(p.m, real_df, p.a, p.b, p.infin, p.correl);
        std::vector<ChiTailEvaluation> lanes(threads, ChiTailEvaluation{state});
        LatticeSettings settings;
        settings.multiple = kChiLatticeMultiple;
        const LatticeResult r = lattice_on_threads(p.m, lanes, seed, options, ws, settings);
        Outcome o;
        o.value = r.value;
        o.error = r.error;
        o.error_bound = r.error_bound + state.rounding * std::fabs(r.value);
        o.evaluations = r.evaluations;
        o.converged = r.converged &&
                      o.error_bound <= tolerance(options.abs_tol, options.rel_tol, r.value);
        add_layer(o, tail_steepness(state.normal), options.abs_tol, options.rel_tol);
        return from_outcome(o, Method::lattice, options);
    }
    const int df = dist == Distribution::student ? static_cast<int>(real_df) : 0;
    int infis = 0;
    double d = 0.0, e = 0.0;
    LatticeResult r;
    Steepness steep;
    double rounding = 0.0;
    if (dist == Distribution::normal) {
        // The vector lanes' integrand: the same bits on every path and machine.
        TailNormalState& state = ws.tail_state();
        state.prepare(p.m, p.a, p.b, p.infin, p.correl, true);
        std::vector<TailLaneEvaluation> lanes(
            threads, TailLaneEvaluation{TailView::of(state), vecmath::choose_path()});
        steep = tail_steepness(state);
        r = lattice_on_threads(p.m - 1, lanes, seed, options, ws);
        rounding = tail_rounding(p.m, state.largest_limit);
    } else {
        StudentIntegrand& state = ws.student_state();
        mvtnit(p.m, df, p.correl, p.a, p.b, p.infin, infis, d, e, state, StudentMean::density);
        steep = steepness(p.m, state.infi, state.cov);
        if (static_cast<int>(ws.caches.size()) < threads) ws.caches.resize(threads);
        std::vector<StudentEvaluation> lanes;
        lanes.reserve(threads);
        lanes.push_back({state, ws.cache});
        for (int t = 1; t < threads; ++t) lanes.push_back({state, ws.caches[t]});
        r = lattice_on_threads(p.m - 1, lanes, seed, options, ws);
    }
    Outcome o;
    o.value = r.value;
    o.error = r.error;
    // The lattice bound has the rounding of the sums; the integrand's own
    // rounding relative to the value comes on top.
    o.error_bound = r.error_bound + rounding * std::fabs(r.value);
    o.evaluations = r.evaluations;
    o.converged = r.converged && o.error_bound <= tolerance(options.abs_tol, options.rel_tol, r.value);
    add_layer(o, steep, options.abs_tol, options.rel_tol);
    return from_outcome(o, Method::lattice, options);
}

// Relative rounding of the adaptive rule's weighted sums (weights of both
// signs, their magnitudes summing to a few units) and of the regions' sum.
constexpr double kRuleRounding = 64.0 * DBL_EPSILON;

// Threads for the adaptive integration of nvar variables, of the
// workspace's `threads`: more than one only when a step (two rule
// applications) is large enough to split (ParallelIntegrand's minimum work).
// Otherwise the steps run serially and no thread is started.
int adaptive_threads(int nvar, int threads) {
    if (threads <= 1) return 1;
    const std::int64_t nrpts = rule_points(nvar);
    return 2 * nrpts * nvar >= ParallelIntegrand<NormalEvaluation>::kDefaultMinWork ? threads : 1;
}

// The adaptive integration of nvar variables with one evaluation object a
// thread (lanes): on the workspace's pool when there are several, else on the
// calling thread. `rounding` is the integrand's relative rounding.
template <class Evaluation>
Outcome adaptive_on_threads(int nvar, std::vector<Evaluation>& lanes, const Options& options,
                            Workspace& ws, const BatchBuffer& batch, double rounding) {
    const int threads = static_cast<int>(lanes.size());
    if (threads <= 1) {
        return integrate_adaptive(nvar, lanes[0], options.max_evaluations, options.abs_tol,
                                  options.rel_tol, ws.work, ws.totals, &batch, rounding);
    }
    if (!ws.pool || ws.pool->threads() != threads) ws.pool = std::make_unique<DeferredPool>(threads);
    ParallelIntegrand<Evaluation> f(*ws.pool, lanes.data(),
                                    ParallelIntegrand<Evaluation>::kDefaultMinWork, kThreadsAfterWork);
    return integrate_adaptive(nvar, f, options.max_evaluations, options.abs_tol, options.rel_tol,
                              ws.work, ws.totals, &batch, rounding);
}

Result solve_adaptive(const StandardProblem& p, Distribution dist, double real_df,
                      const Options& options, Workspace& ws) {
    const bool chi = chi_form(dist, real_df, options);
    const int df = dist == Distribution::student && !chi ? static_cast<int>(real_df) : 0;
    // The normal form of a real-df problem has the chi variable as one more coordinate.
    const int nvar = chi ? p.m : p.m - 1;
    if (options.max_evaluations < rule_points(nvar)) {
        return invalid("max_evaluations = " + std::to_string(options.max_evaluations) +
                       " is below one application of the adaptive rule (" +
                       std::to_string(rule_points(nvar)) + " evaluations for " +
                       std::to_string(p.m) + " variables with finite limits)");
    }
    int infis = 0;
    double d = 0.0, e = 0.0;
    if (!ws.batch) ws.batch.reset(new BatchStorage);  // no need to clear it
    const BatchBuffer batch = ws.batch->view();
    const int threads = adaptive_threads(nvar, ws.threads);
    Outcome o;
    Steepness steep;
    if (chi) {
        ChiTailState& state = ws.chi_state();
        state.prepare(p.m, real_df, p.a, p.b, p.infin, p.correl);
        steep = tail_steepness(state.normal, kSteepSlopeAdaptive);
        const double rounding = kRuleRounding + state.rounding;
        std::vector<ChiTailEvaluation> lanes(threads, ChiTailEvaluation{state});
        o = adaptive_on_threads(nvar, lanes, options, ws, batch, rounding);
    } else if (dist == Distribution::normal) {
        TailNormalState& state = ws.tail_state();
        state.prepare(p.m, p.a, p.b, p.infin, p.correl);
        steep = tail_steepness(state, kSteepSlopeAdaptive);
        const double rounding = kRuleRounding + tail_rounding(p.m, state.largest_limit);
        std::vector<TailNormalEvaluation> lanes(threads, TailNormalEvaluation{state});
        o = adaptive_on_threads(nvar, lanes, options, ws, batch, rounding);
    } else {
        StudentIntegrand& state = ws.student_state();
        mvtnit(p.m, df, p.correl, p.a, p.b, p.infin, infis, d, e, state, StudentMean::density);
        steep = steepness(p.m, state.infi, state.cov, kSteepSlopeAdaptive);
        // One thread evaluates with the workspace's own cache, several each with one of theirs.
        std::vector<StudentEvaluation> lanes;
        lanes.reserve(threads);
        if (threads > 1) {
            if (static_cast<int>(ws.caches.size()) < threads) ws.caches.resize(threads);
            for (int t = 0; t < threads; ++t) lanes.push_back({state, ws.caches[t]});
        } else {
            lanes.push_back({state, ws.cache});
        }
        o = adaptive_on_threads(nvar, lanes, options, ws, batch, 0.0);
    }
    add_layer(o, steep, options.abs_tol, options.rel_tol);
    return from_outcome(o, Method::adaptive, options);
}

// Packed position of the correlation of variables i > j (0-based).
std::size_t packed(int i, int j) { return static_cast<std::size_t>(i) * (i - 1) / 2 + j; }

// A variable whose correlation with an earlier one is +-1 equals it (or its
// negative): its interval is moved onto the earlier variable and it leaves
// the problem, which may then be empty.
void merge_identical(StandardProblem& p) {
    for (int j = 1; j < p.m; ++j) {
        for (int i = 0; i < j; ++i) {
            const double r = p.correl[packed(j, i)];
            if (std::fabs(r) < 1.0) continue;
            // X_j = s X_i: the interval of X_j as one of X_i.
            double lo_j = p.infin[j] != 0 ? p.a[j] : -HUGE_VAL;
            double hi_j = p.infin[j] != 1 ? p.b[j] : HUGE_VAL;
            if (r < 0.0) {
                const double t = lo_j;
                lo_j = -hi_j;
                hi_j = -t;
            }
            const double lo = std::fmax(p.infin[i] != 0 ? p.a[i] : -HUGE_VAL, lo_j);
            const double hi = std::fmin(p.infin[i] != 1 ? p.b[i] : HUGE_VAL, hi_j);
            // No width left (X_j = -X_i in [0, 1] and X_i in [0, 1]): P = 0
            // exactly, as for an interval of no width in the standardisation.
            if (!(lo < hi)) {
                p.empty = true;
                p.m = 0;
                return;
            }
            const bool has_lower = lo != -HUGE_VAL;
            const bool has_upper = hi != HUGE_VAL;
            p.a[i] = has_lower ? lo : 0.0;
            p.b[i] = has_upper ? hi : 0.0;
            p.infin[i] = has_lower ? (has_upper ? 2 : 1) : 0;
            // Drop variable j.
            for (int v = j; v + 1 < p.m; ++v) {
                p.a[v] = p.a[v + 1];
                p.b[v] = p.b[v + 1];
                p.infin[v] = p.infin[v + 1];
            }
            std::size_t q = 0;
            for (int u = 1; u < p.m; ++u) {
                if (u == j) continue;
                for (int v = 0; v < u; ++v) {
                    if (v == j) continue;
                    p.correl[q++] = p.correl[packed(u, v)];
                }
            }
            --p.m;
            --j;
            break;
        }
    }
}

Result solve_three(const StandardProblem& p, int df, const Options& options, Workspace& ws) {
    ThreeVariables t;
    for (int i = 0; i < 3; ++i) {
        t.a[i] = p.a[i];
        t.b[i] = p.b[i];
        t.infin[i] = p.infin[i];
        t.correl[i] = p.correl[i];
    }
    const Outcome o = integrate_three(t, df, options.max_evaluations, options.abs_tol,
                                      options.rel_tol, ws.intervals);
    return from_outcome(o, Method::direct, options);
}

// A normal problem of four or more variables of which some are linear
// functions of the others (the automatic choice): the folded integrand of the
// independent ones by the lattice method, its bound with what folding moved.
// Of rank 2 or 3 (the t: 2) by their geometry (api/fold_direct.hpp).
// variance: the fold's threshold; direct_only: rank 2 and 3 alone.
bool solve_folded(const StandardProblem& p, Distribution dist, double df, const Options& options,
                  Workspace& ws, Result& out, double variance = kFoldVariance,
                  bool direct_only = false) {
    FoldedProblem& f = ws.fold_state();
    if (!prepare_fold(p, f, variance)) return false;
    Outcome o;
    if (direct_only && (f.rank < 2 || f.rank > 3)) return false;
    if (dist == Distribution::student) {
        if (!(df > 0.0 && df < kNormalDf) ||
            !fold_direct(f, df, options.max_evaluations, options.abs_tol, options.rel_tol, o)) {
            return false;
        }
        out = from_outcome(o, Method::direct, options);
        return true;
    }
    if (fold_direct(f, 0.0, options.max_evaluations, options.abs_tol, options.rel_tol, o)) {
        out = from_outcome(o, Method::direct, options);
        return true;
    }
    if (f.rank == 1) {
        o.value = folded_single(f);
        o.error = 0.0;
        o.error_bound = f.neglected + 4.0 * kNormalTailRelative * o.value;
        o.evaluations = 1;
        o.converged = o.error_bound <= tolerance(options.abs_tol, options.rel_tol, o.value);
        out = from_outcome(o, Method::direct, options);
        return true;
    }
    const int threads = std::max(1, ws.threads);
    const std::size_t r = static_cast<std::size_t>(f.rank);
    std::vector<double> scratch(r * threads, 0.0);
    std::vector<FoldEvaluation> lanes;
    lanes.reserve(threads);
    for (int t = 0; t < threads; ++t) lanes.push_back({&f, scratch.data() + r * t});
    const LatticeResult l = lattice_on_threads(f.rank - 1, lanes, p.seed, options, ws);
    o.value = l.value;
    o.error = l.error;
    o.error_bound = l.error_bound + tail_rounding(f.rank, f.largest_limit) * std::fabs(l.value) +
                    f.neglected;
    o.evaluations = l.evaluations;
    o.converged =
        l.converged && o.error_bound <= tolerance(options.abs_tol, options.rel_tol, l.value);
    // Folded constraints of a large slope are layers again.
    Steepness steep;
    steep.slope = f.slope;
    if (f.slope > kSteepSlope) steep.layer = 1.0;
    add_layer(o, steep, options.abs_tol, options.rel_tol);
    out = from_outcome(o, Method::lattice, options);
    return true;
}

// A steep one-factor problem of four or more variables (the automatic
// choice): the one-dimensional quadrature whose cuts resolve its layers.
// fitted: whether the correlations have one factor (ws.factor then holds it).
bool solve_factor(const StandardProblem& p, Distribution dist, double df, const Options& options,
                  Workspace& ws, Result& out, bool& fitted) {
    OneFactor& f = ws.factor;
    fitted = fit_one_factor(p, f);
    if (!fitted || !(f.narrowest * kSteepSlope < 1.0)) return false;
    const Outcome o = integrate_one_factor(p, f, dist == Distribution::normal ? 0 : df,
                                           options.max_evaluations, options.abs_tol,
                                           options.rel_tol, ws.factor_outer, ws.factor_inner);
    out = from_outcome(o, Method::direct, options);
    return true;
}

// One part of the budget for the one-factor quadrature of a problem that is
// not steep (the rest for the other methods if it does not converge).
constexpr std::int64_t kFactorShare = 8;

Result solve_general(StandardProblem& p, Distribution dist, double df, const Options& options,
                     Workspace& ws);

Result solve(StandardProblem& p, Distribution dist, double df, const Options& options,
             Workspace& ws) {
    if (!p.empty) merge_identical(p);
    if (p.empty) return exact(0.0);
    if (p.m == 0) return exact(1.0);
    if (p.m <= 2) {
        // A pair far in a tail that the closed form cannot bound to the
        // tolerance (its value underflows, or its rounding is absolute): the
        // tilting method, on the log scale.
        Result r = solve_direct(p, dist, df, options, ws);
        if (p.m == 2 && r.status == Status::budget_spent &&
            (options.method == Method::automatic || options.method == Method::tilting)) {
            Result t = solve_tilting(p, dist, df, options, ws, false, &solve_lattice);
            if (t.status == Status::converged) return t;
        }
        return r;
    }
    if (p.m == 3 && options.method == Method::automatic) {
        double value = 0.0, bound = 0.0;
        if (three_orthant(p, value, bound)) {
            // Converged whatever the tolerance where the rounding is relative
            // to the value (no cancellation in the sum).
            return direct(value, bound, options, bound <= 16 * 0x1p-52 * value);
        }
    }
    bool one_factor = false;
    // The one-factor quadrature's mixture over the chi scale takes any df >= 1
    // (below, the chi density is unbounded at 0).
    if (p.m >= 4 && options.method == Method::automatic) {
        Result r;
        if ((dist == Distribution::normal || factor_df(df)) &&
            solve_factor(p, dist, dist == Distribution::normal ? 0.0 : df, options, ws, r,
                         one_factor)) {
            return r;
        }
        // Dependent variables (beyond the lattice's classic capacity only
        // where the tilting method finds them, below).
        if (p.m <= max_lattice_classic_variables && solve_folded(p, dist, df, options, ws, r)) {
            return r;
        }
        // Nearly dependent variables (a spread above kFoldVariance's), where
        // the absolute tolerance leaves room for the fold's allowance: folded
        // to rank 2 or 3 and answered by the geometry when that converges.
        int limits = 0;
        for (int i = 0; i < p.m; ++i) limits += p.infin[i] == 2 ? 2 : 1;
        const double loose = fold_variance_for(options.abs_tol, limits);
        if (p.m <= max_lattice_classic_variables && loose > kFoldVariance &&
            solve_folded(p, dist, df, options, ws, r, loose, true) &&
            r.status == Status::converged) {
            return r;
        }
    }
    if (options.method == Method::tilting ||
        (options.method != Method::adaptive && p.m > max_lattice_classic_variables)) {
        Result t = solve_tilting(p, dist, df, options, ws, false, &solve_lattice);
        // Singular to rounding beyond the classic capacity: folded, where
        // the choice is automatic.
        Result r;
        if (t.status == Status::invalid_input && options.method == Method::automatic &&
            solve_folded(p, dist, df, options, ws, r)) {
            return r;
        }
        return t;
    }
    if (options.method == Method::automatic && prefers_tilting(p, dist, df, options, ws)) {
        Result t = solve_tilting(p, dist, df, options, ws, true, &solve_lattice);
        // Three normal variables that the tilting method leaves unanswered
        // (a tight relative tolerance): the quadrature, whose inner
        // probabilities are relative where they must be.
        if (t.status == Status::converged || p.m != 3 || dist != Distribution::normal ||
            options.max_evaluations - t.evaluations < 120) {
            return t;
        }
        Options rest = options;
        rest.max_evaluations = options.max_evaluations - t.evaluations;
        Result r = solve_three(p, 0, rest, ws);
        r.evaluations += t.evaluations;
        return r.status == Status::converged ? r : t;
    }
    // The Student t quadrature's first mixture alone takes some 10^4
    // evaluations whatever its budget: it goes first only where that is a
    // small part of the budget.
    const std::int64_t factor_least = dist == Distribution::normal ? 1000 : 20000;
    if (one_factor && options.max_evaluations >= kFactorShare * factor_least) {
        // Any other one-factor problem (fitted above): the same quadrature
        // converges with some hundreds of evaluations where the
        // sequential-conditioning integrand of the adaptive and lattice
        // methods needs 10^4 to 10^6 (or more than the default budget) at 10
        // to 100 variables. Its bound has an absolute rounding part, so a
        // problem it cannot answer to the tolerance with an eighth of the
        // budget goes on to the other methods with the rest (at least 7000
        // evaluations, more than a rule application of the adaptive method
        // at the 4 to 7 variables it takes here).
        Options first = options;
        first.max_evaluations = options.max_evaluations / kFactorShare;
        const Outcome o = integrate_one_factor(p, ws.factor, dist == Distribution::normal ? 0.0 : df,
                                               first.max_evaluations, options.abs_tol,
                                               options.rel_tol, ws.factor_outer, ws.factor_inner);
        Result r = from_outcome(o, Method::direct, options);
        if (r.status == Status::converged || r.evaluations >= first.max_evaluations * 2) return r;
        Options rest = options;
        rest.max_evaluations = options.max_evaluations - r.evaluations;
        Result after = solve_general(p, dist, df, rest, ws);
        after.evaluations += r.evaluations;
        return after;
    }
    return solve_general(p, dist, df, options, ws);
}

// The three-variable quadrature, the lattice and the adaptive method, by the
// number of variables.
Result solve_general(StandardProblem& p, Distribution dist, double df, const Options& options,
                     Workspace& ws) {
    // Three variables of the normal form (real df, or a tolerance below the t
    // form's absolute accuracy) go to the adaptive method (three coordinates);
    // the three-variable quadrature is of integer df.
    if (p.m == 3 && options.method == Method::automatic && options.max_evaluations >= 120 &&
        !chi_form(dist, df, options)) {
        Result r = solve_three(p, dist == Distribution::normal ? 0 : static_cast<int>(df), options, ws);
        // The quadrature's inner bivariate values are accurate in absolute
        // terms only: a normal probability that it cannot give to a relative
        // tolerance goes to the adaptive integration of the tail integrand.
        if (r.status == Status::converged || dist != Distribution::normal ||
            options.max_evaluations - r.evaluations < rule_points(2)) {
            return r;
        }
        Options rest = options;
        rest.max_evaluations = options.max_evaluations - r.evaluations;
        Result a = solve_adaptive(p, dist, df, rest, ws);
        a.evaluations += r.evaluations;
        return a;
    }
    // The normal form of real df integrates one coordinate more, whose
    // adaptive rule is spent first: from 5 variables on (five coordinates) the
    // lattice method converged where the adaptive one spent 1e6 evaluations
    // (P(X <= 1), equicorrelated 0.5, df = 4.37, to 1e-5).
    const bool chi = chi_form(dist, df, options);
    if (options.method == Method::lattice ||
        (options.method == Method::automatic &&
         (p.m >= (chi ? kChiLatticeFrom : kLatticeFrom) ||
          (p.m >= kOrthantLatticeFrom && one_sided(p))))) {
        return solve_lattice(p, dist, df, options, ws);
    }
    if (p.m > max_adaptive_variables) {
        return invalid(std::to_string(p.m) +
                       " variables with finite limits: the adaptive method takes at most " +
                       std::to_string(max_adaptive_variables) + " (the lattice and tilting methods " +
                       std::to_string(max_variables) + ")");
    }
    return solve_adaptive(p, dist, df, options, ws);
}

}  // namespace

int single_problem_threads(int threads) {
    const int cores = processor_count();
    // As for batches: more than four threads per core only cost switches.
    return threads > 0 ? std::min(threads, 4 * cores) : cores;
}

Result invalid(std::string message) {
    Result r;
    r.value = std::numeric_limits<double>::quiet_NaN();
    r.error = r.value;
    r.error_bound = r.value;
    r.log_value = r.value;
    r.log_error_bound = r.value;
    r.status = Status::invalid_input;
    r.method = Method::direct;
    r.message = std::move(message);
    return r;
}

Result compute_limits(const Standardisation& matrix, Distribution distribution, double df,
                      std::span<const double> lower, std::span<const double> upper,
                      const Options& options, Workspace& ws) {
    // Infinitely many degrees of freedom: the normal distribution. From
    // kNormalDf on the t problem is the normal one to far below any
    // tolerance: its probability differs by O(m / df) (the chi variable's
    // spread is 1/sqrt(2 df) and its first-order effect cancels), counted in
    // the bound as 1e4 / df (1e-11 at most).
    double large_df_allowance = 0.0;
    if (distribution == Distribution::student && df >= kNormalDf) {
        if (!std::isinf(df)) large_df_allowance = 1e4 / df;
        distribution = Distribution::normal;
    }
    if (std::string m = check_sizes(lower, upper); !m.empty()) return invalid(std::move(m));
    if (static_cast<int>(lower.size()) != matrix.n) {
        return invalid("lower and upper have " + std::to_string(lower.size()) +
                       " values but the matrix is " + std::to_string(matrix.n) + " x " +
                       std::to_string(matrix.n));
    }
    const double far = far_limit(distribution == Distribution::normal ? 0 : df);
    if (std::string m = standardise_limits(matrix, lower, upper, ws.problem, far); !m.empty()) {
        return invalid(std::move(m));
    }
    ws.problem.seed =
        options.seed != 0
            ? options.seed
            : matrix_seed(matrix.n, matrix.sigma.data(), matrix.correlation.data(),
                          distribution == Distribution::normal ? 0.0 : static_cast<double>(df),
                          static_cast<int>(options.method), options.max_evaluations,
                          options.abs_tol, options.rel_tol);
    Result r = solve(ws.problem, distribution, df, options, ws);
    if (r.status != Status::invalid_input && !(r.error_bound >= 0.0 && r.value >= 0.0)) {
        // A method that could not bound its answer (limits or a matrix at the
        // edge of the range of doubles): the trivial bound, never converged.
        // For the normal, P lies in [0, u] with u the smallest of the
        // variables' own probabilities.
        double u = 1.0;
        if (distribution == Distribution::normal) {
            const StandardProblem& q = ws.problem;
            for (int i = 0; i < q.m; ++i) {
                const double lo = q.infin[i] != 0 ? q.a[i] : -HUGE_VAL;
                const double hi = q.infin[i] != 1 ? q.b[i] : HUGE_VAL;
                u = std::fmin(u, normal_interval(lo, hi) * (1.0 + 1e-13) +
                                     std::numeric_limits<double>::denorm_min());
            }
        }
        const double v = 0.5 * u;
        r.value = v;
        r.error = std::fmax(v, u - v);
        r.error_bound = r.error;
        r.log_value = std::log(v);
        r.log_error_bound = HUGE_VAL;
        r.status = Status::budget_spent;
        r.message = "no error bound could be formed for this problem";
    }
    if (r.status != Status::invalid_input && r.value == 0.0 && r.log_value > -HUGE_VAL) {
        // Below the range of doubles: 0 is off by less than the smallest subnormal.
        r.error_bound = std::fmax(r.error_bound, std::numeric_limits<double>::denorm_min());
    }
    // The correlations matter from two restricted variables on.
    const double rounding =
        !ws.problem.empty && ws.problem.m >= 2 ? std::fmin(1.0, matrix.correlation_rounding) : 0.0;
    const double extra = ws.problem.neglected + rounding + large_df_allowance;
    if (extra > 0.0 && r.status != Status::invalid_input) {
        r.error_bound = r.error_bound + extra;
        r.log_error_bound = r.value > 0.0 ? log_bound(r.value, r.error_bound) : HUGE_VAL;
        if (r.status == Status::converged &&
            !(r.error_bound <= tolerance(options.abs_tol, options.rel_tol, r.value))) {
            r.status = Status::budget_spent;
        }
    }
    return r;
}

Result compute(const Arguments& args, const Options& options, Workspace& ws) {
    if (std::string m = check_sizes(args.lower, args.upper); !m.empty()) return invalid(std::move(m));
    if (std::string m = check_options(options); !m.empty()) return invalid(std::move(m));
    if (args.distribution == Distribution::student) {
        if (std::string m = check_degrees_of_freedom(args.df); !m.empty()) {
            return invalid(std::move(m));
        }
    }
    const int n = static_cast<int>(args.lower.size());
    if (std::string m = standardise_matrix(n, args.matrix, args.mean, matrix_name(args.distribution),
                                           mean_name(args.distribution), ws.matrix);
        !m.empty()) {
        return invalid(std::move(m));
    }
    return compute_limits(ws.matrix, args.distribution, args.df, args.lower, args.upper, options,
                          ws);
}

}  // namespace mvprob::api
