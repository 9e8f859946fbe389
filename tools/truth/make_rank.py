#!/usr/bin/python3
"""Truth of normal rectangles whose correlation matrix has rank 2.

X_i = cos(t_i) Z1 + sin(t_i) Z2 (unit variances, correlations cos(t_i - t_j)),
so that P(l <= X <= u) = the integral over z1 of phi(z1) times Z2's
probability between the constraints' limits: each constraint is an interval
of z2 whose ends are linear in z1. The integrand is smooth between the z1 at
which two of those lines cross (or an end meets a constraint of z1 alone);
it is integrated piece by piece with mpmath at 20 digits, and again at 30
digits with the pieces halved; a row is kept when both agree to 1e-15.

Writes tests/data/rank2_truth.csv: id, n, angles (';'), lower, upper (';',
'-inf'/'inf' for none), prob.
"""
import csv
import math
import random
import sys

import mpmath as mp


def bounds(z1, rows):
    lo, hi = -mp.inf, mp.inf
    for c, s, l, u in rows:
        if s == 0:
            v = c * z1
            if v < l or v > u:
                return mp.mpf(1), mp.mpf(0)
            continue
        a = (l - c * z1) / s if l != -mp.inf else (-mp.inf if s > 0 else mp.inf)
        b = (u - c * z1) / s if u != mp.inf else (mp.inf if s > 0 else -mp.inf)
        if s < 0:
            a, b = b, a
        lo = max(lo, a)
        hi = min(hi, b)
    return lo, hi


def integrand(z1, rows):
    lo, hi = bounds(z1, rows)
    if not lo < hi:
        return mp.mpf(0)
    return mp.npdf(z1) * (mp.ncdf(hi) - mp.ncdf(lo))


def breakpoints(rows):
    # Lines z2 = (L - c z1) / s of every finite limit; where two cross, and
    # where a z1-only constraint has its limit.
    lines = []
    pts = set()
    for c, s, l, u in rows:
        for L in (l, u):
            if L in (-mp.inf, mp.inf):
                continue
            if s == 0:
                if c != 0:
                    pts.add(L / c)
                continue
            lines.append((L / s, -c / s))  # z2 = p + q z1
    for i in range(len(lines)):
        for j in range(i):
            (p1, q1), (p2, q2) = lines[i], lines[j]
            if q1 != q2:
                pts.add((p2 - p1) / (q1 - q2))
    # Only where the active ends change (every change is at a crossing).
    def state(z1):
        lo, hi, ilo, ihi = -math.inf, math.inf, -1, -1
        for k, (c, s, l, u) in enumerate(rows):
            c, s, l, u = float(c), float(s), float(l), float(u)
            if s == 0:
                v = c * z1
                if v < l or v > u:
                    return ("empty",)
                continue
            a = (l - c * z1) / s if l != -math.inf else (-math.inf if s > 0 else math.inf)
            b = (u - c * z1) / s if u != math.inf else (math.inf if s > 0 else -math.inf)
            if s < 0:
                a, b = b, a
            if a > lo:
                lo, ilo = a, k
            if b < hi:
                hi, ihi = b, k
        return ("empty",) if not lo < hi else (ilo, ihi)

    kept = []
    for x in sorted(float(x) for x in pts if -40 < x < 40):
        d = 1e-7 * (1 + abs(x))
        if state(x - d) != state(x + d):
            kept.append(x)
    return kept


def probability(rows, halve):
    cuts = [mp.mpf(-40)] + [mp.mpf(x) for x in breakpoints(rows)] + [mp.mpf(40)]
    total = mp.mpf(0)
    for a, b in zip(cuts, cuts[1:]):
        if b <= a:
            continue
        pieces = [a, (a + b) / 2, b] if halve else [a, b]
        total += mp.quad(lambda z: integrand(z, rows), pieces)
    return total


def make(rng, k):
    n = rng.choice([4, 5, 6, 8, 10, 12, 16])
    angles = [round(rng.uniform(0.0, math.pi), 6) for _ in range(n)]
    lower, upper = [], []
    for _ in range(n):
        kind = rng.random()
        a = round(rng.uniform(-2.5, 1.5), 3)
        if kind < 0.4:
            lower.append(-math.inf)
            upper.append(a + 1.0)
        elif kind < 0.7:
            lower.append(a - 1.0)
            upper.append(math.inf)
        else:
            lower.append(a)
            upper.append(a + round(rng.uniform(0.5, 3.0), 3))
    return n, angles, lower, upper


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/rank2_truth.csv"
    rng = random.Random(20261231)
    rows_out = []
    k = 0
    while len(rows_out) < 48:
        n, angles, lower, upper = make(rng, k)
        k += 1
        # The rows as the doubles a user passes: cos and sin of the angle.
        rows = []
        for t, l, u in zip(angles, lower, upper):
            c, s = math.cos(t), math.sin(t)
            rows.append((mp.mpf(c), mp.mpf(s), mp.mpf(l) if l != -math.inf else -mp.inf,
                         mp.mpf(u) if u != math.inf else mp.inf))
        mp.mp.dps = 20
        p1 = probability(rows, False)
        mp.mp.dps = 30
        p2 = probability(rows, True)
        if abs(p1 - p2) > 1e-15 or p2 < 1e-6:
            continue
        fmt = lambda v: "-inf" if v == -math.inf else ("inf" if v == math.inf else repr(v))
        rows_out.append([f"rank2-{len(rows_out):04d}", n, ";".join(repr(t) for t in angles),
                         ";".join(fmt(v) for v in lower), ";".join(fmt(v) for v in upper),
                         mp.nstr(p2, 20)])
        print(rows_out[-1][0], n, rows_out[-1][-1], file=sys.stderr)
    with open(out, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "n", "angles", "lower", "upper", "prob"])
        w.writerows(rows_out)


if __name__ == "__main__":
    main()
