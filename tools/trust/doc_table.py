#!/usr/bin/env python3
"""The trust table of docs/accuracy.md, from the trust tool's own output.

Runs `trust --method M --data bench/data` for the classic loop, the API's automatic choice and
the API's adaptive method on the truth families of bench/data (the tool's
defaults: budget 2000 n, tolerances 1e-3 to 1e-6), takes each run's rows over
all families ('| ALL | n | tol | ...'), and prints them as one Markdown table:
per size band and tolerance, how many answers reported converged are off by
more than the tolerance, and how often the bound (classic: the reported
error) covers the true error.

Usage: doc_table.py TRUST [--jobs N]       (TRUST: build/release/tools/trust/trust)
The table in docs/accuracy.md is this script's output; the Docs test of that
page runs it and compares.
"""

import argparse
import os
import re
import subprocess
import sys

ROW = re.compile(r"^\| ALL +\| ([\w-]+) +\| ([\de.+-]+) +\| +(\d+) \| +(\d+) \| +(\d+) \| +(\d+) +"
                 r"[\d.]+% \| +([\d.]+%) \| +([\d.]+%) \|")
METHODS = ("classic", "api", "adaptive")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "data")


def rows_of(trust, method, jobs):
    run = subprocess.run([trust, "--method", method, "--data", DATA, "--jobs", str(jobs)],
                         capture_output=True, text=True, check=True)
    rows = {}
    for line in run.stdout.splitlines():
        m = ROW.match(line)
        if m:
            band, tol, probs, conv, _fail, off, bound, error = m.groups()
            rows[(band, tol)] = dict(probs=int(probs), conv=int(conv), off=int(off),
                                     bound=bound, error=error)
    if not rows:
        raise SystemExit(f"trust --method {method} printed no rows over all families")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("trust")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    runs = {m: rows_of(args.trust, m, args.jobs) for m in METHODS}

    def cells(method, key, column):
        r = runs[method].get(key)
        if r is None:
            return ["–", "–"]
        return [f"{r['off']} of {r['conv']}", r[column]]

    print("| variables | tolerance | problems | classic: converged, off by more "
          "| classic: error ≥ true error | API: converged, off by more "
          "| API: bound ≥ true error | adaptive method: converged, off "
          "| adaptive: bound ≥ true error |")
    print("|---|---|---|---|---|---|---|---|---|")
    for key in runs["api"]:  # in the tool's order: by size band, then tolerance
        band, tol = key
        row = [band, tol, str(runs["api"][key]["probs"])]
        row += cells("classic", key, "error")
        row += cells("api", key, "bound")
        row += cells("adaptive", key, "bound")
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
