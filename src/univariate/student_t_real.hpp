// Student t distribution for any real degrees of freedom df > 0, and df =
// +inf (the standard normal), accurate in relative terms in both tails.
//
// Every function is re-entrant, allocates nothing, never throws and leaves
// errno untouched. A NaN argument, df <= 0 or df NaN gives NaN (the log
// functions too). The cost does not grow with df.
#pragma once

namespace mvprob {

// P(T <= t) and P(T > t), each with a relative error of a few units in the
// last place wherever the value is a normal double (down to 2.2e-308),
// subnormal values with their absolute rounding. t = -inf gives 0, +inf 1.
double student_cdf(double df, double t);
double student_ccdf(double df, double t);

// log P(T <= t) and log P(T > t) (natural logs), accurate also where the
// probability underflows (t far in a tail): an absolute error of a few units
// in the last place of the log (relative 1e-15 of it). log 0 = -inf.
double student_log_cdf(double df, double t);
double student_log_ccdf(double df, double t);

// The density f(t) and its log.
double student_pdf(double df, double t);
double student_log_pdf(double df, double t);

// The quantile: the t with P(T <= t) = p, for 0 < p < 1, accurate in
// relative terms down to the smallest p; -inf for p = 0, +inf for p = 1,
// NaN for p outside [0, 1].
// P(0 < T <= u) for u >= 0 (1/2 at u = inf), relative also for small u.
double student_centre_probability(double df, double u);
double student_quantile(double df, double p);

// The upper quantile: the t with P(T > t) = q (= -student_quantile(df, q),
// without forming 1 - q).
double student_upper_quantile(double df, double q);

}  // namespace mvprob
