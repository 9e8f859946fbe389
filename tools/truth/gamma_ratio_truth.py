#!/usr/bin/python3
"""Gamma(a + 1/2) / Gamma(a), the log density of the chi scale S = sqrt(W/nu)
(W chi-square with nu degrees of freedom),
    log f(s) = log 2 + (nu/2) log(nu/2) - lgamma(nu/2) + (nu - 1) log s - nu s^2 / 2,
at 60 digits with mpmath, for a and nu from 1e-3 to 1e12 (the large ones
where differences of log-gamma values in double precision lose digits).

    /usr/bin/python3 tools/truth/gamma_ratio_truth.py tests/data

writes gamma_ratio.csv (a,ratio) and chi_scale_density.csv (nu,s,log_density).
"""

import os
import sys

import mpmath
from mpmath import mp, mpf

mp.dps = 60

AS = [1e-3, 0.025, 0.25, 0.5, 1.0, 2.185, 3.95, 11.99, 12.0, 12.01, 15.1, 500.0, 1e5, 5e6, 1e12]
NUS = [1.0, 1.5, 2.5, 4.37, 7.9, 30.2, 1e3, 1e6, 1e8, 1e12]


def main(outdir):
    with open(os.path.join(outdir, "gamma_ratio.csv"), "w") as f:
        f.write("a,ratio\n")
        for a in AS:
            r = mpmath.exp(mpmath.loggamma(mpf(a) + mpf(1) / 2) - mpmath.loggamma(mpf(a)))
            f.write("%r,%s\n" % (a, mpmath.nstr(r, 20)))
    with open(os.path.join(outdir, "chi_scale_density.csv"), "w") as f:
        f.write("nu,s,log_density\n")
        for nu in NUS:
            sd = 1 / (2 * nu) ** 0.5
            for k in (-6, -2, -0.5, 0, 1, 3, 8):
                s = 1 + k * sd
                if s <= 0:
                    continue
                n = mpf(nu)
                ld = (mpmath.log(2) + n / 2 * mpmath.log(n / 2) - mpmath.loggamma(n / 2)
                      + (n - 1) * mpmath.log(mpf(s)) - n * mpf(s) ** 2 / 2)
                f.write("%r,%r,%s\n" % (nu, s, mpmath.nstr(ld, 20)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
