// Ratios of gamma functions that keep their digits for large arguments,
// where differences of log-gamma values would cancel.
#pragma once

namespace mvprob {

// Gamma(a + 1/2) / Gamma(a) for a > 0 (finite), to a few units in the last
// place. For a >= 12 it is sqrt(T) R(T), T = a - 1/4, with
//     log R(T) = sum_m 2 B_{2m+1}(1/4) / ((2m+1) 2m T^{2m})
// (the difference of the Stirling series of log Gamma(T + 3/4) and log
// Gamma(T + 1/4): its even terms cancel; B_n are the Bernoulli polynomials),
// whose eighth term is below 1e-18 of it at T = 11.75; below 12 the ratio
// is carried up by Gamma(b + 1) = b Gamma(b).
double half_gamma_ratio(double a);

// log R(T) of the above for T >= 11.75 (1/(64 T^2) to first order).
double log_half_gamma_remainder(double t);

// The remainder of Stirling's series: lgamma(a) - ((a - 1/2) log a - a +
// log(2 pi) / 2), for a > 0, with its absolute rounding of a few units of
// 1e-16 also where lgamma(a) itself is huge.
double stirling_remainder(double a);

// G(d) = 2 log(1 + d) - 2 d - d^2 for d > -1, without the cancellation of
// its terms for small d (-2 d^2 + 2 sum_{k >= 3} (-1)^(k+1) d^k / k). With
// S = 1 + d, the chi(nu) density of S / sqrt(nu)... in the scale S = chi /
// sqrt(nu) is
//     f(S) = 2 a^a / Gamma(a) S^(2a-1) exp(-a S^2),  a = nu / 2,
//          = exp(log 2 + log(a) / 2 - log(2 pi) / 2 - stirling_remainder(a)
//                + a G(S - 1) - log S)
// which keeps its digits for any a.
double chi_log_shape(double d);

// log f(S) of the chi scale above (S > 0), for any a = nu / 2 > 0.
double chi_scale_log_density(double nu, double s);

}  // namespace mvprob
