// Student t distribution for integer degrees of freedom.
#pragma once

namespace mvprob {

// The one-entry cache of the density constant used by stdjac: the degrees
// of freedom it was computed for (as a double) and the constant itself.
// A zero-initialised cache holds (0.0, 0.0), as the library does at load.
struct DensityCache {
    double nu = 0.0;
    double constant = 0.0;
};

// P(T <= t), nu >= 1. Beyond the closed forms of nu = 1 and 2 the result is
// clamped below at 0, a NaN giving 0; there is no clamp at 1.
// Huge t: for nu >= 2, once t*t overflows (|t| > 1.34e154, or t = +-inf) the
// result is 1 for t > 0 and 0 for t < 0 (the true value is then 1, or below
// 3e-309). nu = 1 (atan form) needs no such rule; nu <= 0 has none.
// The cost grows linearly with nu (about nu/2 steps); nu has no upper bound.
double studnt(int nu, double t);

// As studnt for nu >= 1, including the rule for huge t (but the clamp keeps a
// NaN); the normal Phi (Chebyshev form) for nu <= 0.
double mvstdt(int nu, double t);

// 1 / (Student t density at t); the density constant comes from the cache.
double stdjac(int nu, double t, DensityCache& cache);

// The density constant sqrt(nu pi) Gamma(nu/2) / Gamma((nu+1)/2), by its product recurrence.
double density_constant(int nu);

// Quantile: large finite values outside (0, 1), one Halley refinement for nu >= 3.
double stdinv(int nu, double p, DensityCache& cache);

// x^k by right-to-left binary powering.
double ipow(double x, int k);

}  // namespace mvprob
