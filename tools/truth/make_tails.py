#!/usr/bin/python3
"""Truth for the tails: high-precision values computed with mpmath.

    /usr/bin/python3 tools/truth/make_tails.py univariate > tests/data/normal_tails.csv
    /usr/bin/python3 tools/truth/make_tails.py bivariate > tests/data/tails_bivariate.csv
    /usr/bin/python3 tools/truth/make_tails.py families [--jobs 15] > tests/data/tails_onefactor.csv
    /usr/bin/python3 tools/truth/make_tails.py check tests/data/tails_onefactor.csv

univariate: x, P(Z > x) (the double nearest, 0 below the subnormal range) and
log P(Z > x), for x from -8 to 1e5: erfc at 50 digits, checked against the
continued fraction of the Mills ratio (a second, independent formula).

families: one-factor problems in the tails. Variables come in groups; a
group of `count` variables has the loading lam and the limits (lower, upper):
X_i = lam Z0 + sqrt(1 - lam^2) Z_i with independent standard normal Z0, Z_i,
so that corr(X_i, X_j) = lam_i lam_j (equicorrelated: lam = sqrt(rho)). Then

    P = int phi(z) prod_groups P(lower < lam z + s Z < upper)^count dz,

a one-dimensional integral at any n whose integrand is log-concave. It is
integrated on the log scale: the largest value of the log integrand by a
golden-section search, the window where the integrand is within e^-100 of it,
and the integral relative to that largest value by two different quadratures
(Gauss-Legendre on 40 panels, tanh-sinh on 13 panels); a row is written only
when they agree to 1e-13 in the log. Student t with df degrees of freedom:
X = Y / S, S = sqrt(W / df), W chi-square(df), so P = int f_S(s) P_normal(the
limits times s) ds, the outer integral (smooth down to s = 0 for integer df) by two Gauss-Legendre
rules of different degrees and panels.
Every interval probability is taken from its small tail (mpmath at 40 digits).

Columns: id, family, dist (normal / t), df (0 for normal), n, groups
("count:lam:lower:upper" joined by '|', limits 'inf'/'-inf'), log_prob (natural
log), log_err (the two quadratures' difference, at least 1e-16 |log_prob|),
prob (the double nearest, 0 below the subnormal range).

check: recomputes closed forms against the same machinery: independent
variables (lam = 0: a product of tails), orthants of two and three variables
(1/4 + asin(rho)/(2 pi), 1/8 + 3 asin(rho)/(4 pi)), the t orthant and one t
variable (the regularised incomplete beta function), and a sample of rows.
"""

import multiprocessing
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mpmath  # noqa: E402
from mpmath import mp, mpf  # noqa: E402
from truthlib import golden_section  # noqa: E402

INF = mpmath.inf
WINDOW = 100


def upper(x):
    return mpmath.erfc(x / mpmath.sqrt(2)) / 2


def upper_by_fraction(x):
    """P(Z > x) = phi(x) / (x + 1/(x + 2/(x + ...))), for x >= 3."""
    f = mpf(x)
    for k in range(4000, 0, -1):
        f = x + k / f
    return mpmath.npdf(x) / f


def univariate():
    mp.dps = 50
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


# ---- one-factor probabilities on the log scale -------------------------------------------


def log_interval(lo, hi):
    """log P(lo < Z < hi), from the small tail."""
    if not lo < hi:
        return -INF
    if hi < 0:
        lo, hi = -hi, -lo
    if lo > 0:
        a = upper(lo)
        b = upper(hi) if hi != INF else mpf(0)
        return mpmath.log(a - b)
    return mpmath.log(1 - upper(hi) - upper(-lo))


def log_integrand(groups, z, scale=1):
    """log of phi(z) prod P(lower s < lam z + sqrt(1 - lam^2) Z < upper s)^count."""
    total = -z * z / 2 - mpmath.log(2 * mpmath.pi) / 2
    for count, lam, lo, hi in groups:
        s = mpmath.sqrt(1 - lam * lam)
        a = (lo * scale - lam * z) / s if lo != -INF else -INF
        b = (hi * scale - lam * z) / s if hi != INF else INF
        li = log_interval(a, b)
        if li == -INF:
            return -INF
        total += count * li
    return total


def golden_max(f, a, b, iterations=120):
    """The better of the last two inner points of the search, (x, f(x))."""
    _, _, p1, p2 = golden_section(f, a, b, iterations)
    return p1 if p1[1] >= p2[1] else p2


def window(f, mode, top, lo_end, hi_end, step0):
    """Where f > top - WINDOW around the mode (f concave), within [lo_end, hi_end]."""
    ends = []
    for direction, end in ((-1, lo_end), (1, hi_end)):
        inside, step, outside = mode, step0, None
        while True:
            x = mode + direction * step
            if (x - end) * direction >= 0:
                outside = end
                break
            if f(x) < top - WINDOW:
                outside = x
                break
            inside, step = x, 2 * step
        if outside == end and (end in (INF, -INF) or f(end) >= top - WINDOW):
            ends.append(end)
            continue
        for _ in range(60):
            mid = (inside + outside) / 2
            if f(mid) < top - WINDOW:
                outside = mid
            else:
                inside = mid
        ends.append(outside)
    return ends


_GL = {}


def gauss_legendre(f, a, b, panels, degree=20):
    if degree not in _GL or _GL[degree][0] != mp.prec:
        nodes = mpmath.calculus.quadrature.GaussLegendre(mp).calc_nodes(
            {20: 3, 40: 4}.get(degree, 3), mp.prec)
        _GL[degree] = (mp.prec, nodes)
    nodes = _GL[degree][1]
    total = mpf(0)
    h = (b - a) / panels
    for k in range(panels):
        lo = a + k * h
        c, r = lo + h / 2, h / 2
        total += r * mpmath.fsum(w * f(c + r * x) for x, w in nodes)
    return total


def log_normal_prob(groups, scale=1, second=True, panels=40, iterations=120):
    """(log P, |difference of the two quadratures|) of a one-factor normal problem."""
    f = lambda z: log_integrand(groups, z, scale)
    largest = max([mpf(8)] + [abs(v) * scale for _, _, lo, hi in groups for v in (lo, hi)
                              if v not in (INF, -INF)])
    mode, top = golden_max(f, -4 * largest - 40, 4 * largest + 40, iterations)
    if top == -INF:
        return -INF, mpf(0)
    lo, hi = window(f, mode, top, -INF, INF, mpf(1) / (1 + abs(mode)))
    g = lambda z: mpmath.exp(f(z) - top)
    # Edges around the steps of the factors (z = limit / lam, of width
    # sqrt(1 - lam^2) / |lam|), sharp for loadings near 1, and the mode.
    edges = {lo, hi, mode}
    for _, lam, a, b in groups:
        if lam == 0:
            continue
        width = mpmath.sqrt(1 - lam * lam) / abs(lam)
        for v in (a, b):
            if v in (INF, -INF):
                continue
            for k in (0, 1, 3, 10, 30, -1, -3, -10, -30):
                edges.add(v * scale / lam + k * width)
    edges = sorted(x for x in edges if lo <= x <= hi)
    q1 = mpf(0)
    for a, b in zip(edges[:-1], edges[1:]):
        q1 += gauss_legendre(g, a, b, max(1, int(panels * (b - a) / (hi - lo) + 1)))
    l1 = top + mpmath.log(q1)
    if not second:
        return l1, mpf(0)
    cuts = sorted(set(edges + [lo + (hi - lo) * k / 13 for k in range(14)]))
    q2 = mpmath.quad(g, cuts, method="tanh-sinh")
    l2 = top + mpmath.log(q2)
    return l1, abs(l1 - l2)


def log_chi_density(s, df):
    """log density of S = sqrt(W / df), W chi-square with df degrees of freedom."""
    nu = mpf(df)
    power = (nu - 1) * mpmath.log(s) if df != 1 else mpf(0)
    return (mpmath.log(2) + (nu / 2) * mpmath.log(nu / 2) - mpmath.loggamma(nu / 2)
            + power - nu * s * s / 2)


def log_t_prob(groups, df):
    """(log P, |difference of two outer rules|) of a one-factor t problem, over s: for
    integer df the integrand is smooth down to s = 0."""
    def f(s):
        if s <= 0:
            return -INF if df > 1 else f(mpf(10) ** (-mp.dps))
        inner, _ = log_normal_prob(groups, s, second=False, panels=16, iterations=60)
        return inner + log_chi_density(s, df)
    mode, top = golden_max(f, mpf(0), mpf(20), iterations=80)
    lo, hi = window(f, mode, top, mpf(0), mpf(40), mode / 4 + mpf(10) ** -8)
    g = lambda s: mpmath.exp(f(s) - top)
    q1 = gauss_legendre(g, lo, hi, 24)
    q2 = gauss_legendre(g, lo, hi, 14, degree=40)
    l1, l2 = top + mpmath.log(q1), top + mpmath.log(q2)
    return l1, abs(l1 - l2)


# ---- the families ------------------------------------------------------------------------


def text(v):
    return "inf" if v == INF else ("-inf" if v == -INF else repr(float(v)))


def groups_text(groups):
    return "|".join(f"{c}:{float(lam)!r}:{text(lo)}:{text(hi)}" for c, lam, lo, hi in groups)


def solve_limit(make, target, lo=0.0, hi=60.0, log_scale=False):
    """The limit a (3 significant digits) whose problem make(a) has log10 P about target."""
    mp.dps = 20
    for _ in range(40):
        mid = (lo * hi) ** 0.5 if log_scale else (lo + hi) / 2
        lp, _ = log_normal_prob(make(mpf(mid)), second=False)
        if lp / mpmath.log(10) > target:
            lo = mid
        else:
            hi = mid
    return float(mpmath.nstr(mpf((lo + hi) / 2), 3))


def make_rows():
    rho_lam = lambda rho: mpf(rho) ** 0.5
    plan = []
    ns = (2, 3, 5, 10, 20, 50, 100, 200, 500, 1000)
    for rho in (0.1, 0.5, 0.9):
        for n in ns:
            for target in (-3, -6, -10, -20, -50, -100, -200, -300):
                plan.append(("upper", 0, n, target, rho))
    for n in (2, 5, 20, 100, 1000):
        for target in (-4, -15, -60, -250):
            plan.append(("lower", 0, n, target, 0.5))
            plan.append(("rect", 0, n, target, 0.5))
            plan.append(("product", 0, n, target, 0.0))
    for n in (2, 10, 100, 1000):
        for target in (-400, -2000):
            plan.append(("log", 0, n, target, 0.5))
    for df in (1, 3, 5, 10, 30):
        for n in (2, 3, 5, 10, 20):
            for a in (3, 10, 30, 100, 1000, 1e5):
                plan.append(("t_upper", df, n, a, 0.5))
    # The log-scale examples: P(X1 > 40, X2 > 40), 100 variables above 6, 1000 above 2.
    plan += [("log_fixed", 0, 2, 40.0, 0.5), ("log_fixed", 0, 100, 6.0, 0.5),
              ("log_fixed", 0, 1000, 2.0, 0.5)]
    return plan


def problem(row):
    family, df, n, target, rho = row
    lam = mpf(rho) ** 0.5
    if family in ("upper", "log"):
        make = lambda a: [(n, lam, a, INF)]
    elif family == "lower":
        make = lambda a: [(n, lam, -INF, -a)]
    elif family == "rect":
        make = lambda a: [(n, lam, a, a + 1)]
    elif family == "product":
        # Loadings 0.8 and -0.5: the second group's tail points the other way.
        m = n // 2
        make = lambda a: [(n - m, mpf("0.8"), a, INF), (m, mpf("-0.5"), -INF, -a / 2)] if m else \
            [(n, mpf("0.8"), a, INF)]
    elif family in ("log_fixed", "t_upper"):
        make = lambda a: [(n, lam, a, INF)]
    if family in ("log_fixed", "t_upper"):
        a = target
    else:
        a = solve_limit(make, target, 0.0, 80.0 if family != "log" else 400.0)
    groups = make(mpf(a))
    mp.dps = 40
    if df == 0:
        lp, err = log_normal_prob(groups)
    else:
        mp.dps = 25
        lp, err = log_t_prob(groups, df)
    return family, df, n, groups, lp, err


def families(jobs):
    plan = make_rows()
    with multiprocessing.Pool(jobs) as pool:
        results = pool.map(problem, plan, chunksize=1)
    print("id,family,dist,df,n,groups,log_prob,log_err,prob")
    count = {}
    for family, df, n, groups, lp, err in results:
        if lp == -INF:
            continue
        if df == 0 and lp > mpmath.log(mpf("1e-3")) * (1 if family != "lower" else 0):
            pass
        # Keep probabilities from 1e-3 down (and everything of the log families).
        if lp > mpmath.log(mpf("1.01e-3")):
            continue
        err = max(err, abs(lp) * mpf("1e-16"))
        if err > mpf("1e-13") * max(1, abs(lp)):
            print(f"dropped {family} n {n} df {df}: quadratures differ by {err}", file=sys.stderr)
            continue
        key = f"{family}{df}"
        count[key] = count.get(key, 0) + 1
        ident = f"{family}{'' if df == 0 else df}-{count[key]}"
        prob = mpmath.exp(lp)
        print(f"{ident},{family},{'normal' if df == 0 else 't'},{df},{n},{groups_text(groups)},"
              f"{float(lp)!r},{float(err):.3g},{float(prob)!r}")


def bivariate():
    """Bivariate normal rectangles in the tails: two groups of one variable, loadings
    sqrt(|r|) and +-sqrt(|r|), so that the correlation is r."""
    mp.dps = 40
    cases = [(8, INF, 8, INF, 0.5), (40, INF, 40, INF, 0.5), (5, INF, 5, INF, -0.5),
             (5, INF, 5, INF, 0.999999), (-1, 3, 2, 2.5, 0.9), (20, INF, 25, INF, 0.3),
             (10, INF, 2, INF, 0.9), (6, INF, 6, INF, -0.7), (-INF, -9, -INF, -9, 0.2),
             (7, 7.5, 7, 7.5, 0.6), (3, 3.25, -INF, -30, -0.4), (12, 13, 11, INF, 0.99),
             (1, INF, 2, INF, 0.5), (30, INF, -INF, 0, 0.95)]
    print("lower1,upper1,lower2,upper2,r,log_prob,prob")
    for lo1, hi1, lo2, hi2, r in cases:
        lam = mpmath.sqrt(abs(mpf(r)))
        groups = [(1, lam, mpf(lo1), mpf(hi1)), (1, lam if r > 0 else -lam, mpf(lo2), mpf(hi2))]
        lp, err = log_normal_prob(groups)
        assert err < mpf("1e-14") * max(1, abs(lp)), (lo1, lo2, r, err)
        print(f"{text(lo1)},{text(hi1)},{text(lo2)},{text(hi2)},{r!r},{float(lp)!r},"
              f"{float(mpmath.exp(lp))!r}")


# ---- checks ------------------------------------------------------------------------------


def check(path):
    mp.dps = 40
    fails = 0

    def expect(what, got, want, tol=mpf("1e-20")):
        nonlocal fails
        ok = abs(got - want) <= tol * max(1, abs(want))
        print(("ok  " if ok else "FAIL"), what, mpmath.nstr(got, 20), mpmath.nstr(want, 20))
        fails += not ok

    # Independent variables: a product of tails, far out included.
    for a in (3, 10, 40):
        lp, _ = log_normal_prob([(7, mpf(0), mpf(a), INF)])
        expect(f"independent 7 x P(Z > {a})", lp, 7 * mpmath.log(upper(mpf(a))))
    # Orthants.
    for rho in (mpf("0.3"), mpf("0.9")):
        lp, _ = log_normal_prob([(2, mpmath.sqrt(rho), mpf(0), INF)])
        expect(f"bivariate orthant rho {rho}", mpmath.exp(lp), mpf(1) / 4 + mpmath.asin(rho) / (2 * mpmath.pi))
        lp, _ = log_normal_prob([(3, mpmath.sqrt(rho), mpf(0), INF)])
        expect(f"trivariate orthant rho {rho}", mpmath.exp(lp),
               mpf(1) / 8 + 3 * mpmath.asin(rho) / (4 * mpmath.pi))
    mp.dps = 25
    for df in (1, 5):
        lp, _ = log_t_prob([(2, mpmath.sqrt(mpf("0.5")), mpf(0), INF)], df)
        expect(f"t orthant df {df}", mpmath.exp(lp), mpf(1) / 4 + mpmath.asin(mpf("0.5")) / (2 * mpmath.pi),
               mpf("1e-15"))
        for a in (mpf(3), mpf(100)):
            lp, _ = log_t_prob([(1, mpf(0), a, INF)], df)
            want = mpmath.log(mpmath.betainc(mpf(df) / 2, mpf(1) / 2, 0, df / (df + a * a),
                                             regularized=True) / 2)
            expect(f"one t variable df {df} above {a}", lp, want, mpf("1e-15"))
    # A sample of the file's rows, recomputed.
    if path:
        rows = [line.split(",") for line in open(path).read().splitlines()[1:]]
        for row in rows[::37]:
            family, dist, df, groups = row[1], row[2], int(row[3]), row[5]
            gs = []
            for g in groups.split("|"):
                c, lam, lo, hi = g.split(":")
                gs.append((int(c), mpf(lam), mpf(lo), mpf(hi)))
            mp.dps = 40 if df == 0 else 25
            lp, _ = log_normal_prob(gs) if df == 0 else log_t_prob(gs, df)
            expect(f"row {row[0]}", lp, mpf(row[6]), mpf("1e-13"))
    print("failures:", fails)
    return 1 if fails else 0


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "univariate":
        univariate()
    elif what == "bivariate":
        bivariate()
    elif what == "families":
        jobs = int(sys.argv[sys.argv.index("--jobs") + 1]) if "--jobs" in sys.argv else 8
        families(jobs)
    elif what == "check":
        sys.exit(check(sys.argv[2] if len(sys.argv) > 2 else None))
