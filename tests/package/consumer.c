/* A user's C program, compiled with the flags of pkg-config: the C API and
 * the classic routines. Exits non-zero on any failure. Argument: the
 * expected version. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "mvprob.h"
#include "mvprob_api.h"

/* The same orthant is computed through the C API and the classic routine. A failed comparison is
   counted and the run goes on, so later parts still report. */
int main(int argc, char** argv) {
    const char* expected = argc > 1 ? argv[1] : "";
    int failures = 0;
    /* P(X > 0) for three equicorrelated variables with correlation 1/2: 1/4. */
    const double lower[3] = {0.0, 0.0, 0.0}, upper[3] = {INFINITY, INFINITY, INFINITY};
    /* The C API reads the full 3 x 3 matrix by rows, while sadmvn_ reads the packed entries below
       the diagonal; both must describe the same correlations. */
    const double cov[9] = {1.0, 0.5, 0.5, 0.5, 1.0, 0.5, 0.5, 0.5, 1.0};
    const double correl[3] = {0.5, 0.5, 0.5}, abseps = 1e-6, releps = 0.0;
    const int infin[3] = {1, 1, 1}, n = 3, maxpts = 100000;
    double error = 0.0, value = 0.0;
    int inform = -1;
    mvprob_options options = mvprob_default_options();
    mvprob_result r;

    /* The macro was fixed when this program was compiled and mvprob_version() answers from the
       library, so a header and a library of different versions fail here. */
    if (strcmp(MVPROB_VERSION_STRING, expected) != 0 || strcmp(mvprob_version(), expected) != 0) {
        printf("FAILED: version %s (header), %s (library), expected %s\n", MVPROB_VERSION_STRING,
               mvprob_version(), expected);
        ++failures;
    }
    options.abs_tol = 1e-7;
    mvprob_normal_probability(3, lower, upper, cov, NULL, &options, &r);
    printf("C API:   %.10f, bound %.1e, status %d\n", r.value, r.error_bound, r.status);
    /* Written as a negated <= so that a NaN value, for which the comparison is false, counts as a
       failure. */
    if (r.status != MVPROB_CONVERGED || !(fabs(r.value - 0.25) <= r.error_bound)) {
        printf("FAILED: C API orthant\n");
        ++failures;
    }
    /* Code 1 uses a variable's lower limit alone, so the infinities in upper do not enter the
       result. */
    sadmvn_(&n, lower, upper, infin, correl, &maxpts, &abseps, &releps, &error, &value, &inform);
    printf("classic: %.10f, error %.1e, inform %d\n", value, error, inform);
    if (inform != 0 || !(fabs(value - 0.25) <= 1e-5)) {
        printf("FAILED: classic sadmvn_ orthant\n");
        ++failures;
    }
    printf("%s\n", failures == 0 ? "consumer passed" : "consumer FAILED");
    return failures == 0 ? 0 : 1;
}
