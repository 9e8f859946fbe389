#!/usr/bin/python3
"""The constants of the library's Student t series (src/univariate/student_t_series.cpp,
src/univariate/gamma_ratio.cpp), at 50 digits with mpmath, printed as C++ initialisers:

- c_k, k = 1..28: the coefficients of v^(2k) in ((v/2) / sinh(v/2))^(1/2), from the
  series of sinh(v/2)/(v/2) = sum (v/2)^(2k) / (2k+1)! raised to the power -1/2;
- 2 B_{2m+1}(1/4) / ((2m+1) 2m), m = 1..8 (B_n the Bernoulli polynomials): the series of
  log(Gamma(T + 3/4) / (Gamma(T + 1/4) sqrt(T))) in 1/T^2;
- (1/2)_k / k!, k = 0..29.

    /usr/bin/python3 tools/truth/t_series_constants.py
"""

import mpmath
from mpmath import mp, mpf

mp.dps = 50


def fmt(v):
    return mpmath.nstr(v, 17, min_fixed=1, max_fixed=0)


def main():
    n = 64
    s = [mpf(0)] * (n + 1)
    for k in range(0, n // 2 + 1):
        s[2 * k] = (mpf(1) / 2) ** (2 * k) / mpmath.factorial(2 * k + 1)
    p = mpf(-1) / 2
    b = [mpf(0)] * (n + 1)
    b[0] = mpf(1)
    for m in range(1, n + 1):
        acc = mpf(0)
        for k in range(1, m + 1):
            acc += ((p + 1) * k - m) * s[k] * b[m - k]
        b[m] = acc / m
    print("c_k:", ", ".join(fmt(b[2 * k]) for k in range(1, 29)))
    print("remainder:", ", ".join(
        fmt(2 * mpmath.bernpoly(2 * m + 1, mpf(1) / 4) / ((2 * m + 1) * (2 * m))) for m in range(1, 9)))
    bk = [mpf(1)]
    for k in range(1, 30):
        bk.append(bk[-1] * (k - mpf(1) / 2) / k)
    print("binomial:", ", ".join(fmt(v) for v in bk))


if __name__ == "__main__":
    main()
