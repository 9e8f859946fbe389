// The multivariate Student t integrand of real degrees of freedom in its
// normal form: X = Z / S with S = sqrt(W / df), W chi-square(df), so that
//     P(a <= X <= b) = E_S[ P(S a <= Z <= S b) ],
// one coordinate more than the normal integrand: the first coordinate of
// the unit cube gives S through the chi-square quantile, the others the
// normal sequential conditioning with the limits scaled by S. Its cost per
// point does not depend on df.
#pragma once

#include "mvn/integrand.hpp"

namespace mvprob {

// One prepared problem: the normal reordering (ncvsrt) of the limits and
// correlations, and the degrees of freedom. Written only by chi_init; the
// evaluations only read it (any number of threads at once).
struct ChiIntegrand {
    NormalIntegrand normal;  // reordered, row-scaled limits, codes and factor
    int m = 0;               // restricted variables
    double df = 0.0;
};

// Prepares the problem of n variables (packed correlations, limits and codes;
// n <= 100, every variable with at least one finite limit) in state.
void chi_init(int n, double df, const double* correl, const double* lower, const double* upper,
              const int* infin, ChiIntegrand& state);

// S = sqrt(W / df) at the probability u of W (0 < u < 1), from the inverse of
// the regularised incomplete gamma function (the upper one for u > 1/2).
// Its cost grows with df (Boost's inverse): used below kChiWeightedFrom.
double chi_scale(double df, double u);

// From this many degrees of freedom on, the chi coordinate is mapped by the
// Wilson-Hilferty form instead of the exact quantile,
//     S = h(z) = (1 - 2/(9 df) + z sqrt(2/(9 df)))^(3/2),  z = Phi^-1(u),
// and the integrand carries the weight w = f_S(h(z)) h'(z) / phi(z), which is
// the exact change of variables (E g(S) = int_0^1 g(h(z(u))) w(u) du, less a
// mass below h's lower end under 1e-900): a cost that does not grow with df.
inline constexpr double kChiWeightedFrom = 1000.0;

// The chi coordinate at u: S, and the weight that goes with it (1 below
// kChiWeightedFrom, where S is the exact quantile).
double chi_point(double df, double u, double& weight);

// The integrand at a point w of m coordinates in [0, 1].
double chi_value(const double* w, const ChiIntegrand& state);

// The integrand as the cubature engine and the lattice runner call it
// (nvar = m).
struct ChiEvaluation {
    const ChiIntegrand& state;

    double operator()(int /*nvar*/, const double* w) const { return chi_value(w, state); }
    void evaluate(int nvar, int count, const double* w, double* values) const {
        for (int k = 0; k < count; ++k) values[k] = chi_value(w + static_cast<long>(k) * nvar, state);
    }
};

}  // namespace mvprob
