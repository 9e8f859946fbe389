// Bivariate normal probabilities: upper orthants and rectangles, two families.
//
// Both families compute the upper orthant P(X > h, Y > k) of a standard
// bivariate normal pair with correlation r by the same algorithm (Gauss-Legendre
// quadrature over asin(r) for |r| < 0.925, an asymptotic expansion with a
// quadrature of its remainder up to |r| < 1, the limiting forms at |r| >= 1).
// They differ in the normal distribution function and the circle constants:
//   - bvnu/bvn:   phi (rational form), 4pi, 2pi and sqrt(2pi) from the
//                 single-precision 2pi; bvnu(0, 0, 0.5) = 1/3 - 2.3e-9;
//   - mvbvu/mvbvn: mvphi (Chebyshev form), double-precision 4pi, 2pi, sqrt(2pi).
// The two families differ by up to 5.3e-9.
// Beyond |h| > 40 or |k| > 40 both use the limit forms (0, 1 or a marginal
// Phi), exact in double precision there.
// Rectangles are combined from at most four upper orthants by limit-type codes
// (0: upper limit only, 1: lower limit only, 2: both); a limit that its code
// does not use is never read.
//
// All four routines are stateless and thread-safe: they depend only on their
// arguments and may run concurrently on any number of threads.
#pragma once

namespace mvprob {

// P(X > h, Y > k), first family. Any r is accepted: |r| >= 1 gives the
// limiting forms (r > 1 as r = 1, r < -1 as r = -1); a NaN r gives NaN.
// Far limits, for any r (h, k and r not NaN): once |h| > 40 or |k| > 40 the
// result is 0 if h > 40 or k > 40; else 1 if h < -40 and k < -40; else
// Phi(-k) if h < -40; else Phi(-h) (k < -40), with this family's Phi.
// Infinite limits are accepted this way; a NaN argument is left to the steps.
double bvnu(double h, double k, double r);

// Rectangle probability of the pair (lower[0..1], upper[0..1], infin[0..1])
// with correlation `correl`, from bvnu values; quiet NaN for a code pair
// outside 0..2 (negative codes included). Differences are not clamped.
double bvn(const double* lower, const double* upper, const int* infin, double correl);

// P(X > h, Y > k), second family (double-precision constants, mvphi), with
// the same limiting forms and the same far-limit rule as bvnu (Phi = mvphi).
double mvbvu(double h, double k, double r);

// Rectangle probability as bvn, from mvbvu values; 1.0 for a code pair outside 0..2.
double mvbvn(const double* lower, const double* upper, const int* infin, double correl);

}  // namespace mvprob
