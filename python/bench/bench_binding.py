#!/usr/bin/python3
"""What the Python binding costs, measured against the C and C++ calls on the
same problems in the same run and process (the C and C++ side,
libmvprob_python_baseline.so, is loaded with ctypes and times its own loops):

  - one problem of 3 variables: the time per call from Python, C++ and C, and
    the binding's overhead (Python - C++, Python - C); for three restricted
    variables (the library's quadrature) and for two (one variable
    unrestricted: a closed form, where the fixed costs are most of the call);
  - a batch of 10^5 three-variable problems with one matrix: the throughput of
    the Python call over that of the C++ batch on the same threads, and
    whether the values are the same bits.

    /usr/bin/python3 python/bench/bench_binding.py [--build build/release] [--threads 4]

Times are the best of a few rounds (for one problem each round is at least
50 ms of calls), the C/C++ and Python rounds taken in turn so that a shared
machine's load weighs on both alike; the load is printed with the figures.
"""

import argparse
import ctypes
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def best_per_call(f, rounds):
    calls = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(calls):
            f()
        if time.perf_counter() - t0 > 0.05:
            break
        calls *= 2
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(calls):
            f()
        best = min(best, (time.perf_counter() - t0) / calls)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "release"),
                        help="the build tree (default: build/release)")
    parser.add_argument("--threads", type=int, default=4, help="threads of the batch")
    parser.add_argument("--count", type=int, default=100_000, help="problems in the batch")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of each measurement")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    sys.path.insert(0, str(build / "python"))
    import numpy as np
    import mvprob

    lib = ctypes.CDLL(str(build / "python" / "libmvprob_python_baseline.so"))
    pd = ctypes.POINTER(ctypes.c_double)
    lib.baseline_one.argtypes = [ctypes.c_int, pd, pd, pd, ctypes.c_double, ctypes.c_int,
                                 pd, pd]
    lib.baseline_batch.argtypes = [ctypes.c_int, ctypes.c_int, pd, pd, pd, ctypes.c_double,
                                   ctypes.c_int, pd]
    lib.baseline_batch.restype = ctypes.c_double

    def ptr(a):
        return a.ctypes.data_as(pd)

    inf = np.inf
    cov = np.array([[1.0, 0.5, 0.0], [0.5, 2.0, 0.3], [0.0, 0.3, 1.0]])
    tol = 1e-5
    print(f"load before: {os.getloadavg()[0]:.1f} (of {os.cpu_count()} cores)")
    print("one problem, n = 3, abs_tol 1e-5, threads = 1 (best time per call, us)")
    print(f"{'restricted':<12} {'Python':>8} {'C++':>8} {'C':>8} {'Py-C++':>8} {'Py-C':>8}"
          f" {'evaluations':>11} method")
    for name, lower, upper in [
            ("three", [-1.0, -0.5, -inf], [1.0, 2.0, 0.5]),
            ("two", [-1.0, -0.5, -inf], [1.0, 2.0, inf])]:
        lower, upper = np.array(lower), np.array(upper)
        py = cxx = c = float("inf")
        for _ in range(args.rounds):
            t_cxx, t_c = ctypes.c_double(), ctypes.c_double()
            lib.baseline_one(3, ptr(lower), ptr(upper), ptr(cov), tol, 1, ctypes.byref(t_cxx),
                             ctypes.byref(t_c))
            cxx, c = min(cxx, t_cxx.value), min(c, t_c.value)
            py = min(py, best_per_call(lambda: mvprob.normal_probability(
                lower, upper, cov, abs_tol=tol, threads=1), 1))
        r = mvprob.normal_probability(lower, upper, cov, abs_tol=tol, threads=1)
        us = 1e6
        print(f"{name:<12} {py * us:8.2f} {cxx * us:8.2f} {c * us:8.2f} "
              f"{(py - cxx) * us:8.2f} {(py - c) * us:8.2f} {r.evaluations:>11} {r.method}")

    m = args.count
    rng = np.random.default_rng(20261225)
    lower = rng.uniform(-2.5, 0.5, size=(m, 3))
    upper = lower + rng.uniform(0.2, 3.0, size=(m, 3))
    lower[rng.random((m, 3)) < 0.15] = -inf
    values = np.empty(m)
    py = cxx = float("inf")
    for _ in range(args.rounds):
        cxx = min(cxx, lib.baseline_batch(m, 3, ptr(lower), ptr(upper), ptr(cov), tol,
                                          args.threads, ptr(values)))
        t0 = time.perf_counter()
        r = mvprob.normal_probability(lower, upper, cov, abs_tol=tol, threads=args.threads)
        py = min(py, time.perf_counter() - t0)
    same = np.array_equal(values.view(np.int64), r.value.view(np.int64))
    print(f"\nbatch of {m} problems, n = 3, one matrix, abs_tol 1e-5, threads = "
          f"{args.threads} (best of {args.rounds})")
    print(f"  C++ {cxx:.3f} s ({m / cxx:,.0f} problems/s), Python {py:.3f} s "
          f"({m / py:,.0f} problems/s): Python / C++ throughput {cxx / py:.3f}; "
          f"values bit-identical: {same}")
    print(f"load after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
