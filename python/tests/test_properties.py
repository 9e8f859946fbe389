"""Property tests (hypothesis) of the array functions: shapes under
broadcasting, values within [0, 1], the identities of the distributions, and
the bits of the C routines for any input."""

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import mvprob
from conftest import bits

INF = np.inf

# Arguments anywhere on the real line, infinities included; "moderate" ones
# where the identities are compared with a tolerance (the bivariate t series
# loses accuracy for huge limits and at |r| within ulps of 1, as its header says).
anywhere = st.floats(allow_nan=False, allow_infinity=True)
# The bivariate t series of odd df gives NaN once |h k| max(|h|, |k|)
# overflows and goes wrong once |h| and |k| exceed about 5e14 (its header):
# its probabilities are checked below that.
t_limits = st.one_of(st.floats(-1e14, 1e14), st.sampled_from([-INF, INF]))
moderate = st.floats(-40.0, 40.0)
probabilities = st.floats(0.0, 1.0, exclude_min=True, exclude_max=True)
correlations = st.floats(-1.0, 1.0)
inner_correlations = st.floats(-0.999, 0.999)
dfs = st.one_of(st.integers(1, 30), st.integers(31, 2000))


def vectors(elements, max_side=12):
    return hnp.arrays(np.float64, st.integers(0, max_side), elements=elements)


def limit_pairs(elements):
    """(lower, upper) of one rectangle with lower <= upper."""
    return st.tuples(elements, elements, elements, elements).map(
        lambda v: (np.array([min(v[0], v[1]), min(v[2], v[3])]),
                   np.array([max(v[0], v[1]), max(v[2], v[3])])))


def probability(v):
    return v if np.isnan(v) else min(1.0, max(0.0, v))


def codes(lower, upper):
    return [0 if lo == -INF else 1 if up == INF else 2 for lo, up in zip(lower, upper)]


# ---- shapes ---------------------------------------------------------------------------


@given(hnp.mutually_broadcastable_shapes(num_shapes=2, max_dims=3, max_side=4))
def test_univariate_results_have_the_broadcast_shape(shapes):
    x = np.zeros(shapes.input_shapes[0])
    df = np.full(shapes.input_shapes[1], 3.0)
    assert np.shape(mvprob.univariate_t_cdf(x, df)) == shapes.result_shape
    assert np.shape(mvprob.univariate_t_ppf(x + 0.5, df)) == shapes.result_shape
    assert np.shape(mvprob.univariate_normal_cdf(x)) == shapes.input_shapes[0]


@given(hnp.mutually_broadcastable_shapes(num_shapes=3, max_dims=3, max_side=4))
def test_rectangles_have_the_broadcast_shape_without_their_last_axis(shapes):
    lo, up, r = shapes.input_shapes
    lower = np.full(lo + (2,), -1.0)
    upper = np.full(up + (2,), 1.0)
    v = mvprob.bivariate_t_probability(lower, upper, np.full(r, 0.25), 4)
    assert np.shape(v) == shapes.result_shape
    assert np.all(v == mvprob.bivariate_t_probability([-1.0, -1.0], [1.0, 1.0], 0.25, 4))


# ---- univariate normal ------------------------------------------------------------------


@given(vectors(anywhere))
def test_normal_cdf_is_a_probability_with_the_bits_of_mvphi(classic, x):
    v = mvprob.univariate_normal_cdf(x)
    assert v.shape == x.shape and np.all((v >= 0) & (v <= 1))
    assert bits(v).tolist() == bits([probability(classic.mvphi(z)) for z in x]).tolist()


@given(vectors(moderate))
def test_normal_cdf_is_symmetric_and_increasing(x):
    x = np.sort(x)
    v = mvprob.univariate_normal_cdf(x)
    assert np.all(np.abs(v + mvprob.univariate_normal_cdf(-x) - 1.0) <= 5e-16)
    assert np.all(np.diff(v) >= -2.3e-16)


@given(vectors(st.floats(0.0, 1.0)))
def test_normal_ppf_inverts_the_cdf_with_the_bits_of_phinv(classic, p):
    x = mvprob.univariate_normal_ppf(p)
    inside = (p > 0) & (p < 1)
    assert bits(x[inside]).tolist() == bits([classic.phinv(q) for q in p[inside]]).tolist()
    assert np.all(x[p == 0] == -INF) and np.all(x[p == 1] == INF)
    back = mvprob.univariate_normal_cdf(x[inside])
    assert np.all(np.abs(back - p[inside]) <= 1e-11 * p[inside] + 1e-15)


@given(st.floats(0.5, 1.0, exclude_max=True))
def test_normal_ppf_is_antisymmetric(p):
    # 1 - p is exact for p >= 1/2.
    x = mvprob.univariate_normal_ppf(p)
    assert abs(x + mvprob.univariate_normal_ppf(1.0 - p)) <= 2e-15 * max(1.0, abs(x))


# ---- univariate Student t -------------------------------------------------------------


real_dfs = st.one_of(dfs, st.floats(0.05, 1e6))


@given(vectors(anywhere, max_side=6), dfs)
def test_t_cdf_is_a_probability_within_the_absolute_accuracy_of_studnt(classic, x, df):
    # studnt_ is accurate in absolute terms (1.5e-14 up to df = 2000); the
    # function of real df is relative in both tails.
    v = mvprob.univariate_t_cdf(x, df)
    assert np.all((v >= 0) & (v <= 1))
    c = np.array([probability(classic.studnt(df, t)) for t in x])
    assert np.all(np.abs(v - c) <= 1.5e-14)


@given(vectors(moderate, max_side=6), real_dfs)
def test_t_cdf_of_real_df_is_a_probability_and_symmetric(x, df):
    v = mvprob.univariate_t_cdf(x, df)
    assert np.all((v >= 0) & (v <= 1))
    w = mvprob.univariate_t_cdf(-x, df)
    assert np.all(np.abs(v + w - 1.0) <= 2e-14)


@given(vectors(moderate, max_side=6), dfs)
def test_t_cdf_is_symmetric_and_increasing(x, df):
    x = np.sort(x)
    v = mvprob.univariate_t_cdf(x, df)
    assert np.all(np.abs(v + mvprob.univariate_t_cdf(-x, df) - 1.0) <= 2e-14)
    assert np.all(np.diff(v) >= -1e-15)


@given(vectors(moderate))
def test_t_cdf_has_the_closed_forms_of_one_and_two_degrees_of_freedom(x):
    one = 0.5 + np.arctan(x) / np.pi
    two = 0.5 + x / (2.0 * np.sqrt(2.0 + x * x))
    assert np.all(np.abs(mvprob.univariate_t_cdf(x, 1) - one) <= 1e-15)
    assert np.all(np.abs(mvprob.univariate_t_cdf(x, 2) - two) <= 1e-15)


@given(vectors(probabilities, max_side=6), real_dfs)
def test_t_ppf_inverts_the_cdf(p, df):
    x = mvprob.univariate_t_ppf(p, df)
    # Relative in the lower tail: the cdf at the quantile is p to a few ulp
    # times the slope of the cdf's log in log |x| (below min(df, x^2) + 2).
    lower = (p <= 0.5) & (p >= 2.2250738585072014e-308) & np.isfinite(x)
    back = mvprob.univariate_t_cdf(x[lower], df)
    slope = np.minimum(df, x[lower] ** 2) + 2.0
    assert np.all(np.abs(back - p[lower]) <= 1e-14 * slope * p[lower])


# ---- bivariate ---------------------------------------------------------------------------


def empty(lower, upper):
    return any(lo == up == INF or lo == up == -INF for lo, up in zip(lower, upper))


@given(limit_pairs(anywhere), correlations, st.one_of(st.none(), dfs))
def test_rectangles_have_the_bits_of_the_c_routines(classic, limits, r, df):
    lower, upper = limits
    if df is None:
        v = mvprob.bivariate_normal_probability(lower, upper, r)
        c = classic.mvbvn(lower, upper, codes(lower, upper), r)
    else:
        v = mvprob.bivariate_t_probability(lower, upper, r, df)
        c = classic.mvbvt(df, lower, upper, codes(lower, upper), r)
    assert bits(v) == bits(0.0 if empty(lower, upper) else probability(c))


@given(limit_pairs(anywhere), correlations)
def test_normal_rectangles_are_probabilities(limits, r):
    assert 0.0 <= mvprob.bivariate_normal_probability(*limits, r) <= 1.0


@given(limit_pairs(t_limits), correlations, dfs)
def test_t_rectangles_are_probabilities(limits, r, df):
    assert 0.0 <= mvprob.bivariate_t_probability(*limits, r, df) <= 1.0


def rectangle(lower, upper, r, df):
    if df is None:
        return mvprob.bivariate_normal_probability(lower, upper, r)
    return mvprob.bivariate_t_probability(lower, upper, r, df)


def tolerance(df):
    return 2e-15 if df is None else 3e-14


@given(limit_pairs(moderate), inner_correlations, st.one_of(st.none(), st.integers(1, 50)))
def test_rectangles_are_symmetric(limits, r, df):
    lower, upper = limits
    p = rectangle(lower, upper, r, df)
    tol = tolerance(df)
    # The variables exchanged; both reflected; one reflected with -r.
    assert abs(rectangle(lower[::-1], upper[::-1], r, df) - p) <= tol
    assert abs(rectangle(-upper, -lower, r, df) - p) <= tol
    assert abs(rectangle([lower[0], -upper[1]], [upper[0], -lower[1]], -r, df) - p) <= tol


@given(limit_pairs(moderate), st.floats(0.0, 1.0), inner_correlations,
       st.one_of(st.none(), st.integers(1, 50)))
def test_rectangles_add_up(limits, share, r, df):
    lower, upper = limits
    cut = lower[0] + share * (upper[0] - lower[0])
    left = rectangle(lower, [cut, upper[1]], r, df)
    right = rectangle([cut, lower[1]], upper, r, df)
    assert abs(left + right - rectangle(lower, upper, r, df)) <= 2 * tolerance(df)


@given(limit_pairs(moderate), inner_correlations, st.one_of(st.none(), st.integers(1, 50)))
def test_an_unrestricted_variable_leaves_the_univariate_probability(limits, r, df):
    lower, upper = limits
    if df is None:
        cdf = mvprob.univariate_normal_cdf
    else:
        def cdf(x):
            return mvprob.univariate_t_cdf(x, df)
    p = rectangle([lower[0], -INF], [upper[0], INF], r, df)
    assert abs(p - (cdf(upper[0]) - cdf(lower[0]))) <= tolerance(df)


@given(limit_pairs(moderate))
def test_uncorrelated_normal_rectangles_factorise(limits):
    lower, upper = limits
    marginal = mvprob.univariate_normal_cdf(upper) - mvprob.univariate_normal_cdf(lower)
    p = mvprob.bivariate_normal_probability(lower, upper, 0.0)
    assert abs(p - marginal[0] * marginal[1]) <= 2e-15


# ---- the multivariate functions ---------------------------------------------------------


@st.composite
def problems(draw):
    """A covariance matrix of 1 to 4 variables (singular ones included), a
    mean, and a batch of limits of shape (..., n)."""
    n = draw(st.integers(1, 4))
    k = draw(st.integers(1, n))
    a = draw(hnp.arrays(np.float64, (n, k), elements=st.floats(-2.0, 2.0)))
    cov = a @ a.T + np.diag(draw(hnp.arrays(np.float64, n, elements=st.floats(0.0, 1.0))))
    mean = draw(hnp.arrays(np.float64, n, elements=st.floats(-1.0, 1.0)))
    batch = draw(hnp.array_shapes(min_dims=0, max_dims=2, min_side=1, max_side=3))
    ends = st.one_of(st.floats(-3.0, 3.0), st.just(INF), st.just(-INF))
    lower = draw(hnp.arrays(np.float64, batch + (n,), elements=ends))
    upper = draw(hnp.arrays(np.float64, batch + (n,), elements=ends))
    return cov, mean, lower, upper


@settings(max_examples=60)
@given(problems(), st.one_of(st.none(), st.integers(1, 12)))
def test_batches_are_probabilities_with_the_bits_of_single_calls(problem, df):
    cov, mean, lower, upper = problem

    def solve(lo, up, matrix, mu):
        if df is None:
            return mvprob.normal_probability(lo, up, matrix, mu, abs_tol=1e-4, threads=2)
        return mvprob.t_probability(lo, up, matrix, df, mu, abs_tol=1e-4, threads=2)

    r = solve(lower, upper, cov, mean)
    values = np.atleast_1d(r.value)
    assert values.shape == lower.shape[:-1] or lower.ndim == 1
    assert np.all((values >= 0) & (values <= 1))
    assert set(np.ravel(r.status).tolist()) <= {"converged", "budget_spent"}
    flat_lower = lower.reshape(-1, lower.shape[-1])
    flat_upper = upper.reshape(-1, upper.shape[-1])
    for k, (lo, up) in enumerate(zip(flat_lower, flat_upper)):
        one = solve(lo, up, cov, mean)
        assert bits(one.value) == bits(values.ravel()[k])
        assert one.error_bound >= 0
    # Scaled by a power of two the problem is the same, bit for bit.
    scaled = solve(2.0 * lower, 2.0 * upper, 4.0 * cov, 2.0 * mean)
    assert bits(np.atleast_1d(scaled.value)).tolist() == bits(values).tolist()


@settings(max_examples=40)
@given(problems(), st.one_of(st.none(), st.integers(1, 12)), st.booleans())
def test_cdfs_are_the_lower_orthant_probabilities(problem, df, identity):
    # normal_cdf and t_cdf are normal_probability and t_probability from -inf,
    # bit for bit; without a matrix, with the identity.
    cov, mean, _, x = problem
    if identity:
        cov = np.eye(x.shape[-1])
    options = dict(abs_tol=1e-4, threads=2)
    if df is None:
        def cdf():
            return mvprob.normal_cdf(x, mean, None if identity else cov, **options)
        def probability():
            return mvprob.normal_probability(-INF, x, cov, mean, **options)
    else:
        def cdf():
            return mvprob.t_cdf(x, df, mean, None if identity else cov, **options)
        def probability():
            return mvprob.t_probability(-INF, x, cov, df, mean, **options)
    try:
        r = probability()
    except ValueError as e:
        # A matrix that rounding made indefinite is rejected by both alike.
        with pytest.raises(ValueError) as same:
            cdf()
        assert str(same.value) == str(e)
        return
    assert bits(cdf()).tolist() == bits(r.value).tolist()


@st.composite
def with_nans(draw, elements, max_side=8):
    """An array and a mask of the elements to replace by NaN."""
    x = draw(vectors(elements, max_side))
    return x, draw(hnp.arrays(np.bool_, x.shape))


@given(with_nans(moderate), st.integers(1, 30))
def test_nan_elements_give_nan_and_leave_the_others(drawn, df):
    # Elementwise: a NaN gives NaN in its place only, every other element the
    # bits it has without the NaN.
    x, nan = drawn
    poisoned = np.where(nan, np.nan, x)
    p = np.clip(np.abs(x) / 40.0, 0.0, 1.0)
    for f, clean, dirty in ((mvprob.univariate_normal_cdf, (x,), (poisoned,)),
                            (mvprob.univariate_t_cdf, (x, df), (poisoned, df)),
                            (mvprob.univariate_normal_ppf, (p,), (np.where(nan, np.nan, p),)),
                            (mvprob.univariate_t_ppf, (p, df), (np.where(nan, np.nan, p), df))):
        want = f(*clean)
        got = f(*dirty)
        assert np.all(np.isnan(got[nan]))
        assert bits(got[~nan]).tolist() == bits(want[~nan]).tolist()


@given(limit_pairs(moderate), inner_correlations, st.integers(0, 3), st.one_of(st.none(), dfs))
def test_a_nan_limit_or_correlation_gives_nan_for_its_rectangle_only(limits, r, where, df):
    lower, upper = limits
    lowers = np.array([lower, lower])
    uppers = np.array([upper, upper])
    rs = np.array([r, r])
    if where < 2:
        lowers[1, where] = np.nan
    elif where == 2:
        uppers[1, 0] = np.nan
    else:
        rs[1] = np.nan
    v = rectangle(lowers, uppers, rs, df)
    assert np.isnan(v[1])
    assert bits(v[0]) == bits(rectangle(lower, upper, r, df))
