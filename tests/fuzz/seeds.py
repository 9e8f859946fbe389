#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus (tests/fuzz/corpus/<target>/seed-*).

The harnesses read their bytes front to back (fuzz.hpp, class Input); the
encoders below write the same values, so each seed is a case written out by
hand: the far limits and unit correlations of the bivariate and Student t
routines, the engine's guarded arguments, small problems of each driver and
of the API, and the tool's input formats. Minimised inputs that the fuzzer
found are kept beside them as found-* files (they are not written here).

    /usr/bin/python3 tests/fuzz/seeds.py      # rewrites the seed-* files
"""

import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
INF = math.inf
NAN = math.nan

# The tables of fuzz.hpp, in the same order.
REALS = [
    0.0, -0.0, 1.0, -1.0, 0.5, 2.0, INF, -INF,
    NAN, 1.7976931348623157e308, -1.7976931348623157e308, 2.2250738585072014e-308, 5e-324,
    1e-300, 1e300, -1e300,
    1e155, -1e155, 1.34e154, 1e150, 1e152, 1e14, 5e14, 8e4,
    40.0, -40.0, 38.5, 9.0, -9.0, 37.0, 0.925, -0.925,
    0.992, -0.992, 0.9999999999999999, -0.9999999999999999, 1e-8, 1e-16,
    0.3, 0.75, -0.3, 1e10, -1e10, 1.0000000000000002, 0.9, -0.9,
]
INTS = [
    0, 1, -1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 19, 20, 21, 100, 101, -2, -7,
    2147483647, -2147483648, 2147483646, -2147483647, 1000, 8000, 23170, 23171, -1000,
]


class Seed:
    def __init__(self):
        self.b = bytearray()

    def byte(self, v):
        self.b.append(v & 0xFF)
        return self

    def choice(self, k):
        return self.byte(k)

    def flag(self, on):
        return self.byte(1 if on else 0)

    def u16(self, v):
        self.b += struct.pack("<H", v & 0xFFFF)
        return self

    def u32(self, v):
        self.b += struct.pack("<I", v & 0xFFFFFFFF)
        return self

    def u64(self, v):
        self.b += struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)
        return self

    def real(self, x):
        for i, t in enumerate(REALS):
            if (math.isnan(x) and math.isnan(t)) or (x == t and math.copysign(1, x) == math.copysign(1, t)):
                return self.byte(0).byte(i)
        self.byte(2)
        self.b += struct.pack("<d", x)
        return self

    def integer(self, v):
        if v in INTS:
            return self.byte(0).byte(INTS.index(v))
        return self.byte(2).u32(v)

    def integer_in(self, lo, hi, v):
        assert lo <= v <= hi
        return self.u32(v - lo)

    def real_in(self, lo, hi, x):
        return self.u16(round((x - lo) / (hi - lo) * 65535))

    def text(self, s):
        self.b += s.encode() if isinstance(s, str) else s
        return self


def write(target, name, seed):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(bytes(seed.b if isinstance(seed, Seed) else seed))


# ---- univariate: op 0/1 Phi, 2 phinv_, 3/4 studnt_ / mvstdt_, 5 stdinv_, 6 stdjac_ ----

def univariate():
    s = Seed()
    for z in (0.0, -40.0, 38.5, INF, -INF, NAN, 1e300):
        s.choice(0).real(z).flag(True)
        s.choice(0).real(z).flag(False)
    write("univariate", "normal", s)
    s = Seed()
    for p in (0.0, 5e-324, 1e-300, 0.5, 1.0, NAN, -1.0):
        s.choice(2).real(p)
    write("univariate", "quantile", s)
    # The far limits: studnt_(4, 1e300) = 1, studnt_(3, +inf) = 1, mvstdt_(2, +-inf).
    s = Seed()
    for nu, t, second in ((4, 1e300, False), (3, INF, False), (2, INF, True), (2, -INF, True),
                          (1, INF, False), (0, 1e300, True), (-1, -1e155, True), (20, 1.34e154, False),
                          (7, NAN, False)):
        s.choice(3).integer(nu).real(t).flag(second)
    write("univariate", "t-far-limits", s)
    s = Seed()
    for nu, p in ((1, 1e-300), (5, 0.5), (3, 5e-324), (1000, 0.999), (2, 1.0), (4, NAN)):
        s.choice(5).integer(nu).real(p)
    for nu, t in ((5, 1e300), (1, 0.0), (3, INF), (100, 8e4)):
        s.choice(6).integer(nu).real(t)
    write("univariate", "t-quantile-density", s)


# ---- bivariate: 0 orthants, 1 normal rectangles, 2 mvbvtl_, 3 mvbvt_, 4 mvbvtc_ ----

def rectangle(s, lower, upper, infin, r, order=False):
    for i in range(2):
        s.real(lower[i]).real(upper[i])
        if 0 <= infin[i] <= 2:
            s.choice(1).choice(infin[i])  # choice(4) != 0, then choice(3)
        else:
            s.choice(0).integer(infin[i])
    s.real(r).flag(order)
    return s


def bivariate():
    s = Seed()
    # bvnu_(6, 77823, -0.992) gave NaN before the far-limit rule.
    for h, k, r in ((6.0, 77823.0, -0.992), (INF, 0.0, 0.5), (-1e155, -1e155, 0.3), (1.7976931348623157e308, 1.0, 0.9),
                    (-40.5, 3.0, -0.925), (0.0, 0.0, 1.0), (0.0, 0.0, -1.0), (1.0, 2.0, NAN)):
        s.choice(0).real(h).real(k).real(r).flag(False).flag(False)
        s.choice(0).real(h).real(k).real(r).flag(False).flag(True)
    write("bivariate", "orthants", s)
    s = Seed()
    # A rectangle with one limit 1e10 and r = -0.9927, the normal driver's two-variable case.
    rectangle(s.choice(1), [-1.0, 0.5], [1e10, 2.0], [2, 2], -0.9927).flag(False)
    rectangle(s.choice(1), [-1.0, 0.5], [1e10, 2.0], [2, 2], -0.9927).flag(True)
    rectangle(s.choice(1), [-INF, -INF], [INF, INF], [2, 2], 0.5).flag(True)
    rectangle(s.choice(1), [0.0, 0.0], [1.0, 1.0], [-1, 3], 0.5).flag(False)
    write("bivariate", "rectangles", s)
    s = Seed()
    # mvbvtl_(17, -5.958, 5.953, -1) returned 1 (exact 0); the far limits.
    for nu, h, k, r in ((17, -5.958, 5.953, -1.0), (1, -1e300, 0.0, 0.0), (20, 1e154, 0.0, 0.0), (3, INF, 2.0, 0.5),
                        (4, 1.0, -INF, 0.2), (5, 2.0, 3.0, 1.0), (6, 1e-300, -1e-300, -1.0), (2, 1e14, 1e14, 0.9)):
        s.choice(2).integer(nu).real(h).real(k).real(r).flag(False)
    write("bivariate", "t-lower-orthant", s)
    s = Seed()
    # mvbvt_ on a rectangle with r = -1 (exact 0.99998), and infinite limits under code 2.
    s.choice(3).integer(3)
    rectangle(s, [-200.0, -200.0], [200.0, 200.0], [2, 2], -1.0)
    s.choice(3).integer(5)
    rectangle(s, [0.0, -INF], [INF, INF], [2, 2], 0.5)
    s.choice(3).integer(0)
    rectangle(s, [-1.0, -1.0], [1.0, 1.0], [2, 2], 0.3)
    s.choice(4).integer(4)
    rectangle(s, [-1.0, -1.0], [1.0, 1.0], [2, 2], 0.3)
    s.choice(4).integer(1)
    rectangle(s, [-1.0, 0.0], [1.0, 0.0], [3, -2], -0.5)
    write("bivariate", "t-rectangles", s)


# ---- cubature: 0 bsinit_, 1 rulnrm_, 2 fulsum_, 3 basrul_, 4 differ_, 5 trestr_, 6 adapt_, 7 adbase_ ----

def cubature():
    # bsinit_ with nvar >= 12 and ngen = 5 wrote past gens; the pairs that match.
    s = Seed()
    for nvar, ngen in ((12, 5), (13, 5), (1, 6), (2, 5), (0, 6), (-3, -2)):
        s.choice(0).choice(0).integer(nvar).flag(False).integer(ngen)
    write("cubature", "rule-tables-mismatched", s)
    s = Seed()
    for nvar in (1, 2, 11, 12, 40):
        s.choice(0).choice(1).integer_in(1, 40, nvar).flag(True)
    write("cubature", "rule-tables", s)
    # rulnrm_ with no column (nrule 0) read the first column of an empty array.
    s = Seed().choice(1).integer(2).integer(0).flag(True).flag(True).integer_in(1, 64, 1).flag(True).integer_in(1, 64, 4)
    write("cubature", "null-rules-no-column", s)
    # basrul_ / differ_ on regions with negative, zero and infinite half-widths.
    s = Seed()
    for hwid in (-0.25, 0.0, INF, NAN):
        s.choice(3).choice(0).integer(2).choice(1).choice(0)  # nvar 2, paired tables
        for _ in range(2):
            s.real(0.0).real(1.0).flag(False).real(hwid)
        s.choice(1)  # integrand
        s.choice(4).choice(0).integer(3).choice(0)  # differ_, nvar 3, untiled
        for _ in range(3):
            s.real(0.0).real(1.0).flag(False).real(hwid)
        s.flag(True).integer_in(0, 3, 0).choice(2)
    write("cubature", "unwalkable-regions", s)
    # adbase_ with maxrgn < 1, nvar 1 with nrpts <= 0, ngen 0.
    s = Seed()
    for nvar, maxrgn, nrpts, ngen in ((2, 0, 21, 6), (1, 10, 0, 5), (1, 10, -1, 5), (3, 10, 79, 0), (2, -3, 21, 6)):
        s.choice(7).choice(1).integer_in(1, 5, nvar).flag(False).integer(maxrgn)
        s.choice(0).integer(nrpts).choice(0).integer(ngen)
        s.choice(1).integer(2000).flag(True).real_in(0.0, 1e-2, 1e-3).flag(True).flag(True).choice(2)
    write("cubature", "adbase-unusable", s)
    # adapt_: a fresh call, then continuations; a continuation of a cleared work array.
    s = Seed().choice(6).choice(1).integer_in(1, 6, 3).flag(True).choice(1).integer(3000)
    s.flag(True).real_in(0.0, 1e-2, 1e-6).flag(True).choice(2)
    s.choice(0).integer(2000).flag(True).flag(True).choice(1).integer(4000).flag(True).flag(True)
    write("cubature", "adapt-continued", s)
    s = Seed().choice(6).choice(1).integer_in(1, 6, 2).flag(True).choice(0).integer(-1).integer(1000)
    s.flag(True).real_in(0.0, 1e-2, 1e-4).flag(True).choice(0).flag(True)
    write("cubature", "adapt-continue-cleared", s)
    s = Seed()
    for nrgn in (1, 7, 33):
        s.choice(5).integer(nrgn)
        s.choice(1)
        for k in range(nrgn):
            s.real_in(0.0, 8.0, (k * 37 % 11) / 2.0).choice(1)
        for t in range(4):
            s.real_in(0.0, 8.0, t * 1.5)
    write("cubature", "heap", s)


# ---- normal and Student t problems (problem.hpp) ------------------------------

def problem(s, n, lo, hi, lower, upper, infin, correl, limits=0):
    s.choice(1).integer_in(lo, hi, n)
    s.choice(limits)
    for i in range(n):
        c = infin[i]
        if c in (0, 1, 2):
            s.choice(c)
        elif c == -1:
            s.choice(6)
        else:
            s.choice(7).integer(c)
        if limits == 1:
            s.real_in(-6.0, 6.0, lower[i]).real_in(-6.0, 6.0, upper[i])
        else:
            s.real(lower[i]).real(upper[i])
        s.choice(0)  # keep the order as given
    if correl is None:
        s.choice(1).real_in(-0.99, 0.99, 0.5)
    else:
        s.choice(0)
        for r in correl:
            s.real(r)
    return s


def normal():
    s = Seed()
    s.choice(5)  # sadmvn_
    problem(s, 3, 1, 8, [-1.0, -INF, 0.0], [1.0, 2.0, INF], [2, 0, 1], None)
    s.integer(2000).flag(True).real_in(0.0, 1e-3, 1e-4).flag(True)
    problem(s, 2, 1, 6, [-1.0, -1.0], [1.0, 1.0], [2, 2], [0.3])
    s.integer(1000)
    write("normal", "driver-3", s)
    s = Seed().choice(5).choice(0).integer_in(-3, 30, 21).choice(0)
    write("normal", "driver-n21", s)
    s = Seed().choice(5).choice(0).integer_in(-3, 30, 0).choice(0)
    write("normal", "driver-n0", s)
    # The two-variable answer with a limit 1e10 and r = -0.9927 (NaN before the far-limit rule).
    s = Seed().choice(5)
    problem(s, 2, 1, 8, [-1.0, 0.5], [1e10, 2.0], [2, 2], [-0.9927])
    s.integer(1000).flag(True).real_in(0.0, 1e-3, 1e-4).flag(True)
    write("normal", "driver-far-limit", s)
    s = Seed().choice(3)
    problem(s, 4, 1, 12, [-1.0, -1.0, -1.0, 0.0], [1.0, 1.0, 1.0, 0.0], [2, 2, -1, 2], None)
    s.choice(1)
    for _ in range(2):
        s.u16(20000)
    write("normal", "integrand", s)
    s = Seed()
    s.choice(0).real(-1.0).real(1.0).integer(2)
    s.choice(0).real(NAN).real(1.0).integer(0)
    s.choice(1).integer_in(1, 25, 3)
    for _ in range(3 + 3 + 6):
        s.real(0.5)
    for c in (0, 1, 2):
        s.integer(c)
    s.integer_in(1, 3, 1).integer_in(1, 3, 3)
    s.choice(2)
    problem(s, 3, 1, 12, [-1.0, -1.0, -1.0], [1.0, 1.0, 1.0], [-1, 2, -1], [1.0, 1.0, 1.0])
    write("normal", "limits-exchange-reorder", s)


def student():
    s = Seed().choice(3)
    problem(s, 3, 1, 7, [-1.0, -INF, 0.0], [1.0, 2.0, INF], [2, 0, 1], None)
    s.choice(1).flag(True).integer_in(1, 8, 5)  # nu 5
    s.integer(2000).flag(True).real_in(0.0, 1e-3, 1e-4).flag(True)
    write("student", "driver-3", s)
    # P(T > 0) written as [0, +inf] under code 2 (it gave -0.5), and all limits +-1e300.
    s = Seed().choice(3)
    problem(s, 1, 1, 7, [0.0], [INF], [2], [])
    s.choice(1).flag(True).integer_in(1, 8, 3)
    s.integer(1000).flag(True).real_in(0.0, 1e-3, 1e-4).flag(True)
    s.choice(3)
    problem(s, 3, 1, 7, [-1e300] * 3, [1e300] * 3, [2, 2, 2], None)
    s.choice(1).flag(True).integer_in(1, 8, 4)
    s.integer(2000).flag(True).real_in(0.0, 1e-3, 1e-3).flag(True)
    write("student", "driver-far-limits", s)
    s = Seed().choice(3).choice(0).integer_in(-3, 30, 21).choice(0)
    write("student", "driver-n21", s)
    s = Seed().choice(2)
    problem(s, 3, 1, 12, [-1.0, -1.0, -1.0], [1.0, 1.0, 1.0], [2, 2, 2], None)
    s.choice(1).flag(True).integer_in(1, 8, 4).choice(1).choice(1).u16(30000).u16(40000)
    s.choice(2).choice(0).integer_in(-2, 40, 21)
    write("student", "integrand", s)
    s = Seed()
    for nu, a, b, c in ((3, 0.0, INF, 2), (4, -1e300, 1e300, 2), (2, -INF, 0.0, 0), (1, 1.0, 0.0, -1)):
        s.choice(0).integer(nu).real(a).real(b).integer(c)
    write("student", "limits", s)


# ---- the C API (fuzz_api.cpp, struct Call) ---------------------------------------

def api_call(s, student, batch, n, count, lower, upper, matrix, mean=None, df=0, budget=2000,
             abs_tol=1e-4, rel_tol=0.0, threads=1, method=0, nulls=0):
    s.flag(student).flag(batch)
    s.choice(1).flag(n <= 3).integer_in(1, 3 if n <= 3 else 8, n)
    if batch:
        s.choice(1).integer_in(1, 4, count)
    s.choice(0)  # limits: any reals
    for lo, up in zip(lower, upper):
        s.real(lo).real(up).choice(0)
    s.choice(0)
    for v in matrix:
        s.real(v)
    s.flag(mean is not None)
    for v in mean or []:
        s.flag(False).real(v)
    if student:
        s.choice(2).integer_in(1, 8, df) if df <= 8 else s.choice(0).integer(df)
    s.choice(nulls)
    if isinstance(budget, int) and 0 <= budget <= 3000:
        s.flag(True).integer_in(0, 3000, budget)
    else:
        s.flag(False).u64(budget)
    s.flag(False).real(abs_tol).flag(False).real(rel_tol)
    if 0 <= threads <= 4:
        s.choice(1).integer_in(0, 4, threads)
    else:
        s.choice(0).integer(threads)
    if 0 <= method <= 2:
        s.choice(1).choice(method)
    else:
        s.choice(0).integer(method)
    return s


def api():
    cov3 = [1.0, 0.5, 0.0, 0.5, 2.0, 0.3, 0.0, 0.3, 1.0]
    write("api", "normal-3", api_call(Seed(), False, False, 3, 1, [-INF, 0.0, -1.0], [1.0, 2.0, INF], cov3,
                                      mean=[0.0, 1.0, 0.0]))
    write("api", "t-3", api_call(Seed(), True, False, 3, 1, [-1.0, -1.0, -1.0], [1.0, 2.0, INF], cov3, df=5))
    write("api", "batch-2", api_call(Seed(), False, True, 2, 3, [-1.0, -1.0, 0.0, 0.0, NAN, 0.0],
                                     [1.0, 1.0, INF, INF, 1.0, 1.0], [1.0, 0.5, 0.5, 1.0]))
    write("api", "options-nan-threads", api_call(Seed(), False, False, 2, 1, [-1.0, -1.0], [1.0, 1.0],
                                                 [1.0, 0.2, 0.2, 1.0], abs_tol=NAN, rel_tol=NAN,
                                                 threads=2147483647, method=7))
    write("api", "lattice-tiny-budget", api_call(Seed(), True, False, 8, 1, [-1.0] * 8, [1.0] * 8,
                                                 [1.0 if i == j else 0.25 for i in range(8) for j in range(8)],
                                                 df=3, budget=5, method=2))
    write("api", "df-out-of-range", api_call(Seed(), True, False, 1, 1, [0.0], [1.0], [1.0], df=100001))
    # Found by the fuzzer: a near-singular three-variable normal problem whose
    # quadrature summed to 1 + 4e-11 before the clamp.
    h = float.fromhex
    write("api", "near-singular-3", api_call(
        Seed(), False, False, 3, 1,
        [h("-0x1.4p+2"), h("-0x1.609ce09ce09cep+1"), h("-0x1.21ffe1ffe1ffep+2")],
        [h("-0x1.dfd9dfd9dfdap-3"), h("0x1.93ee93ee93ee8p+0"), h("0x1.17fe97fe97feap+1")],
        [h(v) for v in ("0x1.a607440f62178p-39", "0x1.83ff83ff83ff8p-39", "-0x1.83ff83ff83ff8p-39",
                        "0x1.83ff83ff83ff8p-39", "0x1.4p-38", "-0x1p-38",
                        "-0x1.83ff83ff83ff8p-39", "-0x1p-38", "0x1.4p-38")],
        mean=[h("-0x1.3005300530054p-1"), 0.0, 0.0], budget=2604, abs_tol=h("0x1.47ae147ae147bp-7"),
        threads=0))
    # A one-variable t problem in a far tail: F(b) - F(a) rounded to -2^-53 before the clamp.
    write("api", "t-far-tail", api_call(Seed(), True, False, 1, 1, [-5.0], [-4.99908447265625], [2.0 ** -24],
                                        df=4, budget=0, abs_tol=0.0))


# ---- the tool's reader (fuzz_records.cpp) -------------------------------------------

def records():
    data = os.path.join(HERE, "..", "cli", "data")
    for name in ("problems.jsonl", "limits.csv"):
        with open(os.path.join(data, name), "rb") as f:
            write("records", name.replace(".", "-"), Seed().byte(0).text(f.read()))
    cases = {
        "json-edge": '\ufeff{"id":{"a":[1,{"b":null}]},"lower":[-1,"-inf"],"upper":[1,null],"corr":0.5}\r\n'
                     '\n   \n{"lower":[1e400],"upper":["nan"]}\n{"lower":[1,2],"cov":[[1,0],[0]]}\n'
                     '{"dist":"t","lower":[0]}\n{"lower":[0],"df":3}\n{"lower":[0],"x":1}\n[1,2]\n'
                     '{"id":"\\u00e9\\ud800","lower":[0],"lower":[1]}\n{"lower":[0],"max_evaluations":1e30}\n{',
        "csv-edge": 'id,lower_1,upper_1,lower_2,upper_2,df,dist,method\r\n"a,b",-1,1,,,,normal,auto\n'
                    '"q""",x,1,0,1,,,\n3,0,1,0,1,5,t,lattice\n"open,1,2\n4,0,1,0,1,,,adaptive,extra\n',
        "csv-bad-header": 'lower_1,lower_3,upper_1\n0,0,1\n',
        "csv-unknown": 'lower_1,upper_1,note\n0,1,hello\n',
    }
    for name, text in cases.items():
        write("records", name, Seed().byte(0).text(text))
    # Defaults: t with df 4, equicorrelated 0.3, a mean, short lines (max_line 40).
    write("records", "defaults-short-lines",
          Seed().byte(1 | 2 | 16 | 32 | 64).flag(True).integer_in(1, 30, 4).real(0.3)
          .integer_in(1, 4, 2).real_in(-1, 1, 0.5).real_in(-1, 1, -0.5).integer_in(1, 300, 40)
          .text('{"lower":[0,0]}\n{"lower":[0,0],"upper":[1,1],"id":"a long line beyond the limit"}\n'
                + " " * 60 + "\n{}\n"))


def main():
    univariate()
    bivariate()
    cubature()
    normal()
    student()
    api()
    records()


if __name__ == "__main__":
    sys.exit(main())
