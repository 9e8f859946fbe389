"""Batches over dask arrays: many limit vectors with one matrix, by row chunks.

    import dask.array as da, mvprob.dask
    lower = da.from_array(lower_rows, chunks=(10_000, -1))     # m x n limits
    r = mvprob.dask.normal_probability(lower, upper_rows, cov)
    r.value            # a dask array of m values (lazy)
    local = r.compute()                                         # mvprob.Results of numpy arrays

Each chunk of rows is one task: mvprob.normal_probability (or t_probability)
of its rows with the one matrix, so every value has the bits of the local
batch (and of one call per row), whatever the chunks, the workers and their
thread counts. The fields of the answer are dask arrays that share these
tasks: compute them together (DaskResults.compute, or dask.compute of
several fields) to run each chunk once.

On a dask.distributed cluster every worker imports mvprob when it runs a
task, so the package must be installed on the workers (cmake --install on
each machine, or a shared file system on the workers' PYTHONPATH) and be of
the same version. `threads` is per task: 0 (the default) lets each task use
every core of its worker; with several worker threads per machine, give
threads = cores / (threads per worker).
"""

import dask
import dask.array as da
import numpy as np

import mvprob
from mvprob._results import FIELDS, Results

__all__ = ["normal_probability", "t_probability", "DaskResults"]

# One result as a record: the fields of a chunk travel as one structured array.
_RECORD = np.dtype([("value", "f8"), ("error", "f8"), ("error_bound", "f8"),
                    ("log_value", "f8"), ("log_error_bound", "f8"), ("evaluations", "i8"), ("status", "U13"), ("method", "U8"),
                    ("message", "O")])


class DaskResults(Results):
    """Results whose fields are dask arrays of shape (m,)."""

    __slots__ = ()

    def compute(self, **kwargs):
        """The results as mvprob.Results of numpy arrays, each chunk computed once."""
        return Results(*dask.compute(*(getattr(self, f) for f in FIELDS), **kwargs))

    def persist(self, **kwargs):
        """The same results with their chunks computed and kept (on the cluster)."""
        return DaskResults(*dask.persist(*(getattr(self, f) for f in FIELDS), **kwargs))

    def __repr__(self):
        return f"DaskResults(shape={self.shape}, chunks={self.value.chunks[0]})"


def _chunk(lower, upper, solve):
    """The records of one chunk of rows."""
    r = solve(lower, upper)
    out = np.empty(r.value.shape, dtype=_RECORD)
    for f in FIELDS:
        out[f] = getattr(r, f)
    return out


def _normal_chunk(lower, upper, cov, mean, options):
    return _chunk(lower, upper,
                  lambda lo, up: mvprob.normal_probability(lo, up, cov, mean, **options))


def _t_chunk(lower, upper, scale, df, location, options):
    return _chunk(lower, upper,
                  lambda lo, up: mvprob.t_probability(lo, up, scale, df, location, **options))


def _rows(lower, upper):
    """lower and upper as float64 dask arrays of m x n limits with one chunk
    of columns, broadcast together (either may be a numpy array or one row)."""
    lower = da.asarray(lower).astype(np.float64)
    upper = da.asarray(upper).astype(np.float64)
    lower, upper = da.broadcast_arrays(lower, upper)
    if lower.ndim != 2:
        raise ValueError(f"lower and upper have shape {lower.shape}: expected m x n limits "
                         "(rows of n values)")
    return lower.rechunk({1: -1}), upper.rechunk({1: -1})


def _answer(lower, upper, chunk, **arguments):
    records = da.map_blocks(chunk, lower, upper, **arguments, drop_axis=1, dtype=_RECORD,
                            meta=np.empty((0,), dtype=_RECORD))
    return DaskResults(*(records[f] for f in FIELDS))


def _options(abs_tol, rel_tol, max_evaluations, threads, method):
    return dict(abs_tol=abs_tol, rel_tol=rel_tol, max_evaluations=max_evaluations,
                threads=threads, method=method)


def normal_probability(lower, upper, cov, mean=None, *, abs_tol=mvprob._ABS_TOL,
                       rel_tol=mvprob._REL_TOL, max_evaluations=mvprob._MAX_EVALUATIONS,
                       threads=mvprob._THREADS, method="auto"):
    """mvprob.normal_probability of m x n limits (dask arrays, chunked by rows)
    with one covariance matrix: DaskResults of m results.

    The matrix, the mean and the options are checked at once (ValueError with
    the library's message, as for the local call); rows the library rejects get
    status 'invalid_input' when computed.
    """
    cov = np.asarray(cov, dtype=np.float64)
    mean = None if mean is None else np.asarray(mean, dtype=np.float64)
    options = _options(abs_tol, rel_tol, max_evaluations, threads, method)
    lower, upper = _rows(lower, upper)
    # The local batch's checks, at once: a batch of no rows.
    none = np.empty((0, lower.shape[1]))
    mvprob.normal_probability(none, none, cov, mean, **options)
    return _answer(lower, upper, _normal_chunk, cov=cov, mean=mean, options=options)


def t_probability(lower, upper, scale, df, location=None, *, abs_tol=mvprob._ABS_TOL,
                  rel_tol=mvprob._REL_TOL, max_evaluations=mvprob._MAX_EVALUATIONS,
                  threads=mvprob._THREADS, method="auto"):
    """mvprob.t_probability of m x n limits (dask arrays, chunked by rows) with
    one scale matrix and df: DaskResults of m results, as normal_probability."""
    scale = np.asarray(scale, dtype=np.float64)
    location = None if location is None else np.asarray(location, dtype=np.float64)
    options = _options(abs_tol, rel_tol, max_evaluations, threads, method)
    lower, upper = _rows(lower, upper)
    none = np.empty((0, lower.shape[1]))
    mvprob.t_probability(none, none, scale, df, location, **options)
    return _answer(lower, upper, _t_chunk, scale=scale, df=df, location=location,
                   options=options)
