/*
 * mvprob: multivariate normal and Student t rectangle probabilities.
 *
 * The C interface: 34 routines with C linkage. Every argument is passed by
 * address, scalars included; arrays are counted from 1 in the documentation
 * and stored column by column. Integer arguments are 32-bit.
 *
 * Limit-type codes (infin): negative = both limits infinite, 0 = upper limit
 * only, 1 = lower limit only, 2 = both limits.
 * Packed correlations (correl): strict lower triangle by rows, n(n-1)/2
 * values; the pair (i, j), j < i, is at position (i-1)(i-2)/2 + j.
 *
 * Thread safety: routines that keep no state may run on any number of
 * threads at once. Four groups share static storage and must not run
 * concurrently with a member of the same group:
 *   - the normal group:    sadmvn_, mvnnit_, mvnfnc_
 *   - the Student t group: sadmvt_, mvtnit_, fncmvt_
 *   - the density cache:   stdjac_, stdinv_ and, through the Student t
 *                          integrand, fncmvt_ and sadmvt_
 *   - one caller's work array shared between adapt_ calls.
 * The re-entrant C++ core underneath has none of these restrictions.
 *
 * Checks: the routines use their arguments as passed. Apart from the drivers'
 * 1 <= n <= 20 (and nu >= 1 for sadmvt_) and the cubature engine's own
 * argument checks nothing is validated: lower > upper gives a negative
 * probability, NaN limits and correlations are used as they are, and a
 * correlation matrix that is not positive definite is accepted. The checked
 * API (include/mvprob.hpp, include/mvprob_api.h) validates its input.
 */
#ifndef MVPROB_H
#define MVPROB_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MVPROB_BUILDING_LIBRARY)
#define MVPROB_API __attribute__((visibility("default")))
#else
#define MVPROB_API
#endif

/* Integrand entry point of the cubature engine: value at the point w of
 * *nvar coordinates in (0, 1). Must leave both arguments unchanged. */
typedef double (*mvprob_integrand)(const int* nvar, const double* w);

/* ---- Univariate normal (stateless) ---------------------------------- */

/* Standard normal distribution function, rational form. */
MVPROB_API double phi_(const double* z);
/* Standard normal distribution function, Chebyshev-series form. */
MVPROB_API double mvphi_(const double* z);
/* Standard normal quantile; -9 for p <= 0, +9 for p >= 1 or NaN. */
MVPROB_API double phinv_(const double* p);

/* ---- Univariate Student t ------------------------------------------- */

/* The Student t routines (these four, mvbvtl_ and the routines built on it,
 * mvtlms_, mvtsrt_, mvtnit_, fncmvt_, sadmvt_) keep their algorithm: for
 * integer nu a finite series whose cost grows linearly with nu (about nu/2
 * steps per distribution function, density constant or quantile refinement;
 * studnt_ at nu = INT_MAX takes about 8 s). nu has no upper bound here. */

/* Student t distribution function P(T <= t), nu >= 1 (stateless). For nu >= 2,
 * once t*t overflows (|t| > 1.34e154, or t = +-inf): 1 for t > 0, 0 for t < 0. */
MVPROB_API double studnt_(const int* nu, const double* t);
/* Student t distribution function, as studnt_ for nu >= 1 (huge t included);
 * standard normal for nu <= 0 (stateless). */
MVPROB_API double mvstdt_(const int* nu, const double* t);
/* Student t quantile, large finite values outside (0, 1) (uses the density cache). */
MVPROB_API double stdinv_(const int* nu, const double* p);
/* Reciprocal of the Student t density at t (uses the density cache). */
MVPROB_API double stdjac_(const int* nu, const double* t);

/* ---- Bivariate normal and Student t (stateless, thread-safe) -------- */

/* Bivariate normal upper orthant P(X > h, Y > k), correlation r. Far limits
 * (h, k, r not NaN, |h| > 40 or |k| > 40, infinite included): 0 if h > 40 or
 * k > 40; else 1 if both are below -40; else Phi(-k) if h < -40; else Phi(-h),
 * Phi of the routine's family (phi_ here, mvphi_ for mvbvu_). */
MVPROB_API double bvnu_(const double* h, const double* k, const double* r);
/* Bivariate normal rectangle by limit-type codes; NaN for other codes.
 * Infinite limits may be passed under code 2 (the far-limit rule of bvnu_). */
MVPROB_API double bvn_(const double* lower, const double* upper, const int* infin,
                       const double* correl);
/* Bivariate normal upper orthant, second family (double-precision constants;
 * differs from bvnu_ by up to 5.3e-9); the same far-limit rule, with mvphi_. */
MVPROB_API double mvbvu_(const double* h, const double* k, const double* r);
/* Bivariate normal rectangle, second family; 1.0 for other codes. */
MVPROB_API double mvbvn_(const double* lower, const double* upper, const int* infin,
                         const double* correl);
/* Bivariate Student t lower orthant P(T1 < h, T2 < k), integer nu >= 1. For
 * nu >= 1 and h, k, r not NaN, in this order (F = studnt_ for nu):
 * h or k < -1e150 -> 0; h > 1e150 -> F(k); k > 1e150 -> F(h);
 * r >= 1 -> F(min(h, k)); r <= -1 -> max(0, F(h) - F(-k)); else the series. */
MVPROB_API double mvbvtl_(const int* nu, const double* h, const double* k, const double* r);
/* Bivariate Student t rectangle by codes, from mvbvtl_ (its rules included:
 * infinite limits may be passed under code 2); bivariate normal for nu < 1. */
MVPROB_API double mvbvt_(const int* nu, const double* lower, const double* upper,
                         const int* infin, const double* correl);
/* As mvbvt_, with the probability stored in *value. */
MVPROB_API void smvbvt_(double* value, const int* nu, const double* lower, const double* upper,
                        const int* infin, const double* correl);
/* Bivariate Student t probability of the complement region (both outside). */
MVPROB_API double mvbvtc_(const int* nu, const double* lower, const double* upper,
                          const int* infin, const double* correl);

/* ---- Adaptive cubature engine --------------------------------------- */

/* Fills the generator and weight tables of the degree-7 rule and null rules.
 * *ngen must be 5 for *nvar = 1 and 6 for *nvar >= 2 (the pairing adapt_
 * uses); any other pair, and *nvar < 1, only clears the 4 *ngen weights and
 * *nvar *ngen generator entries. */
MVPROB_API void bsinit_(const int* nvar, double* wts, const int* ngen, double* gens);
/* Orthonormalises and scales the null-rule weight columns 2..*nrule of wts
 * (*ngen rows); *nrule <= 1 reads and writes nothing. */
MVPROB_API void rulnrm_(const int* ngen, const int* nrule, const int* genpts, double* wts,
                        const double* rscale);
/* Sum of fcn over the fully symmetric point set of generator g on one cell. */
MVPROB_API double fulsum_(const int* nvar, const double* centre, const double* hwid, double* x,
                          double* g, mvprob_integrand fcn);
/* Basic rule with error estimate over a region divided into cells. A region
 * with a half-width that is negative, zero or not finite, or a corner that is
 * not finite, is not walked: nothing is evaluated and *err = *est = 0. */
MVPROB_API void basrul_(const int* nvar, const double* a, const double* b, const double* hwid,
                        mvprob_integrand fcn, const double* wts, const int* ngen, double* gens,
                        double* centre, double* z, double* err, double* est);
/* Chooses the subdivision axis of a region by fourth differences. For a
 * region that basrul_ would not walk (see there) nothing is evaluated: dif is
 * set to 0, *ndifev to 0, and *axis to the axis after the last choice. */
MVPROB_API void differ_(const int* nvar, const double* a, const double* b, const double* hwid,
                        double* z, double* dif, mvprob_integrand fcn, int* axis, int* ndifev);
/* Updates the region heap after region ireg changed or was added. */
MVPROB_API void trestr_(const int* ireg, const int* nrgn, double* heap, const double* rgnerr);
/* Working body of adapt_ over the named parts of its work array. Rejected as
 * adapt_ rejects its arguments (*inform = 2, *minevl = the evaluations of one
 * rule application for *nvar, nothing else written, nothing evaluated):
 * *nvar < 1, *maxrgn < 1, *nrpts < 1, *ngen other than 5 for one variable and
 * 6 for more, or a continuation (*minevl < 0) with *nrgn < 1. */
MVPROB_API void adbase_(const int* nvar, int* minevl, const int* maxevl, mvprob_integrand fcn,
                        const double* abstol, const double* reltol, double* errest,
                        double* result, int* nrgn, const int* maxrgn, const int* nrpts,
                        const int* ngen, double* rgnerr, double* rgnval, double* heap,
                        double* rgnlo, double* rgnhi, double* rgnmsh, double* wts, double* gens,
                        double* lo, double* hi, double* hwid, double* msh, double* scr,
                        int* inform);
/* Adaptive cubature of fcn over the unit cube; continuation when *minevl < 0.
 * Status 2 (rejected: only *minevl is written, set to the evaluations of one
 * rule application, and nothing is evaluated) for a work array too short, a
 * budget *maxevl below one rule application or below *minevl, and a
 * continuation of a work array that holds no region (such as a cleared one).
 * fcn is called point by point with the caller's own nvar address. */
MVPROB_API void adapt_(const int* nvar, int* minevl, const int* maxevl, mvprob_integrand fcn,
                       const double* abstol, const double* reltol, const int* lwork,
                       double* work, double* errest, double* result, int* inform);

/* ---- Multivariate normal -------------------------------------------- */

/* Interval probabilities (Phi(a), Phi(b)) for one limit-type code. */
MVPROB_API void limits_(const double* a, const double* b, const int* infin, double* d,
                        double* e);
/* Exchanges variables i < j in limits, codes and a packed symmetric matrix. */
MVPROB_API void rcswap_(const int* i, const int* j, double* a, double* b, int* infi,
                        const int* n, double* cov);
/* Normal variable reordering with the row-scaled Cholesky factor. */
MVPROB_API void ncvsrt_(const int* n, const double* lower, const double* upper,
                        const double* correl, const int* infin, double* y, int* infis,
                        double* a, double* b, int* infi, double* cov, double* d, double* e);
/* Prepares the normal integrand (normal group); returns 0.0. */
MVPROB_API double mvnnit_(const int* n, const double* correl, const double* lower,
                          const double* upper, const int* infin, int* infis, double* d,
                          double* e);
/* Normal integrand at the point w (normal group). */
MVPROB_API double mvnfnc_(const int* nvar, const double* w);
/* Multivariate normal rectangle probability with error estimate (normal group). */
MVPROB_API void sadmvn_(const int* n, const double* lower, const double* upper, const int* infin,
                        const double* correl, const int* maxpts, const double* abseps,
                        const double* releps, double* error, double* value, int* inform);

/* ---- Multivariate Student t ----------------------------------------- */

/* Student t interval probabilities for one limit-type code (studnt_ of each
 * used limit: infinite limits may be passed under code 2). */
MVPROB_API void mvtlms_(const int* nu, const double* a, const double* b, const int* infin,
                        double* d, double* e);
/* Student t variable reordering with the row-scaled Cholesky factor. */
MVPROB_API void mvtsrt_(const int* n, const int* nu, const double* lower, const double* upper,
                        const double* correl, const int* infin, double* y, int* infis,
                        double* a, double* b, int* infi, double* cov, double* d, double* e);
/* Prepares the Student t integrand (Student t group); returns 0.0. At most 20
 * variables: for *n > 20 nothing is written but *infis = 0, *d = *e = NaN. */
MVPROB_API double mvtnit_(const int* n, const int* nu, const double* correl,
                          const double* lower, const double* upper, const int* infin,
                          int* infis, double* d, double* e);
/* Student t integrand at the point w (Student t group); NaN for *nvar >= 20. */
MVPROB_API double fncmvt_(const int* nvar, const double* w);
/* Multivariate Student t rectangle probability with error estimate (Student t group). */
MVPROB_API void sadmvt_(const int* n, const int* nu, const double* lower, const double* upper,
                        const int* infin, const double* correl, const int* maxpts,
                        const double* abseps, const double* releps, double* error,
                        double* value, int* inform);

#ifdef __cplusplus
}
#endif

#endif /* MVPROB_H */
