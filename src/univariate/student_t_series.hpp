// The Student t distribution function of real degrees of freedom by series
// of our own, without the cost of a general incomplete beta function.
#pragma once

namespace mvprob {

// x = df / (df + u^2) as x + dx (dx its rounding to first order) and
// y = u^2 / (df + u^2), for u^2 finite.
struct BetaArgument {
    double x = 0.0, dx = 0.0, y = 0.0;
};
BetaArgument beta_argument(double df, double u);

// P(T <= -u) for u >= 0 finite and 0 < df <= kSeriesDfUpTo, with a relative
// error of a few units of 1e-16; a negative value where the series do not
// apply (the result would be below 1e-290, or x below 1e-290): the caller
// then takes another method.
//
// With a = df/2, P = I_x(a, 1/2) / 2 and w = -log x = log(1 + u^2/df):
// - w >= 2: the binomial series of the integrand,
//       I_x(a, 1/2) = x^a / B(a, 1/2) sum_k (1/2)_k / k! x^k / (a + k),
//   of positive terms falling at least as x <= e^-2;
// - w < 2: with s = e^-v the integral is int_w^inf e^{-T v} v^{-1/2} g(v) dv
//   / B(a, 1/2), T = a - 1/4, g(v) = ((v/2) / sinh(v/2))^(1/2) = sum c_k v^2k,
//   so that term by term
//       I_x(a, 1/2) = R(T) / sqrt(pi) sum_k c_k Gamma(2k + 1/2, T w) / T^2k,
//   Gamma(1/2, z) = sqrt(pi) erfc(sqrt z), the rest by the upward recurrence
//   Gamma(s + 1, z) = s Gamma(s, z) + z^s e^-z (positive terms). The series is
//   asymptotic in T (its terms fall like (2k)! / (2 pi T)^2k where w is
//   small, like (w / 2 pi)^2k where T w is large); for T >= 11.75 and w < 2
//   its terms fall below 1e-17 of the sum within 26 terms. A smaller a is
//   carried to a + n >= 12 by
//       I_x(a, 1/2) = I_x(a + n, 1/2) + sum_{j<n} x^(a+j) y^(1/2) / ((a+j) B(a+j, 1/2)),
//   also of positive terms.
inline constexpr double kSeriesDfUpTo = 2e7;
double student_lower_series(double df, double u);

}  // namespace mvprob
