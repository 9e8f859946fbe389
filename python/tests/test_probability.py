"""normal_probability, t_probability and the cdf shortcuts: values against
the reference data, bits against the C API, shapes and broadcasting, every
error, batches with invalid rows, threads and the GIL."""

import pickle
import threading
import time

import numpy as np
import pytest

import mvprob
from conftest import bits, fields, reference, same, unaligned, unpack

INF = np.inf
NAN = np.nan

COV3 = np.array([[1.0, 0.5, 0.0], [0.5, 2.0, 0.3], [0.0, 0.3, 1.0]])
MEAN3 = np.array([0.0, 1.0, 0.0])


def rows(n, m, seed):
    """m limit vectors of n variables with some infinite limits."""
    rng = np.random.default_rng(seed)
    lower = rng.uniform(-2.5, 0.5, size=(m, n))
    upper = lower + rng.uniform(0.2, 3.0, size=(m, n))
    lower[rng.random((m, n)) < 0.2] = -INF
    upper[rng.random((m, n)) < 0.2] = INF
    return lower, upper


# ---- values against the reference data --------------------------------------------

# Scales (powers of two, so that the standardised limits are exact) and a
# mean that turn a reference problem into one with a covariance matrix.
SIGMA = np.array([2.0, 0.5, 4.0])
SHIFT = np.array([1.0, -3.0, 0.25])


# The binding is checked bit for bit against the C API below, and here
# against the truth (the library answers three variables by its quadrature).
@pytest.mark.parametrize("file", ["mvn_general3.csv", "mvn_orthant3.csv", "mvt_general3.csv"])
def test_trivariate_values_match_the_reference(file):
    for row in reference(file):
        n = int(row["n"])
        corr = unpack(n, row["correl"])
        cov = corr * np.outer(SIGMA, SIGMA)
        lower, upper = SIGMA * row["lower"], SIGMA * row["upper"]
        if "nu" in row:
            def solve(lo, up, matrix, mean=None, nu=int(row["nu"])):
                return mvprob.t_probability(lo, up, matrix, nu, mean, abs_tol=1e-7)
        else:
            def solve(lo, up, matrix, mean=None):
                return mvprob.normal_probability(lo, up, matrix, mean, abs_tol=1e-7)
        plain = solve(row["lower"], row["upper"], corr)
        assert abs(plain.value - row["prob"]) <= 1e-7, row
        assert plain.status == "converged"
        # The same problem scaled: the same bits; scaled and shifted: the
        # same probability.
        assert same(fields(solve(lower, upper, cov)), fields(plain)), row
        shifted = solve(SHIFT + lower, SHIFT + upper, cov, SHIFT)
        assert abs(shifted.value - row["prob"]) <= 1e-7, row


def test_product_correlation_values_match_the_reference_up_to_six_variables():
    normal = [r for r in reference("mvn_product.csv") if r["n"] <= 6]
    student = [r for r in reference("mvt_product.csv") if r["n"] <= 6]
    assert len(normal) > 20 and len(student) > 10
    for row in normal + student:
        n = int(row["n"])
        corr = unpack(n, row["correl"])
        if "nu" in row:
            r = mvprob.t_probability(row["lower"], row["upper"], corr, int(row["nu"]),
                                     abs_tol=1e-6)
        else:
            r = mvprob.normal_probability(row["lower"], row["upper"], corr, abs_tol=1e-6)
        assert abs(r.value - row["prob"]) <= 1e-5, row


# ---- bits against the C API -------------------------------------------------------


@pytest.mark.parametrize("df", [None, 1, 6])
def test_one_problem_and_a_batch_have_the_bits_of_the_c_api(capi, df):
    lower, upper = rows(3, 40, seed=df or 0)
    lower[5, 1] = NAN
    options = dict(abs_tol=1e-6, threads=3)
    c_rows = capi.probabilities(lower, upper, COV3, df, MEAN3, **options)
    if df is None:
        batch = mvprob.normal_probability(lower, upper, COV3, MEAN3, **options)
    else:
        batch = mvprob.t_probability(lower, upper, COV3, df, MEAN3, **options)
    for k, c in enumerate(c_rows):
        assert same(fields(batch, k), c), k
        if k == 5:
            continue
        one = (mvprob.normal_probability(lower[k], upper[k], COV3, MEAN3, **options)
               if df is None else
               mvprob.t_probability(lower[k], upper[k], COV3, df, MEAN3, **options))
        assert same(fields(one), capi.probability(lower[k], upper[k], COV3, df, MEAN3,
                                                  **options)), k


def test_options_reach_the_library(capi):
    lower, upper = np.full(5, -1.0), np.full(5, 1.5)
    corr = np.full((5, 5), 0.4) + 0.6 * np.eye(5)
    cases = [dict(abs_tol=1e-3), dict(abs_tol=0.0, rel_tol=1e-4), dict(max_evaluations=2000),
             dict(method="adaptive"), dict(method="lattice")]
    for options in cases:
        r = mvprob.normal_probability(lower, upper, corr, **options)
        assert same(fields(r), capi.probability(lower, upper, corr, **options)), options
    spent = mvprob.normal_probability(lower, upper, corr, abs_tol=1e-12, max_evaluations=2000)
    assert spent.status == "budget_spent" and 0 < spent.evaluations <= 4000
    for method in ("adaptive", "lattice"):
        assert mvprob.normal_probability(lower, upper, corr, method=method).method == method


# ---- shapes and broadcasting ----------------------------------------------------


def test_one_problem_gives_a_result(capi):
    lower, upper = [-INF, 0.0, -1.0], [1.0, 2.0, INF]
    r = mvprob.normal_probability(lower, upper, COV3, MEAN3)
    assert type(r) is mvprob.Result
    assert isinstance(r.value, float) and isinstance(r.evaluations, int)
    assert (r.status, r.message) == ("converged", "")
    assert same(fields(r), capi.probability(lower, upper, COV3, mean=MEAN3))
    assert r.error_bound <= 1e-5
    assert repr(r) == (f"Result(value={r.value!r}, error={r.error!r}, "
                       f"error_bound={r.error_bound!r}, log_value={r.log_value!r}, "
                       f"log_error_bound={r.log_error_bound!r}, evaluations={r.evaluations}, "
                       f"status='converged', method='{r.method}')")
    assert r.log_value == np.log(r.value)
    assert same(fields(pickle.loads(pickle.dumps(r))), fields(r))


def test_many_problems_give_arrays_of_each_field_with_the_bits_of_single_calls():
    lower, upper = rows(3, 12, seed=3)
    r = mvprob.normal_probability(lower, upper, COV3, MEAN3)
    assert type(r) is mvprob.Results and r.shape == (12,) and len(r) == 12
    expected = {"value": np.float64, "error": np.float64, "error_bound": np.float64,
                "evaluations": np.int64, "status": np.str_, "method": np.str_,
                "message": np.object_}
    for name, dtype in expected.items():
        field = getattr(r, name)
        assert isinstance(field, np.ndarray) and field.shape == (12,), name
        assert field.dtype.type is dtype, name
    for k in range(12):
        one = mvprob.normal_probability(lower[k], upper[k], COV3, MEAN3)
        assert same(fields(r, k), fields(one))
    assert "converged=12" in repr(r)


@pytest.mark.parametrize("lower_shape, upper_shape, result_shape", [
    ((), (3,), None),          # a scalar limit stands for every variable
    ((3,), (), None),
    ((), (), None),
    ((3,), (4, 3), (4,)),      # one lower row for every problem
    ((4, 1), (3,), (4,)),      # one lower limit per problem, for every variable
    ((2, 5, 3), (5, 3), (2, 5)),
    ((0, 3), (3,), (0,)),
])
def test_limits_broadcast(lower_shape, upper_shape, result_shape):
    rng = np.random.default_rng(7)
    lower = rng.uniform(-2.0, -0.5, size=lower_shape)
    upper = rng.uniform(0.0, 2.0, size=upper_shape)
    r = mvprob.normal_probability(lower, upper, COV3)
    full_lower, full_upper = np.broadcast_arrays(lower, upper)
    if full_lower.ndim == 0:
        full_lower, full_upper = np.full(3, lower), np.full(3, upper)
    if result_shape is None:
        assert type(r) is mvprob.Result
        assert same(fields(r), fields(mvprob.normal_probability(full_lower, full_upper, COV3)))
        return
    assert r.shape == result_shape
    flat = mvprob.normal_probability(full_lower.reshape(-1, 3), full_upper.reshape(-1, 3), COV3)
    assert bits(r.value.ravel()).tolist() == bits(flat.value).tolist()
    assert r.status.ravel().tolist() == flat.status.tolist()


def test_mean_may_be_a_scalar_and_the_arguments_any_numeric_sequence():
    lower, upper = [-1, 0, -2], [1, 2, 3]
    a = mvprob.t_probability(lower, upper, COV3.tolist(), 5, 0.5)
    b = mvprob.t_probability(np.array(lower, float), np.array(upper, float), COV3, 5,
                             np.full(3, 0.5))
    assert same(fields(a), fields(b))
    # Integral floats for integer arguments; numpy integers too.
    c = mvprob.t_probability(lower, upper, COV3, np.float64(5.0), 0.5,
                             max_evaluations=1e6, threads=np.int32(0))
    assert same(fields(c), fields(b))


def test_arrays_at_any_address_are_read_as_aligned_ones():
    lower, upper = rows(3, 6, seed=2)
    for lo, up in ((lower, upper), (lower[0], upper[0])):
        a = mvprob.t_probability(unaligned(lo), unaligned(up), unaligned(COV3), 4,
                                 unaligned(MEAN3))
        b = mvprob.t_probability(lo, up, COV3, 4, MEAN3)
        assert bits(a.value).tolist() == bits(b.value).tolist()


def test_univariate_and_bivariate_problems_are_the_distribution_functions():
    # One variable: Phi(upper) to its last bits and its log also below the range
    # of doubles (mpmath at 30 digits); two: the bivariate rectangle.
    truth = {-3.0: (0.0013498980316300946, -6.607726221510349),
             0.25: (0.5987063256829237, -0.5129840754094305),
             1.75: (0.9599408431361829, -0.04088361815209493),
             -40.0: (0.0, -804.6084420137538)}
    for v, (p, logp) in truth.items():
        r = mvprob.normal_probability([-INF], [v], [[1.0]], rel_tol=1e-15, abs_tol=0)
        assert r.status == "converged" and abs(r.value - p) <= max(r.error_bound, 1e-16 * p)
        assert abs(r.log_value - logp) <= max(r.log_error_bound, 2e-16 * abs(logp))
    for v in (-3.0, 0.25, 1.75):
        # The API's t distribution function is accurate in relative terms in
        # both tails, the classic one (studnt_) in absolute terms: equal to
        # rounding, not to the bit.
        t = mvprob.t_probability([-INF], [v], [[1.0]], 4).value
        assert abs(t - mvprob.univariate_t_cdf(v, 4)) <= 1.5e-14
    lower, upper, r = [-1.0, 0.5], [1.5, 2.0], 0.6
    corr = [[1.0, r], [r, 1.0]]
    assert bits(mvprob.normal_probability(lower, upper, corr).value) == \
        bits(mvprob.bivariate_normal_probability(lower, upper, r))
    assert bits(mvprob.t_probability(lower, upper, corr, 5).value) == \
        bits(mvprob.bivariate_t_probability(lower, upper, r, 5))


# ---- the lower-orthant shortcuts -------------------------------------------------------


def test_cdf_shortcuts_are_the_lower_orthant():
    x = np.array([[0.5, 1.0, -0.2], [1.0, 2.0, 0.0]])
    v = mvprob.normal_cdf(x, MEAN3, COV3)
    assert isinstance(v, np.ndarray) and v.shape == (2,)
    assert bits(v).tolist() == bits(mvprob.normal_probability(-INF, x, COV3, MEAN3).value).tolist()
    one = mvprob.normal_cdf(x[0], MEAN3, COV3)
    assert isinstance(one, float) and bits(one) == bits(v[0])
    t = mvprob.t_cdf(x[1], 4, MEAN3, COV3)
    assert bits(t) == bits(mvprob.t_probability(-INF, x[1], COV3, 4, MEAN3).value)
    # No matrix: the identity. The orthant of independent variables is a product.
    assert abs(mvprob.normal_cdf([0.0, 0.0]) - 0.25) < 1e-15
    assert abs(mvprob.t_cdf([0.0, 0.0, 0.0], 3) - 0.125) < 1e-6


def test_cdf_shortcut_warns_when_the_budget_is_spent():
    corr = np.full((6, 6), 0.5) + 0.5 * np.eye(6)
    with pytest.warns(RuntimeWarning, match="1 of 1 values did not reach"):
        v = mvprob.normal_cdf(np.ones(6), cov=corr, abs_tol=1e-14, max_evaluations=1000)
    assert 0.0 < v < 1.0


# ---- errors -----------------------------------------------------------------------------

I2 = np.eye(2)
Z2, U2 = np.zeros(2), np.ones(2)

ERRORS = [
    # (arguments of normal_probability, or of t_probability when df is given), message
    (dict(lower=[0, 0], upper=[1], cov=I2), "lower has 2 values but upper has 1"),
    (dict(lower=np.zeros((2, 3)), upper=np.zeros((4, 3)), cov=np.eye(3)),
     r"lower of shape (2, 3) and upper of shape (4, 3) do not broadcast together"),
    (dict(lower=Z2, upper=U2, cov=np.eye(3)),
     "lower and upper have 2 values per problem but cov is 3 x 3"),
    (dict(lower=np.zeros((4, 2)), upper=U2, cov=np.eye(3)),
     "lower and upper have 2 values per problem but cov is 3 x 3"),
    (dict(lower=Z2, upper=U2, cov=[[1, 0, 0], [0, 1, 0]]),
     r"cov has shape (2, 3): it must be a square matrix (n x n)"),
    (dict(lower=Z2, upper=U2, cov=[1, 0, 0, 1]),
     r"cov has shape (4,): it must be a square matrix (n x n)"),
    (dict(lower=Z2, upper=U2, cov=I2, mean=[0, 0, 0]),
     "mean has 3 values, expected 2 (or none for zeros)"),
    (dict(lower=Z2, upper=U2, cov=I2, mean=[[0, 0]]),
     r"mean has shape (1, 2): it must be a vector of n values"),
    (dict(lower=[0, NAN], upper=U2, cov=I2), r"lower[1] is not a number"),
    (dict(lower=Z2, upper=[NAN, 1], cov=I2), r"upper[0] is not a number"),
    (dict(lower=Z2, upper=U2, cov=[[1, NAN], [0, 1]]), r"cov[0][1] is not a number"),
    (dict(lower=Z2, upper=U2, cov=[[INF, 0], [0, 1]]), r"cov[0][0] = inf is not finite"),
    (dict(lower=Z2, upper=U2, cov=[[1, 0], [0, -2]]), r"cov[1][1] = -2 is a negative variance"),
    (dict(lower=Z2, upper=U2, cov=[[1, 0.5], [0.4, 1]]),
     r"cov is not symmetric: cov[1][0] = 0.4 but cov[0][1] = 0.5"),
    (dict(lower=Z2, upper=U2, cov=[[1, 3], [3, 4]]),
     r"cov[1][0] = 3 gives the correlation 1.5, outside [-1, 1]"),
    (dict(lower=np.zeros(3), upper=np.ones(3),
          cov=[[1, 0.9, -0.9], [0.9, 1, 0.9], [-0.9, 0.9, 1]]),
     "cov is not positive semidefinite: its pivoted Cholesky factorisation meets the pivot "
     "-15.200000000000003 at variable 2"),
    (dict(lower=np.zeros(0), upper=np.zeros(0), cov=np.zeros((0, 0))),
     "no variables: lower and upper are empty"),
    (dict(lower=np.zeros(1001), upper=np.ones(1001), cov=np.eye(1001)),
     "n = 1001 variables: at most 1000"),
    (dict(lower=np.zeros(21), upper=np.ones(21), cov=np.eye(21), method="adaptive"),
     "21 variables with finite limits: the adaptive method takes at most 20 (the lattice "
     "and tilting methods 1000)"),
    (dict(lower=Z2, upper=U2, scale=[[1, -3], [-3, 4]], df=4),
     r"scale[1][0] = -3 gives the correlation -1.5, outside [-1, 1]"),
    (dict(lower=Z2, upper=U2, scale=I2, df=4, location=[0]),
     "location has 1 values, expected 2 (or none for zeros)"),
    (dict(lower=Z2, upper=U2, scale=I2, df=0), "df = 0: degrees of freedom must be a number > 0 (or inf for the normal distribution)"),
    (dict(lower=Z2, upper=U2, scale=I2, df=-3), "df = -3: degrees of freedom must be a number > 0 (or inf for the normal distribution)"),
    (dict(lower=Z2, upper=U2, scale=I2, df=-2.5), "df = -2.5: degrees of freedom must be a number > 0 (or inf for the normal distribution)"),
    (dict(lower=Z2, upper=U2, scale=I2, df=NAN), "df = nan: degrees of freedom must be a number > 0 (or inf for the normal distribution)"),
    (dict(lower=Z2, upper=U2, cov=I2, abs_tol=-1e-3),
     "abs_tol = -0.001: must be a finite number >= 0"),
    (dict(lower=Z2, upper=U2, cov=I2, rel_tol=NAN), "rel_tol = nan: must be a finite number >= 0"),
    (dict(lower=Z2, upper=U2, cov=I2, max_evaluations=-5), "max_evaluations = -5: must be >= 0"),
    (dict(lower=Z2, upper=U2, cov=I2, max_evaluations=1.5),
     "max_evaluations = 1.5: must be an integer"),
    (dict(lower=Z2, upper=U2, cov=I2, threads=-2), "threads = -2: must be >= 0 (0: all cores)"),
    (dict(lower=np.zeros(3), upper=np.ones(3), cov=np.eye(3) + 0.3, max_evaluations=20),
     "max_evaluations = 20 is below one application of the adaptive rule (21 evaluations "
     "for 3 variables with finite limits)"),
    (dict(lower=Z2, upper=U2, cov=I2, method="quick"),
     "method = 'quick': must be 'auto', 'adaptive', 'lattice' or 'tilting'"),
]


def call(args):
    args = dict(args)
    if "df" in args:
        return mvprob.t_probability(args.pop("lower"), args.pop("upper"), args.pop("scale"),
                                    args.pop("df"), args.pop("location", None), **args)
    return mvprob.normal_probability(args.pop("lower"), args.pop("upper"), args.pop("cov"),
                                     args.pop("mean", None), **args)


@pytest.mark.parametrize("args, message", ERRORS)
def test_each_bad_argument_raises_value_error_with_its_message(args, message):
    with pytest.raises(ValueError) as e:
        call(args)
    assert str(e.value) == message


@pytest.mark.parametrize("args, error", [
    (dict(lower="low", upper=U2, cov=I2), TypeError),
    (dict(lower=Z2, upper=U2, cov=I2, abs_tol="tight"), TypeError),
    (dict(lower=Z2, upper=U2, cov=I2, threads=None), TypeError),
    (dict(lower=Z2, upper=U2, cov=I2, method=1), TypeError),
    (dict(lower=Z2, upper=U2, scale=I2, df="4"), TypeError),
])
def test_arguments_of_the_wrong_type_raise_type_error(args, error):
    with pytest.raises(error):
        call(args)


# ---- batches: shared faults raise, a row's faults stay in its row --------------------------


@pytest.mark.parametrize("args, message", [
    (dict(cov=[[1, 2], [2, 1]]), r"cov[1][0] = 2 gives the correlation 2, outside [-1, 1]"),
    (dict(cov=[[1, 0.5], [0.4, 1]]), r"cov is not symmetric: cov[1][0] = 0.4 but cov[0][1] = 0.5"),
    (dict(scale=I2, df=0), "df = 0: degrees of freedom must be a number > 0 (or inf for the normal distribution)"),
    (dict(cov=I2, rel_tol=-1.0), "rel_tol = -1: must be a finite number >= 0"),
])
def test_a_batch_raises_for_what_all_its_rows_share(args, message):
    with pytest.raises(ValueError) as e:
        call(dict(lower=np.zeros((5, 2)), upper=np.ones((5, 2)), **args))
    assert str(e.value) == message


def test_invalid_rows_of_a_batch_get_status_invalid_input_and_the_rest_is_computed():
    lower, upper = rows(3, 30, seed=11)
    lower[4, 2] = NAN
    upper[17, 0] = NAN
    lower[9], upper[9] = 1.0, 0.0    # a valid row: an empty box
    for df in (None, 3):
        r = (mvprob.normal_probability(lower, upper, COV3) if df is None
             else mvprob.t_probability(lower, upper, COV3, df))
        bad = {4: "lower[2] is not a number", 17: "upper[0] is not a number"}
        for k in range(30):
            if k in bad:
                assert r.status[k] == "invalid_input" and np.isnan(r.value[k])
                assert np.isnan(r.error_bound[k]) and r.message[k] == bad[k]
                assert r.method[k] == ""    # no method answered it
                continue
            one = (mvprob.normal_probability(lower[k], upper[k], COV3) if df is None
                   else mvprob.t_probability(lower[k], upper[k], COV3, df))
            assert bits(r.value[k]) == bits(one.value) and r.message[k] == ""
        assert r.value[9] == 0.0 and r.status[9] == "converged"


@pytest.mark.parametrize("call_cdf, message", [
    (lambda: mvprob.normal_cdf([NAN, 0]), "x[0] is not a number"),
    (lambda: mvprob.normal_cdf([0, 0], mean=[0, NAN]), "mean[1] is not a number"),
    (lambda: mvprob.normal_cdf([0, 0], cov=[[1, 0], [0, -1]]), "cov[1][1] = -1 is a negative variance"),
    (lambda: mvprob.t_cdf([0, NAN], 3), "x[1] is not a number"),
    (lambda: mvprob.t_cdf([0, 0], 3, loc=[NAN, 0]), "loc[0] is not a number"),
    (lambda: mvprob.t_cdf([0, 0], 3, shape=[[1, 2], [2, 1]]),
     r"shape[1][0] = 2 gives the correlation 2, outside [-1, 1]"),
    (lambda: mvprob.t_cdf([0, 0], 3, shape=np.eye(3)),
     "x has 2 values per problem but shape is 3 x 3"),
])
def test_the_cdf_shortcuts_name_their_own_arguments(call_cdf, message):
    with pytest.raises(ValueError) as e:
        call_cdf()
    assert str(e.value) == message


def test_rows_that_need_more_than_the_adaptive_method_fail_alone():
    lower, upper = np.zeros((2, 21)), np.ones((2, 21))
    lower[0, :5], upper[0, :5] = -INF, INF    # 16 variables with finite limits: computed
    r = mvprob.normal_probability(lower, upper, np.eye(21), abs_tol=1e-3, method="adaptive")
    assert r.status.tolist() == ["converged", "invalid_input"]
    assert r.message[1] == ("21 variables with finite limits: the adaptive method takes at "
                            "most 20 (the lattice and tilting methods 1000)")
    assert abs(r.value[0] - (0.8413447460685429 - 0.5) ** 16) < 1e-3


# ---- threads and the GIL ----------------------------------------------------------------


def test_a_batch_has_the_same_bits_on_any_number_of_threads():
    lower, upper = rows(4, 200, seed=5)
    corr = np.full((4, 4), 0.3) + 0.7 * np.eye(4)
    base = mvprob.t_probability(lower, upper, corr, 7, threads=1)
    for threads in (2, 5, 0):
        r = mvprob.t_probability(lower, upper, corr, 7, threads=threads)
        assert bits(r.value).tolist() == bits(base.value).tolist()
        assert r.evaluations.tolist() == base.evaluations.tolist()


def test_the_gil_is_released_while_the_library_computes():
    # While one thread runs a batch, this one takes turns of Python code. With
    # the GIL held through the computation no turn could fall inside it (past
    # the few milliseconds either end where the other thread runs Python).
    lower, upper = rows(5, 60, seed=9)
    corr = np.full((5, 5), 0.5) + 0.5 * np.eye(5)
    corr[0, 1] = corr[1, 0] = 0.2  # not one factor: the adaptive method, some tenths of a second
    span = {}

    def work():
        span["start"] = time.perf_counter()
        mvprob.normal_probability(lower, upper, corr, abs_tol=1e-7, threads=1)
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    worker.start()
    turns = []
    while worker.is_alive():
        turns.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    margin = 0.02
    assert span["end"] - span["start"] > 10 * margin
    inside = [t for t in turns if span["start"] + margin < t < span["end"] - margin]
    assert len(inside) >= 20
