#!/usr/bin/python3
"""Truth for the equicoordinate quantiles and the gradients, at high precision
(mpmath, 30 digits), written to tests/data/quantile_truth.csv and
tests/data/gradient_truth.csv.

Quantiles: c with P(box(c)) = p for
  * independent normal variables (closed forms: lower c = Phi^-1(p^(1/n)),
    both c = Phi^-1((1 + p^(1/n)) / 2)),
  * equicorrelated variables of correlation rho >= 0 (one factor):
        normal: P(c) = int phi(z) prod_i g_i(z) dz,
                g(z) = Phi((c - sqrt(rho) z)/sqrt(1 - rho)) - Phi((-c - sqrt(rho) z)/sqrt(1 - rho))
        t(df):  P(c) = int f_S(s) P_normal(c s) ds, S = sqrt(W/df), W chi-square(df),
    by Gauss-Legendre rules on finite ranges (checked against rules of twice
    the nodes), root-found by the secant method to 1e-20.
Gradients: independent variables in closed form; one-factor problems with
different limits per variable by central differences of the one-factor
integral (step 1e-9: error below 1e-17); a bivariate normal's covariance by
differences of its one-dimensional integral.

Real (non-integer) df (`realdf`, `realcheck`: its rule checked) go to
tests/data/quantile_truth_real_df.csv and gradient_truth_real_df.csv.

Run:  /usr/bin/python3 tools/truth/make_quantiles.py [check] [gradients] [quantiles] [realcheck] [realdf]
(about half an hour on 14 processes: MVPROB_TRUTH_JOBS=14; MVPROB_TRUTH_DONE=rows.csv
keeps rows computed before)
"""
import csv
import multiprocessing
import os
import sys

import mpmath as mp

mp.mp.dps = 24
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "tests", "data")


def gl(nodes, a, b):
    x, w = GL[nodes]
    h = (b - a) / 2
    m = (a + b) / 2
    return [(m + h * xi, h * wi) for xi, wi in zip(x, w)]


def legendre(n):
    xs, ws = [], []
    for k in range(1, n + 1):
        x = mp.cos(mp.pi * (k - mp.mpf(1) / 4) / (n + mp.mpf(1) / 2))
        for _ in range(100):
            p0, p1 = mp.mpf(1), x
            for j in range(2, n + 1):
                p0, p1 = p1, ((2 * j - 1) * x * p1 - (j - 1) * p0) / j
            dp = n * (x * p1 - p0) / (x * x - 1)
            dx = p1 / dp
            x -= dx
            if abs(dx) < mp.mpf(10) ** (-mp.mp.dps + 2):
                break
        xs.append(x)
        ws.append(2 / ((1 - x * x) * dp * dp))
    return xs, ws


GL = {}
NODES = int(os.environ.get("MVPROB_TRUTH_NODES", "48"))
# The t's two-dimensional rule: 32 nodes per piece (against 64: 2.4e-13 on
# the hardest problem, 20 variables; 48 nodes gave 9e-20 at twice the cost).
T_NODES = int(os.environ.get("MVPROB_TRUTH_T_NODES", "32"))
for k in sorted({NODES // 2, NODES, 2 * NODES, T_NODES // 2, T_NODES, 2 * T_NODES}):
    GL[k] = legendre(k)

Phi = mp.ncdf
SQ2PI = mp.sqrt(2 * mp.pi)


def phi(x):
    return mp.exp(-x * x / 2) / SQ2PI


def normal_one_factor(lower, upper, lam, nodes=NODES):
    """P(lower <= X <= upper), X_i = lam_i Z0 + sqrt(1 - lam_i^2) Z_i, on [-10, 10] in pieces."""
    # Identical variables enter as one factor to the power of their count.
    groups = {}
    for key in zip(lower, upper, lam):
        groups[key] = groups.get(key, 0) + 1
    total = mp.mpf(0)
    for a, b in ((-10, -4), (-4, 0), (0, 4), (4, 10)):
        for z, w in gl(nodes, mp.mpf(a), mp.mpf(b)):
            v = phi(z)
            for (lo, up, l), count in groups.items():
                s = mp.sqrt(1 - l * l)
                hi = Phi((up - l * z) / s) if up != mp.inf else mp.mpf(1)
                lo_ = Phi((lo - l * z) / s) if lo != -mp.inf else mp.mpf(0)
                v *= (hi - lo_) ** count
            total += w * v
    return total


def chi_density(df):
    df = mp.mpf(df)
    c = mp.exp((df / 2) * mp.log(df / 2) - mp.loggamma(df / 2)) * 2

    def f(s):
        return c * s ** (df - 1) * mp.exp(-df * s * s / 2)
    return f


def t_one_factor(lower, upper, lam, df, nodes=None, deep=False):
    """The t: P = int f_S(s) P_normal(lower s, upper s) ds, in u = log s.
    deep: the range of u reaches on to where P(S < s) ~ exp(-80) (small df,
    whose scale has a heavy left side: the mass below exp(-14 sd - 3/df) is
    about 1e-8 at df 2.5), in pieces of at most 2 standard deviations."""
    nodes = nodes or T_NODES
    f = chi_density(df)
    sd = 1 / mp.sqrt(2 * mp.mpf(df))  # of log S, roughly
    lo_u, hi_u = -14 * sd - mp.mpf(3) / df, 10 * sd
    ends = [lo_u + (hi_u - lo_u) * k / 4 for k in range(5)]
    if deep:
        lo_u = min(lo_u, -mp.mpf(80) / df)
        count = int(mp.ceil((hi_u - lo_u) / (2 * sd)))
        ends = [lo_u + (hi_u - lo_u) * k / count for k in range(count + 1)]
    total = mp.mpf(0)
    for a, b in zip(ends[:-1], ends[1:]):
        for u, w in gl(nodes, a, b):
            s = mp.exp(u)
            p = normal_one_factor([x * s for x in lower], [x * s for x in upper], lam, nodes // 2)
            total += w * s * f(s) * p
    return total


def prob(lower, upper, lam, df, deep=False):
    if df == 0:
        return normal_one_factor(lower, upper, lam)
    return t_one_factor(lower, upper, lam, df, deep=deep)


def box(c, n, tail):
    c = mp.mpf(c)
    if tail == "lower":
        return [-mp.inf] * n, [c] * n
    return [-c] * n, [c] * n


def t_cdf(df, x):
    df = mp.mpf(df)
    tail = mp.betainc(df / 2, mp.mpf(1) / 2, 0, df / (df + x * x), regularized=True) / 2
    return 1 - tail if x > 0 else tail


def one_quantile(F, r, x0):
    return mp.findroot(lambda x: F(x) - r, (x0, x0 + mp.mpf("0.01")), solver="secant",
                       tol=mp.mpf(10) ** -34)


def independent_quantile(n, df, p, tail):
    r = mp.mpf(p) ** (mp.mpf(1) / n)
    if tail == "both":
        r = (1 + r) / 2
    if df == 0:
        return mp.sqrt(2) * mp.erfinv(2 * r - 1)
    return one_quantile(lambda x: t_cdf(df, x), r, mp.sqrt(2) * mp.erfinv(2 * r - 1))


def equi_quantile(n, rho, df, p, tail, deep=False):
    lam = [mp.sqrt(mp.mpf(rho))] * n
    x0 = independent_quantile(n, df, p, tail) * mp.mpf("0.97")
    F = lambda c: prob(*box(c, n, tail), lam, df, deep)
    c = mp.findroot(lambda x: F(x) - mp.mpf(p), (x0, x0 + mp.mpf("0.02")), solver="secant",
                    tol=mp.mpf(10) ** -30)
    return c


def quantiles():
    rows = []
    # (Independent only for the normal: the components of a multivariate t
    # with a diagonal scale share their chi variable.)
    for df in (0,):
        for n in (1, 2, 5, 10):
            for tail in ("lower", "both"):
                for p in ("0.95", "0.99"):
                    c = independent_quantile(n, df, mp.mpf(p), tail)
                    rows.append(["independent", n, "0", df, tail, p, mp.nstr(c, 20)])
    jobs = [(n, df, tail, p) for df in (0, 10, 20) for n in range(2, 21)
            for tail in ("both", "lower") for p in ("0.95", "0.99")]
    # Rows computed before (MVPROB_TRUTH_DONE: a CSV of them) are kept.
    done = {}
    if os.environ.get("MVPROB_TRUTH_DONE"):
        with open(os.environ["MVPROB_TRUTH_DONE"]) as f:
            for r in csv.reader(f):
                done[(int(r[1]), int(r[3]), r[4], r[5])] = r
    todo = [j for j in jobs if j not in done]
    with multiprocessing.Pool(int(os.environ.get("MVPROB_TRUTH_JOBS", "8"))) as pool:
        computed = dict(zip(todo, pool.map(equi_row, todo)))
    rows += [done[j] if j in done else computed[j] for j in jobs]
    return rows


def equi_row(job):
    n, df, tail, p = job
    c = equi_quantile(n, "0.5", df, mp.mpf(p), tail)
    row = ["equicorrelated", n, "0.5", df, tail, p, mp.nstr(c, 20)]
    print(row, flush=True)
    return row


def check_rules():
    """The rule against one of twice the nodes on the hardest cases."""
    for df in (0, 10):
        lam = [mp.sqrt(mp.mpf("0.5"))] * 20
        lo, up = box("2.9", 20, "both")
        a = prob(lo, up, lam, df)
        if df == 0:
            b = normal_one_factor(lo, up, lam, 2 * NODES)
        else:
            b = t_one_factor(lo, up, lam, df, 2 * T_NODES)
        print("rule check df", df, mp.nstr(a, 25), mp.nstr(abs(a - b), 3), flush=True)
        assert abs(a - b) < mp.mpf(10) ** -12


def gradients():
    """Rows: case, distribution df, n, index, kind, value."""
    rows = []
    h = mp.mpf(10) ** -9
    # One factor, different limits: d_upper, d_lower (limits of X itself, zero mean).
    lam = [mp.mpf(x) for x in ("0.3", "0.5", "0.7", "0.6", "0.4")]
    lower = [mp.mpf("-1.5"), -mp.inf, mp.mpf("-0.5"), mp.mpf("-2"), mp.mpf("-1")]
    upper = [mp.mpf("1"), mp.mpf("2"), mp.mpf("1.5"), mp.inf, mp.mpf("0.5")]
    for df in (0, 7):
        name = "factor5"
        rows.append([name, df, 5, -1, "value", mp.nstr(prob(lower, upper, lam, df), 20)])
        for i in range(5):
            for kind, lim in (("d_upper", upper), ("d_lower", lower)):
                if mp.isinf(lim[i]):
                    d = mp.mpf(0)
                else:
                    l1 = list(lim); l2 = list(lim)
                    l1[i] += h; l2[i] -= h
                    if kind == "d_upper":
                        d = (prob(lower, l1, lam, df) - prob(lower, l2, lam, df)) / (2 * h)
                    else:
                        d = (prob(l1, upper, lam, df) - prob(l2, upper, lam, df)) / (2 * h)
                rows.append([name, df, 5, i, kind, mp.nstr(d, 20)])
                print(rows[-1], flush=True)
    # Ten variables of one factor: d_upper and d_lower as the one-dimensional
    # integrals of the density at the limit times the others' product.
    lam10 = [mp.mpf(3 + k) / 20 for k in range(10)]
    lower10 = [-mp.inf if k % 3 == 2 else -mp.mpf(15 + k) / 10 for k in range(10)]
    upper10 = [mp.inf if k % 4 == 3 else mp.mpf(10 + k) / 10 for k in range(10)]

    def limit_derivative(i, x):
        total = mp.mpf(0)
        for a, b in ((-10, -4), (-4, 0), (0, 4), (4, 10)):
            for z, w in gl(NODES, mp.mpf(a), mp.mpf(b)):
                si = mp.sqrt(1 - lam10[i] ** 2)
                v = phi(z) * phi((x - lam10[i] * z) / si) / si
                for j in range(10):
                    if j == i:
                        continue
                    s = mp.sqrt(1 - lam10[j] ** 2)
                    hi = Phi((upper10[j] - lam10[j] * z) / s) if upper10[j] != mp.inf else 1
                    lo = Phi((lower10[j] - lam10[j] * z) / s) if lower10[j] != -mp.inf else 0
                    v *= hi - lo
                total += w * v
        return total
    rows.append(["factor10", 0, 10, -1, "value",
                 mp.nstr(normal_one_factor(lower10, upper10, lam10), 20)])
    for i in range(10):
        du = 0 if upper10[i] == mp.inf else limit_derivative(i, upper10[i])
        dl = 0 if lower10[i] == -mp.inf else -limit_derivative(i, lower10[i])
        rows.append(["factor10", 0, 10, i, "d_upper", mp.nstr(du, 20)])
        rows.append(["factor10", 0, 10, i, "d_lower", mp.nstr(dl, 20)])
    # A bivariate normal: cov [[1, 0.3], [0.3, 2]], mean (0.1, -0.2), box [-1, 0.5] x [-0.3, 1.5].
    def bvn(s11, s12, s22, m1, m2):
        a1, b1, a2, b2 = mp.mpf(-1), mp.mpf("0.5"), mp.mpf("-0.3"), mp.mpf("1.5")
        s1 = mp.sqrt(s11)
        rho = s12 / (s1 * mp.sqrt(s22))
        sd2 = mp.sqrt(s22 * (1 - rho * rho))

        def f(x):  # x: standardised first variable
            y = m2 + s12 / s11 * (s1 * x)
            return phi(x) * (Phi((b2 - y) / sd2) - Phi((a2 - y) / sd2))
        return mp.quad(f, [(a1 - m1) / s1, 0, (b1 - m1) / s1])
    base = dict(s11=mp.mpf(1), s12=mp.mpf("0.3"), s22=mp.mpf(2), m1=mp.mpf("0.1"), m2=mp.mpf("-0.2"))
    rows.append(["bvn", 0, 2, -1, "value", mp.nstr(bvn(**base), 20)])
    for key, kind in (("s11", "d_cov_00"), ("s12", "d_cov_01"), ("s22", "d_cov_11"),
                      ("m1", "d_mean_0"), ("m2", "d_mean_1")):
        p1 = dict(base); p2 = dict(base)
        p1[key] += h; p2[key] -= h
        d = (bvn(**p1) - bvn(**p2)) / (2 * h)
        if key == "s12":
            d /= 2  # d_cov[0][1]: the symmetric pair moved together, halved
        rows.append(["bvn", 0, 2, -1, kind, mp.nstr(d, 20)])
        print(rows[-1], flush=True)
    return rows


# Real (non-integer) df: equicorrelated quantiles and a one-factor gradient,
# on the deep range of the chi scale (tests/data/quantile_truth_real_df.csv,
# gradient_truth_real_df.csv).
REAL_QUANTILES = [(n, df, tail, "0.95") for df in ("2.5", "7.5") for n in (3, 5, 10)
                  for tail in ("both", "lower")] + [
    (3, "1.5", "both", "0.95"), (5, "30.5", "lower", "0.99"), (10, "4.5", "both", "0.99")]
REAL_GRADIENT_DF = ("4.5", "1.5")


def real_row(job):
    n, df, tail, p = job
    c = equi_quantile(n, "0.5", mp.mpf(df), mp.mpf(p), tail, deep=True)
    row = ["equicorrelated", n, "0.5", df, tail, p, mp.nstr(c, 20)]
    print(row, flush=True)
    return row


FACTOR5 = ([mp.mpf(x) for x in ("0.3", "0.5", "0.7", "0.6", "0.4")],
           [mp.mpf("-1.5"), -mp.inf, mp.mpf("-0.5"), mp.mpf("-2"), mp.mpf("-1")],
           [mp.mpf("1"), mp.mpf("2"), mp.mpf("1.5"), mp.inf, mp.mpf("0.5")])


def real_gradient_row(job):
    """factor5 of real df: the value or one limit's central difference (step 1e-9)."""
    df, i, kind = job
    lam, lower, upper = FACTOR5
    nu = mp.mpf(df)
    h = mp.mpf(10) ** -9
    if kind == "value":
        d = t_one_factor(lower, upper, lam, nu, deep=True)
    else:
        lim = upper if kind == "d_upper" else lower
        if mp.isinf(lim[i]):
            d = mp.mpf(0)
        else:
            l1 = list(lim); l2 = list(lim)
            l1[i] += h; l2[i] -= h
            if kind == "d_upper":
                d = (t_one_factor(lower, l1, lam, nu, deep=True) -
                     t_one_factor(lower, l2, lam, nu, deep=True)) / (2 * h)
            else:
                d = (t_one_factor(l1, upper, lam, nu, deep=True) -
                     t_one_factor(l2, upper, lam, nu, deep=True)) / (2 * h)
    row = ["factor5", df, 5, i, kind, mp.nstr(d, 20)]
    print(row, flush=True)
    return row


def check_real_rules():
    """The deep rule against one of twice the nodes (4.4e-14 at df 1.5, 1.3e-12
    at df 2.5: the inner rule's 16 nodes per piece), and against the shallow
    range at a df whose left side is light."""
    lam = [mp.sqrt(mp.mpf("0.5"))] * 10
    for df, tail in (("1.5", "lower"), ("2.5", "both")):
        lo, up = box("3.5", 10, tail)
        a = t_one_factor(lo, up, lam, mp.mpf(df), deep=True)
        b = t_one_factor(lo, up, lam, mp.mpf(df), 2 * T_NODES, deep=True)
        print("real rule check df", df, tail, mp.nstr(a, 25), mp.nstr(abs(a - b), 3), flush=True)
        assert abs(a - b) < mp.mpf(10) ** -11
    lo, up = box("2.9", 10, "both")
    a = t_one_factor(lo, up, lam, 20, deep=True)
    b = t_one_factor(lo, up, lam, 20)
    print("deep against shallow, df 20", mp.nstr(abs(a - b), 3), flush=True)
    assert abs(a - b) < mp.mpf(10) ** -14


def real_df():
    jobs = int(os.environ.get("MVPROB_TRUTH_JOBS", "8"))
    with multiprocessing.Pool(jobs) as pool:
        grads = [(df, -1, "value") for df in REAL_GRADIENT_DF] + [
            (df, i, kind) for df in REAL_GRADIENT_DF for i in range(5)
            for kind in ("d_upper", "d_lower")]
        grad_rows = pool.map(real_gradient_row, grads)
        rows = pool.map(real_row, REAL_QUANTILES)
    with open(os.path.join(DATA, "gradient_truth_real_df.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["case", "df", "n", "index", "kind", "value"])
        w.writerows(grad_rows)
    with open(os.path.join(DATA, "quantile_truth_real_df.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["family", "n", "rho", "df", "tail", "p", "c"])
        w.writerows(rows)


def main():
    what = sys.argv[1:] or ["check", "gradients", "quantiles"]
    if "check" in what:
        check_rules()
    if "realcheck" in what:
        check_real_rules()
    if "realdf" in what:
        real_df()
    if "gradients" in what:
        with open(os.path.join(DATA, "gradient_truth.csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["case", "df", "n", "index", "kind", "value"])
            w.writerows(gradients())
    if "quantiles" in what:
        with open(os.path.join(DATA, "quantile_truth.csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["family", "n", "rho", "df", "tail", "p", "c"])
            w.writerows(quantiles())


if __name__ == "__main__":
    main()
