// The adaptive method with a trusted error bound: the cubature engine run
// with continuation calls until a conservative bound meets the tolerance.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cubature/adapt.hpp"
#include "cubature/batch.hpp"
#include "cubature/rules.hpp"
#include "cubature/tolerance.hpp"
#include "cubature/totals.hpp"

namespace mvprob::api {

// What a method returns for the integral of a prepared problem.
struct Outcome {
    double value = 0.0;
    double error = 0.0;        // the method's own estimate
    double error_bound = 0.0;  // the conservative bound
    // The log of the value and a bound on its error, for a method that works
    // on the log scale; NaN: not given (they follow from value and error_bound).
    double log_value = std::numeric_limits<double>::quiet_NaN();
    double log_error_bound = std::numeric_limits<double>::quiet_NaN();
    std::int64_t evaluations = 0;
    bool converged = false;
    // Stopped with budget left because more evaluations no longer changed
    // the answer (the refined regions are at the rounding level of their
    // coordinates or values).
    bool rounding_limit = false;
};

// Length of the engine's work array for nvar variables and a budget:
// room for about one region per two rule applications of the budget,
// between 64 and what 16 MiB hold. Depends on nothing else, so that the
// same problem always integrates the same way.
inline std::int64_t adaptive_work_length(int nvar, std::int64_t budget) {
    const std::int64_t n = nvar;
    const std::int64_t ngen = rule_generators(nvar);
    const std::int64_t nrpts = rule_points(nvar);
    const std::int64_t per_region = 3 * n + 3;
    const std::int64_t most = (std::int64_t{1} << 21) / per_region;
    const std::int64_t regions = std::clamp<std::int64_t>(budget / (2 * nrpts) + 1, 64, most);
    return per_region * regions + (n + 4) * ngen + 7 * n + 2;
}

// The bound of the adaptive method. The engine's summed region errors E are
// often far above the true error, but not always: a region whose rule misses
// a narrow feature of the integrand reports a small error until it happens
// to be refined. The changes of the value between continuation calls catch
// most of those. The bound is
//     error_bound = a E + 2 max(|change| over the last three calls),
// and a converged answer needs at least one continuation call after the
// first. E is less and less trustworthy as a small value and more and more
// pessimistic as the dimension grows, so a falls with it: 1 up to 6
// integration variables, 1/2 up to 11, 1/4 from 12 on (where the basic rule
// is of degree 5). The weights were chosen on the truth families (tests/data,
// bench/data) against the engine's path sampled step by step: lighter weights
// let more than 1 % of the converged answers miss their tolerance or the
// bound hold in fewer than 99 %.
struct AdaptiveBound {
    static constexpr int window = 3;
    static constexpr double b = 2.0;
    double a;
    double changes[window] = {};
    int seen = 0;

    explicit AdaptiveBound(int nvar) : a(nvar <= 6 ? 1.0 : (nvar <= 11 ? 0.5 : 0.25)) {}

    void add_change(double change) { changes[seen++ % window] = change; }
    double largest_change() const {
        double c = 0.0;
        for (int k = 0; k < std::min(seen, window); ++k) c = std::max(c, changes[k]);
        return c;
    }
    double bound(double errest) const { return a * errest + b * largest_change(); }
};

// Integrates fcn over the unit cube of nvar >= 2 dimensions within budget
// evaluations (at least one rule application) on work: a fresh engine call
// of up to 10 rule applications, then continuation calls with budgets growing
// by half, until the bound meets max(abs_tol, rel_tol |value|) or the budget
// is spent. error is the classic drivers' measure: E scaled by the square
// root of one rule application over the evaluations spent, plus the last
// change. batch: where the engine collects the points of a step to evaluate
// them as batches (the same bits without it). totals: the engine's running
// region totals (cubature/totals.hpp), so that a step costs the same at any
// number of regions; counts are 64-bit throughout. rounding: the relative
// rounding of the integrand's values and of the rule's sums, added to the
// bound as rounding |value|.
//
// When kStalledCalls continuation calls in a row leave the value exactly as
// it was and the engine's error estimate no lower, the refinement has reached
// the rounding level (a region cut at the last bit of its coordinates, whose
// halves repeat it): the integration stops with budget left and says so
// (rounding_limit), instead of spending the rest of the budget on steps that
// change nothing.
inline constexpr int kStalledCalls = 3;

template <class Integrand>
Outcome integrate_adaptive(int nvar, Integrand& fcn, std::int64_t budget, double abs_tol,
                           double rel_tol, std::vector<double>& work, RegionTotals& totals,
                           const BatchBuffer* batch = nullptr, double rounding = 0.0) {
    const std::int64_t nrpts = rule_points(nvar);
    const std::int64_t lwork = adaptive_work_length(nvar, budget);
    if (static_cast<std::int64_t>(work.size()) < lwork) work.resize(lwork);
    const int lw = static_cast<int>(lwork);
    AdaptiveBound rule(nvar);

    Outcome out;
    double errest = 0.0;
    double value = 0.0;
    int inform = 0;
    std::int64_t maxevl = std::min<std::int64_t>(10 * nrpts, budget);
    std::int64_t minevl = 0;
    adapt_with(nvar, minevl, maxevl, fcn, abs_tol / rule.a, rel_tol / rule.a, lw, work.data(),
               errest, value, inform, totals, batch);
    std::int64_t used = minevl;
    double change = 0.0;
    int stalled = 0;
    for (;;) {
        const double tol = tolerance(abs_tol, rel_tol, value);
        const double bound = rule.bound(errest) + rounding * std::fabs(value);
        out.value = value;
        out.error_bound = bound;
        out.error = rule.seen > 0 ? std::sqrt(((errest * errest) * static_cast<double>(nrpts)) /
                                              static_cast<double>(used)) +
                                        change
                                  : errest;
        out.evaluations = used;
        if (rule.seen > 0 && bound <= tol && std::isfinite(value)) {
            out.converged = true;
            return out;
        }
        const std::int64_t left = budget - used;
        if (left < nrpts) return out;
        if (stalled >= kStalledCalls) {
            out.rounding_limit = true;
            return out;
        }
        maxevl = std::min<std::int64_t>(left, std::max<std::int64_t>(2 * nrpts, (3 * maxevl) / 2));
        // The engine's target; when the engine has met it and the bound still
        // misses, half of what the engine has reached, so that the call refines.
        // A negative target makes it step even when its estimate is 0 (a
        // constant integrand, as for independent variables).
        double target = tol / rule.a;
        if (!(errest > target)) target = errest > 0.0 ? errest / 2 : -1.0;
        const double previous = value;
        const double previous_errest = errest;
        minevl = -1;
        adapt_with(nvar, minevl, maxevl, fcn, target, target < 0.0 ? -1.0 : 0.0, lw, work.data(),
                   errest, value, inform, totals, batch);
        if (minevl == 0) return out;  // no step fits into what is left
        used += minevl;
        change = std::fabs(value - previous);
        rule.add_change(change);
        stalled = value == previous && !(errest < previous_errest) ? stalled + 1 : 0;
    }
}

}  // namespace mvprob::api
