#!/usr/bin/python3
"""Student t rectangle problems of real degrees of freedom with high-precision
truth: the treal family (df in 0.5, 1.5, 2.5, 4.37, 7.9, 30.2, 1e3, 1e6;
n = 2..100; product correlations R_ij = lam_i lam_j, equicorrelated among
them). Run from the top of the tree with Debian's python3 (mpmath):

    /usr/bin/python3 tools/truth/make_real_df_truth.py [--jobs 12]

writes tests/data/truth_treal.csv (every problem) and bench/data/truth_treal.csv.gz
(the same rows, for the measurement set's n <= 20). Columns as the other
truth_*.csv files (tests/data/README.md).

Truth: the one-factor integral over the chi variable,
    P = int_0^inf g(s) P_N(s lower <= X <= s upper) ds,
g the density of S = sqrt(W / df), W ~ chi^2_df, P_N the product-correlation
normal rectangle probability (itself a one-dimensional integral over the
common factor; truthlib._fp_product_normal), in double precision to a
relative 1e-13 by adaptive Gauss-Legendre quadrature with an error estimate.
In the chi integral s = v^(1/df) for df < 1 (the density's s^(df - 1) is
then a constant in v), and for df >= 100 the range is the mode +- 14
standard deviations of S (about 1/sqrt(2 df)), beyond which g leaves out
less than 1e-40; otherwise [0, smax] with P(S > smax) < 1e-40.
"""

import argparse
import gzip
import io
import math
import multiprocessing
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import make_truth as M  # noqa: E402
import truthlib as T  # noqa: E402
from mpmath import mp, mpf  # noqa: E402

INF = float("inf")
SEED = 20261231
DFS = [0.5, 1.5, 2.5, 4.37, 7.9, 30.2, 1e3, 1e6]
NS = [2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 30, 50, 100]


def log_chi_constant(nu):
    """log of 2 (nu/2)^(nu/2) / Gamma(nu/2) at 40 digits."""
    with mp.workdps(40):
        a = mpf(nu) / 2
        return float(mp.log(2) + a * mp.log(a) - mp.loggamma(a))


def product_t_real(nu, lower, upper, lam, rtol=1e-13):
    lam = [float(x) for x in lam]
    nu = float(nu)
    logc = log_chi_constant(nu)
    # Exponent of g at s: logc + (nu - 1) log s - nu s^2 / 2. For large nu its
    # terms are large: logc combined with -nu/2 analytically (Stirling) keeps
    # the difference exact to far below rtol.
    if nu >= 100:
        a = nu / 2
        with mp.workdps(40):
            a_m = mpf(a)
            # logc - nu/2 = log 2 + a log a - lgamma(a) - a
            base = float(mp.log(2) + a_m * mp.log(a_m) - mp.loggamma(a_m) - a_m)

        def logg(s):
            d = s - 1.0
            # (nu - 1) log s - nu (s^2 - 1) / 2 = nu (log1p(d) - d - d^2/2) - log1p(d)
            return base + nu * (math.log1p(d) - d - d * d / 2) - math.log1p(d)
    else:
        def logg(s):
            return logc + (nu - 1) * math.log(s) - nu * s * s / 2

    def inner(s):
        lo = [x * s if x != -INF else x for x in lower]
        hi = [x * s if x != INF else x for x in upper]
        return T._fp_product_normal(lo, hi, lam, rtol / 4)

    if nu < 1:
        # s = v^(1/nu): g(s) ds = (c / nu) exp(-nu s^2 / 2) dv.
        smax = math.sqrt(2 * 95 / nu)  # exp(-nu s^2/2) < 1e-41 beyond
        vmax = smax ** nu

        def f(v):
            if v <= 0:
                return 0.0, 0.0
            s = v ** (1 / nu)
            w = math.exp(logc - nu * s * s / 2) / nu
            val, e = inner(s)
            return w * val, w * e + w * val * 8 * T._EPS

        return T.integrate_fp(f, 0.0, vmax, rtol, panels=8)

    if nu >= 100:
        sd = 1 / math.sqrt(2 * nu)
        mode = math.sqrt((nu - 1) / nu)
        lo_s, hi_s = max(0.0, mode - 14 * sd), mode + 14 * sd
        breaks = [mode + k * sd for k in (-4, -2, -1, 0, 1, 2, 4)]
    else:
        smax, mode = T.chi_range_real(nu) if hasattr(T, "chi_range_real") else chi_range(nu)
        lo_s, hi_s = 0.0, smax
        breaks = [mode] if mode > 0 else []

    def f(s):
        if s <= 0:
            return 0.0, 0.0
        w = math.exp(logg(s))
        if w == 0.0:
            return 0.0, 0.0
        val, e = inner(s)
        return w * val, w * e + w * val * 8 * T._EPS

    return T.integrate_fp(f, lo_s, hi_s, rtol, panels=8, breaks=breaks)


def chi_range(nu):
    """[0, smax] with P(S > smax) < 1e-40 (nu < 100), and the mode of S."""
    nu_m = mpf(nu)
    mode = float(mp.sqrt((nu_m - 1) / nu_m)) if nu > 1 else 0.0
    smax = mode + 1
    while mp.gammainc(nu_m / 2, nu_m * smax * smax / 2, mp.inf, regularized=True) > mpf("1e-40"):
        smax *= 1.25
    return float(smax), mode


def compute(task):
    key, nu, lower, upper, lam = task
    mp.dps = 24
    v, e = product_t_real(nu, lower, upper, lam)
    return key, v, e


def build():
    rng = random.Random(SEED)
    rows = []
    for nu in DFS:
        for n in NS:
            for kind in (["equi", "random", "tiny"] if n <= 20 else ["equi", "random"]):
                lam = M.draw_lambda(rng, n, "equi" if kind == "equi" else "random")
                types = M.draw_types(rng, n, "random")
                lower, upper = M.draw_limits(rng, n, M.draw_logT(rng, kind), types)
                rows.append(dict(nu=nu, n=n, kind=kind, lam=lam, lower=lower, upper=upper))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=12)
    ap.add_argument("--top", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    args = ap.parse_args()
    rows = build()
    tasks = [(k, r["nu"], r["lower"], r["upper"], r["lam"]) for k, r in enumerate(rows)]
    results = {}
    with multiprocessing.Pool(args.jobs) as pool:
        for k, v, e in pool.imap_unordered(compute, tasks):
            results[k] = (v, e)
            print("done %d/%d" % (len(results), len(tasks)), file=sys.stderr, flush=True)
    lines = [M.HEADER]
    for k, r in enumerate(rows):
        v, e = results[k]
        n = r["n"]
        lines.append(",".join([
            "treal-%04d" % k, "treal", r["kind"], "", repr(float(r["nu"])), str(n),
            M.vec(r["lower"]), M.vec(r["upper"]), M.vec([0.0] * n),
            M.vec(M.product_matrix(r["lam"])), "%.17g" % v, "%.3g" % (e + abs(v) * 1e-16)]))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(args.top, "tests/data/truth_treal.csv"), "w") as f:
        f.write(text)
    with gzip.GzipFile(os.path.join(args.top, "bench/data/truth_treal.csv.gz"), "wb", mtime=0) as f:
        f.write(text.encode("ascii"))


if __name__ == "__main__":
    main()
