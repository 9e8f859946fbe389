/*
 * mvprob: multivariate normal and Student t rectangle probabilities, the C API
 * of libmvprob_api (link with -lmvprob_api). For bindings of other languages.
 *
 *     #include <math.h>
 *     #include <mvprob_api.h>
 *     double lower[3] = {-INFINITY, 0.0, -1.0}, upper[3] = {1.0, 2.0, INFINITY};
 *     double cov[9] = {1.0, 0.5, 0.0,  0.5, 2.0, 0.3,  0.0, 0.3, 1.0};
 *     double mean[3] = {0.0, 1.0, 0.0};
 *     mvprob_result r;
 *     int status = mvprob_normal_probability(3, lower, upper, cov, mean, NULL, &r);
 *
 * Every function is re-entrant and thread-safe: nothing is shared between
 * calls, and the same input gives the same bits on any number of threads.
 * No function crashes or reads out of bounds for any argument values, given
 * that every array has the size its description says (the sizes are the
 * caller's contract); a NULL array or result pointer is reported as
 * MVPROB_INVALID_INPUT. The functions never throw and never exit.
 *
 * The distributions, limits and matrices are those of the C++ API
 * (mvprob.hpp): X ~ N(mean, cov); or X = location + Z / sqrt(W / df) with
 * Z ~ N(0, scale), W ~ chi-square(df), real df > 0, or df = INFINITY for the
 * normal distribution (df was an int before 0.3: see the changelog). Limits
 * may be -INFINITY / +INFINITY;
 * matrices are n x n, row-major, symmetric, positive semidefinite.
 */
#ifndef MVPROB_API_H
#define MVPROB_API_H

#include <stdint.h>

#include "mvprob_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MVPROB_BUILDING_API)
#define MVPROB_C_API __attribute__((visibility("default")))
#else
#define MVPROB_C_API
#endif

#define MVPROB_MAX_VARIABLES 1000
#define MVPROB_MAX_ADAPTIVE_VARIABLES 20

/* Status of a result, and the return value of every computing function. */
#define MVPROB_CONVERGED 0     /* error_bound <= max(abs_tol, rel_tol * |value|) */
#define MVPROB_BUDGET_SPENT 1  /* max_evaluations spent first; best value and its bound */
#define MVPROB_INVALID_INPUT 2 /* rejected: message says why; value, error, bound are NaN */

/* Methods: options.method chooses, result.method says which one answered. */
#define MVPROB_METHOD_AUTO 0     /* by the number of variables with finite limits */
#define MVPROB_METHOD_ADAPTIVE 1 /* subregion-adaptive cubature (<= 20 such variables) */
#define MVPROB_METHOD_LATTICE 2  /* randomised rank-1 lattice rules */
#define MVPROB_METHOD_DIRECT 3   /* result only: closed form or exact, no integration */
#define MVPROB_METHOD_TILTING 4  /* minimax exponential tilting, log scale (tails) */

typedef struct mvprob_options {
    int64_t max_evaluations; /* budget of integrand evaluations per problem; default 1000000 */
    double abs_tol;          /* requested absolute accuracy; default 1e-5 */
    double rel_tol;          /* requested relative accuracy; default 0 */
    int threads;             /* worker threads, 0 = mvprob_processor_count(); default 0 */
    int method;              /* MVPROB_METHOD_AUTO (default), _ADAPTIVE, _LATTICE or _TILTING */
    uint64_t seed;           /* seed of the lattice method's shifts; 0 (default) = a hash of
                                the matrix, df, method, budget and tolerances (not of the
                                limits or the mean): answers smooth in the limits */
} mvprob_options;

#define MVPROB_MESSAGE_SIZE 200

typedef struct mvprob_result {
    double value;          /* the probability */
    double error;          /* the method's own error estimate */
    double error_bound;    /* conservative bound on |value - true probability| */
    double log_value;      /* natural log of the probability: finite whenever it is positive,
                              also where value underflows to 0; -INFINITY for an exact 0 */
    double log_error_bound; /* bound on |log_value - log(true probability)| */
    int64_t evaluations;   /* integrand evaluations spent */
    int status;            /* MVPROB_CONVERGED, MVPROB_BUDGET_SPENT or MVPROB_INVALID_INPUT */
    int method;            /* MVPROB_METHOD_ADAPTIVE, _LATTICE, _DIRECT or _TILTING */
    char message[MVPROB_MESSAGE_SIZE]; /* why the input was rejected, or for
                                          MVPROB_BUDGET_SPENT why the method stopped
                                          short (NUL-terminated, maybe shortened);
                                          empty when converged */
} mvprob_result;

/* The default options. */
MVPROB_C_API mvprob_options mvprob_default_options(void);

/* One problem of n variables: lower[n], upper[n], cov[n*n]; mean[n] or NULL
 * for zeros; options NULL for the defaults. Writes *result; returns its status. */
MVPROB_C_API int mvprob_normal_probability(int n, const double* lower, const double* upper,
                                           const double* cov, const double* mean,
                                           const mvprob_options* options, mvprob_result* result);

/* The same for the Student t distribution: scale[n*n], df (real > 0 or
 * INFINITY; NaN or df <= 0 is rejected), location[n] or NULL. */
MVPROB_C_API int mvprob_t_probability(int n, const double* lower, const double* upper,
                                      const double* scale, double df, const double* location,
                                      const mvprob_options* options, mvprob_result* result);

/* count problems of n variables with one matrix: lower and upper hold count
 * rows of n limits (row-major, count * n doubles each); results[count].
 * Runs on options->threads threads. Returns the largest status of the results
 * (MVPROB_INVALID_INPUT also when an argument of the call itself is bad:
 * count < 0, or a NULL pointer; then results, if not NULL, are written with
 * that status when count is not negative). */
MVPROB_C_API int mvprob_normal_probabilities(int count, int n, const double* lower,
                                             const double* upper, const double* cov,
                                             const double* mean, const mvprob_options* options,
                                             mvprob_result* results);
MVPROB_C_API int mvprob_t_probabilities(int count, int n, const double* lower,
                                        const double* upper, const double* scale, double df,
                                        const double* location, const mvprob_options* options,
                                        mvprob_result* results);

/* A sentence for a status: "converged: the error bound meets the requested
 * accuracy", ...; "unknown status" for any other value. Static storage. */
MVPROB_C_API const char* mvprob_status_message(int status);

/* The library's version, "major.minor.patch" (MVPROB_VERSION_STRING of the build
 * of the library that runs; the macros of mvprob_version.h are those of the
 * headers compiled with). Static storage. */
MVPROB_C_API const char* mvprob_version(void);

/* The processors this process may keep busy, at least 1: its affinity mask
 * limited by its control groups' CPU quota, read once (threads = 0 means
 * this many). */
MVPROB_C_API int mvprob_processor_count(void);
/* ---- Densities, equicoordinate quantiles and gradients ----------------------
 * The t functions take a real df > 0 (INFINITY: the normal). */

/* The density and its natural log at x[n]; either output pointer may be NULL.
 * The matrix must be positive definite. Returns MVPROB_CONVERGED or
 * MVPROB_INVALID_INPUT (message, if not NULL, of MVPROB_MESSAGE_SIZE chars). */
MVPROB_C_API int mvprob_normal_density(int n, const double* x, const double* cov,
                                       const double* mean, double* density, double* log_density,
                                       char* message);
MVPROB_C_API int mvprob_t_density(int n, const double* x, const double* scale, double df,
                                  const double* location, double* density, double* log_density,
                                  char* message);

/* The box of an equicoordinate quantile c: X[i] <= c (lower), X[i] >= c
 * (upper), -c <= X[i] <= c (both), for every i, on X itself. */
#define MVPROB_TAIL_LOWER 0
#define MVPROB_TAIL_UPPER 1
#define MVPROB_TAIL_BOTH 2

typedef struct mvprob_quantile_result {
    double value;                   /* c with P(box(c)) = p */
    double error_bound;             /* conservative bound on |value - true c| */
    double probability;             /* P(box(value)) as computed */
    double probability_error_bound; /* its bound */
    int64_t evaluations;            /* integrand evaluations over the search */
    int iterations;                 /* probabilities computed */
    int status;                     /* MVPROB_CONVERGED: error_bound meets the tolerance on c */
    char message[MVPROB_MESSAGE_SIZE];
} mvprob_quantile_result;

/* c with P(box(c)) = p, 0 < p < 1. options (NULL: defaults): abs_tol and
 * rel_tol apply to c; max_evaluations to each probability of the search. */
MVPROB_C_API int mvprob_normal_quantile(double p, int n, const double* cov, const double* mean,
                                        int tail, const mvprob_options* options,
                                        mvprob_quantile_result* result);
MVPROB_C_API int mvprob_t_quantile(double p, int n, const double* scale, double df,
                                   const double* location, int tail,
                                   const mvprob_options* options, mvprob_quantile_result* result);

/* count quantiles of one matrix, at the probabilities p[count] (one tail for
 * all): results[count], each with the values of its own call above. The
 * searches run one per thread on options->threads threads. Returns the
 * largest status of the results (MVPROB_INVALID_INPUT also when an argument
 * of the call itself is bad: count < 0, or a NULL pointer; then results, if
 * not NULL, are written with that status when count is not negative). */
MVPROB_C_API int mvprob_normal_quantiles(int count, const double* p, int n, const double* cov,
                                         const double* mean, int tail,
                                         const mvprob_options* options,
                                         mvprob_quantile_result* results);
MVPROB_C_API int mvprob_t_quantiles(int count, const double* p, int n, const double* scale,
                                    double df, const double* location, int tail,
                                    const mvprob_options* options,
                                    mvprob_quantile_result* results);

/* The gradient of P(lower <= X <= upper). derivatives (and bounds, if not
 * NULL) hold dP/d upper[n], dP/d lower[n], dP/d mean[n] and, for the normal
 * with with_cov != 0, dP/d cov[n*n] (see mvprob.hpp: dP = sum of
 * d_cov[i][j] dcov[i][j] for a symmetric dcov): 3n (+ n*n) doubles.
 * log_scale != 0: the derivatives of log P, and result->value = log P.
 * result: the probability (value, error_bound, evaluations, status, message;
 * status MVPROB_CONVERGED when every entry met the tolerance). */
MVPROB_C_API int mvprob_normal_probability_gradient(int n, const double* lower,
                                                    const double* upper, const double* cov,
                                                    const double* mean, int with_cov,
                                                    int log_scale, const mvprob_options* options,
                                                    mvprob_result* result, double* derivatives,
                                                    double* bounds);
MVPROB_C_API int mvprob_t_probability_gradient(int n, const double* lower, const double* upper,
                                               const double* scale, double df,
                                               const double* location, int log_scale,
                                               const mvprob_options* options,
                                               mvprob_result* result, double* derivatives,
                                               double* bounds);

/* Validation without computing: returns MVPROB_INVALID_INPUT and writes the
 * result a computing call would give (its message says why) when the problem
 * would be rejected; returns 0 and writes a result with status 0 and an empty
 * message when it would be accepted. df = 0: the normal distribution
 * (matrix = cov, mean), else Student t (matrix = scale, mean = location).
 * lower and upper both NULL: the matrix, mean, df and options are checked
 * alone (what a batch with one matrix shares). */
MVPROB_C_API int mvprob_check(int n, const double* lower, const double* upper,
                              const double* matrix, int df, const double* mean,
                              const mvprob_options* options, mvprob_result* result);

/* A solver: a pool of threads kept from create to destroy, a workspace per
 * thread and default options, for programs that make many calls. Its calls
 * give the bits of the functions above; the functions above run on a
 * process-wide solver made at their first call. create returns NULL when
 * the threads cannot be started; defaults NULL for the default options
 * (defaults->threads threads, 0 = mvprob_processor_count()). destroy waits
 * for the solver's threads (NULL: nothing). A solver may be called from
 * several threads at once (a call that finds it busy runs on its own). */
typedef struct mvprob_solver mvprob_solver;
MVPROB_C_API mvprob_solver* mvprob_solver_create(const mvprob_options* defaults);
MVPROB_C_API void mvprob_solver_destroy(mvprob_solver* solver);
MVPROB_C_API int mvprob_solver_threads(const mvprob_solver* solver);
/* As mvprob_normal_probability / mvprob_t_probability on the solver;
 * options NULL for the solver's defaults. */
MVPROB_C_API int mvprob_solver_normal_probability(mvprob_solver* solver, int n,
                                                  const double* lower, const double* upper,
                                                  const double* cov, const double* mean,
                                                  const mvprob_options* options,
                                                  mvprob_result* result);
MVPROB_C_API int mvprob_solver_t_probability(mvprob_solver* solver, int n, const double* lower,
                                             const double* upper, const double* scale, double df,
                                             const double* location,
                                             const mvprob_options* options,
                                             mvprob_result* result);

#ifdef __cplusplus
}
#endif

#endif /* MVPROB_API_H */
