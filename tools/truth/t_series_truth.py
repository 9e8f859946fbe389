#!/usr/bin/python3
"""Student t distribution function of real df at the edges of the regions of
the library's own series (student_t_series.hpp): where w = log(1 + t^2/df)
crosses 2 (binomial series / expansion in T), where z = T w crosses 16, near
df = 24 (the shift to a + n >= 12) and df = 2e7 (the end of the series), plus
t log-uniform from 1e-3 to the 1e-300 tail. Truth from t_real_truth.py (its
series and quadratures at 50 digits).

    /usr/bin/python3 tools/truth/t_series_truth.py tests/data

writes t_series_cdf.csv (df,t,cdf,ccdf), values to 20 significant digits.
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import t_real_truth as tr  # noqa: E402
from mpmath import mpf  # noqa: E402

DFS = [0.05, 0.3, 1.0, 2.5, 4.37, 7.9, 11.3, 23.99, 24.0, 24.01, 31.7, 99.5, 1234.5, 1.3e5, 1.99e7, 2.01e7]


def points(df, rng):
    a = df / 2
    n = 0 if a >= 12 else math.ceil(12 - a)
    t_big = a + n - 0.25
    us = set()
    for w in (2.0, 16.0 / t_big):
        u = math.sqrt(df * math.expm1(w))
        for f in (1 - 1e-9, 1.0, 1 + 1e-9, 0.97, 1.03):
            us.add(u * f)
    # the 1e-300 tail, from the leading term of the tail (or the normal one)
    top = float(tr.quantile_start(df, mpf(10) ** -300))
    top = min(top, 1e150)
    for _ in range(24):
        us.add(math.exp(rng.uniform(math.log(1e-3), math.log(top))))
    out = []
    for u in sorted(us):
        out += [-u, u]
    return out


def main(outdir):
    rng = random.Random(20270101)
    rows = []
    for df in DFS:
        for t in points(df, rng):
            c = tr.cdf(df, t)
            cc = tr.cdf(df, -t)
            rows.append("%r,%r,%s,%s" % (df, t, tr.fmt(c), tr.fmt(cc)))
    with open(os.path.join(outdir, "t_series_cdf.csv"), "w") as f:
        f.write("df,t,cdf,ccdf\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
