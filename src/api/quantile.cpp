// Equicoordinate quantiles: c with P(box(c)) = p, by a safeguarded
// root-finder on the probability, which is smooth in c because every box of
// one matrix is integrated with the same random shifts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/extras.hpp"
#include "api/batch.hpp"
#include "api/one_factor.hpp"
#include "api/solver_core.hpp"
#include "cubature/tolerance.hpp"
#include "mvprob.hpp"

namespace mvprob {

namespace {

using api::Distribution;
using api::PreparedProblem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The most probabilities one search computes.
constexpr int kMaxIterations = 40;

// The marginal probability of variable i's side of box(c): X_i <= c (lower)
// or -c <= X_i <= c (both), from its mean, standard deviation and df.
struct Marginal {
    double mean;
    double sd;
    double df;  // inf: normal
    bool both;

    double operator()(double c) const {
        if (both && c < 0.0) return 0.0;
        if (sd == 0.0) return (both ? std::fabs(mean) <= c : mean <= c) ? 1.0 : 0.0;
        const double zb = (c - mean) / sd;
        if (!both) return api::t1_cdf(df, zb);
        const double za = (-c - mean) / sd;
        // The interval by the tail it lies further from, without cancellation.
        if (za > 0.0) return api::t1_ccdf(df, za) - api::t1_ccdf(df, zb);
        if (zb < 0.0) return api::t1_cdf(df, zb) - api::t1_cdf(df, za);
        return 1.0 - api::t1_cdf(df, za) - api::t1_ccdf(df, zb);
    }

    // 1 - the marginal, from the tails themselves (relative near 1).
    double complement(double c) const {
        if (both && c < 0.0) return 1.0;
        if (sd == 0.0) return (both ? std::fabs(mean) <= c : mean <= c) ? 0.0 : 1.0;
        const double zb = (c - mean) / sd;
        if (!both) return api::t1_ccdf(df, zb);
        const double za = (-c - mean) / sd;
        return std::fmin(1.0, api::t1_cdf(df, za) + api::t1_ccdf(df, zb));
    }

    // The c where the complement falls to q (0 < q < 1).
    double complement_quantile(double q) const {
        if (sd == 0.0) return both ? std::fabs(mean) : mean;
        if (!both) return mean - sd * api::t1_quantile(df, q);
        double lo = 0.0;
        double hi = std::fabs(mean) - sd * api::t1_quantile(df, 0.5 * q);
        for (int k = 0; k < 200 && hi - lo > 4e-16 * hi; ++k) {
            const double mid = 0.5 * (lo + hi);
            if (complement(mid) > q) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return hi;
    }

    // The c where the marginal reaches r (0 < r < 1): by its quantile for
    // lower, by bisection for both.
    double quantile(double r) const {
        if (sd == 0.0) return both ? std::fabs(mean) : mean;
        if (!both) return mean + sd * api::t1_quantile(df, r);
        double lo = 0.0;
        double hi = std::fabs(mean) + sd * api::t1_quantile(df, 0.5 + 0.5 * r);
        for (int k = 0; k < 200 && hi - lo > 4e-16 * hi; ++k) {
            const double mid = 0.5 * (lo + hi);
            if ((*this)(mid) < r) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return hi;
    }
};

// c where the increasing function f reaches r in [lo, hi], by bisection.
template <class F>
double bisect(const F& f, double r, double lo, double hi) {
    for (int k = 0; k < 200 && hi - lo > 4e-16 * std::fmax(std::fabs(lo), std::fabs(hi)); ++k) {
        const double mid = 0.5 * (lo + hi);
        if (f(mid) < r) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

struct Point {
    double c;
    double value;  // P
    double bound;
    double side;  // P, or 1 - P where p is above 1/2 (as computed)
    double d;     // P - p, from side: (1 - p) - (1 - P) above 1/2
};

QuantileResult search(double p, Distribution distribution, std::span<const double> matrix,
                      std::span<const double> mean, double df, Tail tail, const Options& options) {
    if (!(p > 0.0 && p < 1.0)) {
        throw std::invalid_argument("p = " + api::number_text(p) +
                                    ": the probability must lie strictly between 0 and 1");
    }
    if (tail != Tail::lower && tail != Tail::upper && tail != Tail::both) {
        throw std::invalid_argument("tail = " + std::to_string(static_cast<int>(tail)) +
                                    ": must be lower, upper or both");
    }
    // The upper tail of X is the lower tail of -X: c = -c'.
    const bool mirrored = tail == Tail::upper;
    std::vector<double> mu(mean.begin(), mean.end());
    if (mirrored)
        for (double& m : mu) m = -m;
    PreparedProblem problem(distribution, matrix, mu, df, options);
    const int n = problem.n();
    const bool both = tail == Tail::both;
    const double mdf = distribution == Distribution::normal ? HUGE_VAL : df;

    std::vector<Marginal> marginals;
    for (int i = 0; i < n; ++i) {
        marginals.push_back(
            {problem.matrix().mean[i], problem.matrix().sigma[i], mdf, both});
    }
    // Above 1/2 the search works on 1 - P (q = 1 - p is exact), which keeps
    // its relative accuracy as p nears 1.
    const bool upper_half = p > 0.5;
    const double q_target = 1.0 - p;
    // A bracket: P(c) <= min_i F_i(c), so P < p below the largest marginal
    // quantile; P(c) >= 1 - sum_i (1 - F_i(c)) (Bonferroni), so P >= p from
    // the largest marginal quantile of 1 - (1 - p)/n on.
    double lo = -HUGE_VAL, hi = -HUGE_VAL;
    const double r_bonferroni = 1.0 - (1.0 - p) / n;
    for (const Marginal& m : marginals) {
        lo = std::fmax(lo, upper_half ? m.complement_quantile(q_target) : m.quantile(p));
        hi = std::fmax(hi, upper_half ? m.complement_quantile(q_target / n)
                                      : m.quantile(r_bonferroni));
    }
    if (both) lo = std::fmax(lo, 0.0);
    // P of independent variables, and its complement -expm1(sum log(F_i)).
    auto independent = [&](double c) {
        double v = 1.0;
        for (const Marginal& m : marginals) v = v * m(c);
        return v;
    };
    auto independent_complement = [&](double c) {
        double l = 0.0;
        for (const Marginal& m : marginals) {
            const double t = m.complement(c);
            l = l + (t < 0.5 ? std::log1p(-t) : std::log(m(c)));
        }
        return -std::expm1(l);
    };
    // The first guess: P of independent variables, its slope for the tolerance
    // of P and the first step.
    double guess = hi;
    if (hi > lo) {
        guess = upper_half
                    ? bisect([&](double c) { return -independent_complement(c); }, -q_target, lo, hi)
                    : bisect(independent, p, lo, hi);
    }
    const double span = std::fmax(hi - lo, 1e-8 * std::fmax(1.0, std::fabs(hi)));
    const double h = 1e-4 * span;
    double slope = upper_half ? (independent_complement(guess - h) -
                                 independent_complement(guess + h)) / (2 * h)
                              : (independent(guess + h) - independent(guess - h)) / (2 * h);
    if (!(slope > 0.0) || !std::isfinite(slope)) slope = p / span;

    const double tol_c = tolerance(options.abs_tol, options.rel_tol, guess);
    Options inner = options;
    inner.rel_tol = 0.0;
    // Part of c's bound: P's bound over the slope; a fifth of the tolerance
    // leaves room for the distance of P to p and a slope below the guess's.
    // (At least the rounding of P, or of 1 - P by the one-factor
    // quadrature's complement, set below.)
    const double wanted = std::fmin(0.2 * tol_c * slope, 0.1 * std::fmin(p, 1.0 - p));
    inner.abs_tol = std::fmax(1e-15, wanted);

    QuantileResult out;
    const double g_target = api::t1_quantile(HUGE_VAL, p);
    std::vector<double> lower(n), upper(n);
    bool every_converged = true;  // of the bracket's ends and the answer
    // A matrix of one factor (many-to-one comparisons): its one-dimensional
    // integral (two for the t), much faster than the general methods.
    api::StandardProblem standard;
    api::OneFactor factor;
    std::vector<api::FactorInterval> outer, inner_intervals;
    // (The Student t mixture over the chi scale takes any df >= 1.)
    bool use_factor = options.method == Method::automatic && n >= 3 &&
                      (distribution == Distribution::normal || std::isinf(df) || df >= 1.0);
    if (use_factor) {
        // The factor of the whole matrix, fitted on a box that restricts every variable.
        std::vector<double> lo(n, -1.0), up(n, 1.0);
        for (int i = 0; i < n; ++i) {
            lo[i] = problem.matrix().mean[i] - problem.matrix().sigma[i];
            up[i] = problem.matrix().mean[i] + problem.matrix().sigma[i];
        }
        use_factor = api::standardise_limits(problem.matrix(), lo, up, standard).empty() &&
                     standard.m == n && api::fit_one_factor(standard, factor);
    }
    // The quadrature's rounding is relative to P, or to 1 - P in its
    // complement: a tolerance down to a small part of the smaller of them.
    if (use_factor) inner.abs_tol = std::fmax(1e-15 * std::fmin(p, 1.0 - p), wanted);
    // (df >= 1e15 is answered as the normal, as the probabilities are.)
    const double factor_df =
        distribution == Distribution::normal || !(df < 1e15) ? 0.0 : df;
    // A probability and its value on the side of the search.
    double side = 0.0;
    auto general = [&]() {
        Result r = problem.probability(lower, upper, inner);
        side = upper_half ? 1.0 - r.value : r.value;
        return r;
    };
    auto probability = [&]() {
        if (!use_factor) return general();
        if (!api::standardise_limits(problem.matrix(), lower, upper, standard).empty() ||
            standard.empty || standard.m != n) {
            return general();
        }
        const api::Outcome o =
            api::integrate_one_factor(standard, factor, factor_df, inner.max_evaluations,
                                      inner.abs_tol, 0.0, outer, inner_intervals, upper_half);
        Result r;
        const double v = std::fmin(1.0, std::fmax(0.0, o.value));
        r.value = upper_half ? 1.0 - v : v;
        side = v;
        r.error = o.error;
        r.error_bound = o.error_bound;
        r.evaluations = o.evaluations;
        r.method = Method::direct;
        r.status = o.converged ? Status::converged : Status::budget_spent;
        return r;
    };
    auto evaluate = [&](double c) {
        for (int i = 0; i < n; ++i) {
            lower[i] = both ? -c : -HUGE_VAL;
            upper[i] = c;
        }
        const Result r = probability();
        out.evaluations += r.evaluations;
        ++out.iterations;
        if (r.status != Status::converged) every_converged = false;
        if (r.status == Status::invalid_input) throw std::invalid_argument(r.message);
        return Point{c, r.value, r.error_bound, side, upper_half ? q_target - side : side - p};
    };
    // On the normal-quantile scale of P (of 1 - P above 1/2: the same, negated).
    auto g = [&](const Point& q) {
        if (upper_half) {
            return api::t1_quantile(HUGE_VAL, q_target) - api::t1_quantile(HUGE_VAL, q.side);
        }
        return api::t1_quantile(HUGE_VAL, q.value) - g_target;
    };

    // Bracket ends with values (found below p, at or above p).
    bool have_lo = false, have_hi = false;
    Point plo{lo, 0.0, 0.0, upper_half ? 1.0 : 0.0, -p};
    Point phi{hi, 1.0, 0.0, upper_half ? 0.0 : 1.0, 1.0 - p};
    Point best{kNaN, kNaN, kNaN, kNaN, kNaN};
    Point prev{kNaN, kNaN, kNaN, kNaN, kNaN};
    double next = guess;
    double width_before = hi - lo;
    // The bracket from the bounds holds whatever the probabilities computed (to
    // the rounding of the marginal quantiles, within 1e-13 c):
    // with one variable (or variables that leave no room) it is the answer.
    const double lo0 = lo, hi0 = hi;
    const double resolution = 1e-13 * std::fmax(1.0, std::fabs(hi));
    double error_bound = HUGE_VAL;
    std::string stop;
    for (;;) {
        if (out.iterations >= kMaxIterations) {
            stop = "the root-finder stopped after " + std::to_string(kMaxIterations) +
                   " probabilities";
            break;
        }
        next = std::fmin(std::fmax(next, lo), hi);
        const Point q = evaluate(next);
        if (std::isnan(best.c) || std::fabs(q.d) < std::fabs(best.d)) best = q;
        if (q.d < 0.0) {
            plo = q;
            have_lo = true;
            lo = q.c;
        } else {
            phi = q;
            have_hi = true;
            hi = q.c;
        }
        // c's bound from P's bound and the slope between the bracket's ends.
        error_bound = HUGE_VAL;
        if (have_lo && have_hi && hi > lo) {
            const double s = (phi.d - plo.d) / (hi - lo);
            // (With the rounding of c itself.)
            if (s > 0.0) {
                error_bound = 1.5 * (std::fabs(best.d) + best.bound) / s +
                              1e-15 * std::fmax(1.0, std::fabs(best.c));
            }
            // The root lies in the bracket when both ends are on their side by
            // more than their bounds.
            if (plo.d + plo.bound < 0.0 && phi.d - phi.bound >= 0.0) {
                error_bound = std::fmin(error_bound, std::fmax(best.c - lo, hi - best.c));
            }
        }
        error_bound = std::fmin(error_bound, std::fmax(best.c - lo0, hi0 - best.c) + resolution);
        if (error_bound <= tol_c) break;
        if (hi - lo <= 0.0) {
            stop = "the probability does not reach p continuously (a jump at c)";
            break;
        }
        // Next point: a secant step on the normal-quantile scale of P through
        // the two latest points (the first step with the independent guess's
        // slope), kept inside the bracket; bisection when it falls outside or
        // the bracket shrank by less than half in two steps.
        double step_to = kNaN;
        const double gq = g(q);
        if (std::isfinite(gq)) {
            if (std::isnan(prev.c)) {
                const double gs = slope / std::fmax(1e-300, std::exp(-0.5 * g_target * g_target) *
                                                                0.3989422804014327);
                step_to = q.c - gq / gs;
            } else {
                const double gp = g(prev);
                if (std::isfinite(gp) && gp != gq) step_to = q.c - gq * (q.c - prev.c) / (gq - gp);
            }
        }
        const double width = hi - lo;
        const bool slow = out.iterations >= 3 && width > 0.5 * width_before;
        if (out.iterations % 2 == 1) width_before = width;
        if (!(step_to > lo && step_to < hi) || (slow && have_lo && have_hi)) {
            step_to = 0.5 * (lo + hi);
        }
        // Only one side known and the step lands on the point (P hit p): a
        // point a little beyond, for the other side and the slope.
        if (!(have_lo && have_hi) && std::fabs(step_to - q.c) <= 0.25 * tol_c) {
            step_to = q.c + (q.d < 0.0 ? 0.5 : -0.5) * tol_c;
            if (!(step_to > lo && step_to < hi)) step_to = 0.5 * (lo + hi);
        }
        // A step below the resolution of c: the root is found to it.
        if (std::fabs(step_to - q.c) <= 4e-16 * std::fabs(q.c)) break;
        prev = q;
        next = step_to;
    }
    // A probability that spent its budget may be off by more than its bound
    // (near 0 or 1 its rounding dominates): c's bound is then the one that
    // holds whatever the integration did, the distance to the farther end of
    // the first bracket.
    if (!every_converged) {
        error_bound = std::fmax(error_bound, std::fmax(best.c - lo0, hi0 - best.c) + resolution);
    }
    const double sign = mirrored ? -1.0 : 1.0;
    out.value = sign * best.c;
    out.error_bound = error_bound;
    out.probability = best.value;
    out.probability_error_bound = best.bound;
    const bool met = error_bound <= tolerance(options.abs_tol, options.rel_tol, best.c);
    out.status = met && every_converged ? Status::converged : Status::budget_spent;
    if (!met) {
        out.message = stop.empty() ? "the bound on c misses the tolerance" : stop;
    } else if (!every_converged) {
        out.message = "a probability of the search spent its budget";
    }
    return out;
}

}  // namespace

QuantileResult normal_quantile(double p, std::span<const double> cov,
                               std::span<const double> mean, Tail tail, const Options& options) {
    return search(p, Distribution::normal, cov, mean, HUGE_VAL, tail, options);
}

QuantileResult t_quantile(double p, std::span<const double> scale, double df,
                          std::span<const double> location, Tail tail, const Options& options) {
    api::checked_df(df);
    return search(p, Distribution::student, scale, location, df, tail, options);
}

namespace api {

QuantileResult batch_quantile(const QuantileProblem& q, const Options& batch) {
    Options o = q.options != nullptr ? *q.options : batch;
    o.threads = 1;
    try {
        if (std::isinf(q.df) && q.df > 0.0) return normal_quantile(q.p, q.matrix, q.mean, q.tail, o);
        return t_quantile(q.p, q.matrix, q.df, q.mean, q.tail, o);
    } catch (const std::invalid_argument& e) {
        QuantileResult r;
        r.value = r.error_bound = r.probability = r.probability_error_bound = kNaN;
        r.status = Status::invalid_input;
        r.message = e.what();
        return r;
    }
}

void run_quantiles(SolverCore& core, std::span<const QuantileProblem> problems,
                   const Options& batch, const QuantileCallback& on_result) {
    std::vector<QuantileResult> out(problems.size());
    core.batch(
        problems.size(), worker_count(batch.threads, problems.size()),
        [&](std::size_t i, Workspace&) {
            out[i] = batch_quantile(problems[i], batch);
            Result r;
            r.status = out[i].status;
            r.message = out[i].message;
            return r;
        },
        [&](std::size_t i, const Result& r) {
            // (A failure outside the search itself comes as the batch's result.)
            if (r.status == Status::invalid_input && out[i].message.empty()) {
                out[i].value = out[i].error_bound = kNaN;
                out[i].probability = out[i].probability_error_bound = kNaN;
                out[i].message = r.message;
            }
            on_result(i, out[i]);
        });
}

}  // namespace api

std::vector<QuantileResult> quantiles(std::span<const QuantileProblem> problems,
                                      const Options& options) {
    std::vector<QuantileResult> out(problems.size());
    api::run_quantiles(api::default_core(), problems, options,
                       [&](std::size_t i, const QuantileResult& q) { out[i] = q; });
    return out;
}

const char* tail_name(Tail tail) {
    switch (tail) {
        case Tail::lower:
            return "lower";
        case Tail::upper:
            return "upper";
        case Tail::both:
            return "both";
    }
    return "unknown";
}

}  // namespace mvprob
