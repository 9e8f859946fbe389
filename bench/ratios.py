#!/usr/bin/python3
"""Ratios of the batched-evaluation and thread benchmarks, from one JSON run.

    build/release/bench/bench_batch --benchmark_repetitions=5 \
        --benchmark_format=json > batch.json
    build/release/bench/bench_parallel --benchmark_repetitions=5 \
        --benchmark_format=json > parallel.json
    /usr/bin/python3 bench/ratios.py batch.json parallel.json

Uses the median of the repetitions (or the single run) of every benchmark and
prints, with the machine's load average at the time of the run:
  - integrand per point / throughput bound of its parts (quantile + cdf + dot)
    and the gain of lockstep over point by point;
  - driver time batched / point by point;
  - one problem on T threads: time(T=1) / time(T), and time / serial time.
"""
import json
import os
import re
import sys
from collections import defaultdict


def medians(path):
    with open(path) as f:
        data = json.load(f)
    runs = defaultdict(list)
    per_point = defaultdict(list)
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        runs[name].append(b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]])
        if "per_point" in b:
            per_point[name].append(b["per_point"])

    def med(v):
        v = sorted(v)
        return v[len(v) // 2]

    return {k: med(v) for k, v in runs.items()}, {k: med(v) for k, v in per_point.items()}, data.get("context", {})


def main(paths):
    print("load average at report time:", " ".join(f"{x:.2f}" for x in os.getloadavg()))
    for path in paths:
        times, points, context = medians(path)
        print(f"\n== {path} ({context.get('date', '')}, {context.get('num_cpus', '?')} cpus)")
        for family in ("normal", "student"):
            rows = []
            for name, lock in points.items():
                m = re.fullmatch(family + r"_lockstep/nvar:(\d+)", name)
                if not m:
                    continue
                nvar = m.group(1)
                parts = sum(points.get(f"{family}_parts_{p}/nvar:{nvar}", float("nan"))
                            for p in ("quantile", "cdf", "dot"))
                single = points.get(f"{family}_point/nvar:{nvar}", float("nan"))
                rows.append((int(nvar), lock, parts, single))
            for nvar, lock, parts, single in sorted(rows):
                print(f"{family:8s} nvar {nvar:2d}: lockstep {lock * 1e9:7.1f} ns/point, parts bound "
                      f"{parts * 1e9:7.1f} ns, ratio {lock / parts:5.2f}; point by point "
                      f"{single * 1e9:7.1f} ns, gain {single / lock:4.2f}x")
        for driver in ("sadmvn", "sadmvt"):
            for name, t in sorted(times.items()):
                m = re.fullmatch(driver + r"_batched/(.*)", name)
                if m and f"{driver}_point/{m.group(1)}" in times:
                    base = times[f"{driver}_point/{m.group(1)}"]
                    print(f"{driver} {m.group(1):22s}: batched {t * 1e3:8.2f} ms, point by point "
                          f"{base * 1e3:8.2f} ms, ratio {t / base:5.2f}")
        groups = defaultdict(dict)
        for name, t in times.items():
            m = re.fullmatch(r"(\w+)/(.*)threads:(\d+)(.*)", name)
            if m:
                groups[(m.group(1), m.group(2), m.group(4))][int(m.group(3))] = t
        for (bench, pre, post), by_t in sorted(groups.items()):
            one = by_t.get(1)
            line = ", ".join(f"T={k}: {v * 1e3:.2f} ms" + (f" ({one / v:.2f}x)" if one else "")
                             for k, v in sorted(by_t.items()))
            print(f"{bench} {pre}{post}: {line}")
        for name, t in sorted(times.items()):
            m = re.fullmatch(r"split_serial/(.*)", name)
            if m and f"split_pool/{m.group(1)}" in times:
                u = times[f"split_pool/{m.group(1)}"]
                print(f"split {m.group(1)}: 8 threads {u * 1e6:.1f} us vs one {t * 1e6:.1f} us, "
                      f"ratio {u / t:.2f}")
        for name, t in sorted(times.items()):
            m = re.fullmatch(r"(small)_serial/(.*)", name)
            if m:
                for other, u in sorted(times.items()):
                    mm = re.fullmatch(m.group(1) + r"_pool/(.*)", other)
                    if mm and mm.group(1).startswith(m.group(2)):
                        print(f"{m.group(1)} {mm.group(1)}: pool {u * 1e3:.3f} ms vs serial "
                              f"{t * 1e3:.3f} ms, ratio {u / t:.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
