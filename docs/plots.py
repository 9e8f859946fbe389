#!/usr/bin/python3
"""The plots of docs/performance.md, from the CSV files of docs/data/.

    /usr/bin/python3 docs/plots.py [accuracy] [time] [threads]

With no argument, all three. The data come from build/release/docs/mvprob_measure
(cmake --build --preset release --target docs measures and plots everything).
Uses Debian's python3-matplotlib.
"""
import csv
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

DOCS = Path(__file__).resolve().parent
DATA = DOCS / "data"
IMAGES = DOCS / "images"
STYLE = {"normal": ("tab:blue", "normal"), "t5": ("tab:orange", "Student t, 5 d.f.")}
# A true error of 0 (value exact to the last bit) drawn at this floor.
FLOOR = 1e-17


def read(name):
    """The rows of data/<name>.csv and its '#' comment lines."""
    lines = (DATA / f"{name}.csv").read_text().splitlines()
    comments = [line[1:].strip() for line in lines if line.startswith("#")]
    rows = list(csv.DictReader(line for line in lines if not line.startswith("#")))
    return rows, comments


def footer(fig, comments, command):
    fig.text(0.01, 0.01, "\n".join(comments + [f"regenerate: {command}"]), fontsize=7,
             color="0.35", va="bottom")


METHODS = {"adaptive": "tab:blue", "lattice": "tab:green"}


def accuracy():
    rows, comments = read("accuracy")
    sizes = sorted({int(r["n"]) for r in rows})
    dists = [d for d in STYLE if any(r["distribution"] == d for r in rows)]
    fig, axes = plt.subplots(len(dists), len(sizes), figsize=(4.4 * len(sizes), 3.9 * len(dists)),
                             sharey=True, squeeze=False)
    for row, dist in enumerate(dists):
        for ax, n in zip(axes[row], sizes):
            for method, colour in METHODS.items():
                sel = [r for r in rows if r["distribution"] == dist and int(r["n"]) == n
                       and r["method"] == method]
                if not sel:
                    continue
                evals = [int(r["evaluations"]) for r in sel]
                true = [max(float(r["true_error"]), FLOOR) for r in sel]
                bound = [float(r["error_bound"]) for r in sel]
                ax.loglog(evals, true, "o-", color=colour, label=f"{method}: true error")
                ax.loglog(evals, bound, "s--", color=colour, mfc="none",
                          label=f"{method}: error bound")
                above = [(e, t) for e, t, b in zip(evals, true, bound) if t > b]
                if above:
                    ax.loglog(*zip(*above), "o", ms=11, mfc="none", mec="red", mew=1.5)
            ax.set_title(f"{STYLE[dist][1]}, n = {n}: P(X > 0) = 1/{n + 1}", fontsize=10)
            ax.grid(True, which="major", alpha=0.3)
            if row == len(dists) - 1:
                ax.set_xlabel("integrand evaluations (budget spent)")
        axes[row][0].set_ylabel("absolute error")
    axes[0][0].plot([], [], "o", ms=11, mfc="none", mec="red", mew=1.5,
                    label="true error above the bound")
    axes[0][0].legend(fontsize=7, loc="lower left")
    fig.suptitle("True error and error bound against the budget: orthants of equicorrelated "
                 "vectors, correlation 1/2")
    footer(fig, comments, "build/release/docs/mvprob_measure accuracy docs/data/accuracy.csv"
           " && /usr/bin/python3 docs/plots.py accuracy")
    fig.tight_layout(rect=(0, 0.05, 1, 1))
    fig.savefig(IMAGES / "accuracy.png", dpi=100)
    plt.close(fig)


MARKERS = {"direct": "s", "adaptive": "o", "lattice": "^"}


def timing():
    rows, comments = read("time")
    fig, ax = plt.subplots(figsize=(8.5, 5.2))
    for dist, (colour, label) in STYLE.items():
        sel = [r for r in rows if r["distribution"] == dist]
        ax.semilogy([int(r["n"]) for r in sel], [float(r["seconds_per_call"]) for r in sel],
                    "-", color=colour, label=label)
        for method, marker in MARKERS.items():
            pts = [(int(r["n"]), float(r["seconds_per_call"])) for r in sel
                   if r["method"] == method]
            if pts:
                ax.semilogy(*zip(*pts), marker, color=colour, ms=5)
        spent = [(int(r["n"]), float(r["seconds_per_call"])) for r in sel
                 if r["status"] != "converged"]
        if spent:
            ax.semilogy(*zip(*spent), "x", color="k", ms=9)
    for method, marker in MARKERS.items():
        ax.plot([], [], marker, color="0.3", label=f"method: {method}")
    ax.plot([], [], "x", color="k", label="budget spent before 1e-5 was met")
    ax.set_xlabel("n (variables, each with two finite limits)")
    ax.set_ylabel("seconds per call, one thread")
    ax.grid(True, which="major", alpha=0.3)
    ax.legend(fontsize=8, loc="lower right")
    ax.set_title("Time per call: box [-1, 2]^n, correlation 1/2, default options")
    footer(fig, comments, "build/release/docs/mvprob_measure time docs/data/time.csv"
           " && /usr/bin/python3 docs/plots.py time")
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(IMAGES / "time.png", dpi=110)
    plt.close(fig)


def threads():
    rows, comments = read("threads")
    ts = [int(r["threads"]) for r in rows]
    rate = [float(r["problems_per_second"]) for r in rows]
    fig, ax = plt.subplots(figsize=(7.5, 5))
    ax.plot(ts, rate, "o-", color="tab:blue", label="measured")
    ax.plot(ts, [rate[0] * t for t in ts], ":", color="0.4", label="linear in threads")
    ax.set_xlabel("threads (Options::threads)")
    ax.set_ylabel("problems per second")
    ax.set_xticks(ts)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=9)
    ax.set_title(f"Batch throughput: {rows[0]['problems']} normal problems of 5 variables")
    footer(fig, comments, "build/release/docs/mvprob_measure threads docs/data/threads.csv"
           " && /usr/bin/python3 docs/plots.py threads")
    fig.tight_layout(rect=(0, 0.09, 1, 1))
    fig.savefig(IMAGES / "threads.png", dpi=110)
    plt.close(fig)


PLOTS = {"accuracy": accuracy, "time": timing, "threads": threads}

if __name__ == "__main__":
    IMAGES.mkdir(exist_ok=True)
    for name in sys.argv[1:] or PLOTS:
        if name not in PLOTS:
            sys.exit(f"unknown plot {name!r}: choose from {', '.join(PLOTS)}")
        PLOTS[name]()
        print(f"wrote {IMAGES / (name + '.png')}")
