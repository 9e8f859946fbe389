/* The same normal probability through the C API. */
#include <math.h>
#include <stdio.h>

#include "mvprob_api.h"

/* Computes one four-variable normal box probability with a tightened absolute tolerance, printing
   value, bound and cost on convergence, or the status and message on stderr with exit code 1. */
int main(void) {
    const double lower[4] = {-INFINITY, 0.0, -1.0, -INFINITY};
    const double upper[4] = {1.0, 2.0, INFINITY, 0.5};
    /* Symmetric, so row and column order read alike; the diagonal holds variances, not ones: the
       second variable's limits 0 and 2 around mean 1 standardise to about -0.71 and 0.71. */
    const double cov[16] = {1.0, 0.5, 0.0, 0.2, 0.5, 2.0,  0.3, 0.0,
                            0.0, 0.3, 1.0, -0.4, 0.2, 0.0, -0.4, 1.5};
    const double mean[4] = {0.0, 1.0, 0.0, -0.5};
    mvprob_options options = mvprob_default_options();
    mvprob_result r;
    options.abs_tol = 1e-6;
    /* Any status but converged ends here, so a spent budget prints no estimate either. */
    if (mvprob_normal_probability(4, lower, upper, cov, mean, &options, &r) != MVPROB_CONVERGED) {
        fprintf(stderr, "%s: %s\n", mvprob_status_message(r.status), r.message);
        return 1;
    }
    printf("normal: %.8f  error bound %.1e  %lld evaluations\n", r.value, r.error_bound,
           (long long)r.evaluations);
    return 0;
}
