#!/usr/bin/python3
"""Truth for the tails: high-precision values computed with mpmath.

    /usr/bin/python3 tools/truth/make_tails.py univariate > tests/data/normal_tails.csv

univariate: x, P(Z > x) (the double nearest, 0 below the subnormal range) and
log P(Z > x), for x from -8 to 1e5: erfc at 50 digits, checked against the
continued fraction of the Mills ratio (a second, independent formula).
"""

import sys

import mpmath
from mpmath import mp, mpf

mp.dps = 50


def upper(x):
    return mpmath.erfc(x / mpmath.sqrt(2)) / 2


def upper_by_fraction(x):
    """P(Z > x) = phi(x) / (x + 1/(x + 2/(x + ...))), for x >= 3."""
    f = mpf(x)
    for k in range(4000, 0, -1):
        f = x + k / f
    return mpmath.npdf(x) / f


def univariate():
    xs = [mpf(v) / 4 for v in range(-32, 41)]  # -8 .. 10 by 1/4
    xs += [mpf(v) for v in (11, 12, 15, 20, 25, 26.5, 30, 35, 37, 37.5, 38, 38.5, 40, 45, 50,
                            60, 100, 300, 1000, 1e4, 1e5)]
    xs += [mpf(1) / 3, mpf(-1) / 3, mpf("1e-10"), mpf("-1e-10"), mpf("0.1"), mpf("7.77")]
    print("x,upper,log_upper")
    for x in xs:
        x = mpf(float(x))  # the double the tests read
        p = upper(x)
        if x >= 3:
            q = upper_by_fraction(x)
            assert abs(p / q - 1) < mpf("1e-40"), (x, p, q)
        print(f"{float(x)!r},{float(p)!r},{float(mpmath.log(p))!r}")


if __name__ == "__main__":
    {"univariate": univariate}[sys.argv[1]]()
