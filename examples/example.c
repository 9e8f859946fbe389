/* A small host program: a few normal and Student t probabilities and quantiles. */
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
    return 0;
}
