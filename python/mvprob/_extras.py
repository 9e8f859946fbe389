"""Densities, equicoordinate quantiles and gradients."""

import numpy as _np

from . import _mvprob

_D = _mvprob.default_options
_INF = float("inf")


def _opts(abs_tol, rel_tol, max_evaluations, threads, seed):
    return (float(abs_tol), float(rel_tol), int(max_evaluations), int(threads), int(seed))


class Quantile:
    """An equicoordinate quantile: value (c), error_bound (on c), probability
    (P(box(c)) as computed), probability_error_bound, evaluations, iterations,
    status, message. For an array of p every field is an array of p's shape."""

    _FIELDS = ("value", "error_bound", "probability", "probability_error_bound", "evaluations",
               "iterations", "status", "message")

    def __init__(self, rows, shape):
        for k, name in enumerate(self._FIELDS):
            column = [r[k] for r in rows]
            if shape == ():
                setattr(self, name, column[0])
            else:
                setattr(self, name, _np.array(column).reshape(shape))

    def __repr__(self):
        return ("Quantile(value={!r}, error_bound={!r}, probability={!r}, status={!r})"
                .format(self.value, self.error_bound, self.probability, self.status))


class Gradient:
    """P(lower <= X <= upper) and its derivatives as numpy arrays: value,
    error_bound, d_upper, d_lower, d_mean (n values each) and, for the normal,
    d_cov (n x n: dP = sum of d_cov * dcov for a symmetric change dcov), each
    with its bound (d_upper_bound, ...); evaluations, status, message. On the
    log scale (log=True) value is log P and the derivatives are those of log P."""

    def __init__(self, d):
        self.__dict__.update(d)

    def __repr__(self):
        return "Gradient(value={!r}, d_upper={!r}, status={!r})".format(
            self.value, self.d_upper, self.status)


def _quantile(p, matrix, mean, df, tail, opts):
    ps = _np.asarray(p, dtype=float)
    rows = _mvprob.quantile(ps.reshape(-1), matrix, mean, float(df), tail, *opts)
    return Quantile(rows, ps.shape)


def normal_quantile(p, cov, mean=None, *, tail="both", abs_tol=_D["abs_tol"],
                    rel_tol=_D["rel_tol"], max_evaluations=_D["max_evaluations"],
                    threads=_D["threads"], seed=0):
    """The equicoordinate quantile c of X ~ N(mean, cov): P(box(c)) = p, where
    box(c) is X_i <= c for every i (tail='lower'), X_i >= c ('upper') or
    -c <= X_i <= c ('both'), on X itself. p: a probability or an array of them
    (0 < p < 1). abs_tol and rel_tol apply to c; max_evaluations to each
    probability of the root-finder. Returns a Quantile."""
    return _quantile(p, cov, mean, _INF, tail, _opts(abs_tol, rel_tol, max_evaluations,
                                                      threads, seed))


def t_quantile(p, scale, df, location=None, *, tail="both", abs_tol=_D["abs_tol"],
               rel_tol=_D["rel_tol"], max_evaluations=_D["max_evaluations"],
               threads=_D["threads"], seed=0):
    """The equicoordinate quantile of the multivariate Student t (scale, df,
    location); df real > 0, inf for the normal. As normal_quantile."""
    return _quantile(p, scale, location, df, tail, _opts(abs_tol, rel_tol, max_evaluations,
                                                          threads, seed))


def normal_probability_gradient(lower, upper, cov, mean=None, *, with_cov=True, log=False,
                                abs_tol=_D["abs_tol"], rel_tol=_D["rel_tol"],
                                max_evaluations=_D["max_evaluations"], threads=_D["threads"],
                                seed=0):
    """P(lower <= X <= upper) for X ~ N(mean, cov) and its derivatives in the
    limits, the mean and (with_cov) the covariance, as a Gradient. Infinite
    limits have derivative 0. The tolerances apply to each entry."""
    return Gradient(_mvprob.gradient(lower, upper, cov, mean, _INF, bool(with_cov), bool(log),
                                     *_opts(abs_tol, rel_tol, max_evaluations, threads, seed)))


def t_probability_gradient(lower, upper, scale, df, location=None, *, log=False,
                           abs_tol=_D["abs_tol"], rel_tol=_D["rel_tol"],
                           max_evaluations=_D["max_evaluations"], threads=_D["threads"], seed=0):
    """As normal_probability_gradient for the multivariate Student t (no d_cov)."""
    return Gradient(_mvprob.gradient(lower, upper, scale, location, float(df), False, bool(log),
                                     *_opts(abs_tol, rel_tol, max_evaluations, threads, seed)))


def normal_density(x, cov, mean=None):
    """The density of N(mean, cov) at x (cov positive definite)."""
    return _mvprob.density(x, cov, mean, _INF, False)


def normal_log_density(x, cov, mean=None):
    """The natural log of normal_density, finite where the density underflows."""
    return _mvprob.density(x, cov, mean, _INF, True)


def t_density(x, scale, df, location=None):
    """The density of the multivariate Student t at x (any df > 0; inf: normal)."""
    return _mvprob.density(x, scale, location, float(df), False)


def t_log_density(x, scale, df, location=None):
    """The natural log of t_density."""
    return _mvprob.density(x, scale, location, float(df), True)
