/* A small host program: a few normal and Student t probabilities and quantiles,
 * a multivariate normal and a multivariate Student t probability. */
#include <stdio.h>

#include "mvprob.h"

int main(void) {
    const double z = 1.96, p = 0.975;
    const int nu = 5;
    const double t = 2.0;
    printf("Phi(%.2f)            = %.15f (rational form)\n", z, phi_(&z));
    printf("Phi(%.2f)            = %.15f (Chebyshev form)\n", z, mvphi_(&z));
    printf("Phi^-1(%.3f)        = %.15f\n", p, phinv_(&p));
    printf("T_%d(%.1f)             = %.15f\n", nu, t, studnt_(&nu, &t));
    printf("T_%d^-1(%.3f)        = %.15f\n", nu, p, stdinv_(&nu, &p));

    /* P(-1 < X < 1.5, Y > 0.5) for a standard bivariate normal vector with
     * correlation 0.6 (codes: 2 = both limits, 1 = lower limit only), and the
     * same for a bivariate Student t vector with 5 degrees of freedom. */
    {
        const double lower[2] = {-1.0, 0.5}, upper[2] = {1.5, 0.0}; /* upper[1] not read */
        const int infin[2] = {2, 1};
        const double r = 0.6;
        printf("bivariate normal     = %.15f\n", bvn_(lower, upper, infin, &r));
        printf("bivariate t, 5 df    = %.15f\n", mvbvt_(&nu, lower, upper, infin, &r));
    }

    /* P(X1 > 0, ..., X5 > 0) for five standard normal variables with every
     * correlation 1/2: the orthant probability of an equicorrelated normal
     * vector with correlation 1/2 is exactly 1/(n + 1) = 1/6. */
    {
        const int n = 5;
        const double lower[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
        const double upper[5] = {0.0, 0.0, 0.0, 0.0, 0.0}; /* not read: code 1 */
        const int infin[5] = {1, 1, 1, 1, 1};              /* lower limit only */
        double correl[10];                                 /* (2,1), (3,1), (3,2), ... */
        const int maxpts = 100000;
        const double abseps = 1e-6, releps = 0.0;
        double error, value;
        int inform, k;
        for (k = 0; k < 10; ++k) correl[k] = 0.5;
        sadmvn_(&n, lower, upper, infin, correl, &maxpts, &abseps, &releps, &error, &value,
                &inform);
        printf("P(X > 0), n = 5, r = 1/2 = %.10f, error %.1e, inform %d (exact 1/6 = %.10f)\n",
               value, error, inform, 1.0 / 6.0);
    }

    /* P(T1 > 0, T2 > 0, T3 > 0) for a trivariate Student t vector with 5 degrees of
     * freedom and every correlation 1/2: an orthant does not depend on the scale, so
     * this is exactly 1/(n + 1) = 1/4 as in the normal case. */
    {
        const int n = 3, nu = 5;
        const double lower[3] = {0.0, 0.0, 0.0};
        const double upper[3] = {0.0, 0.0, 0.0}; /* not read: code 1 */
        const int infin[3] = {1, 1, 1};
        const double correl[3] = {0.5, 0.5, 0.5};
        const int maxpts = 100000;
        const double abseps = 1e-6, releps = 0.0;
        double error, value;
        int inform;
        sadmvt_(&n, &nu, lower, upper, infin, correl, &maxpts, &abseps, &releps, &error, &value,
                &inform);
        printf("P(T > 0), n = 3, nu = 5, r = 1/2 = %.10f, error %.1e, inform %d (exact 1/4)\n",
               value, error, inform);
    }
    return 0;
}
