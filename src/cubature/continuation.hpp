// The integration loop shared by the multivariate normal and Student t drivers:
// a probe for the rule size, one fresh engine call, then continuation calls with
// growing budgets until the driver's own error measure meets the tolerance or
// the budget is spent.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cubature/adapt.hpp"
#include "cubature/tolerance.hpp"

namespace mvprob {

// The largest number of variables either driver accepts.
constexpr int kMaxDriverVariables = 20;

// The drivers' answer to a problem they reject: value 0, error 1, status 2.
inline void reject_problem(double& error, double& value, int& inform) {
    value = 0.0;
    error = 1.0;
    inform = 2;
}

// Integrates fcn over the unit cube of nvar >= 1 dimensions on the caller's
// work array. Writes error, value and inform:
//   0  error meets max(abseps, releps*|value|);
//   1  the budget was spent first (also when a continuation made no progress);
//   2  maxpts is below one application of the basic rule (value 0, error 1),
//      or the value is not a number.
// Budgets and counts are kept in 64 bits, so maxpts near INT_MAX is safe.
// batch: storage in which the engine evaluates the points of a step as
// batches (the same bits as without it).
template <class Integrand>
void integrate_with_continuation(int nvar, Integrand& fcn, int maxpts, double abseps,
                                 double releps, int lwork, double* work, double& error,
                                 double& value, int& inform,
                                 const BatchBuffer* batch = nullptr) {
    // Probe: a zero budget is rejected and reports the evaluations of one rule application.
    int minevl = 1;
    adapt(nvar, minevl, 0, fcn, abseps, releps, lwork, work, error, value, inform);
    const std::int64_t nrpts = minevl;
    if (std::int64_t{maxpts} < nrpts) {
        reject_problem(error, value, inform);
        return;
    }

    // Fresh integration.
    std::int64_t maxevl = std::min<std::int64_t>(10 * nrpts, maxpts);
    minevl = 0;
    adapt(nvar, minevl, static_cast<int>(maxevl), fcn, abseps, releps, lwork, work, error,
          value, inform, batch);
    std::int64_t used = minevl;
    if (meets_tolerance(error, tolerance(abseps, releps, value))) {
        if (std::isnan(value)) inform = 2;
        return;
    }

    // Continuations with budgets growing by half each time (never below 2*nrpts).
    for (;;) {
        const double previous = value;
        maxevl = std::max<std::int64_t>(2 * nrpts,
                                        std::min<std::int64_t>(maxpts - used, (3 * maxevl) / 2));
        minevl = -1;
        adapt(nvar, minevl, static_cast<int>(maxevl), fcn, abseps, releps, lwork, work, error,
              value, inform, batch);
        used += minevl;
        error = std::sqrt(((error * error) * static_cast<double>(nrpts)) /
                          static_cast<double>(used)) +
                std::fabs(value - previous);
        if (meets_tolerance(error, tolerance(abseps, releps, value))) {
            inform = std::isnan(value) ? 2 : 0;
            return;
        }
        // Budget spent, or a continuation that could make no step: the error
        // measure missed the tolerance, so the status is 1 (2 for a NaN value).
        if (minevl == 0 || std::int64_t{maxpts} - used <= 2 * nrpts) {
            inform = std::isnan(value) ? 2 : 1;
            return;
        }
    }
}

// The part both drivers share once their integrand is prepared, with `finite`
// variables keeping at least one finite limit and (d, e) the first variable's
// interval probabilities: none gives 1 with error 0, one gives e - d with the
// fixed error of a direct answer (status 2 if that is not a number), more are
// integrated over finite - 1 dimensions. inform is 0 on entry.
template <class Integrand>
void integrate_prepared(int finite, double d, double e, Integrand& fcn, int maxpts,
                        double abseps, double releps, int lwork, double* work, double& error,
                        double& value, int& inform, const BatchBuffer* batch = nullptr) {
    // 2e-16 as a single-precision value, widened.
    constexpr double kDirectError = 2.000000033724767e-16;
    if (finite == 0) {
        value = 1.0;
        error = 0.0;
        return;
    }
    if (finite == 1) {
        value = e - d;
        error = kDirectError;
        if (std::isnan(value)) inform = 2;
        return;
    }
    integrate_with_continuation(finite - 1, fcn, maxpts, abseps, releps, lwork, work, error,
                                value, inform, batch);
}

}  // namespace mvprob
