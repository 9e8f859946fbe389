// The multivariate normal integrand over the unit cube by sequential
// conditioning on the reordered, scaled Cholesky factor.
#pragma once

namespace mvprob {

// State of one prepared problem: the reordered codes, the scaled limits and
// factor, and the first position's interval probabilities. Capacity 100
// variables. Written only by mvnnit; mvnfnc and operator() only read it, so
// one prepared state may be evaluated from any number of threads.
struct NormalIntegrand {
    static constexpr int capacity = 100;

    int infi[capacity];
    double a[capacity];
    double b[capacity];
    double cov[capacity * (capacity + 1) / 2];
    double saved_d;
    double saved_e;

    // The integrand at the point w of nvar coordinates in (0, 1) (mvnfnc).
    double operator()(int nvar, const double* w) const;

    // The integrand at count points stored one after another (mvnfnc_points).
    void evaluate(int nvar, int count, const double* w, double* values) const;
};

// Prepares the problem of n variables (correlations packed by rows, limits and
// codes) in state and returns 0.0. infis is the number of variables with both
// limits infinite; (d, e) the first position's interval probabilities. With
// exactly two restricted variables the probability is computed here: then
// d = 0, e = the bivariate probability and infis is raised by 1.
// An n above the capacity leaves state unchanged and gives infis = 0 and
// d = e = NaN.
double mvnnit(int n, const double* correl, const double* lower, const double* upper,
              const int* infin, int& infis, double& d, double& e, NormalIntegrand& state);

// The product of the conditional interval probabilities at w, nvar = the
// number of restricted variables - 1. NaN for an nvar that would read past the
// state's capacity (nvar >= 100).
double mvnfnc(int nvar, const double* w, const NormalIntegrand& state);

// values[k] = mvnfnc(nvar, w + k nvar, state) for k = 0 .. count - 1, the
// same bits, with several points evaluated in lockstep: the quantiles of one
// coordinate of all of them, then their conditional limits, then their
// distribution functions, so that the independent chains overlap.
void mvnfnc_points(int nvar, int count, const double* w, double* values,
                   const NormalIntegrand& state);

// A prepared state as an evaluation object that refers to it (for example
// one per thread of a ParallelIntegrand: the state has nothing mutable).
struct NormalEvaluation {
    const NormalIntegrand& state;

    double operator()(int nvar, const double* w) const { return mvnfnc(nvar, w, state); }
    void evaluate(int nvar, int count, const double* w, double* values) const {
        mvnfnc_points(nvar, count, w, values, state);
    }
};

inline double NormalIntegrand::operator()(int nvar, const double* w) const {
    return mvnfnc(nvar, w, *this);
}

inline void NormalIntegrand::evaluate(int nvar, int count, const double* w,
                                      double* values) const {
    mvnfnc_points(nvar, count, w, values, *this);
}

}  // namespace mvprob
