// Evaluation of an integrand at many points at once.
//
// An integrand is any callable double f(int nvar, const double* x). One that
// can do better on many independent points (interleaving their dependency
// chains, or splitting them over threads) also provides
//     void evaluate(int nvar, int count, const double* x, double* values) const;
// which writes values[k] = f(nvar, x + k * nvar) for k = 0 .. count - 1, the
// same bits as the point-by-point call. Points are stored one after another,
// nvar coordinates each.
#pragma once

#include <cstdint>

namespace mvprob {

template <class Integrand>
concept BatchIntegrand = requires(Integrand& f, int nvar, int count, const double* x,
                                  double* values) { f.evaluate(nvar, count, x, values); };

// values[k] = fcn(nvar, x + k * nvar), k = 0 .. count - 1, through the
// integrand's own batch evaluation where it has one.
template <class Integrand>
void evaluate_batch(Integrand& fcn, int nvar, int count, const double* x, double* values) {
    if constexpr (BatchIntegrand<Integrand>) {
        fcn.evaluate(nvar, count, x, values);
    } else {
        for (int k = 0; k < count; ++k) {
            values[k] = fcn(nvar, x + static_cast<std::int64_t>(k) * nvar);
        }
    }
}

}  // namespace mvprob
