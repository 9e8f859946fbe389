#!/usr/bin/python3
"""Student t distribution function, its log and quantile for real degrees of
freedom, at 50 significant digits with mpmath (Debian's python3-mpmath).

    /usr/bin/python3 tools/truth/t_real_truth.py tests/data

writes t_real_cdf.csv (df,t,cdf,ccdf,log_cdf,log_ccdf) and t_real_quantile.csv
(df,p,x). Formulas: for t <= 0, F(t) = I_x(df/2, 1/2) / 2 with x = df / (df + t^2)
(regularised incomplete beta function) by its power series in x where
x <= 0.95, and by quadrature of the density elsewhere; F(t) = 1 - F(-t) for t > 0; the quantile is the root of log F(x) = log p in log(-x) by Newton's
method for p <= 1/2 (symmetric above), to 1e-40. t, p and df are doubles
written in shortest round-trip form; values have 20 significant digits. A
value below the double range is written as 0 (its log is still given).
"""

import math
import sys

import mpmath
from mpmath import mp, mpf

mp.dps = 50

DFS = [0.05, 0.5, 1.0, 1.5, 2.5, 4.37, 5.0, 7.9, 30.2, 1000.0, 123456.7, 1e6, 1e10]


def log_density(df, s):
    df = mpf(df)
    return (-log_beta(df / 2, mpf(1) / 2) - mpmath.log(df) / 2
            - (df + 1) / 2 * mpmath.log1p(s * s / df))


def log_beta(a, b):
    """log B(a, b) through log-gamma functions at twice the digits (mpmath's
    beta loses digits for large a at 50)."""
    with mp.workdps(2 * mp.dps + 20):
        return +(mpmath.loggamma(a) + mpmath.loggamma(b) - mpmath.loggamma(a + b))


def lower_series(df, u):
    """P(T <= -u) = I_x(a, 1/2) / 2, a = df/2, x = df / (df + u^2), by the series
    x^a (1-x)^(1/2) / (a B(a, 1/2)) sum_k (a + 1/2)_k / (a + 1)_k x^k."""
    df = mpf(df)
    u = mpf(u)
    a = df / 2
    b = mpf(1) / 2
    x = df / (df + u * u)
    y = u * u / (df + u * u)
    s = mpf(0)
    term = mpf(1)
    k = 0
    while True:
        s += term
        term *= (a + b + k) / (a + 1 + k) * x
        k += 1
        if abs(term) < mpf(10) ** -(mp.dps + 5) * abs(s):
            break
    return mpmath.exp(a * mpmath.log(x) + b * mpmath.log(y) - mpmath.log(a) - log_beta(a, b)) * s / 2


def lower_direct(df, u):
    """P(T <= -u), u >= 0: by the series where x = df / (df + u^2) <= 0.95,
    otherwise by quadrature of the density: 1/2 - int_0^u f for
    u < 1, int_0^inf f(u e^y) u e^y dy for u >= 1, on panels scaled by the
    integrand's decay rate at y = 0."""
    df = mpf(df)
    u = mpf(u)
    if u == 0:
        return mpf(1) / 2
    if df / (df + u * u) <= mpf("0.95"):
        return lower_series(df, u)
    # The quadrature at twice the digits: at 50 its nodes lose digits on values far below 1.
    with mp.workdps(2 * mp.dps):
        if u < 1:
            return +(mpf(1) / 2 - mpmath.quad(lambda s: mpmath.exp(log_density(df, s)), [0, u / 2, u]))
        rate = (df + 1) * u * u / (df + u * u) - 1
        h = 1 / max(rate, mpf(10) ** -3)
        pts = [mpf(0)] + [h * 2 ** k for k in range(-4, 14)] + [mpmath.inf]
        # Scaled by the density at u: mpmath's quadrature loses digits on values
        # of huge negative exponent.
        lf = log_density(df, u)
        g = lambda y: mpmath.exp(log_density(df, u * mpmath.exp(y)) - lf + y) * u
        return +(mpmath.quad(g, pts) * mpmath.exp(lf))


def cdf(df, t):
    t = mpf(t)
    if t <= 0:
        return lower_direct(df, -t)
    return 1 - lower_direct(df, t)


def fmt(x):
    if x == 0:
        return "0"
    if abs(x) < mpf("2.2250738585072014e-308"):
        return "0"
    return mpmath.nstr(x, 20)


def fmt_log(x):
    return mpmath.nstr(x, 20)


def t_grid(df):
    ts = set()
    for e in range(-3, 301, 1):
        if e <= 20 or e % 10 == 0:
            ts.add(10.0 ** e)
    for v in (0.1, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 20.0, 30.0, 37.0, 40.0):
        ts.add(v)
    # where the tail is 1e-k for k = 1, 5, 10, 20, ..., 300 (from the leading term)
    for k in (1, 5, 10, 20, 50, 100, 150, 200, 250, 300, 310, 400):
        try:
            u = quantile_start(df, mpf(10) ** -k)
            if u > 0 and u < 1e300:
                ts.add(float(u))
        except Exception:
            pass
    out = []
    for t in sorted(ts):
        out.append(-t)
        out.append(t)
    out.append(0.0)
    return sorted(out)


def quantile_start(df, p):
    df = mpf(df)
    # P ~ df^(df/2) / (df B(df/2, 1/2)) u^-df for large u; normal for large df
    if df > 200:
        return -mpmath.sqrt(2) * mpmath.erfinv(2 * p - 1) if p > mpf(10) ** -30 else mpmath.sqrt(-2 * mpmath.log(p))
    logk = df / 2 * mpmath.log(df) - mpmath.log(df) - log_beta(df / 2, mpf(1) / 2)
    return mpmath.exp((logk - mpmath.log(p)) / df)


def quantile(df, p):
    """x with F(x) = p."""
    p = mpf(p)
    if p == mpf(1) / 2:
        return mpf(0)
    if p > mpf(1) / 2:
        return -quantile(df, 1 - p)
    u = quantile_start(df, p)
    if u <= 0:
        u = mpf(1)
    y = mpmath.log(u)
    lp = mpmath.log(p)
    for _ in range(200):
        uu = mpmath.exp(y)
        g = lower_direct(df, uu)
        # d log P / d log u = -u f(u) / P
        f = mpmath.exp(log_density(df, uu))
        slope = -uu * f / g
        step = (mpmath.log(g) - lp) / slope
        y = y - step
        if abs(step) < mpf(10) ** -42:
            break
    return -mpmath.exp(y)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/data"
    with open(f"{out}/t_real_cdf.csv", "w") as f:
        f.write("df,t,cdf,ccdf,log_cdf,log_ccdf\n")
        for df in DFS:
            for t in t_grid(df):
                c = cdf(df, t)
                cc = cdf(df, -t)
                f.write(f"{repr(df)},{repr(t)},{fmt(c)},{fmt(cc)},{fmt_log(mpmath.log(c))},{fmt_log(mpmath.log(cc))}\n")
            print("cdf", df, file=sys.stderr)
    with open(f"{out}/t_real_quantile.csv", "w") as f:
        f.write("df,p,x\n")
        ps = [10.0 ** -k for k in (300, 250, 200, 150, 100, 50, 30, 20, 15, 10, 8, 6, 4, 3, 2)]
        ps += [0.05, 0.1, 0.2, 0.3, 0.4, 0.45, 0.49, 0.5]
        ps += [1.0 - p for p in (0.4, 0.3, 0.1, 0.05, 1e-2, 1e-4, 1e-8, 1e-12, 1e-15)]
        ps += [0.9999999999999999]
        for df in DFS:
            for p in ps:
                x = quantile(df, p)
                f.write(f"{repr(df)},{repr(p)},{mpmath.nstr(x, 20)}\n")
            print("quantile", df, file=sys.stderr)


if __name__ == "__main__":
    main()
