"""What the Python tests share: the reference values, the C libraries through
ctypes (the bits to compare with), and hypothesis's settings.

ctest runs each test file under Debian's python3 with PYTHONPATH at the build
tree's package and these variables set: MVPROB_TEST_DATA (tests/data),
MVPROB_CLASSIC_LIBRARY (libmvprob.so), MVPROB_API_LIBRARY (libmvprob_api.so).
"""

import csv
import ctypes
import os
import pathlib

import numpy as np
import pytest
from hypothesis import settings

# Reproducible in CI (each property test draws the same examples every run);
# MVPROB_HYPOTHESIS_PROFILE=explore draws new ones, and more of them.
settings.register_profile("ci", deadline=None, database=None, derandomize=True,
                          max_examples=200)
settings.register_profile("explore", deadline=None, database=None, max_examples=5000)
settings.load_profile(os.environ.get("MVPROB_HYPOTHESIS_PROFILE", "ci"))

DATA = pathlib.Path(os.environ.get("MVPROB_TEST_DATA",
                                   pathlib.Path(__file__).parents[2] / "tests" / "data"))


def pytest_configure(config):
    # distributed's event loop set-up under this tornado version.
    config.addinivalue_line("filterwarnings",
                            "ignore:make_current is deprecated:DeprecationWarning")


def _field(text):
    if ";" in text:
        return np.array([float(x) for x in text.split(";")])
    try:
        return float(text)
    except ValueError:
        return text


def reference(name):
    """The rows of tests/data/<name> as dicts; ';'-separated fields as arrays,
    vectors of one value included (the columns lower, upper, correl, lambda)."""
    vectors = {"lower", "upper", "correl", "lambda"}
    with open(DATA / name, newline="") as f:
        rows = list(csv.DictReader(f))
    out = []
    for row in rows:
        parsed = {k: _field(v) for k, v in row.items()}
        for k in vectors & parsed.keys():
            parsed[k] = np.atleast_1d(np.asarray(parsed[k], dtype=np.float64))
        out.append(parsed)
    return out


def columns(name, *keys):
    """Columns of a reference file of scalars as float64 arrays."""
    rows = reference(name)
    return [np.array([row[k] for row in rows], dtype=np.float64) for k in keys]


def unpack(n, correl):
    """The n x n correlation matrix of a packed strict lower triangle (by rows)."""
    r = np.eye(n)
    p = 0
    for i in range(n):
        for j in range(i):
            r[i, j] = r[j, i] = correl[p]
            p += 1
    return r


def bits(x):
    """The bit patterns of float64 values, for exact comparisons (NaN included)."""
    return np.asarray(x, dtype=np.float64).view(np.int64)


def unaligned(a):
    """A copy of a as float64 at an address that is not a multiple of 8 (as an
    array unpickled from a buffer may be): the sanitizer build catches a
    misaligned read."""
    a = np.asarray(a, dtype=np.float64)
    buffer = np.empty(a.nbytes + 1, dtype=np.uint8)
    out = buffer[1:].view(np.float64).reshape(a.shape)
    out[...] = a
    assert not out.flags.aligned
    return out


def _library(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (ctest sets it)")
    return ctypes.CDLL(path)


# ---- the classic routines, by address ---------------------------------------------

_d = ctypes.c_double
_i = ctypes.c_int
_pd = ctypes.POINTER(ctypes.c_double)
_pi = ctypes.POINTER(ctypes.c_int)


class Classic:
    """The classic routines of libmvprob.so, called one value at a time."""

    def __init__(self, lib):
        for name in ("phi_", "mvphi_", "phinv_"):
            getattr(lib, name).argtypes = [_pd]
        for name in ("studnt_", "stdinv_"):
            getattr(lib, name).argtypes = [_pi, _pd]
        lib.mvbvn_.argtypes = [_pd, _pd, _pi, _pd]
        lib.mvbvt_.argtypes = [_pi, _pd, _pd, _pi, _pd]
        for name in ("phi_", "mvphi_", "phinv_", "studnt_", "stdinv_", "mvbvn_", "mvbvt_"):
            getattr(lib, name).restype = _d
        self.lib = lib

    def mvphi(self, z):
        return self.lib.mvphi_(ctypes.byref(_d(z)))

    def phinv(self, p):
        return self.lib.phinv_(ctypes.byref(_d(p)))

    def studnt(self, nu, t):
        return self.lib.studnt_(ctypes.byref(_i(nu)), ctypes.byref(_d(t)))

    def stdinv(self, nu, p):
        return self.lib.stdinv_(ctypes.byref(_i(nu)), ctypes.byref(_d(p)))

    def mvbvn(self, lower, upper, infin, r):
        return self.lib.mvbvn_((_d * 2)(*lower), (_d * 2)(*upper), (_i * 2)(*infin),
                               ctypes.byref(_d(r)))

    def mvbvt(self, nu, lower, upper, infin, r):
        return self.lib.mvbvt_(ctypes.byref(_i(nu)), (_d * 2)(*lower), (_d * 2)(*upper),
                               (_i * 2)(*infin), ctypes.byref(_d(r)))


@pytest.fixture(scope="session")
def classic():
    return Classic(_library("MVPROB_CLASSIC_LIBRARY"))


# ---- the C API of libmvprob_api.so --------------------------------------------------


class COptions(ctypes.Structure):
    _fields_ = [("max_evaluations", ctypes.c_int64), ("abs_tol", _d), ("rel_tol", _d),
                ("threads", _i), ("method", _i), ("seed", ctypes.c_uint64)]


class CResult(ctypes.Structure):
    _fields_ = [("value", _d), ("error", _d), ("error_bound", _d), ("log_value", _d), ("log_error_bound", _d),
                ("evaluations", ctypes.c_int64), ("status", _i), ("method", _i),
                ("message", ctypes.c_char * 200)]


STATUS = {0: "converged", 1: "budget_spent", 2: "invalid_input"}
METHOD = {1: "adaptive", 2: "lattice", 3: "direct"}
METHOD_CODE = {"auto": 0, "adaptive": 1, "lattice": 2}


class CApi:
    """The C API: one problem, or many limit vectors with one matrix, as tuples
    (value, error, error_bound, evaluations, status, method, message)."""

    def __init__(self, lib):
        lib.mvprob_default_options.restype = COptions
        self.lib = lib

    def options(self, abs_tol=None, rel_tol=None, max_evaluations=None, threads=None,
                method="auto"):
        o = self.lib.mvprob_default_options()
        if abs_tol is not None:
            o.abs_tol = abs_tol
        if rel_tol is not None:
            o.rel_tol = rel_tol
        if max_evaluations is not None:
            o.max_evaluations = max_evaluations
        if threads is not None:
            o.threads = threads
        o.method = METHOD_CODE[method]
        return o

    @staticmethod
    def _array(x):
        if x is None:
            return None
        x = np.ascontiguousarray(x, dtype=np.float64)
        return x.ctypes.data_as(_pd), x

    @staticmethod
    def _tuple(r):
        # No method answered a rejected problem: Python says '' where the C
        # struct keeps its default code.
        method = "" if STATUS[r.status] == "invalid_input" else METHOD[r.method]
        return (r.value, r.error, r.error_bound, r.evaluations, STATUS[r.status], method,
                r.message.decode())

    def probabilities(self, lower, upper, matrix, df=None, mean=None, **options):
        """Rows of lower/upper (m x n), one matrix; df None: normal."""
        lower = np.atleast_2d(lower)
        upper = np.atleast_2d(upper)
        m, n = lower.shape
        keep = [self._array(a) for a in (lower, upper, matrix, mean)]
        lo, up, mat, mu = (k[0] if k else None for k in keep)
        results = (CResult * m)()
        o = self.options(**options)
        if df is None:
            self.lib.mvprob_normal_probabilities(_i(m), _i(n), lo, up, mat, mu,
                                                 ctypes.byref(o), results)
        else:
            self.lib.mvprob_t_probabilities(_i(m), _i(n), lo, up, mat, _d(df), mu,
                                            ctypes.byref(o), results)
        return [self._tuple(r) for r in results]

    def probability(self, lower, upper, matrix, df=None, mean=None, **options):
        n = len(lower)
        keep = [self._array(a) for a in (lower, upper, matrix, mean)]
        lo, up, mat, mu = (k[0] if k else None for k in keep)
        r = CResult()
        o = self.options(**options)
        if df is None:
            self.lib.mvprob_normal_probability(_i(n), lo, up, mat, mu, ctypes.byref(o),
                                               ctypes.byref(r))
        else:
            self.lib.mvprob_t_probability(_i(n), lo, up, mat, _d(df), mu, ctypes.byref(o),
                                          ctypes.byref(r))
        return self._tuple(r)


@pytest.fixture(scope="session")
def capi():
    return CApi(_library("MVPROB_API_LIBRARY"))


FIELDS = ("value", "error", "error_bound", "evaluations", "status", "method", "message")


def fields(r, k=None):
    """The fields of a Result, or of row k of Results, as the tuple CApi gives."""
    return tuple(getattr(r, f) if k is None else getattr(r, f)[k] for f in FIELDS)


def same(a, b):
    """Two field tuples equal, floats bit for bit."""
    return (bits(a[:3]).tolist() == bits(b[:3]).tolist()) and tuple(a[3:]) == tuple(b[3:])
