"""Batches stop on Ctrl-C: a SIGINT during a long batch raises KeyboardInterrupt
as soon as the problems in progress end (no new one starts), the batch's
threads stop, and the interpreter goes on (another batch runs, and it exits
cleanly)."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np

import mvprob

PROGRAM = textwrap.dedent("""
    import sys, time
    import numpy as np
    import mvprob

    n, rows = 10, 20000
    # Correlations 0.5^|i-j|: not of one factor (those the one-factor
    # quadrature answers at once), so each problem integrates for a while.
    idx = np.arange(n)
    cov = 0.5 ** np.abs(idx[:, None] - idx[None, :])
    rng = np.random.default_rng(1)
    upper = rng.uniform(0.0, 2.0, size=(rows, n))
    lower = -upper
    print("ready", flush=True)
    start = time.monotonic()
    try:
        mvprob.normal_probability(lower, upper, cov)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted %.3f" % (time.monotonic() - float(sys.stdin.readline())), flush=True)
    # The library stays usable, and nothing keeps the process alive.
    r = mvprob.normal_probability(lower[:8], upper[:8], cov)
    print("again", int((r.status == "converged").sum()), flush=True)
""")


def test_ctrl_c_stops_a_batch_quickly():
    env = dict(os.environ)
    proc = subprocess.Popen([sys.executable, "-c", PROGRAM], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)
    try:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # well inside the batch (it takes half a minute and more)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        proc.stdin.write("%r\n" % sent)
        proc.stdin.flush()
        line = proc.stdout.readline().split()
        assert line[0] == "interrupted", line
        # Stopped long before the batch's end (the problems in progress end
        # first: some tens of milliseconds each, more under a sanitizer).
        assert float(line[1]) < 10.0, line
        again = proc.stdout.readline().split()
        assert again == ["again", "8"]
        assert proc.wait(timeout=30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_batches_keep_the_bits_of_single_calls():
    n = 6
    cov = np.full((n, n), 0.3) + 0.7 * np.eye(n)
    rng = np.random.default_rng(7)
    upper = rng.uniform(0.0, 2.0, size=(12, n))
    lower = np.where(rng.uniform(size=(12, n)) < 0.3, -np.inf, -upper)
    for threads in (0, 1, 3):
        res = mvprob.normal_probability(lower, upper, cov, threads=threads)
        value, bound = res.value, res.error_bound
        for i in range(12):
            r = mvprob.normal_probability(lower[i], upper[i], cov)
            assert r.value == value[i] and r.error_bound == bound[i]
        tv = mvprob.t_probability(lower, upper, cov, 4, threads=threads).value
        for i in (0, 5, 11):
            assert mvprob.t_probability(lower[i], upper[i], cov, 4).value == tv[i]


def test_batches_report_progress():
    # A callable sees done counts that never go back, and (total, total) at the end; the
    # results are those of a batch without it.
    n, rows = 8, 400
    cov = np.full((n, n), 0.5) + 0.5 * np.eye(n)
    rng = np.random.default_rng(3)
    upper = rng.uniform(0.0, 2.0, size=(rows, n))
    seen = []
    r = mvprob.normal_probability(-upper, upper, cov, threads=2,
                                  progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (rows, rows)
    assert all(total == rows for _, total in seen)
    assert all(a <= b for (a, _), (b, _) in zip(seen, seen[1:]))
    plain = mvprob.normal_probability(-upper, upper, cov, threads=2)
    assert np.array_equal(r.value, plain.value)
    # An exception of the callable stops the batch and propagates.
    class Enough(Exception):
        pass

    def stop(done, total):
        raise Enough()
    with np.testing.assert_raises(Enough):
        mvprob.t_probability(-upper, upper, cov, 3, progress=stop)
    # A ProgressBar draws a line; anything that is not callable is refused.
    import io
    out = io.StringIO()
    bar = mvprob.ProgressBar(stream=out)
    mvprob.normal_probability(-upper[:20], upper[:20], cov, progress=bar)
    assert "20/20 (100%)" in out.getvalue() and out.getvalue().endswith("\n")
    with np.testing.assert_raises(TypeError):
        mvprob.normal_probability(-upper[:2], upper[:2], cov, progress=3)
