#!/usr/bin/python3
"""How the tail problems of tests/data/tail_truth.csv fare at a relative tolerance.

Each row is solved with abs_tol = 0 and the given rel_tol by the automatic
choice; the table counts the converged answers, those whose relative error
exceeds rel_tol, and how often log_error_bound covers the true error of
log_value. Run with the build tree's package first on the path:

    PYTHONPATH=build/release/python /usr/bin/python3 tools/truth/measure_tails.py [rel_tol] [max_n] [threads]
"""

import csv
import math
import sys
import time

import numpy as np

import mvprob


def main():
    rel = float(sys.argv[1]) if len(sys.argv) > 1 else 1e-3
    max_n = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    rows = list(csv.DictReader(open("tests/data/tail_truth.csv")))
    total = converged = wrong = covered = 0
    worst = 0.0
    for row in rows:
        n, df = int(row["n"]), int(row["df"])
        log_p = float(row["log_p"])
        if n > max_n or log_p > math.log(1e-4) or n < 2:
            continue
        rho = float(row["rho"])
        cov = np.full((n, n), rho)
        np.fill_diagonal(cov, 1.0)
        lower = np.full(n, float(row["lower"]))
        upper = np.full(n, float(row["upper"]))
        t0 = time.time()
        if df == 0:
            r = mvprob.normal_probability(lower, upper, cov, abs_tol=0.0, rel_tol=rel,
                                          max_evaluations=10**7, threads=threads)
        else:
            r = mvprob.t_probability(lower, upper, cov, df, abs_tol=0.0, rel_tol=rel,
                                     max_evaluations=10**7, threads=threads)
        dt = time.time() - t0
        err = abs(r.log_value - log_p)
        rel_err = abs(math.expm1(r.log_value - log_p))
        total += 1
        ok = err <= r.log_error_bound
        covered += ok
        if r.status == "converged":
            converged += 1
            if rel_err > rel:
                wrong += 1
        worst = max(worst, rel_err if r.status == "converged" else 0.0)
        print(f"{row['kind']:7} n={n:4} rho={row['rho']} lower={row['lower']:>3} df={df:2} "
              f"logP={log_p:12.5f} relerr={rel_err:.1e} bound={r.log_error_bound:.1e} "
              f"{r.status:12} {r.method:8} {r.evaluations:9d} {dt:6.2f}s {'' if ok else 'NOT COVERED'}",
              flush=True)
    print(f"rel_tol {rel}: {total} problems, {converged} converged, {wrong} converged with a "
          f"relative error above rel_tol, bound covers {covered}/{total}, worst converged {worst:.1e}")


if __name__ == "__main__":
    main()
