#!/usr/bin/python3
"""Nearly singular problems with high-precision truth.

Writes tests/data/truth_nearsingular.csv (columns as the other truth files,
see tests/data/README.md) from a fixed seed. Run from the top of the tree with
Debian's python3 (mpmath):

    /usr/bin/python3 tools/truth/make_singular.py [--jobs 8]

Families (column `family`; `kind` says which part):
  nearequi   equicorrelated, rho = 1 - 10^-k for k = 3..12, n = 3..20, normal
             and Student t: orthants (all limits 0, mixed signs) and
             rectangles ([-1, 1], one-sided and shifted limits). Truth: the
             one-factor integral (X_i = sqrt(rho) Z + sqrt(1 - rho) E_i), with
             its steps of width sqrt((1 - rho) / rho) resolved (truthlib).
  nearfactor random covariance matrices lam lam^T + diag(d) with lam_i on a
             grid of 1/1024 and d_i = 2^-j down to 2^-40 (smallest eigenvalues
             down to about 1e-12), every entry exact in a double; n = 3..20,
             random limits, normal and Student t. Truth: the same one-factor
             integral of the standardised problem.
  orthant3s  2000 random 3-variable correlation matrices with smallest
             eigenvalue 10^-U(3, 12) (rounded to doubles), random sign
             orthants. Truth: 1/8 + sum asin(s_i s_j r_ij) / (4 pi), exact for
             the matrix as written.
  nearrect3  random 3-variable one-factor rectangles near singular (the
             three-variable quadrature's layers), normal and Student t.

Normal truth is computed in mpmath at 24 digits; Student t truth by the same
one-factor integral inside the chi mixture in double precision (truthlib's
product_t_fp, error estimate below 1e-11), the spreads s_i = sqrt(1 - lam_i^2)
passed from mpmath.
"""

import argparse
import multiprocessing
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import truthlib as T  # noqa: E402
from make_truth import HEADER, fmt, vec  # noqa: E402
from mpmath import mp, mpf  # noqa: E402

INF = float("inf")
SEED = 20261231
DPS = 24


def equi_matrix(n, rho):
    return [1.0 if i == j else rho for i in range(n) for j in range(n)]


def standardised_factor(lam, d):
    """lam_i / sqrt(lam_i^2 + d_i) and the standard deviations, in mpmath."""
    sd = [mp.sqrt(mpf(l) ** 2 + mpf(x)) for l, x in zip(lam, d)]
    return [mpf(l) / s for l, s in zip(lam, sd)], sd


def compute(task):
    key, kind, args = task
    mp.dps = DPS
    t0 = time.time()
    if kind == "normal":
        lower, upper, lam = args
        v, e = T.product_normal(lower, upper, lam)
    elif kind == "t":
        # In double precision (the nested integral in mpmath takes minutes),
        # with the factor's spreads given so that they keep their relative
        # accuracy: error estimates of 1e-11 and below.
        nu, lower, upper, lam = args
        spread = [float(mp.sqrt((1 - x) * (1 + x))) for x in lam]
        lo = [float(x) for x in lower]
        up = [float(x) for x in upper]
        v, e = T.product_t_fp(nu, lo, up, [float(x) for x in lam], rtol=1e-11, spread=spread)
        v, e = mpf(v), mpf(e)
    elif kind == "orthant3":
        R, signs = args
        v, e = T.orthant3(R, signs), mpf(10) ** (-DPS + 3)
    else:
        raise ValueError(kind)
    return key, v, e, time.time() - t0


class Builder:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.rows = []
        self.tasks = []

    def add(self, family, kind, nu, lower, upper, cov, task):
        count = sum(1 for r in self.rows if r["family"] == family)
        rid = "%s-%04d" % (family, count)
        self.rows.append(dict(id=rid, family=family, kind=kind, nu=nu, n=len(lower),
                              lower=lower, upper=upper, cov=cov))
        self.tasks.append((rid, task[0], task[1]))


def one_factor_task(nu, lower, upper, lam):
    # The truth functions take the standardised problem. A Student t problem
    # whose finite limits are all 0 has the normal's probability (the signs
    # of Z / S are those of Z).
    if nu == 0 or all(x in (0.0, INF, -INF) for x in list(lower) + list(upper)):
        return ("normal", (lower, upper, lam))
    return ("t", (nu, lower, upper, lam))


def build_nearequi(b):
    rng = b.rng
    sizes = [3, 4, 5, 8, 12, 20]
    for k in range(3, 13):
        rho = 1.0 - 10.0 ** (-k)
        lam = [mp.sqrt(mpf(rho))]
        for n in sizes:
            # The Student t rows with nonzero limits up to 5 variables (each
            # is a nested integral in double precision, minutes beyond).
            for nu in ((0, 4) if n <= 5 else (0,)):
                # All above 0; one below, the rest above.
                lam_n = lam * n
                b.add("nearequi", "orthant", nu, [0.0] * n, [INF] * n, equi_matrix(n, rho),
                      one_factor_task(nu, [0.0] * n, [INF] * n, lam_n))
                lo = [-INF] + [0.0] * (n - 1)
                up = [0.0] + [INF] * (n - 1)
                b.add("nearequi", "mixed", nu, lo, up, equi_matrix(n, rho),
                      one_factor_task(nu, lo, up, lam_n))
                b.add("nearequi", "rect", nu, [-1.0] * n, [1.0] * n, equi_matrix(n, rho),
                      one_factor_task(nu, [-1.0] * n, [1.0] * n, lam_n))
                lo = [-INF] * n
                up = [round(rng.uniform(-1.5, 2.0) * 64) / 64 for _ in range(n)]
                b.add("nearequi", "upper", nu, lo, up, equi_matrix(n, rho),
                      one_factor_task(nu, lo, up, lam_n))
                lo = [round(rng.uniform(-2.0, 0.5) * 64) / 64 for _ in range(n)]
                up = [x + round(rng.uniform(0.25, 2.5) * 64) / 64 for x in lo]
                b.add("nearequi", "shifted", nu, lo, up, equi_matrix(n, rho),
                      one_factor_task(nu, lo, up, lam_n))


def random_factor(rng, n):
    lam = []
    d = []
    for _ in range(n):
        lam.append(rng.choice([-1, 1]) * rng.randint(256, 1024) / 1024)
        d.append(2.0 ** -rng.randint(10, 40) if rng.random() < 0.7 else
                 rng.randint(64, 1024) / 1024)
    return lam, d


def build_nearfactor(b, count):
    rng = b.rng
    for k in range(count):
        n = rng.choice([3, 4, 5, 6, 8, 10, 12, 16, 20])
        nu = 0 if k % 3 or n > 5 else rng.choice([1, 3, 8, 30])
        lam, d = random_factor(rng, n)
        cov = [lam[i] * lam[j] + (d[i] if i == j else 0.0) for i in range(n) for j in range(n)]
        kind = rng.choice(["rect", "upper", "lower", "orthant"])
        lower, upper = [], []
        for i in range(n):
            sd = (lam[i] ** 2 + d[i]) ** 0.5
            if kind == "orthant":
                lo, up = (0.0, INF) if rng.random() < 0.5 else (-INF, 0.0)
            elif kind == "upper":
                lo, up = -INF, round(rng.uniform(-1.0, 2.5) * sd * 256) / 256
            elif kind == "lower":
                lo, up = round(rng.uniform(-2.5, 1.0) * sd * 256) / 256, INF
            else:
                lo = round(rng.uniform(-2.0, 0.5) * sd * 256) / 256
                up = lo + round(rng.uniform(0.3, 3.0) * sd * 256) / 256
            lower.append(lo)
            upper.append(up)
        slam, sd = standardised_factor(lam, d)
        # The standardised limits, exact in mpmath.
        slo = [x if x in (INF, -INF) else mpf(x) / s for x, s in zip(lower, sd)]
        sup = [x if x in (INF, -INF) else mpf(x) / s for x, s in zip(upper, sd)]
        b.add("nearfactor", kind, nu, lower, upper, cov, one_factor_task(nu, slo, sup, slam))


def random_orthant_matrix(rng):
    """A 3 x 3 correlation matrix with smallest eigenvalue about 10^-U(3, 12)."""
    while True:
        target = 10.0 ** -rng.uniform(3, 12)
        # Random orthonormal basis and eigenvalues (x, y, target), scaled to a
        # unit diagonal by D^-1/2 S D^-1/2.
        Q = mp.randmatrix(3)
        for i in range(3):
            for j in range(3):
                Q[i, j] = mpf(rng.gauss(0, 1))
        Q, _ = mp.qr(Q)
        ev = [mpf(rng.uniform(0.2, 2.5)), mpf(rng.uniform(0.05, 1.5)), mpf(target)]
        S = Q * mp.diag(ev) * Q.T
        R = [[float(S[i, j] / mp.sqrt(S[i, i] * S[j, j])) for j in range(3)] for i in range(3)]
        for i in range(3):
            R[i][i] = 1.0
            for j in range(i):
                R[i][j] = R[j][i]
        E = mp.eigsy(mp.matrix(R))[0]
        if min(E) > mpf("5e-13"):
            return R


def build_orthant3s(b, count):
    rng = b.rng
    for _ in range(count):
        R = random_orthant_matrix(rng)
        signs = [rng.choice([-1, 1]) for _ in range(3)]
        lower = [0.0 if s > 0 else -INF for s in signs]
        upper = [INF if s > 0 else 0.0 for s in signs]
        nu = 0 if rng.random() < 0.8 else rng.choice([1, 3, 10])
        b.add("orthant3s", "orthant", nu, lower, upper, [x for row in R for x in row],
              ("orthant3", (R, signs)))


def build_nearrect3(b, count):
    rng = b.rng
    for k in range(count):
        nu = 0 if k % 2 == 0 else rng.choice([2, 5, 20])
        lam, d = random_factor(rng, 3)
        for i in range(3):
            d[i] = 2.0 ** -rng.randint(10, 40)
        cov = [lam[i] * lam[j] + (d[i] if i == j else 0.0) for i in range(3) for j in range(3)]
        lower, upper = [], []
        for i in range(3):
            sd = (lam[i] ** 2 + d[i]) ** 0.5
            lo = round(rng.uniform(-2.0, 0.8) * sd * 256) / 256 if rng.random() < 0.8 else -INF
            up = (lo if lo != -INF else -1.0) + round(rng.uniform(0.2, 3.0) * sd * 256) / 256
            if rng.random() < 0.2:
                up = INF
            lower.append(lo)
            upper.append(up)
        slam, sd = standardised_factor(lam, d)
        slo = [x if x in (INF, -INF) else mpf(x) / s for x, s in zip(lower, sd)]
        sup = [x if x in (INF, -INF) else mpf(x) / s for x, s in zip(upper, sd)]
        b.add("nearrect3", "rect", nu, lower, upper, cov, one_factor_task(nu, slo, sup, slam))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--top", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--orthants", type=int, default=2000)
    ap.add_argument("--cache", help="file of computed values: reused, and appended to")
    args = ap.parse_args()
    mp.dps = DPS
    b = Builder(SEED)
    build_nearequi(b)
    build_nearfactor(b, 240)
    build_orthant3s(b, args.orthants)
    build_nearrect3(b, 200)
    t0 = time.time()
    results = {}
    # Values computed before, keyed by the task's content (--cache), so that
    # an interrupted run goes on where it stopped.
    done = {}
    if args.cache and os.path.exists(args.cache):
        with open(args.cache) as f:
            for line in f:
                content, v, e = line.rstrip("\n").split("\t")
                done[content] = (mpf(v), mpf(e))
    tasks = []
    for t in b.tasks:
        c = repr((t[1], t[2]))
        if c in done:
            results[t[0]] = done[c]
        else:
            tasks.append(t)
    tasks.sort(key=lambda t: t[1] != "t")
    content_of = {t[0]: repr((t[1], t[2])) for t in tasks}
    cache = open(args.cache, "a") if args.cache else None
    with multiprocessing.Pool(args.jobs) as pool:
        for k, (key, v, e, sec) in enumerate(pool.imap_unordered(compute, tasks, chunksize=1)):
            results[key] = (v, e)
            if cache:
                cache.write("%s\t%s\t%s\n" % (content_of[key], mp.nstr(v, 30), mp.nstr(e, 5)))
                cache.flush()
            if (k + 1) % 100 == 0 or sec > 60:
                print("%d/%d tasks, %.0f s (%s %.0f s)" % (k + 1, len(tasks), time.time() - t0,
                                                        key, sec), flush=True)
    path = os.path.join(args.top, "tests", "data", "truth_nearsingular.csv")
    with open(path, "w") as out:
        out.write(HEADER + "\n")
        for row in b.rows:
            v, e = results[row["id"]]
            err = e + abs(v) * mpf("5e-20")
            out.write(",".join([
                row["id"], row["family"], row["kind"], "", str(row["nu"]), str(row["n"]),
                vec(row["lower"]), vec(row["upper"]), vec([0.0] * row["n"]), vec(row["cov"]),
                mp.nstr(v, 20, min_fixed=-4, max_fixed=1),
                mp.nstr(err, 3, min_fixed=1, max_fixed=0)]) + "\n")
    print("rows", len(b.rows), "wall %.0f s" % (time.time() - t0))


if __name__ == "__main__":
    main()
