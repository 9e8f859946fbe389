"""Progress of batches: the progress= argument of normal_probability and t_probability."""

import sys
import time


class ProgressBar:
    """A progress line on stderr, redrawn in place: done/total, percent, elapsed time and
    time left; ended by a line break when the batch is done."""

    def __init__(self, label="mvprob", stream=None):
        self._label = label
        self._stream = stream if stream is not None else sys.stderr
        self._start = time.monotonic()
        self._ended = False

    def __call__(self, done, total):
        if self._ended:
            return
        elapsed = time.monotonic() - self._start
        share = done / total if total else 1.0
        width = 30
        filled = int(width * share)
        line = (f"\r{self._label}: [{'#' * filled}{'.' * (width - filled)}] "
                f"{done}/{total} ({100 * share:.0f}%) {elapsed:.1f} s")
        if 0 < done < total:
            line += f", {elapsed * (total - done) / done:.1f} s left"
        if done >= total:
            line += "\n"
            self._ended = True
        self._stream.write(line)
        self._stream.flush()


def progress_of(progress):
    """The callable for a progress= argument: None or False (none), True (a ProgressBar on
    stderr) or a callable progress(done, total)."""
    if progress is None or progress is False:
        return None
    if progress is True:
        return ProgressBar()
    if callable(progress):
        return progress
    raise TypeError(f"progress must be None, a bool or a callable, not {type(progress).__name__}")
