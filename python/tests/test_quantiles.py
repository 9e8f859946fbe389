"""Equicoordinate quantiles, gradients and densities from Python: closed
forms of independent variables, shapes, the C++ library's answers, errors."""

import math

import numpy as np
import pytest

import mvprob


def phi_inv(p):
    return math.sqrt(2.0) * _erfinv(2.0 * p - 1.0)


def _erfinv(y):
    # Newton on erf, from a rough start: enough for a test's truth.
    x = 0.0
    for _ in range(100):
        x -= (math.erf(x) - y) / (2.0 / math.sqrt(math.pi) * math.exp(-x * x))
    return x


def test_quantile_of_independent_variables_in_closed_form():
    n = 5
    cov = np.eye(n)
    ps = np.array([[0.9, 0.95], [0.99, 0.5]])
    q = mvprob.normal_quantile(ps, cov, tail="lower")
    assert q.value.shape == (2, 2) and q.status.shape == (2, 2)
    want = np.vectorize(lambda p: phi_inv(p ** (1.0 / n)))(ps)
    assert np.all(np.abs(q.value - want) <= q.error_bound)
    assert np.all(q.status == "converged")
    both = mvprob.normal_quantile(0.95, cov, tail="both")
    assert abs(both.value - phi_inv((1 + 0.95 ** (1 / n)) / 2)) <= both.error_bound
    upper = mvprob.normal_quantile(0.95, cov, tail="upper")
    assert upper.value == pytest.approx(-phi_inv(0.95 ** (1 / n)), abs=1e-9)


def test_t_quantile_and_gradient_keys():
    corr = np.full((4, 4), 0.5) + 0.5 * np.eye(4)
    q = mvprob.t_quantile(0.95, corr, 12, tail="both")
    assert q.status == "converged" and 2.3 < q.value < 3.0
    g = mvprob.t_probability_gradient([-1, -1, -np.inf, 0], [1, 2, 1, np.inf], corr, 12)
    assert g.d_upper.shape == (4,) and g.d_upper[3] == 0.0 and g.d_lower[2] == 0.0
    assert not hasattr(g, "d_cov")
    n = mvprob.normal_probability_gradient([-1, -1, -np.inf, 0], [1, 2, 1, np.inf], corr)
    assert n.d_cov.shape == (4, 4) and np.array_equal(n.d_cov, n.d_cov.T)
    assert np.allclose(n.d_mean, -(n.d_upper + n.d_lower), atol=0)
    lg = mvprob.normal_probability_gradient([-1, -1, -np.inf, 0], [1, 2, 1, np.inf], corr,
                                            log=True)
    assert lg.value == pytest.approx(math.log(n.value), rel=1e-12)
    assert np.allclose(lg.d_upper, n.d_upper / n.value, rtol=1e-12)


def test_vectorised_quantiles_give_the_values_of_single_calls():
    corr = np.full((5, 5), 0.4) + 0.6 * np.eye(5)
    ps = np.array([0.9, 0.95, 0.99])
    for df in (np.inf, 4):
        q = mvprob.t_quantile(ps, corr, df, tail="lower", threads=3)
        assert q.value.shape == (3,)
        for k, p in enumerate(ps):
            one = mvprob.t_quantile(p, corr, df, tail="lower", threads=1)
            assert q.value[k] == one.value and q.error_bound[k] == one.error_bound
            assert q.evaluations[k] == one.evaluations and q.status[k] == one.status
    with pytest.raises(ValueError, match="p = 1.5"):
        mvprob.normal_quantile([0.9, 1.5], corr)


def test_densities():
    x = [0.3, -0.2]
    cov = [[2.0, 0.0], [0.0, 0.5]]
    want = (math.exp(-0.09 / 4) / math.sqrt(4 * math.pi)) * (math.exp(-0.04) / math.sqrt(math.pi))
    assert mvprob.normal_density(x, cov) == pytest.approx(want, rel=1e-14)
    assert mvprob.normal_log_density(x, cov) == pytest.approx(math.log(want), rel=1e-14)
    assert mvprob.t_log_density(x, cov, np.inf) == mvprob.normal_log_density(x, cov)
    assert mvprob.t_density(x, cov, 2.5) > 0


def test_errors_are_value_errors():
    with pytest.raises(ValueError):
        mvprob.normal_quantile(1.5, np.eye(2))
    with pytest.raises(ValueError):
        mvprob.normal_quantile(0.5, np.eye(2), tail="middle")
    with pytest.raises(ValueError):
        mvprob.normal_density([0, 0], [[1, 1], [1, 1]])
