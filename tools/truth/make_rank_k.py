#!/usr/bin/python3
"""Truth of normal rectangles whose covariance matrix has rank 2 or 3.

X = A Z with A a random n x k matrix (k = 2, 3; not of one factor) and Z
standard normal in k dimensions, so that the box l <= X <= u is the convex
polytope K = {z : l <= A z <= u} and P = P(Z in K).

Rank 2: the polar form. The direction of Z is uniform and independent of
its length R (Rayleigh), and along the ray of angle t the polytope is one
interval [r_in(t), r_out(t)] of R, so P = (1 / 2 pi) int exp(-r_in^2 / 2) -
exp(-r_out^2 / 2) dt, smooth between the angles of the polygon's corners
(all pairwise crossings of the constraint lines that satisfy the others).

Rank 3: conditioning, P = int phi(z0) int phi(z1) [Phi(hi) - Phi(lo)] dz1
dz0, with (lo, hi) the interval of z2 that the constraints leave; the inner
integrand is smooth between the z1 of the slice polygon's corners, the outer
one between the z0 of the polyhedron's corners (triple crossings of the
constraint planes that satisfy the others).

Each row is computed twice (two precisions and quadrature methods: Gauss-
Legendre at 20 digits and tanh-sinh at 28 for rank 2, 15 and 18 digits for
rank 3) and kept when both agree to 1e-12 absolute (or 1e-10 relative).

Writes tests/data/truth_rank.csv, a family file of the trust tool (family
"rank", kind "rank2" or "rank3"; cov = A A^T summed in order in doubles, the
matrix the library is given; mean 0; err_est the two ways' difference).
Usage: make_rank_k.py [OUT] [SEED] [all|t]  (t: the Student t rows alone)
"""
import csv
import itertools
import random
import sys

import mpmath as mp


def constraints(A, lo, hi):
    """a . z <= c for every finite limit."""
    out = []
    for row, l, u in zip(A, lo, hi):
        if u != mp.inf:
            out.append((list(row), u))
        if l != -mp.inf:
            out.append(([-x for x in row], -l))
    return out


def feasible(z, cons, tol):
    return all(mp.fsum(a * x for a, x in zip(ai, z)) <= c + tol for ai, c in cons)


def survival(nu):
    """P(R > r) of the radial variable: normal (nu 0) or Student t."""
    if nu == 0:
        return lambda r: mp.exp(-r ** 2 / 2) if r != mp.inf else mp.mpf(0)
    return lambda r: (1 + r ** 2 / nu) ** (-nu / 2) if r != mp.inf else mp.mpf(0)


def rank2(cons, nu=0):
    S = survival(mp.mpf(nu))
    tol = mp.mpf(10) ** (-(mp.mp.dps - 5))
    angles = {mp.mpf(0), 2 * mp.pi}
    for (a1, c1), (a2, c2) in itertools.combinations(cons, 2):
        det = a1[0] * a2[1] - a1[1] * a2[0]
        if det == 0:
            continue
        x = (c1 * a2[1] - c2 * a1[1]) / det
        y = (a1[0] * c2 - a2[0] * c1) / det
        if feasible((x, y), cons, tol) and (x != 0 or y != 0):
            t = mp.atan2(y, x)
            angles.add(t if t > 0 else t + 2 * mp.pi)
    # Unbounded edges: the directions along each line.
    for a, c in cons:
        for d in ((-a[1], a[0]), (a[1], -a[0])):
            t = mp.atan2(d[1], d[0])
            angles.add(t if t > 0 else t + 2 * mp.pi)

    def ray(t):
        u0, u1 = mp.cos(t), mp.sin(t)
        rin, rout = mp.mpf(0), mp.inf
        for a, c in cons:
            d = a[0] * u0 + a[1] * u1
            if d == 0:
                if c < 0:
                    return mp.mpf(0)
                continue
            r = c / d
            if d > 0:
                rout = min(rout, r)
            else:
                rin = max(rin, r)
        if not rin < rout:
            return mp.mpf(0)
        return S(rin) - S(rout)

    pts = sorted(angles)
    return mp.quad(ray, pts) / (2 * mp.pi)


def Phi(x):
    return mp.ncdf(x)


def phi(x):
    return mp.npdf(x)


def slice_interval(z0, z1, cons):
    lo, hi = -mp.inf, mp.inf
    for a, c in cons:
        r = c - a[0] * z0 - a[1] * z1
        if a[2] == 0:
            if r < 0:
                return None
            continue
        x = r / a[2]
        if a[2] > 0:
            hi = min(hi, x)
        else:
            lo = max(lo, x)
    return (lo, hi) if lo < hi else None


def rank3(cons):
    tol = mp.mpf(10) ** (-(mp.mp.dps - 5))
    box = mp.mpf(40)
    # Corners of the polyhedron: triple crossings satisfying the others.
    z0s = set()
    for p, q, r in itertools.combinations(cons, 3):
        M = mp.matrix([p[0], q[0], r[0]])
        try:
            z = mp.lu_solve(M, mp.matrix([p[1], q[1], r[1]]))
        except ZeroDivisionError:
            continue
        z = [z[0], z[1], z[2]]
        if max(abs(x) for x in z) < 1e12 and feasible(z, cons, tol):
            z0s.add(z[0])
    z0lo, z0hi = -box, box
    pts0 = sorted([z0lo] + [x for x in z0s if z0lo < x < z0hi] + [z0hi])

    def inner(z0):
        # The slice's corners: pairwise crossings in (z1, z2) satisfying the others.
        lines = [((a[1], a[2]), c - a[0] * z0) for a, c in cons]
        z1s = set()
        for (a1, c1), (a2, c2) in itertools.combinations(lines, 2):
            det = a1[0] * a2[1] - a1[1] * a2[0]
            if det == 0:
                continue
            x = (c1 * a2[1] - c2 * a1[1]) / det
            y = (a1[0] * c2 - a2[0] * c1) / det
            if feasible((x, y), lines, tol):
                z1s.add(x)
        # z1 where a line of no z2 coefficient bounds z1.
        for a, c in lines:
            if a[1] == 0 and a[0] != 0:
                z1s.add(c / a[0])
        pts = sorted([-box] + [x for x in z1s if -box < x < box] + [box])

        def f(z1):
            iv = slice_interval(z0, z1, cons)
            if iv is None:
                return mp.mpf(0)
            lo, hi = iv
            if lo > 0:
                return phi(z1) * (Phi(-lo) - Phi(-hi))
            return phi(z1) * (Phi(hi) - Phi(lo))

        return phi(z0) * mp.quad(f, pts)

    return mp.quad(inner, pts0)


def value(k, cons, nu=0):
    return rank2(cons, nu) if k == 2 else rank3(cons)


def two_ways(k, cons, nu=0):
    results = []
    ways = ((20, "gauss-legendre"), (28, "tanh-sinh")) if k == 2 else ((15, "gauss-legendre"), (18, "tanh-sinh"))
    for dps, method in ways:
        mp.mp.dps = dps
        q = mp.quad

        def quad(f, pts, q=q, method=method):
            return q(f, pts, method=method)

        mp.quad = quad
        try:
            results.append(value(k, [([mp.mpf(x) for x in a], mp.mpf(c)) for a, c in cons], nu))
        finally:
            mp.quad = q
    return results


def fmt(v):
    return "inf" if v == float("inf") else ("-inf" if v == float("-inf") else repr(v))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/truth_rank.csv"
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20270101
    shared = random.Random(seed)
    part = sys.argv[3] if len(sys.argv) > 3 else "all"
    plan = [(2, n, 0) for n in (4, 5, 6, 8, 10, 12, 16, 20, 24, 30)] * 2
    plan += [(3, n, 0) for n in (4, 4, 5, 5, 6, 6, 7, 8)]
    # Student t of rank 2 (the polar form with the t's radial law).
    plan += [(2, n, nu) for n in (4, 6, 10, 20) for nu in (0.7, 3, 25.5)]
    rows = []
    for idx, (k, n, nu) in enumerate(plan):
        if part == "t" and nu == 0:
            continue
        # The normal rows draw from one stream in order, each t row from its own.
        rng = shared if nu == 0 else random.Random(seed + 1000 + idx)
        A = [[round(rng.gauss(0, 1), 6) for _ in range(k)] for _ in range(n)]
        kind = rng.choice(["upper", "rect", "lower", "tail"])
        lo, hi = [], []
        for row in A:
            # Limits in units of the variable's standard deviation.
            sd = sum(x * x for x in row) ** 0.5
            if kind == "upper":
                lo.append(float("-inf"))
                hi.append(round(sd * rng.uniform(0.2, 3.0), 3))
            elif kind == "lower":
                lo.append(round(-sd * rng.uniform(0.2, 3.0), 3))
                hi.append(float("inf"))
            elif kind == "tail":
                lo.append(round(sd * rng.uniform(-1.5, 0.6), 3))
                hi.append(float("inf"))
            else:
                a = round(sd * rng.uniform(-3.0, 0.5), 3)
                lo.append(a)
                hi.append(round(a + sd * rng.uniform(1.0, 4.0), 3))
        mlo = [mp.mpf(x) for x in lo]
        mhi = [mp.mpf(x) for x in hi]
        cons = constraints([[mp.mpf(x) for x in r] for r in A], mlo, mhi)
        v1, v2 = two_ways(k, cons, nu)
        agree = abs(v1 - v2) <= max(mp.mpf("1e-12"), mp.mpf("1e-10") * abs(v2))
        print(f"{idx} rank {k} n {n} nu {nu} {kind} P {mp.nstr(v2, 17)} diff {mp.nstr(abs(v1 - v2), 3)}"
              f"{'' if agree else ' DROPPED'}", flush=True)
        if not agree:
            continue
        rows.append(trust_row(idx, k, n, A, lo, hi, v2, abs(v1 - v2), nu))
    write(out, rows)


def trust_row(idx, k, n, A, lo, hi, prob, diff, nu=0):
    cov = []
    for i in range(n):
        for j in range(n):
            s = 0.0
            for q in range(k):
                s = s + A[i][q] * A[j][q]
            cov.append(s)
    return [f"rank-{idx:04d}", "rank", f"rank{k}" if nu == 0 else f"rank{k}t", "make_rank_k", nu, n,
            ";".join(fmt(x) for x in lo), ";".join(fmt(x) for x in hi), ";".join("0" for _ in range(n)),
            ";".join(repr(x) for x in cov), mp.nstr(prob, 20), mp.nstr(diff, 3)]


def write(out, rows):
    with open(out, "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["id", "family", "kind", "source", "nu", "n", "lower", "upper", "mean", "cov",
                    "prob", "err_est"])
        w.writerows(rows)


if __name__ == "__main__":
    main()
