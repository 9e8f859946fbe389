#!/usr/bin/python3
"""Checks the truth files written by make_truth.py by other formulas.

For every file: the inputs are rebuilt from the same seeds and compared with
the file exactly (so the stored doubles are the problem the value is for),
and a sample of values (all of them where cheap) is recomputed by a different
formula or quadrature at higher precision:

  product, equi, orthant equi/cone, singular narrowdup: mpmath's own quad
      (tanh-sinh) of the one-dimensional form with mpmath.ncdf, 34 digits (above
      20 variables: the file's own form at 34 digits and 1e-26);
  orthant half: the one-dimensional form against the exact 1/(n+1);
  orthant tri: the closed form against the trivariate integral;
  block: every block with its variables in reverse order (conditioning on
      another variable), 30 digits;
  tproduct: the chi mixture at mpmath precision (24 digits) against the
      double-precision value of the file;
  covariance, singular (other kinds): the stored covariance, mean and limits
      standardised in exact rational arithmetic give the source problem, and
      the value is the source row's;
  hard: the two variables exchanged (conditioning on the other), 30 digits.

    /usr/bin/python3 tools/truth/check_truth.py [--jobs 6] [--only compact|bench]
"""

import argparse
import gzip
import multiprocessing
import os
import random
import sys
import time
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import make_truth as M  # noqa: E402
import truthlib as T  # noqa: E402
from mpmath import mp, mpf  # noqa: E402

INF = float("inf")


def read_rows(path):
    if os.path.exists(path + ".gz"):
        f = gzip.open(path + ".gz", "rt")
    else:
        f = open(path)
    with f:
        header = f.readline().strip().split(",")
        return [dict(zip(header, line.strip().split(","))) for line in f if line.strip()]


def parse_vec(s):
    return [float(x) for x in s.split(";")] if s else []


def quad_product(lower, upper, lam):
    """One-dimensional product form by mp.quad (tanh-sinh) and mp.ncdf."""
    lam = [mpf(x) for x in lam]
    s = [mp.sqrt(1 - x * x) for x in lam]

    def iv(lo, hi):
        if lo > 0:
            return mp.ncdf(-lo) - mp.ncdf(-hi)
        return mp.ncdf(hi) - mp.ncdf(lo)

    def lim(x):
        return mp.inf if x == INF else (-mp.inf if x == -INF else mpf(x))

    a = [lim(x) for x in lower]
    b = [lim(x) for x in upper]

    def f(z):
        v = mp.npdf(z)
        for i in range(len(a)):
            if a[i] == -mp.inf and b[i] == mp.inf:
                continue
            v *= iv((a[i] - lam[i] * z) / s[i], (b[i] - lam[i] * z) / s[i])
        return v

    # Split at the centres of the sharp steps (tanh-sinh puts its nodes densely
    # at both sides of each point), within the range where no factor is below
    # Phi(-12).
    restricted = [i for i in range(len(a)) if not (a[i] == -mp.inf and b[i] == mp.inf)]
    zlo, zhi, cut = T.support([(a[i], b[i], lam[i], s[i]) for i in restricted if lam[i] != 0])
    if not zhi > zlo:
        return mpf(0), cut
    points = set(mpf(x) for x in (-8, -4, -2, 0, 2, 4, 8))
    for i in restricted:
        if lam[i] != 0 and s[i] / abs(lam[i]) < 1:
            points.update(x / lam[i] for x in (a[i], b[i]) if x not in (mp.inf, -mp.inf))
    points = [zlo] + sorted(x for x in points if zlo < x < zhi) + [zhi]
    v, e = mp.quad(f, points, error=True, maxdegree=10)
    return v, e + cut


def check(task):
    """task = (label, what, args, stored_prob) -> (label, ref, ref_err, seconds)."""
    label, what, args = task
    t0 = time.process_time()
    if what == "quad":
        mp.dps = 34
        lower = args[0]
        if len(lower) <= 20:
            ref, err = quad_product(*args)
        else:
            # tanh-sinh over the many steps of 21..100 variables costs hours:
            # there the check is the file's formula at 34 digits and relative
            # tolerance 1e-26.
            ref, err = T.product_normal(args[0], args[1], [mpf(x) for x in args[2]],
                                        rtol=mpf("1e-26"))
    elif what == "half":
        mp.dps = 34
        n, = args
        ref, err = quad_product([0.0] * n, [INF] * n, [mp.sqrt(mpf(1) / 2)] * n)
        exact = mpf(1) / (n + 1)
        # Report the 1D form's distance from the exact value through err.
        err = abs(ref - exact) + err
        ref = exact
    elif what == "tri":
        mp.dps = 26
        R, signs = args
        lower = [0.0 if s > 0 else -INF for s in signs]
        upper = [INF if s > 0 else 0.0 for s in signs]
        ref, err = T.tvn_rect(lower, upper, R, rtol=mpf("1e-20"))
    elif what == "blocks":
        mp.dps = 30
        ref, rel = mpf(1), mpf(0)
        for kind, a in args:
            if kind == "block1":
                v = mp.ncdf(T._mp_limit(a[1][0])) - mp.ncdf(T._mp_limit(a[0][0]))
                e = mpf(0)
            elif kind == "block2":
                lo, hi, r = a
                v, e = T.bvn_rect(lo[1], hi[1], lo[0], hi[0], r, rtol=mpf("1e-22"))
            else:
                lo, hi, R = a
                p = [2, 1, 0]
                Rp = [[R[p[i]][p[j]] for j in range(3)] for i in range(3)]
                v, e = T.tvn_rect([lo[k] for k in p], [hi[k] for k in p], Rp,
                                  rtol=mpf("1e-21"))
            ref *= v
            rel += e / v if v else 0
        err = ref * rel
    elif what == "tproduct":
        mp.dps = 24
        nu, lower, upper, lam = args
        ref, err = T.product_t(nu, lower, upper, lam, rtol=mpf("1e-17"))
    elif what == "tcone":
        # A t orthant through the double-precision chi mixture (the tproduct
        # path) against the file's one-dimensional normal form: the check of
        # that path at many variables.
        mp.dps = 24
        nu, lower, upper, lam = args
        ref, err = T.product_t_fp(nu, lower, upper, lam)
        ref, err = mpf(ref), mpf(err)
    elif what == "bvt":
        mp.dps = 30
        nu, lo, hi, r = args
        ref, err = T.bvt_rect(nu, lo[1], hi[1], lo[0], hi[0], r, rtol=mpf("1e-22"))
    elif what == "bvn":
        mp.dps = 30
        lo, hi, r = args
        ref, err = T.bvn_rect(lo[1], hi[1], lo[0], hi[0], r, rtol=mpf("1e-22"))
    else:
        raise ValueError(what)
    return label, ref, err, time.process_time() - t0


def standardise_exact(row):
    """The stored problem standardised in rational arithmetic: (lower, upper,
    correlation) with point masses removed, or ('zero',) / None."""
    n = int(row["n"])
    lo = parse_vec(row["lower"])
    hi = parse_vec(row["upper"])
    mu = parse_vec(row["mean"])
    S = parse_vec(row["cov"])
    keep = []
    for i in range(n):
        if S[i * n + i] == 0:
            if not (lo[i] <= mu[i] <= hi[i]):
                return ("zero",)
            continue
        keep.append(i)
    out_lo, out_hi = [], []
    sig = {}
    for i in keep:
        v = Fraction(S[i * n + i])
        # every scale of the files is a square of a double
        s = Fraction(float(v) ** 0.5)
        assert s * s == v, "variance is not an exact square"
        sig[i] = s
        for x, out in ((lo[i], out_lo), (hi[i], out_hi)):
            out.append(x if x in (INF, -INF) else (Fraction(x) - Fraction(mu[i])) / s)
    R = [[Fraction(S[i * n + j]) / (sig[i] * sig[j]) for j in keep] for i in keep]
    return out_lo, out_hi, R


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only", choices=["compact", "bench"])
    ap.add_argument("--top", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--tsample", type=int, default=12)
    ap.add_argument("--sample", type=int, default=150,
                    help="rows checked numerically per file (all of the smaller files)")
    ap.add_argument("--structural", action="store_true",
                    help="only the exact checks of the inputs and of the derived rows")
    args = ap.parse_args()
    mp.dps = M.DPS
    sets = [("compact", M.SEED, "tests/data"), ("bench", M.SEED + 1, "bench/data")]
    if args.only:
        sets = [s for s in sets if s[0] == args.only]
    rng = random.Random(4242)
    tasks = []
    stored = {}  # label -> (prob, err_est)
    report = {}  # file -> dict
    structural = {}
    for name, seed, outdir in sets:
        b = M.build(name, seed)
        fam_rows = {}
        for row in b.rows:
            fam_rows.setdefault(row["family"], []).append(row)
        for family, rows in fam_rows.items():
            fname = "%s/truth_%s" % (outdir, family)
            frows = read_rows(os.path.join(args.top, fname + ".csv"))
            assert len(frows) == len(rows), fname
            mism = 0
            for k, (row, fr) in enumerate(zip(rows, frows)):
                same = (fr["lower"] == M.vec(row["lower"]) and fr["upper"] == M.vec(row["upper"])
                        and fr["cov"] == M.vec(row["cov"]) and fr["mean"] == M.vec(row["mean"])
                        and int(fr["n"]) == row["n"] and int(fr["nu"]) == row["nu"])
                mism += not same
                row["file"] = fr
            report[fname] = dict(rows=len(rows), mismatch=mism, checked=0, maxd=0.0, maxrel=0.0,
                                 maxratio=0.0, cpu=0.0, over=0, target=0)
            picks = list(range(len(rows)))
            # cheap families: every row (up to 400), the t chi mixture: a sample
            if family == "tproduct":
                small = [k for k in picks if rows[k]["n"] <= 8]
                picks = rng.sample(small, min(args.tsample, len(small)))
            elif len(picks) > args.sample and family not in ("covariance", "singular"):
                # a sample, with at most a tenth of it above 20 variables
                small = [k for k in picks if rows[k]["n"] <= 20]
                large = [k for k in picks if rows[k]["n"] > 20]
                m = min(len(large), args.sample // 10)
                picks = rng.sample(large, m) + rng.sample(small, min(len(small), args.sample - m))
            for k in picks:
                row = rows[k]
                label = (fname, k)
                stored[label] = (mpf(row["file"]["prob"]), mpf(row["file"]["err_est"]))
                truth = row["truth"]
                if family == "covariance" or (family == "singular" and
                                              row["kind"] != "narrowdup"):
                    structural.setdefault(fname, []).append((row, b))
                    continue
                if truth[0] == "exact":
                    tasks.append((label, "half", (row["n"],)))
                    continue
                if truth[0] == "product":
                    blocks = [b.tasks[key][1:] for key in truth[1]]
                    tasks.append((label, "blocks", blocks))
                    continue
                what, targs = b.tasks[truth[1]][1:]
                if what == "product" and family == "orthant" and row["nu"] > 0:
                    tasks.append((label, "tcone", (row["nu"],) + tuple(targs)))
                elif what == "product":
                    tasks.append((label, "quad", targs))
                elif what == "equi":
                    lo, hi, rho = targs
                    tasks.append((label, "quad", (lo, hi, [mp.sqrt(mpf(rho))] * len(lo))))
                elif what == "orthant3":
                    tasks.append((label, "tri", targs))
                elif what in ("tproduct", "bvt", "bvn"):
                    tasks.append((label, what, targs))
                else:
                    raise ValueError(what)
            # structural checks: exact standardisation gives the source's problem
            for row, bb in structural.get(fname, []):
                rep = report[fname]
                fr = row["file"]
                st = standardise_exact(fr)
                rep["checked"] += 1
                if st[0] == "zero":
                    ok = mpf(fr["prob"]) == 0
                else:
                    ok = check_reduced(st, row, bb)
                if not ok:
                    rep["over"] += 1
                    rep["target"] += 1
                    print("structural mismatch", fname, fr["id"])
    t0 = time.time()
    if args.structural:
        tasks = []
    with multiprocessing.Pool(args.jobs) as pool:
        for done, (label, ref, err, sec) in enumerate(
                pool.imap_unordered(check, tasks, chunksize=1)):
            if (done + 1) % 50 == 0:
                print("%d/%d checked, %.0f s" % (done + 1, len(tasks), time.time() - t0),
                      flush=True)
            p, est = stored[label]
            rep = report[label[0]]
            d = abs(p - ref)
            rep["checked"] += 1
            rep["cpu"] += sec
            rep["maxd"] = max(rep["maxd"], float(d))
            if ref != 0:
                rep["maxrel"] = max(rep["maxrel"], float(d / abs(ref)))
            if est > 0:
                rep["maxratio"] = max(rep["maxratio"], float(d / est))
            if d > est + err:
                rep["over"] += 1
                print("estimate exceeded", label, p, ref, d, est, err)
            if d > mpf("1e-12") or (ref != 0 and d / abs(ref) > mpf("1e-10")):
                rep["target"] += 1
                print("target missed", label, p, ref, d)
    print("%-28s %6s %7s %10s %10s %10s %7s %5s %6s %5s" % (
        "file", "rows", "checked", "max|d|", "max rel", "max|d|/est", "cpu-s", "over", "target",
        "diff"))
    for fname, rep in report.items():
        print("%-28s %6d %7d %10.1e %10.1e %10.2f %7.0f %5d %6d %5d" % (
            fname, rep["rows"], rep["checked"], rep["maxd"], rep["maxrel"], rep["maxratio"],
            rep["cpu"], rep["over"], rep["target"], rep["mismatch"]))
    print("wall %.0f s" % (time.time() - t0))


def check_reduced(st, row, b):
    """The exactly standardised stored problem equals the source problem of the
    row (after removing point masses, free variables and a duplicate), and the
    stored value is the source's value."""
    lo, hi, R = st
    n = len(lo)
    # Remove duplicates: a variable whose correlation with another is +-1.
    cons_lo, cons_hi = list(lo), list(hi)
    R = [list(r) for r in R]
    drop = set()
    for i in range(n):
        for j in range(i):
            if j in drop or i in drop:
                continue
            if abs(R[i][j]) == 1:
                sgn = R[i][j]
                li, hi_i = (cons_lo[i], cons_hi[i]) if sgn > 0 else (
                    -cons_hi[i] if cons_hi[i] != INF else -INF,
                    -cons_lo[i] if cons_lo[i] != -INF else INF)
                cons_lo[j] = max(cons_lo[j], li)
                cons_hi[j] = min(cons_hi[j], hi_i)
                drop.add(i)
                if sgn < 0 and not matches_source(cons_lo, cons_hi, R, drop, row, b):
                    # j may be the negated copy: turn it back
                    cons_lo[j], cons_hi[j] = (-cons_hi[j] if cons_hi[j] != INF else -INF,
                                              -cons_lo[j] if cons_lo[j] != -INF else INF)
                    for k in range(n):
                        if k != j:
                            R[j][k] = -R[j][k]
                            R[k][j] = -R[k][j]
    return matches_source(cons_lo, cons_hi, R, drop, row, b)


def matches_source(cons_lo, cons_hi, R, drop, row, b):
    """The reduced problem (variables not dropped) is the source's and has its value."""
    n = len(cons_lo)
    keep = [i for i in range(n) if i not in drop
            and not (cons_lo[i] == -INF and cons_hi[i] == INF)]
    key = sorted((cons_lo[i], cons_hi[i]) for i in keep)
    src = next((r for r in b.rows if r["id"] == row["source"]), None)
    if src is None or (row["kind"] != "narrowdup" and src["truth"] != row["truth"]):
        return False
    m = src["n"]
    s_keep = [i for i in range(m) if not (src["lower"][i] == -INF and src["upper"][i] == INF)]
    s_key = sorted((Fraction(src["lower"][i]) if src["lower"][i] not in (INF, -INF)
                    else src["lower"][i],
                    Fraction(src["upper"][i]) if src["upper"][i] not in (INF, -INF)
                    else src["upper"][i]) for i in s_keep)
    if key != s_key:
        return False
    # correlations among the kept variables: the same multiset as the source's
    corr = sorted(R[i][j] for i in keep for j in keep if i < j)
    s_corr = sorted(Fraction(src["cov"][i * m + j]) for i in s_keep for j in s_keep if i < j)
    if corr != s_corr:
        return False
    return mpf(row["file"]["prob"]) == mpf(src_prob(src, b))


def src_prob(src, b):
    for r in b.rows:
        if r is src:
            return r["file"]["prob"]
    return None


if __name__ == "__main__":
    main()
