#!/usr/bin/python3
"""Truth for equicoordinate quantiles where the root-finder and its bound are
weakest, written to tests/data/quantile_edges.csv (columns family, n, rho, df,
tail, p, c; df "inf" is the normal, a real df the Student t of that df):

  * deep tails: 1 - p = 1e-10 (both and lower), and p = 1e-10 (lower);
  * many variables (100, 500, 1000);
  * nearly singular matrices (rho = 0.999, 0.9999999) and weak correlation
    (rho = 0.05 at 50 variables);
  * small df (1, 2, 3, the t's heaviest tails), real df (2.5, 7.5, 30.5, 4.5)
    and df = inf.

Every problem is equicorrelated with rho >= 0, so of one factor:
    normal: P(c) = int phi(z) g(z)^n dz,
            g(z) = Phi((c - l z)/s) - Phi((-c - l z)/s) (both) or Phi((c - l z)/s) (lower),
            l = sqrt(rho), s = sqrt(1 - rho);
    t(df):  P(c) = int f_S(x) P_normal(c x) dx, S = sqrt(W/df), W chi-square(df).
The integrals are Gauss-Legendre rules on pieces of width at most 1/2 (in z;
in u = log S for the chi scale, whose density in u decays on both sides),
with cuts around the layers of g (z = +-c/l, geometric steps from a quarter of
the width s/l on) and at the chi scale's mode, in 1 - P where p is near 1 (no
cancellation). Each c is found by a root-finder on log P(c) - log p (or of
1 - P) twice: at 28 digits with 12 nodes per piece and at 34 digits with 18;
the row is written only when the two agree to 1e-18 relative.

Run:  /usr/bin/python3 tools/truth/make_quantile_edges.py [--t]   (MVPROB_TRUTH_JOBS=N processes)
The normal rows take a few minutes; --t adds the Student t rows (nested
integrals: hours at these precisions).
"""
import csv
import multiprocessing
import os

import mpmath as mp

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "tests", "data")

ROWS = [
    # family, n, rho, df, tail, p
    ("deeptail", 5, "0.5", "inf", "both", "0.9999999999"),
    ("deeptail", 5, "0.5", "inf", "lower", "0.9999999999"),
    ("deeptail", 20, "0.5", "inf", "both", "0.9999999999"),
    ("deeptail", 5, "0.5", "inf", "lower", "1e-10"),
    ("deeptail", 5, "0.5", "3", "both", "0.9999999999"),
    ("deeptail", 5, "0.5", "10", "lower", "0.9999999999"),
    ("many", 100, "0.5", "inf", "both", "0.95"),
    ("many", 500, "0.5", "inf", "both", "0.95"),
    ("many", 1000, "0.5", "inf", "lower", "0.99"),
    ("many", 100, "0.5", "10", "both", "0.95"),
    ("many", 50, "0.05", "inf", "both", "0.95"),
    ("nearsingular", 10, "0.999", "inf", "both", "0.95"),
    ("nearsingular", 5, "0.9999999", "inf", "both", "0.95"),
    ("nearsingular", 5, "0.9999999", "inf", "lower", "0.95"),
    ("nearsingular", 10, "0.999", "5", "both", "0.99"),
    ("smalldf", 5, "0.5", "1", "both", "0.95"),
    ("smalldf", 5, "0.5", "1", "lower", "0.99"),
    ("smalldf", 5, "0.5", "2", "both", "0.95"),
    ("smalldf", 10, "0.5", "3", "both", "0.99"),
    ("realdf", 5, "0.5", "2.5", "both", "0.95"),
    ("realdf", 5, "0.5", "7.5", "lower", "0.95"),
    ("realdf", 10, "0.5", "4.5", "lower", "0.99"),
    ("realdf", 8, "0.3", "30.5", "both", "0.99"),
    ("realdf", 3, "0.5", "0.5", "both", "0.9"),
]


def one_minus_or_p(p):
    """Whether to solve in 1 - P (p near 1)."""
    return p > mp.mpf("0.5")


RULES = {}


def legendre(m):
    """Gauss-Legendre nodes and weights on [-1, 1] at the working precision."""
    key = (m, mp.mp.dps)
    if key not in RULES:
        xs, ws = [], []
        for k in range(1, m + 1):
            x = mp.cos(mp.pi * (k - mp.mpf(1) / 4) / (m + mp.mpf(1) / 2))
            for _ in range(100):
                p0, p1 = mp.mpf(1), x
                for j in range(2, m + 1):
                    p0, p1 = p1, ((2 * j - 1) * x * p1 - (j - 1) * p0) / j
                dp = m * (x * p1 - p0) / (x * x - 1)
                dx = p1 / dp
                x -= dx
                if abs(dx) < mp.mpf(10) ** (-mp.mp.dps + 3):
                    break
            xs.append(x)
            ws.append(2 / ((1 - x * x) * dp * dp))
        RULES[key] = (xs, ws)
    return RULES[key]


def integrate(f, cuts, m):
    xs, ws = legendre(m)
    total = mp.mpf(0)
    for a, b in zip(cuts[:-1], cuts[1:]):
        h, c = (b - a) / 2, (a + b) / 2
        total += h * mp.fsum(w * f(c + h * x) for x, w in zip(xs, ws))
    return total


def pieces(points, lo, hi, width):
    """Sorted cuts: the points inside (lo, hi) and steps of at most width."""
    cuts = sorted(set([lo, hi] + [x for x in points if lo < x < hi]))
    out = [cuts[0]]
    for b in cuts[1:]:
        a = out[-1]
        k = int(mp.ceil((b - a) / width))
        for j in range(1, k + 1):
            out.append(a + (b - a) * j / k)
    return out


def normal_prob(c, n, rho, tail, complement, m):
    """P (or 1 - P) of the normal one-factor problem, in z over pieces of
    width 1/2 cut around the layers of g at +-c/l (of width s/l) geometrically."""
    l = mp.sqrt(rho)
    s = mp.sqrt(1 - rho)

    def f(z):
        a = (c - l * z) / s
        if tail == "lower":
            v, out = mp.ncdf(a), mp.ncdf(-a)
        else:
            b = (-c - l * z) / s
            lo = mp.ncdf(b)
            v, out = mp.ncdf(a) - lo, mp.ncdf(-a) + lo
        if complement:
            # 1 - v^n without cancellation.
            return mp.npdf(z) * (-mp.expm1(n * mp.log1p(-out)) if out < 1 else 1)
        return mp.npdf(z) * v ** n

    w = s / l
    # (Both sides of the layers: c is negative in the lower tail below 1/2.)
    reach = abs(c) / l + 14
    points = []
    for centre in ([c / l, -c / l] if tail == "both" else [c / l]):
        points.append(centre)
        d = w / 4
        while d < 2:
            points += [centre - d, centre + d]
            d *= 2
    return integrate(f, pieces(points, -reach, reach, mp.mpf("0.5")), m)


def log_chi_density(df):
    c = (df / 2) * mp.log(df / 2) - mp.loggamma(df / 2) + mp.log(2)
    return lambda x: c + (df - 1) * mp.log(x) - df * x * x / 2


def prob(c, n, rho, df, tail, complement, m):
    if df == mp.inf:
        return normal_prob(c, n, rho, tail, complement, m)
    # S = sqrt(W / df) in u = log S: the density of u is f(e^u) e^u.
    g = log_chi_density(df)
    # u where the density is below e^-110 on either side.
    u_lo = (mp.log(mp.mpf(10) ** -45) - g(mp.mpf(1)) - 1) / df
    u_hi = mp.log(mp.sqrt(mp.mpf(240) / df) + 2)
    mode = mp.log(mp.sqrt((df - 1) / df)) if df > 1 else mp.mpf(0)
    points = [mode, -mp.log(c) if c > 0 else mode]
    cuts = pieces(points, u_lo, u_hi, min(mp.mpf("0.5"), 2 / mp.sqrt(df)))

    def f(u):
        x = mp.exp(u)
        return mp.exp(g(x) + u) * normal_prob(c * x, n, rho, tail, complement, m)
    return integrate(f, cuts, m)


def start(n, df, tail, p):
    """A first guess: the independent variables' c."""
    r = p ** (mp.mpf(1) / n)
    if tail == "both":
        r = (1 + r) / 2
    z = mp.sqrt(2) * mp.erfinv(2 * r - 1)
    if df != mp.inf:
        # The t quantile, from the normal's by a few secant steps on its cdf.
        def cdf(x):
            t = mp.betainc(df / 2, mp.mpf(1) / 2, 0, df / (df + x * x), regularized=True) / 2
            return 1 - t if x > 0 else t
        z = mp.findroot(lambda x: cdf(x) - r, (z, z * mp.mpf("1.1")), solver="secant")
    return z


def solve(n, rho, df, tail, p, dps, m):
    with mp.workdps(dps):
        rho, p = mp.mpf(rho), mp.mpf(p)
        df = mp.inf if df == "inf" else mp.mpf(df)
        complement = one_minus_or_p(p)
        target = 1 - p if complement else p
        x0 = start(n, df, tail, p)

        def F(c):
            # On the log scale: P or 1 - P spans decades near the root.
            return mp.log(prob(c, n, rho, df, tail, complement, m)) - mp.log(target)
        return mp.findroot(F, (x0, x0 * mp.mpf("1.02") + mp.mpf("0.01")), solver="anderson",
                           tol=mp.mpf(10) ** (-dps + 8), maxsteps=100)


def row(job):
    family, n, rho, df, tail, p = job
    a = solve(n, rho, df, tail, p, 28, 12)
    b = solve(n, rho, df, tail, p, 34, 18)
    mp.mp.dps = 34
    diff = abs(a - b) / abs(b)
    print(job, mp.nstr(b, 22), "agreement", mp.nstr(diff, 3), flush=True)
    assert diff < mp.mpf(10) ** -18, (job, a, b)
    return [family, n, rho, df, tail, p, mp.nstr(b, 22)]


def main():
    import sys
    jobs = [r for r in ROWS if r[3] == "inf" or "--t" in sys.argv[1:]]
    with multiprocessing.Pool(int(os.environ.get("MVPROB_TRUTH_JOBS", "4"))) as pool:
        rows = pool.map(row, jobs, chunksize=1)
    with open(os.path.join(DATA, "quantile_edges.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["family", "n", "rho", "df", "tail", "p", "c"])
        w.writerows(rows)


if __name__ == "__main__":
    main()
