#include "api/tilting.hpp"


#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "api/singular.hpp"
#include "api/solve.hpp"
#include "cubature/tolerance.hpp"
#include "lattice/seed.hpp"
#include "parallel/lattice_runner.hpp"
#include "tilting/log_normal.hpp"
#include "tilting/tilting.hpp"
#include "univariate/student_t.hpp"
#include "univariate/student_t_real.hpp"

namespace mvprob::api {

namespace {

// The upper bound's allowance for the gradient that Newton's method leaves
// (at most 1e-10 per component) and the rounding of psi.
constexpr double kUpperBoundSlack = 1e-8;

// As for the lattice method: the first points run on the calling thread.
constexpr std::int64_t kThreadsAfterWork = 100000;

// log P(a <= X <= b) of one standardised variable (a rough value for the t,
// enough for the choice of method).
double univariate_log_probability(const StandardProblem& p, int i, Distribution dist, double df) {
    const double a = p.infin[i] == 0 ? -HUGE_VAL : p.a[i];
    const double b = p.infin[i] == 1 ? HUGE_VAL : p.b[i];
    if (dist == Distribution::normal) return log_normal_interval(a, b);
    // Upper tails by symmetry, so that the smaller tail is the one computed.
    double v;
    if (a > 0.0) {
        v = student_cdf(df, -a) - (std::isfinite(b) ? student_cdf(df, -b) : 0.0);
    } else if (b < 0.0) {
        v = student_cdf(df, b) - (std::isfinite(a) ? student_cdf(df, a) : 0.0);
    } else {
        v = (std::isfinite(b) ? student_cdf(df, b) : 1.0) - (std::isfinite(a) ? student_cdf(df, a) : 0.0);
    }
    return v > 0.0 ? std::log(v) : -HUGE_VAL;
}

}  // namespace

bool prefers_tilting(const StandardProblem& p, Distribution dist, double df, const Options& options,
                     Workspace& ws) {
    if (p.m < 3) return false;
    double lu = 0.0;
    for (int i = 0; i < p.m; ++i) lu = std::min(lu, univariate_log_probability(p, i, dist, df));
    if (options.abs_tol > 0.0 && std::log(options.abs_tol) >= lu) return false;
    TiltingProblem& t = ws.tilting_state();
    const double nu = dist == Distribution::normal ? 0.0 : static_cast<double>(df);
    if (!prepare_tilting(p.m, p.a, p.b, p.infin, p.correl, nu, t)) return false;
    // The ordering's estimate uses normal conditional probabilities: for the
    // Student t, whose joint tail is carried by the radial variable, it is far
    // too small, so the t is judged by its univariate bound alone.
    const double est = dist == Distribution::normal ? std::min(lu, t.log_estimate) : lu;
    const bool normal = dist == Distribution::normal;
    const double below = p.m == 3 ? (normal ? kTiltingBelowForThree : kTiltingBelowForThreeStudent)
                                  : (normal ? kTiltingBelow : kTiltingBelowStudent);
    if (!(est <= std::log(below))) return false;
    return options.abs_tol == 0.0 || std::log(options.abs_tol) < std::log(kTiltingAbsoluteShare) + est;
}

Result solve_tilting(const StandardProblem& p, Distribution dist, double df, const Options& options,
                     Workspace& ws, bool already_prepared,
                     Result (*fallback)(const StandardProblem&, Distribution, double, const Options&,
                                        Workspace&)) {
    TiltingProblem& t = ws.tilting_state();
    const double nu = dist == Distribution::normal ? 0.0 : static_cast<double>(df);
    const bool prepared =
        already_prepared || prepare_tilting(p.m, p.a, p.b, p.infin, p.correl, nu, t);
    const int nvar = prepared ? tilting_dimension(t) : 0;
    if (!prepared || nvar < 1 || nvar > kLatticeMaxDimension) {
        if (p.m <= max_lattice_classic_variables) return fallback(p, dist, df, options, ws);
        return invalid("the correlation matrix of the " + std::to_string(p.m) +
                       " variables with finite limits is singular to rounding: the tilting "
                       "method takes no such problem beyond " +
                       std::to_string(max_lattice_classic_variables) + " variables");
    }
    solve_tilting_saddle(t);

    const int threads = std::max(1, ws.threads);
    const std::size_t d = tilting_scratch_size(t);
    if (ws.tilting_scratch.size() < d * threads) ws.tilting_scratch.assign(d * threads, 0.0);
    std::vector<TiltingEvaluation> lanes;
    lanes.reserve(threads);
    for (int k = 0; k < threads; ++k) lanes.push_back({&t, ws.tilting_scratch.data() + d * k});

    // The integrand is P-scaled: exp(psi - psi*), whose mean is P exp(-psi*).
    const double unscale = std::exp(-t.log_scale);
    const double abs_scaled = options.abs_tol > 0.0 ? options.abs_tol * unscale : 0.0;
    const std::uint64_t seed = p.seed;
    LatticeWorkspace& lw = ws.lattice_state();
    LatticeResult r;
    if (threads <= 1) {
        r = integrate_lattice(nvar, lanes[0], seed, options.max_evaluations, abs_scaled,
                              options.rel_tol, lw);
    } else {
        if (!ws.pool || ws.pool->threads() != threads) {
            ws.pool = std::make_unique<DeferredPool>(threads);
        }
        PoolLatticeRunner<TiltingEvaluation> run{*ws.pool, lanes.data(), ws.lattice_blocks(threads),
                                                 kThreadsAfterWork};
        r = integrate_lattice_with(nvar, run, seed, options.max_evaluations, abs_scaled,
                                   options.rel_tol, lw);
    }

    // Tilting parameters that Newton's method left far from the optimum can
    // make the log ratios inf - inf: no estimate, the next method answers.
    // (For the Student t the next method has no relative accuracy in a
    // tail: the answer says the method fell short instead.)
    if (std::isnan(r.value) || std::isnan(r.error_bound)) {
        Options rest = options;
        rest.max_evaluations = options.max_evaluations - r.evaluations;
        if (dist == Distribution::normal && p.m <= max_lattice_classic_variables &&
            rest.max_evaluations > 0) {
            Result f = fallback(p, dist, df, rest, ws);
            if (f.status != Status::invalid_input) {
                f.evaluations = f.evaluations + r.evaluations;
                return f;
            }
        }
        Result none;
        none.method = Method::tilting;
        none.evaluations = r.evaluations;
        none.value = 0.5;
        none.error = 0.5;
        none.error_bound = 0.5;
        none.log_value = std::log(0.5);
        none.log_error_bound = HUGE_VAL;
        none.status = Status::budget_spent;
        none.message = "the tilting method found no usable tilting parameters for this problem";
        return none;
    }

    // The bound of the scaled estimate, with the rounding of each log ratio.
    const double scaled_bound = r.error_bound + t.rounding * std::fabs(r.value);
    Result out;
    out.method = Method::tilting;
    out.evaluations = r.evaluations;
    const double log_value = r.value > 0.0 ? t.log_scale + std::log(r.value) : -HUGE_VAL;
    const double log_bound =
        scaled_bound < r.value ? -std::log1p(-scaled_bound / r.value) : HUGE_VAL;
    const double scale = std::exp(t.log_scale);
    out.value = std::min(1.0, std::exp(log_value));
    out.error = r.error * scale;
    out.error_bound = scaled_bound * scale;
    // A value that underflows is within the smallest normal double of the truth.
    if (out.value < DBL_MIN && std::isfinite(log_value)) {
        out.error_bound = std::max(out.error_bound, DBL_MIN);
    }
    const bool met = std::isfinite(r.value) && r.value > 0.0 &&
                     meets_tolerance(scaled_bound, tolerance(abs_scaled, options.rel_tol, r.value));
    out.status = r.converged && met ? Status::converged : Status::budget_spent;
    out.log_value = log_value;
    out.log_error_bound = log_bound;
    // The optimum of the tilting problem bounds the probability from above:
    // P <= exp(psi*) (every ratio is at most that, up to the gradient left by
    // Newton's method). Said when it is tighter than the estimate's bound.
    if (t.saddle_converged) {
        const double upper = t.log_scale + kUpperBoundSlack;
        if (!(log_value + log_bound <= upper)) {
            char text[96];
            std::snprintf(text, sizeof text, "upper bound from the tilting optimum: log P <= %.10g",
                          upper);
            out.message = text;
        }
    }
    // A nearly singular problem's steep layers, which the points may miss.
    const Steepness steep = steepness_rows(t.d, t.factor.data(), t.lower.data(), t.upper.data());
    if (steep.layer > 0.0) {
        out.error_bound = out.error_bound + steep_allowance(steep, out.value);
        out.log_error_bound = out.error_bound < out.value
                                  ? -std::log1p(-out.error_bound / out.value)
                                  : HUGE_VAL;
        if (!(out.error_bound <= tolerance(options.abs_tol, options.rel_tol, out.value))) {
            out.status = Status::budget_spent;
        }
    }
    // What the optimum says matters only to an answer that falls short.
    if (out.status == Status::converged) out.message.clear();
    return out;
}

}  // namespace mvprob::api
