// The multivariate Student t integrand of any df in its normal form,
// X = Z / S with S = sqrt(W / df), W chi-square(df):
//     P(a <= X <= b) = E_S[ P(S a <= Z <= S b) ],
// with the normal part that of the tail integrand (every conditional interval
// from the tail that keeps its relative accuracy, nothing near 1 subtracted):
// the first coordinate gives S (and its weight, see chi_point), the others
// the conditioning of the normal variables on the limits scaled by S. The
// variables are ordered once, on the unscaled limits. Its cost per point does
// not depend on df, and its values keep their relative accuracy in both
// tails.
//
// Far in a tail the probability comes from small S (the limits scaled down),
// where the chi variable has little mass: its coordinate is then drawn from
// a chi distribution scaled by lambda < 1, S = lambda T, with the weight
// f_S(lambda T) lambda / f_T(T) = lambda^df exp(df T^2 (1 - lambda^2) / 2),
// an exact change of variables. For a box of half-lines beyond 0 (every
// variable's probability falls as S grows), lambda^2 = df / (df + q) with q =
// max c_i^2 of the limits puts the proposal's mode near the integrand's mass
// and, q being at most the box's squared distance from the origin, keeps the
// weight times the integrand bounded as T grows. Any other box: lambda = 1.
#pragma once

#include "api/tail_integrand.hpp"

namespace mvprob::api {

struct ChiTailState {
    TailNormalState normal;  // ordering, scaled factor rows and limits at S = 1
    double df = 0.0;
    double lambda = 1.0;      // scale of the chi proposal
    double log_lambda_df = 0.0;  // df log(lambda), from log1p
    double spread = 0.0;      // df (1 - lambda^2) / 2
    // The relative rounding of one value (tail_rounding at the limits scaled
    // by a scale that S exceeds with probability below 1e-9).
    double rounding = 0.0;

    // m >= 1 variables in standard form (as TailNormalState::prepare), df > 0.
    void prepare(int m, double df, const double* a, const double* b, const int* infin,
                 const double* correl);

    // The integrand at w (nvar = m coordinates in (0, 1), the first for S).
    double operator()(int nvar, const double* w) const;
};

struct ChiTailEvaluation {
    const ChiTailState& state;
    double operator()(int nvar, const double* w) const { return state(nvar, w); }
    void evaluate(int nvar, int count, const double* w, double* values) const {
        for (int k = 0; k < count; ++k) values[k] = state(nvar, w + static_cast<long>(k) * nvar);
    }
};

}  // namespace mvprob::api
