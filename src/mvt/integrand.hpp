// The multivariate Student t integrand over the unit cube: a problem prepared
// by the reordering, and its value at a point by sequential conditioning.
#pragma once

#include "mvt/reorder.hpp"
#include "univariate/student_t.hpp"

namespace mvprob {

// One prepared Student t problem of at most 100 variables (the normal
// integrand's capacity). A zero-initialised state is the library's state at
// load (nu = 0). Written only by mvtnit; the evaluations only read it, so one
// prepared state may be evaluated from any number of threads, each with its
// own density cache.
struct StudentIntegrand {
    static constexpr int capacity = 100;

    int infi[capacity] = {};                               // reordered codes
    double a[capacity] = {};                               // reordered, scaled lower limits
    double b[capacity] = {};                               // reordered, scaled upper limits
    double cov[capacity * (capacity + 1) / 2] = {};        // row-scaled Cholesky factor
    int nu = 0;                                            // degrees of freedom
    double d = 0.0;                                        // first position: P(T <= lower)
    double e = 0.0;                                        // first position: P(T <= upper)
};

// Prepares the problem in state through mvtsrt (with the expected-value
// estimate `mean`) and saves nu, d and e; returns 0.0. With n above the
// capacity nothing is written to state: infis = 0 and d, e are NaN.
double mvtnit(int n, int nu, const double* correl, const double* lower, const double* upper,
              const int* infin, int& infis, double& d, double& e, StudentIntegrand& state,
              StudentMean mean = StudentMean::classic);

// The integrand at the point w of nvar coordinates: the product of the first
// position's interval probability and one conditional interval probability per
// coordinate. nvar <= 0 gives saved e - saved d; nvar >= 100 (past the state)
// gives NaN.
// The quantiles use the density constant cache.
double fncmvt(int nvar, const double* w, const StudentIntegrand& state, DensityCache& cache);

// values[k] = fncmvt(nvar, w + k nvar, state, cache) for k = 0 .. count - 1,
// the same bits, with several points evaluated in lockstep: the quantiles of
// one coordinate of all of them (which share their degrees of freedom, and so
// the cached density constant), then their conditional limits, then their
// distribution functions, so that the independent chains overlap.
void fncmvt_points(int nvar, int count, const double* w, double* values,
                   const StudentIntegrand& state, DensityCache& cache);

// The integrand as the cubature engine calls it: a prepared state and the
// density cache that its quantiles share (one cache per thread).
struct StudentEvaluation {
    const StudentIntegrand& state;
    DensityCache& cache;

    double operator()(int nvar, const double* w) const { return fncmvt(nvar, w, state, cache); }
    void evaluate(int nvar, int count, const double* w, double* values) const {
        fncmvt_points(nvar, count, w, values, state, cache);
    }
};

}  // namespace mvprob
