// Standard normal distribution function (two forms) and quantile.
#pragma once

namespace mvprob {

// Phi(z) by a rational approximation with a continued-fraction tail.
double phi(double z);

// Phi(z) by a 25-term Chebyshev series of the complementary error function.
double mvphi(double z);

// Phi^{-1}(p) by degree-7 rational functions in three regions of p;
// -9 for p <= 0, +9 for p >= 1 and for a p that is not a number.
double phinv(double p);

}  // namespace mvprob
