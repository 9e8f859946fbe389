// The standard normal distribution in its tails: upper-tail and interval
// probabilities with relative accuracy (each interval formed from the tail
// whose two values are small, so that nothing near 1 is subtracted), and
// their natural logarithms, finite far below the range of doubles.
//
// All functions are pure: no state, safe on any number of threads.
#pragma once

namespace mvprob {

// P(Z > x) = Phi(-x), relative error below 2e-16 (1 - 2 ulp) for every x
// whose value is a normal double (x < 37.5); subnormal values beyond, 0 from
// x > 38.5. 1 for x = -inf, 0 for +inf, NaN for NaN.
double normal_upper(double x);

// P(a < Z < b) for a <= b (either may be infinite): Phi(-a) - Phi(-b) when
// a > 0, Phi(b) - Phi(a) when b < 0, and from the error function (a sum of
// two terms of one sign) when a <= 0 <= b, or a difference of two small error
// function values near 0 (where the two tails add up to more than 1/2). 0 for
// a >= b; NaN for NaN.
double normal_interval(double a, double b);

// log Phi(x): finite for every finite x (about -x^2/2 for x -> -inf),
// -inf for x = -inf, 0 for +inf. Relative error of Phi(x) (the absolute
// error of the log) below 3e-16 for x >= -37, and 3e-16 (1 + |log Phi(x)|)
// beyond.
double log_normal_cdf(double x);

// log P(Z > x) = log_normal_cdf(-x).
inline double log_normal_upper(double x) { return log_normal_cdf(-x); }

// log P(a < Z < b), finite whenever a < b with a finite end; -inf for
// a >= b. The error of the log is that of the two tail values times
// (P(Z > a) + P(Z > b)) / P(a < Z < b) (for a > 0; likewise below 0).
double log_normal_interval(double a, double b);

// log of the standard normal density.
inline double log_normal_density(double x) { return -0.5 * (x * x) - 0.91893853320467274178; }

// E[Z | a < Z < b], finite for every interval with a finite end (a < b):
// from logarithms, so that it stays right where both the densities and the
// probability underflow (about a + 1/a beyond a > 38 for b = inf).
double normal_truncated_mean(double a, double b);

// The relative error allowance of one tail value P(Z > x) or interval
// probability at x: the accuracy of the functions above with a margin,
// 4e-16 up to |x| = 37.5 plus the loss of the subnormal range beyond. A
// bound adds it once per value it multiplies.
inline constexpr double kNormalTailRelative = 4e-16;

}  // namespace mvprob
