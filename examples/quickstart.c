/* A first mvprob program in C: the normal probability of a box. */
#include <math.h>
#include <stdio.h>

#include "mvprob_api.h"

int main(void) {
    /* X normal with this mean and covariance matrix (row by row); the box
     * X1 <= 1, 0 <= X2 <= 2, X3 >= -1. */
    const double mean[3] = {0.0, 1.0, 0.0};
    const double cov[9] = {1.0, 0.5, 0.0, 0.5, 2.0, 0.3, 0.0, 0.3, 1.0};
    const double lower[3] = {-INFINITY, 0.0, -1.0}, upper[3] = {1.0, 2.0, INFINITY};
    mvprob_result r;

    /* NULL options: the defaults (absolute tolerance 1e-5, all cores). */
    if (mvprob_normal_probability(3, lower, upper, cov, mean, NULL, &r) != MVPROB_CONVERGED) {
        fprintf(stderr, "%s: %s\n", mvprob_status_message(r.status), r.message);
        return 1;
    }
    printf("P = %.8f, error bound %.1e\n", r.value, r.error_bound);
    return 0;
}
