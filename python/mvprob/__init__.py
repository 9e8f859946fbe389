"""Multivariate normal and Student t rectangle probabilities for numpy.

    >>> import numpy as np, mvprob
    >>> cov = [[1.0, 0.5, 0.0], [0.5, 2.0, 0.3], [0.0, 0.3, 1.0]]
    >>> r = mvprob.normal_probability([-np.inf, 0.0, -1.0], [1.0, 2.0, np.inf], cov,
    ...                               mean=[0.0, 1.0, 0.0])
    >>> round(r.value, 6), r.status
    (0.378415, 'converged')

Probabilities of boxes, P(lower <= X <= upper):
    normal_probability(lower, upper, cov, mean=None, **options)
    t_probability(lower, upper, scale, df, location=None, **options)
and the lower orthant P(X <= x), the probability of the box from -inf to x:
    normal_cdf(x, mean=None, cov=None, **options)
    t_cdf(x, df, loc=None, shape=None, **options)
Their natural logarithms, finite far below the range of doubles (every Result
also has .log_value and .log_error_bound):
    log_normal_probability, log_t_probability, normal_logcdf, t_logcdf

Limits are numpy arrays (or anything numpy converts) and may be -inf or +inf.
1-D limits of n values are one problem, answered by a Result; limits of shape
(..., n), for instance m x n, are many problems with the one matrix, answered
by Results whose fields are arrays of shape (...). lower and upper broadcast
against each other (a scalar limit stands for all n variables).

The options (keyword only), with the library's defaults:
    abs_tol=1e-5, rel_tol=0.0   converged when error_bound <= max(abs_tol, rel_tol*|value|)
    max_evaluations=1000000     budget of integrand evaluations per problem
    threads=0                   worker threads, 0 = all cores (a batch runs one problem
                                per thread; the bits are the same for every thread count)
    method='auto'               or 'adaptive' or 'lattice'
    progress=None               batches: True for a progress line on stderr, or a
                                callable progress(done, total) (normal_probability
                                and t_probability)

The GIL is released while the library computes. Bad arguments raise ValueError
with the library's message (a matrix that is not square, symmetric or positive
semidefinite, df < 1, NaN limits of a single problem, ...); in a batch a row
the library rejects (NaN limits, say) gets status 'invalid_input', NaN values
and its message, and every other row is computed.

Standard univariate and bivariate distribution functions, vectorised over
arrays (numpy broadcasting), with the bits of the library's C routines (kept
within [0, 1], and numpy's answers where those routines have conventions of
their own: NaN for NaN, quantiles -inf/+inf at 0 and 1, NaN outside):
    univariate_normal_cdf(x)                       Phi(x)               (mvphi_)
    univariate_normal_ppf(p)                       Phi^-1(p)            (phinv_)
    univariate_t_cdf(x, df)                        Student t cdf, any df > 0 (relative in both tails)
    univariate_t_ppf(p, df)                        Student t quantile, any df > 0
    bivariate_normal_probability(lower, upper, r)  rectangle, correlation r (mvbvn_)
    bivariate_t_probability(lower, upper, r, df)   rectangle, Student t (mvbvt_)

Equicoordinate quantiles (c with P(box(c)) = p; tail 'lower', 'upper' or
'both'), gradients of box probabilities and densities (docs/quantiles.md):
    normal_quantile(p, cov, mean=None, *, tail='both', ...)
    t_quantile(p, scale, df, location=None, *, tail='both', ...)
    normal_probability_gradient(lower, upper, cov, mean=None, *, with_cov=True, log=False, ...)
    t_probability_gradient(lower, upper, scale, df, location=None, *, log=False, ...)
    normal_density, normal_log_density, t_density, t_log_density

mvprob.dask maps batches over dask arrays (import it explicitly).
"""

import re as _re
import warnings

import numpy as _np

from . import _mvprob
from ._mvprob import Result
from ._results import Results
from ._progress import ProgressBar, progress_of as _progress_of
from ._extras import (Gradient, Quantile, normal_density, normal_log_density,
                      normal_probability_gradient, normal_quantile, t_density, t_log_density,
                      t_probability_gradient, t_quantile)

__all__ = [
    "Result",
    "Results",
    "ProgressBar",
    "normal_probability",
    "t_probability",
    "normal_cdf",
    "t_cdf",
    "log_normal_probability",
    "log_t_probability",
    "normal_logcdf",
    "t_logcdf",
    "univariate_normal_cdf",
    "univariate_normal_ppf",
    "univariate_t_cdf",
    "univariate_t_ppf",
    "bivariate_normal_probability",
    "bivariate_t_probability",
    "max_variables",
    "max_adaptive_variables",
    "Quantile",
    "Gradient",
    "normal_quantile",
    "t_quantile",
    "normal_probability_gradient",
    "t_probability_gradient",
    "normal_density",
    "normal_log_density",
    "t_density",
    "t_log_density",
]

__version__ = _mvprob.version

#: The most variables of a problem, and the most with finite limits for the
#: adaptive method.
max_variables = _mvprob.max_variables
max_adaptive_variables = _mvprob.max_adaptive_variables

_ABS_TOL = _mvprob.default_options["abs_tol"]
_REL_TOL = _mvprob.default_options["rel_tol"]
_MAX_EVALUATIONS = _mvprob.default_options["max_evaluations"]
_THREADS = _mvprob.default_options["threads"]


def _answer(r):
    return r if type(r) is Result else Results(*r)


def normal_probability(lower, upper, cov, mean=None, *, abs_tol=_ABS_TOL, rel_tol=_REL_TOL,
                       max_evaluations=_MAX_EVALUATIONS, threads=_THREADS, method="auto",
                       progress=None):
    """P(lower <= X <= upper) for X ~ N(mean, cov).

    lower, upper: limits (-inf/+inf allowed) of shape (n,) for one problem or
    (..., n) for many, broadcast against each other. cov: the n x n covariance
    matrix (symmetric, positive semidefinite; a variable of zero variance is a
    point mass at its mean). mean: n values, or None for zeros.

    Returns a Result for one problem, else Results (arrays of shape (...)).
    Raises ValueError with the library's message for arguments that do not
    define a problem.

    progress (many problems only): True draws a progress line on stderr; a
    callable is called as progress(done, total) on the calling thread about
    every 0.1 s and once at the end (an exception it raises stops the batch,
    as Ctrl-C does, and propagates).
    """
    return _answer(_mvprob.normal_probability(lower, upper, cov, mean, abs_tol, rel_tol,
                                              max_evaluations, threads, method,
                                              _progress_of(progress)))


def t_probability(lower, upper, scale, df, location=None, *, abs_tol=_ABS_TOL,
                  rel_tol=_REL_TOL, max_evaluations=_MAX_EVALUATIONS, threads=_THREADS,
                  method="auto", progress=None):
    """P(lower <= X <= upper) for X multivariate Student t.

    X = location + Z / sqrt(W / df) with Z ~ N(0, scale) and W ~ chi-square(df)
    independent of Z; for df > 2 the covariance of X is scale * df / (df - 2).
    df: degrees of freedom, any real number > 0 (2.5, 1e6), or float("inf")
    for the normal distribution N(location, scale); the cost does not grow
    with df. The other arguments and the answer as for normal_probability.
    """
    return _answer(_mvprob.t_probability(lower, upper, scale, df, location, abs_tol, rel_tol,
                                         max_evaluations, threads, method,
                                         _progress_of(progress)))


def _values(r, name, stacklevel=3):
    """The value(s) of a Result or Results, warning about unconverged ones."""
    spent = _np.count_nonzero(_np.asarray(r.status) == "budget_spent")
    if spent:
        full = name.replace("log_", "").replace("logcdf", "cdf").replace("cdf", "probability")
        warnings.warn(f"mvprob.{name}: {spent} of {_np.size(r.value)} values did not reach the "
                      "requested accuracy before max_evaluations was spent (their error "
                      f"bounds: mvprob.{full})",
                      RuntimeWarning, stacklevel=stacklevel)
    return r.value


def _log_values(r, name):
    """The log value(s) of a Result or Results, warning about unconverged ones."""
    _values(r, name, stacklevel=4)
    return r.log_value


def log_normal_probability(lower, upper, cov, mean=None, *, abs_tol=_ABS_TOL,
                           rel_tol=_REL_TOL, max_evaluations=_MAX_EVALUATIONS,
                           threads=_THREADS, method="auto"):
    """log P(lower <= X <= upper) for X ~ N(mean, cov), natural log.

    Arguments as normal_probability; returns the log_value: a float for one
    problem, an array of shape (...) for many (-inf for a probability of exactly
    0, NaN where the library rejects a row). Finite wherever the probability is
    positive, also far below the range of doubles. rel_tol bounds the relative
    error of the probability, so about the absolute error of its log. Warns
    (RuntimeWarning) when a value did not reach the requested accuracy.
    """
    r = normal_probability(lower, upper, cov, mean, abs_tol=abs_tol, rel_tol=rel_tol,
                           max_evaluations=max_evaluations, threads=threads, method=method)
    return _log_values(r, "log_normal_probability")


def log_t_probability(lower, upper, scale, df, location=None, *, abs_tol=_ABS_TOL,
                      rel_tol=_REL_TOL, max_evaluations=_MAX_EVALUATIONS, threads=_THREADS,
                      method="auto"):
    """log P(lower <= X <= upper) for X multivariate Student t: as
    log_normal_probability, arguments as t_probability."""
    r = t_probability(lower, upper, scale, df, location, abs_tol=abs_tol, rel_tol=rel_tol,
                      max_evaluations=max_evaluations, threads=threads, method=method)
    return _log_values(r, "log_t_probability")


def _identity_for(x):
    x = _np.asarray(x, dtype=_np.float64)
    return _np.eye(x.shape[-1] if x.ndim else 1)


def _named_as_called(names):
    """A context in which the library's ValueError names the arguments as the
    caller wrote them (x for the upper limits of a cdf, ...)."""

    class _Renaming:
        def __enter__(self):
            return self

        def __exit__(self, kind, error, traceback):
            if kind is ValueError:
                message = str(error)
                for library, caller in names.items():
                    message = _re.sub(rf"\b{library}\b", caller, message)
                raise ValueError(message) from None
            return False

    return _Renaming()


def normal_cdf(x, mean=None, cov=None, *, abs_tol=_ABS_TOL, rel_tol=_REL_TOL,
               max_evaluations=_MAX_EVALUATIONS, threads=_THREADS, method="auto"):
    """P(X <= x) for X ~ N(mean, cov): the lower orthant, one box from -inf to x.

    x: shape (n,) or (..., n); cov: n x n, None for the identity; mean: n values
    or None for zeros. Returns the probability: a float for one x, an array of
    shape (...) for many (NaN where the library rejects a row). Warns
    (RuntimeWarning) when a value did not reach the requested accuracy; use
    normal_probability for the error bounds and statuses.
    """
    if cov is None:
        cov = _identity_for(x)
    with _named_as_called({"lower and upper have": "x has", "upper": "x"}):
        r = normal_probability(-_np.inf, x, cov, mean, abs_tol=abs_tol, rel_tol=rel_tol,
                               max_evaluations=max_evaluations, threads=threads, method=method)
    return _values(r, "normal_cdf")


def t_cdf(x, df, loc=None, shape=None, *, abs_tol=_ABS_TOL, rel_tol=_REL_TOL,
          max_evaluations=_MAX_EVALUATIONS, threads=_THREADS, method="auto"):
    """P(X <= x) for X multivariate Student t with df degrees of freedom, location
    loc (None: zeros) and scale matrix shape (None: the identity): the lower
    orthant, as normal_cdf. Answers and warnings as normal_cdf.
    """
    if shape is None:
        shape = _identity_for(x)
    with _named_as_called({"lower and upper have": "x has", "upper": "x", "location": "loc",
                           "scale": "shape"}):
        r = t_probability(-_np.inf, x, shape, df, loc, abs_tol=abs_tol, rel_tol=rel_tol,
                          max_evaluations=max_evaluations, threads=threads, method=method)
    return _values(r, "t_cdf")


# ---- univariate and bivariate distribution functions ------------------------------


def _flat(*arrays):
    """The arguments as float64 arrays broadcast together, flattened, and their shape."""
    arrays = _np.broadcast_arrays(*(_np.asarray(a, dtype=_np.float64) for a in arrays))
    return [a.ravel() for a in arrays], arrays[0].shape


def _shaped(flat, shape):
    out = flat.reshape(shape)
    return out[()] if out.ndim == 0 else out


def univariate_normal_cdf(x):
    """Phi(x), the standard normal distribution function, elementwise.

    The bits of mvphi_ (the Chebyshev-series form, the one the probabilities
    use; absolute error below 3e-16, relative below 1e-12 down to 1e-300);
    NaN for NaN.
    """
    (x,), shape = _flat(x)
    return _shaped(_mvprob.normal_cdf(x), shape)


def univariate_normal_ppf(p):
    """Phi^-1(p), the standard normal quantile, elementwise.

    The bits of phinv_ for 0 < p < 1; -inf at 0, +inf at 1, NaN outside [0, 1]
    and for NaN (where phinv_ answers -9 or 9).
    """
    (p,), shape = _flat(p)
    return _shaped(_mvprob.normal_ppf(p), shape)


def univariate_t_cdf(x, df):
    """P(T <= x) for T Student t with df degrees of freedom, elementwise
    (x and df broadcast together).

    df: any number > 0, or inf (the standard normal), else ValueError.
    Relative error below 1e-14 in both tails (down to the smallest normal
    double: univariate_t_cdf(-20, 30) = 3.37e-19); not the bits of studnt_,
    which is accurate in absolute terms only. NaN for NaN.
    """
    (x, df), shape = _flat(x, df)
    return _shaped(_mvprob.t_cdf(x, df), shape)


def univariate_t_ppf(p, df):
    """The Student t quantile for df degrees of freedom, elementwise.

    -inf at 0, +inf at 1, NaN outside [0, 1] and for NaN. df as for
    univariate_t_cdf. Relative error below 4e-15 for p from 1e-300 to
    1 - 1e-16 (not the bits of stdinv_, an approximation refined once).
    """
    (p, df), shape = _flat(p, df)
    return _shaped(_mvprob.t_ppf(p, df), shape)


def _rectangles(lower, upper, *per_item):
    """lower and upper broadcast to shape (..., 2) and the per-rectangle arguments
    of shape (...), broadcast together and flattened; and the shape (...)."""
    lower = _np.asarray(lower, dtype=_np.float64)
    upper = _np.asarray(upper, dtype=_np.float64)
    try:
        lower, upper, _ = _np.broadcast_arrays(lower, upper, _np.empty(2))
    except ValueError:
        raise ValueError(f"lower of shape {lower.shape} and upper of shape {upper.shape}: a "
                         "rectangle has 2 limits in the last axis, shape (..., 2)") from None
    items = [_np.asarray(a, dtype=_np.float64)[..., _np.newaxis] for a in per_item]
    lower, upper, *items = _np.broadcast_arrays(lower, upper, *items)
    return lower.ravel(), upper.ravel(), [a[..., 0].ravel() for a in items], lower.shape[:-1]


def bivariate_normal_probability(lower, upper, r):
    """P(lower <= (X, Y) <= upper) for a standard bivariate normal pair with
    correlation r, elementwise.

    lower, upper: shape (..., 2), limits of X and Y (-inf/+inf allowed; a
    scalar stands for both); r: shape (...), in [-1, 1] (else ValueError); all
    broadcast together. The bits
    of mvbvn_ (the double-precision family) with the limit-type codes that the
    infinite limits describe, kept within [0, 1] (the difference of orthants
    can round to -1.4e-17); absolute error below 5e-16. 0 for an empty
    rectangle (lower > upper), NaN for NaN.
    """
    lower, upper, (r,), shape = _rectangles(lower, upper, r)
    return _shaped(_mvprob.bivariate_normal(lower, upper, r), shape)


def bivariate_t_probability(lower, upper, r, df):
    """P(lower <= (T1, T2) <= upper) for a standard bivariate Student t pair with
    correlation r and df degrees of freedom, elementwise.

    As bivariate_normal_probability, df an integer >= 1, the bits of
    mvbvt_ (absolute error below 5e-15 on the reference values, df <= 50).
    """
    lower, upper, (r, df), shape = _rectangles(lower, upper, r, df)
    return _shaped(_mvprob.bivariate_t(lower, upper, r, df), shape)


def normal_logcdf(x, mean=None, cov=None, *, abs_tol=_ABS_TOL, rel_tol=_REL_TOL,
                  max_evaluations=_MAX_EVALUATIONS, threads=_THREADS, method="auto"):
    """log P(X <= x) for X ~ N(mean, cov), natural log: arguments and warnings as
    normal_cdf, values as log_normal_probability."""
    if cov is None:
        cov = _identity_for(x)
    r = normal_probability(-_np.inf, x, cov, mean, abs_tol=abs_tol, rel_tol=rel_tol,
                           max_evaluations=max_evaluations, threads=threads, method=method)
    return _log_values(r, "normal_logcdf")


def t_logcdf(x, df, loc=None, shape=None, *, abs_tol=_ABS_TOL, rel_tol=_REL_TOL,
             max_evaluations=_MAX_EVALUATIONS, threads=_THREADS, method="auto"):
    """log P(X <= x) for X multivariate Student t: arguments and warnings as t_cdf,
    values as log_normal_probability."""
    if shape is None:
        shape = _identity_for(x)
    r = t_probability(-_np.inf, x, shape, df, loc, abs_tol=abs_tol, rel_tol=rel_tol,
                      max_evaluations=max_evaluations, threads=threads, method=method)
    return _log_values(r, "t_logcdf")
