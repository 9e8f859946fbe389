// Bivariate Student t probabilities for integer degrees of freedom.
//
// mvbvtl is the lower orthant P(T1 < h, T2 < k) by a finite series whose
// length grows linearly with nu (separate series for even and odd nu); the
// rectangle (mvbvt) and complement-region (mvbvtc) probabilities are built
// from it with limit-type codes (0: upper limit only, 1: lower limit only,
// 2: both). For nu < 1 both fall back to the bivariate normal mvbvn. Infinite
// and huge limits and correlations of +-1 are taken by mvbvtl's limit rules.
//
// All three routines are stateless and thread-safe: they depend only on their
// arguments and may run concurrently on any number of threads.
#pragma once

namespace mvprob {

// P(T1 < h, T2 < k) for nu >= 1 degrees of freedom and correlation r; not
// clamped to [0, 1]. For nu >= 1 and h, k, r not NaN these rules come first,
// in this order, with F = studnt(nu, .):
//   h < -1e150 or k < -1e150  ->  0
//   h > 1e150                 ->  F(k)
//   k > 1e150                 ->  F(h)
//   r >= 1                    ->  F(min(h, k))
//   r <= -1                   ->  max(0, F(h) - F(-k))
// (so infinite limits are accepted); otherwise the series, whose cost grows
// linearly with nu. The series is not right for every large limit it is
// left with: for odd nu it goes wrong once both |h| and |k| exceed about
// 5e14 (mvbvtl(1, 1e15, 1e15, 0.5) = -4.8e-16 for a value of about 1) and
// gives NaN once |h k| max(|h|, |k|) overflows; for even nu its absolute
// error grows with the limits (3e-10 at 7e7, up to 2e-9 beyond) and within
// a few ulp of |r| = 1 (2e-9). The rules above do not cover these inputs.
// For nu = 0 or a negative even nu the series is empty and the value is
// atan2(sqrt(1 - r^2), -r) / 2pi; a negative odd nu gives NaN.
double mvbvtl(int nu, double h, double k, double r);

// Rectangle probability of (lower[0..1], upper[0..1], infin[0..1]) with
// correlation `correl`, from lower orthants; 1.0 for a code pair outside 0..2;
// mvbvn of the same arguments for nu < 1.
double mvbvt(int nu, const double* lower, const double* upper, const int* infin, double correl);

// P(T1 outside A1 and T2 outside A2), A_i the interval described by infin[i]:
// the sum of up to four corner pieces, each evaluated as mvbvt. An even code
// acts as 0 or 2 and an odd code as 1, so no code is invalid here.
double mvbvtc(int nu, const double* lower, const double* upper, const int* infin, double correl);

}  // namespace mvprob
