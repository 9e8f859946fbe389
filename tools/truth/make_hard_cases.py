#!/usr/bin/python3
"""Truth for hard cases that once fooled a method's bound (tests/data/hard_cases.csv).

    /usr/bin/python3 tools/truth/make_hard_cases.py > tests/data/hard_cases.csv

Every case is a one-factor problem: X_i = lam_i Z0 + sqrt(1 - lam_i^2) Z_i
with independent standard normal Z0, Z_i (corr(X_i, X_j) = lam_i lam_j, unit
variances), or its Student t form X / S with S = sqrt(W / df), W chi-square
with df degrees of freedom. Then

    P = int phi(z) prod_i P(lower_i < lam_i z + s_i Z < upper_i) dz

(t: the same with the limits times s, integrated against the density of S).
The log of the integrand is found on a grid, the window where it is within
e^-150 of its largest value is cut into panels at the points where a factor
changes fastest (z = limit / lam_i, graded by s_i / |lam_i|), and the integral
relative to that largest value is taken by mpmath's tanh-sinh and
Gauss-Legendre rules at 40 digits; a row is written only when the two agree to
1e-12 in the log. Loadings near 1 are dyadic (1 - 2^-k), so that the products
lam_i lam_j the test forms in doubles are exact.

Columns: id, family, dist, df (0: normal), n, groups ("count:lam:lower:upper"
joined by '|'), method (auto, adaptive, lattice, tilting), rel_tol, abs_tol,
log_prob (natural log), log_err (the two rules' difference).
"""
import sys

from mpmath import mp, mpf, ncdf, log, exp, sqrt, loggamma, quad, inf

mp.dps = 40


def interval(a, b):
    """P(a < Z < b) from the tail that keeps its digits."""
    if not b > a:
        return mpf(0)
    if a >= 0:
        return ncdf(-a) - ncdf(-b)
    if b <= 0:
        return ncdf(b) - ncdf(a)
    return 1 - ncdf(a) - ncdf(-b)


def window_integral(logf, lo, hi, breaks, grid=2400, cut=150):
    """log of the integral of exp(logf) over (lo, hi), by two rules; (value, difference)."""
    xs = [lo + (hi - lo) * mpf(i) / grid for i in range(grid + 1)]
    ls = [logf(x) for x in xs]
    top = max(ls)
    if top == -inf:
        return -inf, mpf(0)
    keep = [i for i, v in enumerate(ls) if v > top - cut]
    a, b = xs[max(0, keep[0] - 1)], xs[min(grid, keep[-1] + 1)]
    pts = [a + (b - a) * mpf(i) / 48 for i in range(49)]
    for c, w in breaks:
        for k in range(-4, 40):
            for x in (c - w * mpf(2) ** k, c + w * mpf(2) ** k):
                if a < x < b:
                    pts.append(x)
        if a < c < b:
            pts.append(c)
    pts = sorted(set(pts))
    f = lambda x: exp(logf(x) - top)
    v1 = quad(f, pts, method="tanh-sinh")
    v2 = quad(f, pts, method="gauss-legendre")
    return top + log(v2), abs(log(v1) - log(v2))


def parse_groups(groups):
    out = []
    for g in groups.split("|"):
        c, lam, lo, hi = g.split(":")
        out.append((int(c), mpf(lam), mpf(lo), mpf(hi)))
    return out


def log_normal(groups, k=mpf(1)):
    """log P for the one-factor normal with every limit times k."""
    terms = []
    breaks = []
    for c, lam, lo, hi in groups:
        s = sqrt(1 - lam * lam)
        terms.append((c, lam, s, lo * k if lo != -inf else lo, hi * k if hi != inf else hi))
    for c, lam, s, lo, hi in terms:
        if lam != 0:
            for v in (lo, hi):
                if v not in (inf, -inf):
                    breaks.append((v / lam, s / abs(lam)))

    def logf(z):
        t = -z * z / 2 - log(2 * mp.pi) / 2
        for c, lam, s, lo, hi in terms:
            p = interval((lo - lam * z) / s if lo != -inf else -inf,
                         (hi - lam * z) / s if hi != inf else inf)
            if p <= 0:
                return -inf
            t += c * log(p)
        return t
    return window_integral(logf, mpf(-80), mpf(80), breaks)


def log_t(groups, df):
    df = mpf(df)

    def logg(u):  # u = log s, s = sqrt(W / df) * sqrt(df)
        s = exp(u)
        v, _ = log_normal(groups, s / sqrt(df))
        return (1 - df / 2) * log(2) + df * u - s * s / 2 - loggamma(df / 2) + v
    c = log(df) / 2
    lo = c - 150 / df - 5 if df < 4 else c - 30
    return window_integral(logg, lo, c + 4, [], grid=240)


SQ = str(sqrt(mpf(0.5)).__float__())  # the double nearest sqrt(1/2)
NEAR = repr(1 - 2.0 ** -26)

CASES = [
    # The lattice spread of a value below 1e-154: the squares of the shifts'
    # deviations underflowed (error 0, converged at 600 times the truth).
    ("lattice-spread-8", "spread", "normal", 0, f"8:{SQ}:-inf:-20", "lattice", 1e-4, 0.0),
    ("lattice-spread-20", "spread", "normal", 0, f"20:{SQ}:-inf:-20", "lattice", 1e-4, 0.0),
    ("lattice-spread-50", "spread", "normal", 0, f"50:{SQ}:-inf:-20", "lattice", 1e-4, 0.0),
    # Every point's product underflowed to 0: "converged" 0 with a bound of 0.
    ("lattice-zero-50", "underflow", "normal", 0, f"50:{SQ}:-inf:-40", "lattice", 1e-4, 0.0),
    ("lattice-zero-6", "underflow", "normal", 0, f"6:{SQ}:35:inf", "lattice", 1e-9, 0.0),
    ("adaptive-zero-20", "underflow", "normal", 0, f"20:{SQ}:38:inf", "adaptive", 1e-4, 0.0),
    # Three nearly identical variables in rectangles that barely overlap: the
    # quadrature's value underflows (log P = -5.6e5).
    ("three-near-1", "underflow", "normal", 0,
     f"1:{NEAR}:0.127:2.16|1:{NEAR}:-2.22:-0.185|1:{NEAR}:-1.56:0.494", "auto", 1e-3, 0.0),
    # Exact zeros: X_2 = -X_1 with both in [0, 1] leaves X_1 = 0 alone (no width), and
    # X_2 = X_1 in disjoint intervals. log P = -inf, to be answered converged.
    ("minus-identical-zero", "exact", "normal", 0, f"1:1:0:1|1:-1:0:1|3:{SQ}:0:1", "auto", 1e-9,
     0.0, "-inf"),
    ("identical-disjoint", "exact", "normal", 0, f"1:1:0:1|1:1:1.5:2|3:{SQ}:0:1", "auto", 1e-9,
     0.0, "-inf"),
]


def main():
    print("id,family,dist,df,n,groups,method,rel_tol,abs_tol,log_prob,log_err")
    for cid, fam, dist, df, groups, method, rt, at, *exact in CASES:
        g = parse_groups(groups)
        n = sum(c for c, *_ in g)
        if exact:
            print(f"{cid},{fam},{dist},{df},{n},{groups},{method},{rt!r},{at!r},{exact[0]},0")
            continue
        lp, err = log_normal(g) if dist == "normal" else log_t(g, df)
        if not err <= mpf("1e-12") * max(1, abs(lp)):
            sys.exit(f"{cid}: the rules differ by {err}")
        print(f"{cid},{fam},{dist},{df},{n},{groups},{method},{rt!r},{at!r},{mp.nstr(lp, 17)},"
              f"{mp.nstr(max(err, abs(lp) * mpf('1e-16')), 2)}", flush=True)


if __name__ == "__main__":
    main()
