"""The vectorised univariate and bivariate functions: values against the
reference data, bits against the C routines, the answers where the C
routines have conventions of their own, shapes, errors."""

import numpy as np
import pytest

import mvprob
from conftest import bits, columns, unaligned

INF = np.inf
NAN = np.nan


def probability(v):
    """A C routine's value as the array functions give it: within [0, 1]."""
    return min(1.0, max(0.0, v))


# ---- values against the reference data --------------------------------------------


def test_normal_cdf_matches_the_reference():
    z, cdf = columns("normal_cdf.csv", "z", "cdf")
    v = mvprob.univariate_normal_cdf(z)
    assert np.max(np.abs(v - cdf)) <= 4e-16
    normal = cdf > 1e-300   # relative accuracy down to the subnormal tail
    assert np.max(np.abs(v - cdf)[normal] / cdf[normal]) <= 1e-12


def test_normal_ppf_matches_the_reference():
    p, x = columns("normal_quantile.csv", "p", "x")
    v = mvprob.univariate_normal_ppf(p)
    assert np.max(np.abs(v - x) / np.maximum(np.abs(x), 1.0)) <= 2e-15


def test_t_cdf_is_relative_in_both_tails_for_any_df():
    # Integer df (t_cdf.csv) and real df from 0.05 to 1e10 (t_real_cdf.csv,
    # mpmath): relative error below 1e-14 wherever the value is a normal double.
    for name, df_key in (("t_cdf.csv", "nu"), ("t_real_cdf.csv", "df")):
        nu, t, cdf = columns(name, df_key, "t", "cdf")
        v = mvprob.univariate_t_cdf(t, nu)
        normal = cdf >= 2.2250738585072014e-308
        assert np.max(np.abs(v - cdf)[normal] / cdf[normal]) <= 1e-14, name
    # A row of t_cdf.csv: P(T < -20) at df = 30.
    assert abs(mvprob.univariate_t_cdf(-20.0, 30) / 3.3745418328856432006e-19 - 1) <= 1e-14
    # df = inf is the standard normal.
    assert abs(mvprob.univariate_t_cdf(-8.0, INF) / mvprob.univariate_normal_cdf(-8.0) - 1) <= 1e-14


def test_t_ppf_is_relative_for_any_df():
    for name, df_key in (("t_quantile.csv", "nu"), ("t_real_quantile.csv", "df")):
        nu, p, x = columns(name, df_key, "p", "x")
        v = mvprob.univariate_t_ppf(p, nu)
        finite = np.isfinite(x) & (np.abs(x) >= 2.2250738585072014e-308)
        assert np.max(np.abs(v - x)[finite] / np.abs(x[finite])) <= 4e-15, name


def test_bivariate_normal_matches_the_reference():
    l1, u1, l2, u2, r, prob = columns("bvn_rect.csv", "lower1", "upper1", "lower2", "upper2",
                                      "r", "prob")
    v = mvprob.bivariate_normal_probability(np.stack([l1, l2], -1), np.stack([u1, u2], -1), r)
    assert np.max(np.abs(v - prob)) <= 5e-16
    h, k, r, prob = columns("bvn_upper.csv", "h", "k", "r", "prob")
    v = mvprob.bivariate_normal_probability(np.stack([h, k], -1), INF, r)
    assert np.max(np.abs(v - prob)) <= 5e-16


def test_bivariate_t_matches_the_reference():
    nu, h, k, r, prob = columns("bvt_lower.csv", "nu", "h", "k", "r", "prob")
    v = mvprob.bivariate_t_probability(-INF, np.stack([h, k], -1), r, nu)
    assert np.max(np.abs(v - prob)) <= 5e-15


# ---- bits against the C routines -----------------------------------------------------


def test_univariate_functions_have_the_bits_of_the_c_routines(classic):
    z, = columns("normal_cdf.csv", "z")
    p, = columns("normal_quantile.csv", "p")
    assert bits(mvprob.univariate_normal_cdf(z)).tolist() == \
        bits([probability(classic.mvphi(x)) for x in z]).tolist()
    inside = (p > 0) & (p < 1)
    assert bits(mvprob.univariate_normal_ppf(p[inside])).tolist() == \
        bits([classic.phinv(x) for x in p[inside]]).tolist()


def codes(lower, upper):
    """The limit-type codes that the infinite limits describe."""
    return [0 if lo == -INF else 1 if up == INF else 2 for lo, up in zip(lower, upper)]


def test_bivariate_functions_have_the_bits_of_the_c_routines(classic):
    l1, u1, l2, u2, r = columns("bvn_rect.csv", "lower1", "upper1", "lower2", "upper2", "r")
    lower, upper = np.stack([l1, l2], -1), np.stack([u1, u2], -1)
    # Limits with no finite end at all, besides those of the file.
    lower[:40, 1], upper[:40, 1] = -INF, INF
    lower[40:50], upper[40:50] = -INF, INF
    v = mvprob.bivariate_normal_probability(lower, upper, r)
    c = [probability(classic.mvbvn(lo, up, codes(lo, up), q)) for lo, up, q in
         zip(lower, upper, r)]
    assert bits(v).tolist() == bits(c).tolist()
    nu = (np.arange(len(r)) % 12) + 1
    v = mvprob.bivariate_t_probability(lower, upper, r, nu)
    c = [probability(classic.mvbvt(int(n), lo, up, codes(lo, up), q)) for n, lo, up, q in
         zip(nu, lower, upper, r)]
    assert bits(v).tolist() == bits(c).tolist()


# ---- where the C routines have conventions of their own ---------------------------------


def test_quantiles_at_the_ends_and_outside_are_those_of_numpy():
    p = [0.0, 1.0, -0.5, 1.5, NAN, 5e-324, 1 - 2**-53]
    expect_ends = [-INF, INF, NAN, NAN, NAN]
    for ppf in (mvprob.univariate_normal_ppf, lambda q: mvprob.univariate_t_ppf(q, 3)):
        v = ppf(p)
        np.testing.assert_array_equal(v[:5], expect_ends)
        assert np.all(np.isfinite(v[5:])) and v[5] < -5 and v[6] > 5


def test_nan_arguments_give_nan():
    assert np.isnan(mvprob.univariate_normal_cdf(NAN))
    assert np.isnan(mvprob.univariate_t_cdf(NAN, 4))   # studnt_ answers 0
    for lower, upper, r in [([NAN, 0], [1, 1], 0.5), ([0, 0], [1, NAN], 0.5),
                            ([0, 0], [1, 1], NAN)]:
        assert np.isnan(mvprob.bivariate_normal_probability(lower, upper, r))
        assert np.isnan(mvprob.bivariate_t_probability(lower, upper, r, 3))


@pytest.mark.parametrize("lower, upper", [
    ([1.0, 0.0], [0.5, 1.0]),     # lower > upper
    ([-1.0, INF], [1.0, INF]),    # only the point +inf
    ([-INF, -1.0], [-INF, 1.0]),  # only the point -inf
])
def test_empty_rectangles_have_probability_zero(lower, upper):
    assert mvprob.bivariate_normal_probability(lower, upper, 0.3) == 0.0
    assert mvprob.bivariate_t_probability(lower, upper, -0.3, 2) == 0.0


def test_unrestricted_pairs_and_infinite_arguments():
    # Scalar limits stand for both variables.
    assert bits(mvprob.bivariate_normal_probability(-1.0, 0.5, 0.7)) == \
        bits(mvprob.bivariate_normal_probability([-1.0, -1.0], [0.5, 0.5], 0.7))
    assert mvprob.bivariate_normal_probability(-INF, INF, 0.7) == 1.0
    assert mvprob.bivariate_t_probability(-INF, INF, -0.7, 1) == 1.0
    np.testing.assert_array_equal(mvprob.univariate_normal_cdf([-INF, INF]), [0.0, 1.0])
    np.testing.assert_array_equal(mvprob.univariate_t_cdf([-INF, INF], [1, 7]), [0.0, 1.0])


# ---- shapes and errors -------------------------------------------------------------------


def test_scalars_give_scalars_and_arrays_broadcast():
    assert isinstance(mvprob.univariate_normal_cdf(0.5), np.float64)
    assert isinstance(mvprob.univariate_t_ppf(0.5, 3), np.float64)
    x = np.linspace(-2, 2, 12).reshape(3, 4)
    assert mvprob.univariate_normal_cdf(x).shape == (3, 4)
    v = mvprob.univariate_t_cdf(x[:, :1], [1, 2, 5, 30])
    assert v.shape == (3, 4)
    assert bits(v[2, 3]) == bits(mvprob.univariate_t_cdf(x[2, 0], 30))
    # Rectangles: limits (..., 2), correlations (...).
    lower = np.array([[-1.0, -0.5], [0.0, -INF], [-2.0, 0.5]])
    v = mvprob.bivariate_normal_probability(lower, [1.0, 1.5], [[0.1], [0.5]])
    assert v.shape == (2, 3)
    assert bits(v[1, 2]) == bits(mvprob.bivariate_normal_probability(lower[2], [1.0, 1.5], 0.5))
    assert isinstance(mvprob.bivariate_t_probability([0, 0], INF, 0.5, 4), np.float64)
    # Non-contiguous and integer input.
    assert bits(mvprob.univariate_normal_cdf(x.T)).tolist() == \
        bits(mvprob.univariate_normal_cdf(x).T).tolist()
    assert bits(mvprob.univariate_t_cdf(np.arange(3), 2)).tolist() == \
        bits(mvprob.univariate_t_cdf([0.0, 1.0, 2.0], 2.0)).tolist()


def test_arrays_at_any_address_are_read_as_aligned_ones():
    x = np.linspace(-3.0, 3.0, 7)
    p = np.linspace(0.05, 0.95, 7)
    df = np.arange(1.0, 8.0)
    lower, upper = np.stack([x, x - 1], -1), np.stack([x + 1, x + 2], -1)
    r = np.linspace(-0.9, 0.9, 7)
    calls = [
        (mvprob.univariate_normal_cdf, (x,)),
        (mvprob.univariate_normal_ppf, (p,)),
        (mvprob.univariate_t_cdf, (x, df)),
        (mvprob.univariate_t_ppf, (p, df)),
        (mvprob.bivariate_normal_probability, (lower, upper, r)),
        (mvprob.bivariate_t_probability, (lower, upper, r, df)),
    ]
    for f, args in calls:
        assert bits(f(*map(unaligned, args))).tolist() == bits(f(*args)).tolist(), f.__name__


@pytest.mark.parametrize("call, message", [
    (lambda: mvprob.univariate_t_cdf(1.0, 0),
     "df = 0: degrees of freedom must be a number > 0 (or inf for the normal distribution)"),
    (lambda: mvprob.univariate_t_ppf(0.3, [3, 4, -2.5]),
     "df = -2.5: degrees of freedom must be a number > 0 (or inf for the normal distribution)"),
    (lambda: mvprob.univariate_t_cdf(1.0, NAN),
     "df = nan: degrees of freedom must be a number > 0 (or inf for the normal distribution)"),
    (lambda: mvprob.bivariate_t_probability([0, 0], [1, 1], 0.5, -1),
     "df = -1: degrees of freedom must be at least 1"),
    (lambda: mvprob.bivariate_normal_probability([0, 0], [1, 1], [0.5, 1.5]),
     "r = 1.5: a correlation must lie in [-1, 1]"),
    (lambda: mvprob.bivariate_t_probability([0, 0], [1, 1], -1.0000000000000002, 3),
     "r = -1.0000000000000002: a correlation must lie in [-1, 1]"),
    (lambda: mvprob.bivariate_normal_probability([0, 0, 0], 1.0, 0.5),
     "lower of shape (3,) and upper of shape (): a rectangle has 2 limits in the last axis, "
     "shape (..., 2)"),
])
def test_bad_arguments_raise_value_error(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


def test_arguments_that_do_not_broadcast_raise_value_error():
    with pytest.raises(ValueError):
        mvprob.univariate_t_cdf([1.0, 2.0], [1, 2, 3])
    with pytest.raises(ValueError):
        mvprob.bivariate_normal_probability(np.zeros((3, 2)), np.ones((4, 2)), 0.5)
