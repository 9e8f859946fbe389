"""High-precision probabilities of normal and Student t rectangles with mpmath.

Every function works at the caller's mp.dps and returns (value, error) pairs,
error an estimate of the absolute error of value. The formulas are exact
representations of the probabilities (one- or two-dimensional integrals, closed
forms); the integrals are done by adaptive Gauss-Legendre quadrature with
bisection, the error of a panel being the difference of the rule on the panel
and on its two halves (a strict estimate: the halves' sum, which is kept, is far
more accurate than the whole panel's rule).
"""

import math

import mpmath
from mpmath import mp, mpf

INF = float("inf")

# Upper end of the standard normal variable's range in the one-dimensional
# forms: P(|Z| > 14) = 1.6e-44, far below every value's accuracy.
ZMAX = 14

_nodes_cache = {}


def _nodes():
    key = mp.prec
    if key not in _nodes_cache:
        rule = mpmath.calculus.quadrature.GaussLegendre(mp)
        _nodes_cache[key] = rule.calc_nodes(3, mp.prec)  # 12 nodes on [-1, 1]
    return _nodes_cache[key]


def _apply(nodes, f, a, b, zero):
    """The rule of nodes (x, w) on [-1, 1] moved to [a, b], of f returning
    (value, error): (rule of the values, rule of the errors), the sums started
    at zero (of the arithmetic's type)."""
    h = (b - a) / 2
    c = (a + b) / 2
    s = zero
    e = zero
    for x, w in nodes:
        v, ve = f(c + h * x)
        s += w * v
        e += w * ve
    return s * h, e * h


def _rule(f, a, b):
    """12-point Gauss-Legendre rule of f on [a, b]; f returns (value, error)."""
    return _apply(_nodes(), f, a, b, mpf(0))


def golden_section(f, lo, hi, steps):
    """Golden-section search for the largest value of a unimodal f on [lo, hi]:
    the bracket after `steps` steps and its two inner points with their values,
    (lo, hi, (x1, f(x1)), (x2, f(x2)))."""
    g = (mp.sqrt(5) - 1) / 2
    x1, x2 = hi - g * (hi - lo), lo + g * (hi - lo)
    f1, f2 = f(x1), f(x2)
    for _ in range(steps):
        if f1 < f2:
            lo, x1, f1 = x1, x2, f2
            x2 = lo + g * (hi - lo)
            f2 = f(x2)
        else:
            hi, x2, f2 = x2, x1, f1
            x1 = hi - g * (hi - lo)
            f1 = f(x1)
    return lo, hi, (x1, f1), (x2, f2)


ZONE_STEPS = (1, 3, 10)


def panel_edges(a, b, panels, breaks=(), zones=()):
    """Starting panel edges over [a, b]: `panels` equal panels split at the
    breaks, and around each sharp transition of the integrand (zones: centre
    x0, width w, as of Phi((x - x0)/w)) edges at x0 +- w, 3w, 10w with no
    other edge closer than w to x0. An edge inside a step would hide it: the
    nodes of both rules next to an edge are too far from it to see a step much
    narrower than the panel, and the two rules would agree on a wrong value."""
    cuts = sorted(set([a, b] + [x for x in breaks if a < x < b]))
    edges = []
    for lo, hi in zip(cuts[:-1], cuts[1:]):
        k = max(1, int(panels * (hi - lo) / (b - a) + 0.5))
        edges += [lo + (hi - lo) * i / k for i in range(k)]
    zones = [(x0, w) for x0, w in zones if x0 + 10 * w > a and x0 - 10 * w < b]
    # Each edge with the width of the step it was made for (panel edges and
    # breaks: none). A step removes the edges inside it that were made for
    # wider steps or none, never those of a narrower step: a narrow step at
    # the centre of a wide one keeps its own edges, else a panel as wide as
    # the wide step would hide it.
    made = [(e, INF) for e in edges]
    for x0, w in zones:
        for m in ZONE_STEPS:
            made += [(x0 - m * w, w), (x0 + m * w, w)]
    inner = [e for e, width in made if a < e < b and
             not any(abs(e - x0) < w * 0.999 and width >= w for x0, w in zones)]
    return sorted(set([a, b] + inner))


def factor_zones(centres, w, limit=1):
    """Zones of the steps of one factor Phi((c - x)/w) for each finite c, when w < limit."""
    if not w < limit:
        return []
    return [(c, w) for c in centres if c not in (INF, -INF, mp.inf, -mp.inf)]


def integrate(f, a, b, rtol, atol=mpf("1e-60"), panels=8, breaks=(), zones=()):
    """Adaptive integral of f over [a, b] (finite), f(x) -> (value, error).

    Panels are bisected until |rule(panel) - rule(halves)| <= tol * width / (b - a)
    with tol = max(atol, rtol * |integral|) (the integral estimated first on
    the starting panels and again after each pass). Returns (value, error):
    error = sum of the accepted panels' differences plus the integrand's own
    errors integrated with the rule.
    """
    a = mpf(a)
    b = mpf(b)
    if not b > a:
        return mpf(0), mpf(0)
    edges = panel_edges(a, b, panels, [mpf(x) for x in breaks],
                        [(mpf(x0), mpf(w)) for x0, w in zones])
    return _bisected(f, _rule, edges, b - a, rtol, atol, mpf(0), mpf(2) ** -60)


def _bisected(f, rule, edges, total_width, rtol, atol, zero, finest):
    """The bisection of integrate() and integrate_fp() from the panels between
    edges with the panel rule `rule`, sums started at `zero` (of the
    arithmetic's type); a panel narrower than finest * total_width is kept."""
    work = [(lo, hi, rule(f, lo, hi)) for lo, hi in zip(edges[:-1], edges[1:])]
    estimate = abs(sum(r[2][0] for r in work))
    for _ in range(4):
        tol = max(atol, rtol * estimate)
        value = zero
        error = zero
        stack = list(work)
        accepted = []
        while stack:
            lo, hi, (whole, whole_err) = stack.pop()
            mid = (lo + hi) / 2
            left = rule(f, lo, mid)
            right = rule(f, mid, hi)
            fine = left[0] + right[0]
            diff = abs(whole - fine)
            # The difference cannot be resolved below the integrand's own errors.
            noise = 2 * (whole_err + left[1] + right[1])
            if diff <= tol * (hi - lo) / total_width + noise or \
                    (hi - lo) < total_width * finest:
                value += fine
                error += diff + left[1] + right[1]
                accepted.append((lo, mid, left))
                accepted.append((mid, hi, right))
            else:
                stack.append((lo, mid, left))
                stack.append((mid, hi, right))
        if tol <= 2 * rtol * abs(value) or tol <= atol:
            return value, error
        # The first estimate was too large: refine the accepted panels again.
        estimate = abs(value)
        work = accepted
    return value, error


# ---- univariate ------------------------------------------------------------

def _sqrt2():
    return mp.sqrt(2)


def Phi(x):
    """Standard normal distribution function (x may be +-inf)."""
    if x == INF or x == mp.inf:
        return mpf(1)
    if x == -INF or x == -mp.inf:
        return mpf(0)
    return mp.erfc(-x / _sqrt2()) / 2


def normal_interval(lo, hi):
    """P(lo <= Z <= hi), with relative accuracy in both tails."""
    if not hi > lo:
        return mpf(0)
    if lo > 0:  # both in the upper tail: Phi(-lo) - Phi(-hi)
        return Phi(-lo) - Phi(-hi)
    return Phi(hi) - Phi(lo)


def phi(x):
    return mp.exp(-x * x / 2) / mp.sqrt(2 * mp.pi)


def t_cdf(nu, t):
    """Student t distribution function F_nu(t), regularized incomplete beta."""
    if t == INF or t == mp.inf:
        return mpf(1)
    if t == -INF or t == -mp.inf:
        return mpf(0)
    t = mpf(t)
    if t <= -1:
        return mp.betainc(mpf(nu) / 2, mpf(1) / 2, 0, nu / (nu + t * t), regularized=True) / 2
    if t <= 0:
        return mpf(1) / 2 - mp.betainc(mpf(1) / 2, mpf(nu) / 2, 0, t * t / (nu + t * t),
                                       regularized=True) / 2
    return 1 - t_cdf(nu, -t)


def t_interval(nu, lo, hi):
    if not hi > lo:
        return mpf(0)
    if lo > 0:
        return t_cdf(nu, -lo) - t_cdf(nu, -hi)
    return t_cdf(nu, hi) - t_cdf(nu, lo)


# ---- one-factor (product correlation) normal -----------------------------


def _mp_limit(x):
    if x == INF:
        return mp.inf
    if x == -INF:
        return -mp.inf
    return mpf(x)


def product_normal(lower, upper, lam, rtol=mpf("1e-17")):
    """P(lower <= X <= upper), X ~ N(0, R), R_ij = lam_i lam_j (|lam_i| < 1).

    X_i = lam_i Z + s_i E_i, s_i = sqrt(1 - lam_i^2): P = int phi(z) prod_i
    P(a_i <= lam_i z + s_i E <= b_i) dz over |z| <= ZMAX. lam may be mpf.
    """
    a = [_mp_limit(x) for x in lower]
    b = [_mp_limit(x) for x in upper]
    lam = [mpf(x) for x in lam]
    s = [mp.sqrt(1 - x * x) for x in lam]
    free = [i for i in range(len(a)) if a[i] == -mp.inf and b[i] == mp.inf]
    idx = [i for i in range(len(a)) if i not in free]
    const = mpf(1)
    coupled = []
    for i in idx:
        if lam[i] == 0:
            const *= normal_interval(a[i], b[i])
        else:
            coupled.append(i)
    if const == 0:
        return mpf(0), mpf(0)
    if not coupled:
        return const, const * mpf(10) ** (-mp.dps + 2)

    def f(z):
        v = phi(z)
        for i in coupled:
            li, si = lam[i], s[i]
            v *= normal_interval((a[i] - li * z) / si, (b[i] - li * z) / si)
            if v == 0:
                break
        return v, mpf(0)

    zlo, zhi, cut = support([(a[i], b[i], lam[i], s[i]) for i in coupled])
    if not zhi > zlo:
        return mpf(0), cut
    zones = set()
    for i in coupled:
        w = s[i] / abs(lam[i])
        zones.update(factor_zones([x / lam[i] for x in (a[i], b[i]) if x not in (mp.inf, -mp.inf)], w))
    v, e = integrate(f, zlo, zhi, rtol, panels=8, breaks=[0], zones=sorted(zones))
    return const * v, const * (e + cut)


# Beyond 12 of its widths past a step, a factor is below Phi(-12) = 1.8e-33.
CUT_WIDTHS = 12
PHI_CUT = 1.8e-33


def support(factors):
    """[zlo, zhi] within [-ZMAX, ZMAX] outside which some factor
    P(a <= l z + s E <= b) is below Phi(-12), and a bound of the mass cut off
    (Phi(-12) for each cut side, beyond the P(|Z| > ZMAX) = 1.6e-44 of the range)."""
    zlo, zhi = -ZMAX, ZMAX
    for a, b, l, s in factors:
        w = s / abs(l)
        for lim, upper_side in ((b, True), (a, False)):
            if lim in (INF, -INF) or lim == mp.inf or lim == -mp.inf:
                continue
            x0 = lim / l
            # the factor vanishes where (b - l z) / s < -12, i.e. beyond x0 on the side of sign(l)
            if upper_side == (l > 0):
                zhi = min(zhi, x0 + CUT_WIDTHS * w)
            else:
                zlo = max(zlo, x0 - CUT_WIDTHS * w)
    cut = (zlo > -ZMAX) + (zhi < ZMAX)
    return zlo, zhi, cut * PHI_CUT + 2e-44


# ---- Student t through the chi mixture ------------------------------------


def chi_density(nu):
    """g_nu(s): density of S = sqrt(W / nu), W ~ chi^2_nu; returns a function."""
    nu = mpf(nu)
    c = 2 * (nu / 2) ** (nu / 2) / mp.gamma(nu / 2)

    def g(s):
        return c * s ** (nu - 1) * mp.exp(-nu * s * s / 2)

    return g


def chi_range(nu):
    """[0, smax] with P(S > smax) < 1e-40, and the mode of S."""
    nu = int(nu)
    mode = mp.sqrt(mpf(nu - 1) / nu) if nu > 1 else mpf(0)
    # P(W > w) for W ~ chi^2_nu = gammainc(nu/2, w/2, inf, regularized)
    smax = mode + 1
    while mp.gammainc(mpf(nu) / 2, nu * smax * smax / 2, mp.inf, regularized=True) > mpf("1e-40"):
        smax *= mpf("1.25")
    return smax, mode


def product_t(nu, lower, upper, lam, rtol=mpf("1e-16")):
    """P(lower <= T <= upper), T = X / S, X as in product_normal, S chi mixture.

    P = int_0^inf g_nu(s) P_N(lower s <= X <= upper s) ds.
    """
    g = chi_density(nu)
    smax, mode = chi_range(nu)
    lower = [_mp_limit(x) for x in lower]
    upper = [_mp_limit(x) for x in upper]

    def f(s):
        lo = [x * s if x not in (mp.inf, -mp.inf) else x for x in lower]
        hi = [x * s if x not in (mp.inf, -mp.inf) else x for x in upper]
        v, e = product_normal(lo, hi, lam, rtol=rtol / 10)
        w = g(s)
        return w * v, w * e

    breaks = [mode] if mode > 0 else []
    return integrate(f, 0, smax, rtol, panels=6, breaks=breaks)


# ---- bivariate and trivariate normal with general correlation --------------


def bvn_rect(a1, b1, a2, b2, r, rtol=mpf("1e-18")):
    """P(a1 <= X1 <= b1, a2 <= X2 <= b2), correlation r, |r| < 1.

    P = int_{a1}^{b1} phi(x) P(a2 <= r x + s E <= b2) dx, s = sqrt(1 - r^2).
    """
    a1, b1, a2, b2 = (_mp_limit(x) for x in (a1, b1, a2, b2))
    r = mpf(r)
    if not (b1 > a1 and b2 > a2):
        return mpf(0), mpf(0)
    s = mp.sqrt(1 - r * r)
    lo = max(a1, mpf(-ZMAX))
    hi = min(b1, mpf(ZMAX))
    if not hi > lo:
        return mpf(0), mpf(0)

    def f(x):
        return phi(x) * normal_interval((a2 - r * x) / s, (b2 - r * x) / s), mpf(0)

    zones = factor_zones([x / r for x in (a2, b2) if x not in (mp.inf, -mp.inf)],
                         s / abs(r)) if r != 0 else []
    return integrate(f, lo, hi, rtol, panels=4, breaks=[mpf(0)], zones=zones)


def tvn_rect(a, b, R, rtol=mpf("1e-17")):
    """P(a <= X <= b) for 3 variables, correlation matrix R (3x3 nested lists).

    Conditioning on X1 = x: (X2, X3) has means r_i1 x, variances 1 - r_i1^2 and
    the partial correlation (r32 - r21 r31) / sqrt((1 - r21^2)(1 - r31^2)).
    """
    a = [_mp_limit(x) for x in a]
    b = [_mp_limit(x) for x in b]
    r21, r31, r32 = mpf(R[1][0]), mpf(R[2][0]), mpf(R[2][1])
    s2 = mp.sqrt(1 - r21 * r21)
    s3 = mp.sqrt(1 - r31 * r31)
    rc = (r32 - r21 * r31) / (s2 * s3)
    lo = max(a[0], mpf(-ZMAX))
    hi = min(b[0], mpf(ZMAX))
    if not hi > lo:
        return mpf(0), mpf(0)

    def f(x):
        v, e = bvn_rect((a[1] - r21 * x) / s2, (b[1] - r21 * x) / s2,
                        (a[2] - r31 * x) / s3, (b[2] - r31 * x) / s3, rc, rtol=rtol / 10)
        w = phi(x)
        return w * v, w * e

    zones = []
    for i, ri, si in ((1, r21, s2), (2, r31, s3)):
        if ri != 0:
            zones += factor_zones([x / ri for x in (a[i], b[i]) if x not in (mp.inf, -mp.inf)],
                                  si / abs(ri))
    return integrate(f, lo, hi, rtol, panels=4, breaks=[mpf(0)], zones=zones)


def orthant3(R, signs):
    """P(signs_i X_i > 0, i = 1..3): 1/8 + sum asin(signs_i signs_j r_ij) / (4 pi)."""
    s = mpf(0)
    for i, j in ((1, 0), (2, 0), (2, 1)):
        s += mp.asin(signs[i] * signs[j] * mpf(R[i][j]))
    return mpf(1) / 8 + s / (4 * mp.pi)


# ---- bivariate Student t -----------------------------------------------------


def bvt_rect(nu, a1, b1, a2, b2, r, rtol=mpf("1e-18")):
    """P(a1 <= T1 <= b1, a2 <= T2 <= b2), bivariate t with nu dof, correlation r.

    Given T1 = x, T2 = r x + c(x) V with V ~ t_(nu+1), c(x)^2 = (1 - r^2)(nu + x^2)/(nu + 1).
    Integrated in theta = atan(x / sqrt(nu)), where f_nu(x) dx = K cos^(nu-1) theta dtheta.
    """
    a1, b1, a2, b2 = (_mp_limit(x) for x in (a1, b1, a2, b2))
    r = mpf(r)
    nu = int(nu)
    if not (b1 > a1 and b2 > a2):
        return mpf(0), mpf(0)
    sn = mp.sqrt(nu)
    K = mp.gamma(mpf(nu + 1) / 2) / (mp.sqrt(mp.pi) * mp.gamma(mpf(nu) / 2))
    one_r2 = (1 - r) * (1 + r)

    def theta(x):
        if x == mp.inf:
            return mp.pi / 2
        if x == -mp.inf:
            return -mp.pi / 2
        return mp.atan(x / sn)

    def f(th):
        x = sn * mp.tan(th)
        c = mp.sqrt(one_r2 * (nu + x * x) / (nu + 1))
        lo = (a2 - r * x) / c if a2 != -mp.inf else -mp.inf
        hi = (b2 - r * x) / c if b2 != mp.inf else mp.inf
        return K * mp.cos(th) ** (nu - 1) * t_interval(nu + 1, lo, hi), mpf(0)

    t1, t2 = theta(a1), theta(b1)
    # The steps at x0 = limit / r have width c(x0) / |r| in x, times
    # dtheta/dx = sqrt(nu) / (nu + x0^2) in theta.
    zones = []
    for lim in (a2, b2):
        if r == 0 or lim in (mp.inf, -mp.inf):
            continue
        x0 = lim / r
        wx = mp.sqrt(one_r2 * (nu + x0 * x0) / (nu + 1)) / abs(r)
        zones += factor_zones([theta(x0)], wx * sn / (nu + x0 * x0)) if wx < 1 else []
    return integrate(f, t1, t2, rtol, panels=6, breaks=[mpf(0)], zones=zones)


# ---- Student t through the chi mixture in double precision -----------------
#
# The two-dimensional chi mixture is too slow at mpmath precision for problems
# of many variables, so it also exists in double precision (math.erfc of the C
# library, correct to about one unit in the last place), with an error estimate
# that adds to the quadrature's difference a bound of the rounding: each
# interval probability carries 4 units of roundoff of the larger of its two
# distribution function values, propagated relatively through the product.
# A sample of these values is recomputed by the mpmath form above (check_truth.py).

_EPS = 2.0 ** -52
_fp_nodes = None


def _fp_rule_nodes():
    global _fp_nodes
    if _fp_nodes is None:
        _fp_nodes = [(float(x), float(w)) for x, w in _nodes()]
    return _fp_nodes


def _fp_rule(f, a, b):
    return _apply(_fp_rule_nodes(), f, a, b, 0.0)


def integrate_fp(f, a, b, rtol, atol=1e-300, panels=8, breaks=(), zones=()):
    """integrate() in double precision; rtol must stay well above roundoff (>= 1e-14)."""
    if not b > a:
        return 0.0, 0.0
    edges = panel_edges(a, b, panels, breaks, zones)
    value, error = _bisected(f, _fp_rule, edges, b - a, rtol, atol, 0.0, 2.0 ** -30)
    return value, error + 64 * _EPS * abs(value)


_RSQRT2 = 1 / math.sqrt(2.0)


def _fp_Phi(x):
    return 0.5 * math.erfc(-x * _RSQRT2)


def _fp_interval(lo, hi):
    """(P(lo <= Z <= hi), its rounding bound), tail-accurate."""
    if not hi > lo:
        return 0.0, 0.0
    if lo > 0:
        p, q = _fp_Phi(-lo), _fp_Phi(-hi)
    else:
        p, q = _fp_Phi(hi), _fp_Phi(lo)
    return p - q, 4 * _EPS * p


def _fp_product_normal(lower, upper, lam, rtol, spread=None):
    # spread: the s_i when given (X_i = lam_i Z + s_i E_i with lam_i^2 + s_i^2 =
    # 1 to rounding), so that a tiny 1 - lam_i^2 keeps its relative accuracy.
    s = spread if spread is not None else [math.sqrt((1 - x) * (1 + x)) for x in lam]
    n = len(lam)
    const = 1.0
    const_rel = 0.0
    coupled = []
    for i in range(n):
        if lower[i] == -INF and upper[i] == INF:
            continue
        if lam[i] == 0:
            v, e = _fp_interval(lower[i], upper[i])
            if v == 0:
                return 0.0, 0.0
            const *= v
            const_rel += e / v
        else:
            coupled.append((lower[i], upper[i], lam[i], s[i]))
    if not coupled:
        return const, const * const_rel
    c0 = 1 / math.sqrt(2 * math.pi)

    def f(z):
        v = c0 * math.exp(-z * z / 2)
        rel = 4 * _EPS
        for a, b, li, si in coupled:
            p, pe = _fp_interval((a - li * z) / si, (b - li * z) / si)
            if p == 0:
                return 0.0, 0.0
            v *= p
            rel += pe / p + 2 * _EPS
        return v, v * rel

    zlo, zhi, cut = support(coupled)
    zlo, zhi, cut = float(zlo), float(zhi), float(cut)
    if not zhi > zlo:
        return 0.0, const * cut
    zones = set()
    for a, b, li, si in coupled:
        zones.update(factor_zones([x / li for x in (a, b) if x not in (INF, -INF)], si / abs(li)))
    v, e = integrate_fp(f, zlo, zhi, rtol, panels=8, breaks=[0.0], zones=sorted(zones))
    return const * v, const * (e + cut) + const * v * const_rel


def product_t_fp(nu, lower, upper, lam, rtol=1e-13, spread=None):
    """product_t in double precision: (value, error estimate); spread as for
    _fp_product_normal."""
    lam = [float(x) for x in lam]
    g = chi_density(nu)
    smax, mode = chi_range(nu)
    smax = float(smax)
    mode = float(mode)
    nu_f = float(nu)
    logc = float(mp.log(2 * (mpf(nu) / 2) ** (mpf(nu) / 2) / mp.gamma(mpf(nu) / 2)))

    def f(s):
        if s <= 0:
            w = math.exp(logc) if nu == 1 else 0.0
        else:
            w = math.exp(logc + (nu_f - 1) * math.log(s) - nu_f * s * s / 2)
        if w == 0.0:
            return 0.0, 0.0
        lo = [x * s if x != -INF else x for x in lower]
        hi = [x * s if x != INF else x for x in upper]
        v, e = _fp_product_normal(lo, hi, lam, rtol / 4, spread)
        return w * v, w * e + w * v * 8 * _EPS

    breaks = [mode] if mode > 0 else []
    return integrate_fp(f, 0.0, smax, rtol, panels=6, breaks=breaks)
