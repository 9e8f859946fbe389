#!/usr/bin/python3
"""Truth for equicorrelated tail problems, as natural logs of the probability.

One-factor representation: X_i = sqrt(rho) Z0 + sqrt(1 - rho) Z_i, so that

  P(a < X_i < b for all i) = integral phi(z) [Phi((b - sqrt(rho) z)/s) - Phi((a - sqrt(rho) z)/s)]^n dz,

s = sqrt(1 - rho), a one-dimensional integral at any n. For the Student t,
X = Y / (R / sqrt(nu)) with R chi-distributed (nu degrees of freedom): the
limits of Y are a R / sqrt(nu), b R / sqrt(nu), one more integral over R.
mpmath's numbers have unbounded exponents, so probabilities far below the
range of doubles are computed as they are. Each integral is done twice, at
two precisions and with the panels split differently; the row is kept when
the two logs agree to 1e-7 (the probabilities to a relative 1e-7).

Writes tests/data/tail_truth.csv: kind,n,rho,lower,upper,df,log_p
(kind: orthant = all X_i > lower, rect = all in [lower, upper]; df 0 = normal).
"""

import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mpmath  # noqa: E402
from mpmath import mp, mpf  # noqa: E402
from truthlib import golden_section  # noqa: E402


def golden_max(f, lo, hi, steps=90):
    """The maximiser of a unimodal f on [lo, hi]: the middle of the last bracket."""
    lo, hi, _, _ = golden_section(f, lo, hi, steps)
    return (lo + hi) / 2


def inner(n, rho, a, b, split, degree=10):
    sr = mp.sqrt(rho)
    s = mp.sqrt(1 - rho)

    def f(z):
        # The interval's probability from the tail it lies in (no 1 - tiny).
        lo = (a - sr * z) / s
        hi = (b - sr * z) / s if b != mp.inf else mp.inf
        if lo > 0:
            q = mp.ncdf(-lo) - (mp.ncdf(-hi) if hi != mp.inf else 0)
        else:
            q = (mp.ncdf(hi) if hi != mp.inf else 1) - mp.ncdf(lo)
        return mp.npdf(z) * q ** n

    def logf(z):
        v = f(z)
        return mp.log(v) if v > 0 else -mp.inf

    # The integrand is log-concave (a normal density times a power of a
    # normal interval probability whose limits are linear in z): its peak by
    # golden-section search.
    top = 3 * abs(a) / max(sr, mpf("0.05")) + 10
    zbest = golden_max(logf, -top, top)
    # The width of the peak from the second difference of log f.
    h = mpf("1e-3")
    curv = (logf(zbest + h) - 2 * logf(zbest) + logf(zbest - h)) / h**2
    sigma = 1 / mp.sqrt(-curv) if curv < 0 else mpf(1)
    # Panels on the scale of the peak and on the unit scale of the density's
    # own tail (the integrand is the density times a steep sigmoid).
    offsets = set()
    for x in split:
        offsets.add(sigma * mpf(x))
        offsets.add(mpf(x))
    offsets.update([60 * sigma, mpf(40)])
    pts = sorted({zbest + o for o in offsets} | {zbest - o for o in offsets} | {zbest})
    return mp.quad(f, pts, maxdegree=degree)


def normal_log(n, rho, a, b, split=(0.5, 2, 6, 15)):
    return mp.log(inner(n, rho, a, b, split))


def t_log(n, rho, a, b, nu, split=(0.5, 2, 6, 15)):
    nu = mpf(nu)
    logc = (1 - nu / 2) * mp.log(2) - mp.loggamma(nu / 2)

    def g(r):
        if r <= 0:
            return mpf(0)
        sc = r / mp.sqrt(nu)
        bb = b * sc if b != mp.inf else mp.inf
        return mp.exp(logc + (nu - 1) * mp.log(r) - r * r / 2) * inner(n, rho, a * sc, bb, split, 6)

    # The integrand is log-concave in r too (a chi density times a
    # probability whose limits are linear in r): its peak and width.
    def logg(r):
        v = g(r)
        return mp.log(v) if v > 0 else -mp.inf

    rbest = golden_max(logg, mpf("1e-6"), mp.sqrt(nu) + 10, steps=32)
    h = rbest * mpf("1e-3")
    curv = (logg(rbest + h) - 2 * logg(rbest) + logg(rbest - h)) / h**2
    width = 1 / mp.sqrt(-curv) if curv < 0 else rbest / 4
    pts = sorted({mpf(0)} | {x for x in (rbest - k * width for k in (8, 3, 1)) if x > 0} |
                 {rbest + k * width for k in (0, 1, 3, 8, 40)})
    return mp.log(mp.quad(g, pts, method="gauss-legendre", maxdegree=4))


NORMAL = []
for n in (2, 3, 5, 10, 20, 50, 100):
    for rho in ("0.5", "0.9"):
        for a in ("2", "3", "4", "6", "8", "12", "20", "40"):
            NORMAL.append(("orthant", n, rho, a, "inf", 0))
for n in (3, 10, 50):
    for a in ("3", "6", "10"):
        NORMAL.append(("rect", n, "0.5", a, str(int(a) + 1), 0))
NORMAL.append(("orthant", 1000, "0.5", "2", "inf", 0))
NORMAL.append(("orthant", 1000, "0.5", "3", "inf", 0))
STUDENT = []
for nu in (3, 10, 30):
    for n in (3, 5, 20):
        for a in ("4", "10", "20"):
            STUDENT.append(("orthant", n, "0.5", a, "inf", nu))


def main(path):
    rows = []
    for kind, n, rho, a, b, nu in NORMAL + STUDENT:
        vals = []
        for dps, split in (((30, (0.5, 2, 6, 15)), (40, (0.7, 3, 8, 20))) if nu == 0 else
                           ((20, (0.5, 2, 6, 15)), (25, (0.7, 3, 8, 20)))):
            mp.dps = dps
            A, B, R = mpf(a), (mp.inf if b == "inf" else mpf(b)), mpf(rho)
            vals.append(normal_log(n, R, A, B, split) if nu == 0 else t_log(n, R, A, B, nu, split))
        mp.dps = 40
        if abs(vals[0] - vals[1]) > mpf("1e-7"):
            print("disagree", kind, n, rho, a, b, nu, vals, file=sys.stderr)
            continue
        rows.append((kind, n, rho, a, b, nu, mpmath.nstr(vals[1], 17)))
        print(rows[-1], file=sys.stderr, flush=True)
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["kind", "n", "rho", "lower", "upper", "df", "log_p"])
        w.writerows(rows)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/data/tail_truth.csv")
