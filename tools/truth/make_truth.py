#!/usr/bin/python3
"""Families of normal and Student t rectangle problems with high-precision truth.

Writes the compact set (tests/data/truth_*.csv) and the measurement set
(bench/data/truth_*.csv) from fixed seeds. Run from the top of the tree with
Debian's python3 (mpmath; python3-gmpy2 makes it faster):

    /usr/bin/python3 tools/truth/make_truth.py [--jobs 6] [--only compact|bench]

The columns and formulas are documented in tests/data/README.md; check_truth.py
recomputes samples by other formulas.
"""

import argparse
import gzip
import io
import math
import multiprocessing
import os
import pickle
import random
import sys
import time
from fractions import Fraction
from statistics import NormalDist

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import truthlib as T  # noqa: E402
from mpmath import mp, mpf  # noqa: E402

INF = float("inf")
SEED = 20261225
DPS = 24
NUS = [1, 2, 3, 4, 5, 8, 12, 30]
LARGE_N = [25, 30, 40, 50, 60, 70, 80, 100]
HEADER = "id,family,kind,source,nu,n,lower,upper,mean,cov,prob,err_est"
_ND = NormalDist()

# ---- formatting -------------------------------------------------------------


def fmt(x):
    """Shortest round-trip double; integers without '.0'; inf / -inf."""
    s = repr(float(x))
    if s.endswith(".0"):
        s = s[:-2]
    return s


def vec(xs):
    return ";".join(fmt(x) for x in xs)


def grid(x, step=1024):
    return round(x * step) / step


# ---- limits -------------------------------------------------------------------


def draw_limits(rng, n, logT, types):
    """Limits of n standardised variables whose marginal interval probabilities
    multiply to about exp(logT); types[i] in 'u' (upper only), 'l' (lower only),
    'b' (both), 'f' (free). Limits are multiples of 1/1024."""
    restricted = [i for i in range(n) if types[i] != "f"]
    w = [rng.uniform(0.5, 1.5) for _ in restricted]
    sw = sum(w)
    lower = [-INF] * n
    upper = [INF] * n
    for i, wi in zip(restricted, w):
        q = min(math.exp(logT * wi / sw), 0.999)
        q = max(q, 1e-6)
        if types[i] == "u":
            upper[i] = grid(_ND.inv_cdf(q))
        elif types[i] == "l":
            lower[i] = grid(-_ND.inv_cdf(q))
        else:
            t = rng.uniform(0.05, 0.95)
            lo = _ND.inv_cdf(max(t * (1 - q), 1e-12))
            hi = _ND.inv_cdf(min(t * (1 - q) + q, 1 - 1e-12))
            lo, hi = grid(lo), grid(hi)
            if hi <= lo:
                hi = lo + 1 / 1024
            lower[i], upper[i] = lo, hi
    return lower, upper


def draw_types(rng, n, kind):
    if kind == "upper":
        return ["u"] * n
    types = [rng.choice("ullbbb") for _ in range(n)]
    if kind == "bothinf":
        m = max(1, int(n * rng.uniform(0.15, 0.4)))
        for i in rng.sample(range(n), m):
            types[i] = "f"
        if all(t == "f" for t in types):
            types[0] = "b"
    return types


def draw_logT(rng, kind):
    if kind == "tiny":
        return rng.uniform(math.log(1e-10), math.log(1e-5))
    return rng.uniform(math.log(1e-3), math.log(0.9))


def draw_lambda(rng, n, kind):
    if kind == "equi":
        k = rng.randint(4, 60)
        return [k / 64] * n
    out = []
    for _ in range(n):
        k = rng.randint(1, 60)
        if rng.random() < 0.3:
            k = -k
        out.append(k / 64)
    return out


def product_matrix(lam):
    n = len(lam)
    return [1.0 if i == j else lam[i] * lam[j] for i in range(n) for j in range(n)]


def draw_n(rng, large):
    return rng.choice(LARGE_N) if large else rng.randint(3, 20)


# ---- random correlation blocks -------------------------------------------------


def random_correlation3(rng):
    while True:
        v = [[rng.gauss(0, 1) for _ in range(3)] for _ in range(3)]
        norm = [math.sqrt(sum(x * x for x in r)) for r in v]
        R = [[grid(sum(v[i][k] * v[j][k] for k in range(3)) / (norm[i] * norm[j]))
              if i != j else 1.0 for j in range(3)] for i in range(3)]
        r21, r31, r32 = R[1][0], R[2][0], R[2][1]
        det = 1 - r21 * r21 - r31 * r31 - r32 * r32 + 2 * r21 * r31 * r32
        if det > 0.01 and max(abs(r21), abs(r31), abs(r32)) < 0.98:
            return R


# ---- the worker -----------------------------------------------------------------


def compute(task):
    """task = (key, what, args) -> (key, prob, err, seconds)."""
    key, what, args = task
    mp.dps = DPS
    t0 = time.process_time()
    if what == "product":
        lower, upper, lam = args
        lam = [mpf(x) for x in lam]
        v, e = T.product_normal(lower, upper, lam)
    elif what == "equi":
        lower, upper, rho = args
        n = len(lower)
        v, e = T.product_normal(lower, upper, [mp.sqrt(mpf(rho))] * n)
    elif what == "tproduct":
        nu, lower, upper, lam = args
        v, e = T.product_t_fp(nu, lower, upper, lam)
        v, e = mpf(v), mpf(e)
    elif what == "block2":
        lower, upper, r = args
        v, e = T.bvn_rect(lower[0], upper[0], lower[1], upper[1], r)
    elif what == "block3":
        lower, upper, R = args
        v, e = T.tvn_rect(lower, upper, R)
    elif what == "block1":
        lower, upper = args
        v, e = T.normal_interval(T._mp_limit(lower[0]), T._mp_limit(upper[0])), mpf(0)
    elif what == "bvt":
        nu, lower, upper, r = args
        v, e = T.bvt_rect(nu, lower[0], upper[0], lower[1], upper[1], r)
    elif what == "bvn":
        lower, upper, r = args
        v, e = T.bvn_rect(lower[0], upper[0], lower[1], upper[1], r)
    elif what == "orthant3":
        R, signs = args
        v, e = T.orthant3(R, signs), mpf(10) ** (-DPS + 2)
    else:
        raise ValueError(what)
    return key, v, e, time.process_time() - t0


# ---- building the problems -------------------------------------------------------


class Builder:
    """Collects problems of one set; each problem's truth is a task or a
    function of other tasks' results."""

    def __init__(self, name, seed):
        self.name = name
        self.rng = random.Random(seed)
        self.seed = seed
        self.rows = []  # dicts
        self.tasks = {}  # key -> task
        self.parts = []  # the blocks of the block family, each with its own truth

    def task(self, what, args):
        key = (self.name, len(self.tasks))
        self.tasks[key] = (key, what, args)
        return key

    def add(self, family, kind, nu, lower, upper, cov, truth, mean=None, source=""):
        n = len(lower)
        count = sum(1 for r in self.rows if r["family"] == family)
        self.rows.append(dict(id="%s-%04d" % (family, count), family=family, kind=kind,
                              source=source, nu=nu, n=n, lower=lower, upper=upper,
                              mean=mean if mean is not None else [0.0] * n, cov=cov,
                              truth=truth))
        return self.rows[-1]


def build_product(b, count_small, count_large):
    rng = b.rng
    for large, count in ((False, count_small), (True, count_large)):
        for _ in range(count):
            n = draw_n(rng, large)
            kind = rng.choice(["random", "random", "bothinf", "upper", "tiny", "equi"])
            lam = draw_lambda(rng, n, kind)
            types = draw_types(rng, n, "upper" if kind == "upper" else
                               ("bothinf" if kind == "bothinf" else "random"))
            lower, upper = draw_limits(rng, n, draw_logT(rng, kind), types)
            key = b.task("product", (lower, upper, lam))
            row = b.add("product", kind, 0, lower, upper, product_matrix(lam), ("task", key))
            row["lam"] = lam


def build_equi(b, count_small, count_large):
    rng = b.rng
    for large, count in ((False, count_small), (True, count_large)):
        for _ in range(count):
            n = draw_n(rng, large)
            rho = rng.randint(0, 1023) / 1024
            upper = [grid(rng.uniform(0, math.sqrt(n))) for _ in range(n)]
            lower = [-INF] * n
            key = b.task("equi", (lower, upper, rho))
            cov = [1.0 if i == j else rho for i in range(n) for j in range(n)]
            b.add("equi", "upper", 0, lower, upper, cov, ("task", key))


def build_tproduct(b, count_small, count_large):
    rng = b.rng
    for large, count in ((False, count_small), (True, count_large)):
        for _ in range(count):
            n = draw_n(rng, large)
            nu = rng.choice(NUS)
            kind = rng.choice(["random", "random", "bothinf", "upper", "equi"])
            lam = draw_lambda(rng, n, kind)
            types = draw_types(rng, n, "upper" if kind == "upper" else
                               ("bothinf" if kind == "bothinf" else "random"))
            lower, upper = draw_limits(rng, n, draw_logT(rng, kind), types)
            key = b.task("tproduct", (nu, lower, upper, lam))
            row = b.add("tproduct", kind, nu, lower, upper, product_matrix(lam), ("task", key))
            row["lam"] = lam


def build_block(b, count_small, count_large, pool):
    """Block-diagonal correlation (blocks of 1, 2, 3 from the pool), in block
    order or with the variables shuffled. Truth: the product of the blocks."""
    rng = b.rng
    for large, count in ((False, count_small), (True, count_large)):
        for _ in range(count):
            n = draw_n(rng, large)
            logT = draw_logT(rng, "random")
            blocks = []
            left = n
            while left > 0:
                size = rng.choice([1, 2, 2, 3, 3, 3]) if left > 3 else left
                if size > left:
                    size = left
                target = math.exp(logT * size / n)
                band = min(range(len(pool["bands"])),
                           key=lambda k: abs(math.log(pool["bands"][k]) - math.log(target)))
                blocks.append(rng.choice(pool[size][band]))
                left -= size
            order = []
            lower, upper = [], []
            R = [[0.0] * n for _ in range(n)]
            pos = 0
            keys = []
            for blk in blocks:
                m = len(blk["lower"])
                for i in range(m):
                    lower.append(blk["lower"][i])
                    upper.append(blk["upper"][i])
                    for j in range(m):
                        R[pos + i][pos + j] = blk["R"][i][j]
                pos += m
                keys.append(blk["key"])
            kind = "ordered"
            if rng.random() < 0.5:
                kind = "shuffled"
                perm = list(range(n))
                rng.shuffle(perm)
                lower = [lower[p] for p in perm]
                upper = [upper[p] for p in perm]
                R = [[R[p][q] for q in perm] for p in perm]
            cov = [R[i][j] for i in range(n) for j in range(n)]
            b.add("block", kind, 0, lower, upper, cov, ("product", keys))


def make_pool(b, per_band):
    """Blocks of 1, 2 and 3 variables in bands of interval probability."""
    rng = b.rng
    bands = [0.3, 0.6, 0.8, 0.9, 0.95, 0.98, 0.99]
    pool = {"bands": bands, 1: [], 2: [], 3: []}
    for size in (1, 2, 3):
        for q in bands:
            items = []
            for _ in range(per_band[size]):
                types = [rng.choice("ulbbf" if size > 1 else "ulbb") for _ in range(size)]
                if all(t == "f" for t in types):
                    types[0] = "b"
                lower, upper = draw_limits(rng, size, math.log(q), types)
                if size == 1:
                    R = [[1.0]]
                    key = b.task("block1", (lower, upper))
                elif size == 2:
                    r = rng.randint(-1013, 1013) / 1024
                    R = [[1.0, r], [r, 1.0]]
                    key = b.task("block2", (lower, upper, r))
                else:
                    R = random_correlation3(rng)
                    key = b.task("block3", (lower, upper, R))
                items.append(dict(lower=lower, upper=upper, R=R, key=key))
                b.parts.append(dict(id="part-%04d" % len(b.parts), family="block",
                                    kind="part", source="", nu=0, n=size, lower=lower,
                                    upper=upper, mean=[0.0] * size,
                                    cov=[R[i][j] for i in range(size) for j in range(size)],
                                    truth=("task", key)))
            pool[size].append(items)
    return pool


def build_orthant(b, counts):
    """Orthants (each variable above or below 0), normal and t alike."""
    rng = b.rng
    # rho = 1/2: exactly 1/(n + 1).
    for _ in range(counts["half"]):
        n = draw_n(rng, rng.random() < 0.15)
        nu = rng.choice([0] + NUS)
        up = rng.random() < 0.5
        lower = [-INF if up else 0.0] * n
        upper = [0.0 if up else INF] * n
        cov = [1.0 if i == j else 0.5 for i in range(n) for j in range(n)]
        b.add("orthant", "half", nu, lower, upper, cov, ("exact", Fraction(1, n + 1)))
    # The 5-variable t orthant with correlations 1/2 (exactly 1/6) at nu = 5.
    for up in (True, False):
        lower = [-INF if up else 0.0] * 5
        upper = [0.0 if up else INF] * 5
        cov = [1.0 if i == j else 0.5 for i in range(5) for j in range(5)]
        b.add("orthant", "half", 5, lower, upper, cov, ("exact", Fraction(1, 6)))
    # General equicorrelated and product (cone) orthants, one-dimensional form.
    for kind in ("equi", "cone"):
        for _ in range(counts[kind]):
            n = draw_n(rng, rng.random() < 0.15)
            nu = rng.choice([0] + NUS)
            if kind == "equi":
                rho = rng.randint(0, 1004) / 1024
                cov = [1.0 if i == j else rho for i in range(n) for j in range(n)]
                up = rng.random() < 0.5
                lower = [-INF if up else 0.0] * n
                upper = [0.0 if up else INF] * n
                key = b.task("equi", (lower, upper, rho))
            else:
                lam = draw_lambda(rng, n, "random")
                cov = product_matrix(lam)
                dirs = [rng.random() < 0.5 for _ in range(n)]
                lower = [-INF if d else 0.0 for d in dirs]
                upper = [0.0 if d else INF for d in dirs]
                key = b.task("product", (lower, upper, lam))
            b.add("orthant", kind, nu, lower, upper, cov, ("task", key))
    # Three variables, general correlations: closed form.
    for _ in range(counts["tri"]):
        nu = rng.choice([0] + NUS)
        R = random_correlation3(rng)
        signs = [rng.choice([1, -1]) for _ in range(3)]
        lower = [0.0 if s > 0 else -INF for s in signs]
        upper = [INF if s > 0 else 0.0 for s in signs]
        key = b.task("orthant3", (R, signs))
        b.add("orthant", "tri", nu, lower, upper, [R[i][j] for i in range(3) for j in range(3)],
              ("task", key))


def exact_or_none(x):
    """Fraction x as a double if the double is exact, else None."""
    f = float(x)
    return f if Fraction(f) == x else None


def as_covariance(rng, row):
    """The row's problem with scales sigma_i = k/64 and means j/256, exactly:
    every covariance entry, limit and mean is the exact double, so the
    standardised problem is the source problem bit for bit. None if not exact."""
    n = row["n"]
    sigma = [rng.randint(16, 256) / 64 for _ in range(n)]
    mu = [rng.randint(-768, 768) / 256 for _ in range(n)]
    cov = []
    for i in range(n):
        for j in range(n):
            x = exact_or_none(Fraction(sigma[i]) * Fraction(sigma[j]) * Fraction(row["cov"][i * n + j]))
            if x is None:
                return None
            cov.append(x)
    lower, upper = [], []
    for i in range(n):
        for lim, out in ((row["lower"][i], lower), (row["upper"][i], upper)):
            if lim in (INF, -INF):
                out.append(lim)
                continue
            x = exact_or_none(Fraction(mu[i]) + Fraction(sigma[i]) * Fraction(lim))
            if x is None:
                return None
            out.append(x)
    return lower, upper, mu, cov


def build_covariance(b, sources, count):
    rng = b.rng
    picks = [r for r in sources if r["n"] <= 20]
    for src in rng.sample(picks, min(count, len(picks))):
        got = as_covariance(rng, src)
        if got is None:
            continue
        lower, upper, mu, cov = got
        b.add("covariance", src["family"], src["nu"], lower, upper, cov, src["truth"], mean=mu,
              source=src["id"])


def build_singular(b, sources, count):
    """Rank-deficient and degenerate shapes with the truth of a smaller problem."""
    rng = b.rng
    picks = [r for r in sources if r["n"] <= 18 and "lam" in r]
    kinds = ["dup", "negdup", "narrowdup", "pointmass", "pointmass-edge", "pointmass-out",
             "free"]
    for k in range(count):
        src = rng.choice(picks)
        kind = kinds[k % len(kinds)]
        if kind == "narrowdup" and src["nu"] != 0:
            kind = "dup"
        n = src["n"]
        lower, upper, lam = list(src["lower"]), list(src["upper"]), list(src["lam"])
        R = [[src["cov"][i * n + j] for j in range(n)] for i in range(n)]
        mean = [0.0] * n
        truth = src["truth"]
        if kind in ("dup", "negdup", "narrowdup"):
            restricted = [i for i in range(n) if not (lower[i] == -INF and upper[i] == INF)]
            i = rng.choice(restricted)
            sgn = -1.0 if kind == "negdup" else 1.0
            if kind == "narrowdup":
                # The duplicate cuts the variable's interval: truth recomputed.
                lo, hi = lower[i], upper[i]
                a = lo if lo != -INF else hi - 3.0
                bb = hi if hi != INF else lo + 3.0
                d_lo = grid(a + (bb - a) * rng.uniform(0.0, 0.4))
                d_hi = grid(bb - (bb - a) * rng.uniform(0.0, 0.4))
                if d_hi <= d_lo:
                    d_hi = d_lo + 1 / 64
                dl, du = d_lo, d_hi
                new_lower = list(lower)
                new_upper = list(upper)
                new_lower[i] = max(lo, dl)
                new_upper[i] = min(hi, du)
                truth = ("task", b.task("product", (new_lower, new_upper, lam)))
            else:
                # A duplicate whose interval contains the variable's: truth unchanged.
                lo, hi = lower[i], upper[i]
                wlo = lo - grid(rng.uniform(0, 1)) if lo != -INF else -INF
                whi = hi + grid(rng.uniform(0, 1)) if hi != INF else INF
                if rng.random() < 0.3:
                    wlo, whi = lo, hi
                dl, du = (wlo, whi) if sgn > 0 else (-whi, -wlo)
            row = [sgn * R[i][j] for j in range(n)]
            R = [r + [row[j]] for j, r in enumerate(R)] + [row + [1.0]]
            lower.append(dl)
            upper.append(du)
            mean.append(0.0)
            cov = R
        elif kind.startswith("pointmass"):
            m = rng.randint(1, 3)
            cov = [r + [0.0] * m for r in R] + [[0.0] * (n + m) for _ in range(m)]
            for j in range(m):
                mu = grid(rng.uniform(-2, 2), 256)
                if kind == "pointmass-edge" and j == 0:
                    lo, hi = (mu, INF) if rng.random() < 0.5 else (-INF, mu)
                else:
                    lo, hi = mu - grid(rng.uniform(0.01, 2)), mu + grid(rng.uniform(0.01, 2))
                    if rng.random() < 0.3:
                        lo = -INF
                if kind == "pointmass-out" and j == 0:
                    lo, hi = mu + 1 / 256, mu + grid(rng.uniform(0.01, 2)) + 1 / 128
                lower.append(lo)
                upper.append(hi)
                mean.append(mu)
            if kind == "pointmass-out":
                truth = ("exact", Fraction(0))
        else:  # free variables with product loadings
            m = rng.randint(1, 3)
            extra = draw_lambda(rng, m, "random")
            lam = lam + extra
            cov = [[1.0 if i == j else lam[i] * lam[j] for j in range(n + m)]
                   for i in range(n + m)]
            lower += [-INF] * m
            upper += [INF] * m
            mean += [0.0] * m
        N = len(lower)
        perm = list(range(N))
        rng.shuffle(perm)
        flat = [cov[perm[i]][perm[j]] for i in range(N) for j in range(N)]
        b.add("singular", kind, src["nu"], [lower[p] for p in perm], [upper[p] for p in perm],
              flat, truth, mean=[mean[p] for p in perm], source=src["id"])


def overlap(lower, upper, r):
    """Whether X1 in [lower1, upper1] and X2 = sign(r) X1 in [lower2, upper2]
    have a common stretch of at least 0.05."""
    lo2, hi2 = (lower[1], upper[1]) if r > 0 else (-upper[1], -lower[1])
    return min(upper[0], hi2) - max(lower[0], lo2) >= 0.05


def build_hard(b, count):
    """Two restricted variables with |r| >= 0.999 (t and normal), padded with
    up to two free variables; truth by a one-dimensional integral."""
    rng = b.rng
    rs = [0.999, -0.999, 0.9999, -0.9999, 0.99997, -0.99997, 0.999999, -0.999999]
    for k in range(count):
        nu = [16, 1, 2, 5, 30, 0, 0, 16][k % 8]
        r = rs[rng.randrange(len(rs))]
        shape = rng.choice(["upper", "upper", "both", "mixed"])
        lower = [-INF, -INF]
        upper = [INF, INF]
        for i in range(2):
            c = grid(rng.uniform(-2, 2))
            w = grid(rng.uniform(0.05, 2.5))
            if shape == "upper" or (shape == "mixed" and i == 0):
                upper[i] = c
            elif shape == "both":
                lower[i], upper[i] = c - w, c + w
            else:
                lower[i] = c
        # Nearly (anti-)equal variables whose intervals miss each other have a
        # probability of 1e-100 and less, which no method measures: redraw those.
        alt = random.Random(b.seed * 1000 + k)
        while not overlap(lower, upper, r):
            c = [grid(alt.uniform(-2, 2)) for _ in range(2)]
            w = [grid(alt.uniform(0.05, 2.5)) for _ in range(2)]
            lower = [x - y if lo != -INF else lo for x, y, lo in zip(c, w, lower)]
            upper = [x + y if hi != INF else hi for x, y, hi in zip(c, w, upper)]
        if k == 0:  # the case of the notes: nu = 16, r = 0.99997, orthant
            nu, r, lower, upper = 16, 0.99997, [-INF, -INF], [0.0, 0.0]
        if nu:
            key = b.task("bvt", (nu, lower, upper, r))
        else:
            key = b.task("bvn", (lower, upper, r))
        m = rng.choice([0, 0, 1, 2])
        N = 2 + m
        R = [[1.0 if i == j else 0.0 for j in range(N)] for i in range(N)]
        R[0][1] = R[1][0] = r
        lo = lower + [-INF] * m
        hi = upper + [INF] * m
        perm = list(range(N))
        rng.shuffle(perm)
        b.add("hard", "bivariate", nu, [lo[p] for p in perm], [hi[p] for p in perm],
              [R[perm[i]][perm[j]] for i in range(N) for j in range(N)], ("task", key))


SIZES = {
    "compact": dict(product=(50, 6), equi=(50, 6), block=(30, 4), tproduct=(36, 4),
                    orthant=dict(half=12, equi=12, cone=12, tri=10), covariance=30,
                    singular=28, hard=24, pool={1: 4, 2: 6, 3: 6}),
    "bench": dict(product=(560, 60), equi=(560, 60), block=(320, 60), tproduct=(300, 30),
                  orthant=dict(half=100, equi=100, cone=100, tri=60), covariance=200,
                  singular=140, hard=100, pool={1: 12, 2: 30, 3: 30}),
}


def build(name, seed):
    b = Builder(name, seed)
    s = SIZES[name]
    build_product(b, *s["product"])
    build_equi(b, *s["equi"])
    pool = make_pool(b, s["pool"])
    build_block(b, *s["block"], pool)
    build_tproduct(b, *s["tproduct"])
    build_orthant(b, s["orthant"])
    build_hard(b, s["hard"])
    # Derived shapes: sources are the rows built so far.
    sources = [r for r in b.rows if r["family"] in ("product", "block", "tproduct")]
    build_covariance(b, sources, s["covariance"])
    build_singular(b, [r for r in b.rows if r["family"] in ("product", "tproduct")],
                   s["singular"])
    return b


def task_result(b, results, key):
    """(value, error bound) of a task: 10 times the quadrature's estimate at
    mpmath precision; for the double-precision chi mixture, whose estimate
    already holds a bound of the rounding, twice the estimate."""
    v, e = results[key]
    return v, (2 if b.tasks[key][1] == "tproduct" else 10) * abs(e)


def resolve(b, truth, results):
    """(prob, err) of a row from the tasks' results."""
    kind = truth[0]
    if kind == "exact":
        return mpf(truth[1].numerator) / truth[1].denominator, mpf(0)
    if kind == "task":
        return task_result(b, results, truth[1])
    if kind == "product":
        p = mpf(1)
        rel = mpf(0)
        for key in truth[1]:
            v, e = task_result(b, results, key)
            p *= v
            rel += e / v if v != 0 else 0
        return p, p * rel
    raise ValueError(kind)


def write(b, results, outdir, compress):
    """One file per family; the measurement set gzip-compressed (the full
    matrices of up to 100 variables are large as text)."""
    os.makedirs(outdir, exist_ok=True)
    by_family = {}
    for row in b.rows:
        by_family.setdefault("truth_" + row["family"], []).append(row)
    by_family["parts_block"] = b.parts
    counts = {}
    for family, rows in by_family.items():
        path = os.path.join(outdir, "%s.csv" % family)
        if compress:
            out = io.TextIOWrapper(gzip.GzipFile(path + ".gz", mode="wb", mtime=0),
                                   encoding="ascii")
        else:
            out = open(path, "w")
        with out:
            out.write(HEADER + "\n")
            for k, row in enumerate(rows):
                v, e = resolve(b, row["truth"], results)
                # The error bound plus the 20-digit rounding.
                err = e + abs(v) * mpf("5e-20")
                out.write(",".join([
                    row["id"], row["family"], row["kind"], row["source"], str(row["nu"]),
                    str(row["n"]), vec(row["lower"]), vec(row["upper"]), vec(row["mean"]),
                    vec(row["cov"]), mp.nstr(v, 20, min_fixed=-4, max_fixed=1),
                    mp.nstr(err, 3, min_fixed=1, max_fixed=0)]) + "\n")
        counts[family] = len(rows)
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only", choices=["compact", "bench"])
    ap.add_argument("--top", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--cache", help="pickle of computed values: reused, and written")
    args = ap.parse_args()
    mp.dps = DPS
    sets = [("compact", SEED, "tests/data", False), ("bench", SEED + 1, "bench/data", True)]
    if args.only:
        sets = [s for s in sets if s[0] == args.only]
    builders = [(build(name, seed), outdir, gz) for name, seed, outdir, gz in sets]
    tasks = [t for b, _, _ in builders for t in b.tasks.values()]
    # Longest first, so the pool ends together.
    weight = {"tproduct": 40, "block3": 30, "bvt": 3}
    tasks.sort(key=lambda t: -weight.get(t[1], 1) * (len(t[2][1]) if t[1] == "tproduct"
                                                     else len(t[2][0]) if isinstance(t[2][0], list)
                                                     else 1))
    t0 = time.time()
    results = {}
    cpu = {}
    # The cache is keyed by each task's whole content, so a changed problem is
    # computed again.
    def content(t):
        return (t[0], t[1], repr(t[2]))

    if args.cache and os.path.exists(args.cache):
        with open(args.cache, "rb") as f:
            cached = pickle.load(f)
        by_content = {content(t): t[0] for t in tasks}
        for k, (v, e) in cached.items():
            if k in by_content:
                results[by_content[k]] = (mpf(v), mpf(e))
        tasks = [t for t in tasks if t[0] not in results]
    all_tasks = {t[0]: t for b, _, _ in builders for t in b.tasks.values()}
    with multiprocessing.Pool(args.jobs) as pool:
        for k, (key, v, e, sec) in enumerate(pool.imap_unordered(compute, tasks, chunksize=1)):
            results[key] = (v, e)
            cpu[key] = sec
            if (k + 1) % 200 == 0:
                print("%d/%d tasks, %.0f s" % (k + 1, len(tasks), time.time() - t0), flush=True)
    if args.cache:
        with open(args.cache, "wb") as f:
            pickle.dump({content(all_tasks[k]): (str(v), str(e)) for k, (v, e) in results.items()},
                        f)
    for b, outdir, gz in builders:
        counts = write(b, results, os.path.join(args.top, outdir), gz)
        print(b.name, counts, "rows", sum(counts.values()))
    print("tasks %d, wall %.0f s, cpu %.0f s" % (len(tasks), time.time() - t0, sum(cpu.values())))


if __name__ == "__main__":
    main()
