#!/usr/bin/python3
"""A second transcription of the univariate routines (src/univariate), in Python
floats over the same C math library, for the exact results of
tests/test_univariate.cpp.

Every operation is written in the order of the C++ code, and Python's float
arithmetic is IEEE double arithmetic without contraction, so where this
transcription and the library agree bit for bit, a changed constant, split
point or order of operations in the library shows up as a difference. Python
raises where C returns inf or NaN (division by zero, exp and pow overflow, the
square root of a negative number): the helpers below give C's answer instead.

    univariate_transcription.py                  print the bit patterns and the grid hashes
    univariate_transcription.py --check FILE     compare them with the constants of FILE
                                                 (tests/test_univariate.cpp): exit 1 on any difference
"""

import math
import re
import struct
import sys

INF = math.inf
NAN = math.nan


# ---- C's answers where Python raises ---------------------------------------------


def div(a, b):
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b


def sqrt(x):
    return math.sqrt(x) if not x < 0.0 else NAN


def exp(x):
    try:
        return math.exp(x)
    except OverflowError:
        return INF


def log(x):
    if x == 0.0:
        return -INF
    return math.log(x) if not x < 0.0 else NAN


def pow_(x, y):
    try:
        return math.pow(x, y)
    except OverflowError:
        return INF
    except ValueError:
        return NAN


def single(x):
    """double(float(x)): a constant the code writes as a single-precision literal."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def c_rem(a, b):
    """a % b for C integers (truncated toward zero)."""
    return int(math.fmod(a, b))


def c_div(a, b):
    """a / b for C integers (truncated toward zero)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def horner(c, x):
    s = c[-1]
    for i in range(len(c) - 2, -1, -1):
        s = s * x + c[i]
    return s


# ---- normal distribution function and quantile ----------------------------------

PN = [220.2068679123761, 221.2135961699311, 112.0792914978709, 33.912866078383,
      6.37396220353165, 0.7003830644436881, 0.03526249659989109]
PD = [440.4137358247522, 793.8265125199484, 637.3336333788311, 296.5642487796737,
      86.78073220294608, 16.06417757920695, 1.755667163182642, 0.08838834764831845]
RATIONAL_CUTOFF = 37.0
RATIONAL_SWITCH = 7.071067811865475
SQRT2PI = 2.506628274631001

CHEB = [0.6101430819232004, -0.4348412727125775, 0.1763511936436055, -0.06071079560924941,
        0.017712068995694115, -0.004321119385567294, 0.0008542166768870987,
        -0.00012715509060916275, 1.1248167243671189e-05, 3.1306388542182096e-07,
        -2.70988068537762e-07, 3.073762270140769e-08, 2.515620384817623e-09,
        -1.0289299213203192e-09, 2.994405211994994e-11, 2.6051789687266936e-11,
        -2.6348399241719693e-12, -6.434045098906365e-13, 1.1245740180166345e-13,
        1.7281533389986097e-14, -4.264101694942375e-15, -5.45371977880191e-16,
        1.58697607761671e-16, 2.0899837844334e-17, -5.900526869409e-18]
SQRT2 = 1.4142135623730951

A = [3.3871328727963665, 133.14166789178438, 1971.5909503065513, 13731.69376550946,
     45921.95393154987, 67265.7709270087, 33430.57558358813, 2509.0809287301227]
B = [1.0, 42.31333070160091, 687.1870074920579, 5394.196021424751, 21213.794301586597,
     39307.89580009271, 28729.085735721943, 5226.495278852854]
C = [1.4234371107496835, 4.630337846156546, 5.769497221460691, 3.6478483247632045,
     1.2704582524523684, 0.2417807251774506, 0.022723844989269184, 0.0007745450142783414]
D = [1.0, 2.053191626637759, 1.6763848301838038, 0.6897673349851, 0.14810397642748008,
     0.015198666563616457, 0.0005475938084995345, 1.0507500716444169e-09]
E = [6.657904643501103, 5.463784911164114, 1.7848265399172913, 0.29656057182850487,
     0.026532189526576124, 0.0012426609473880784, 2.7115555687434876e-05,
     2.0103343992922881e-07]
F = [1.0, 0.599832206555888, 0.1369298809227358, 0.014875361290850615,
     0.0007868691311456133, 1.8463183175100548e-05, 1.421511758316446e-07,
     2.0442631033899397e-15]
CENTRAL_SPLIT = single(0.425)
CENTRAL_CONST = 0.180625
TAIL_SPLIT = 5.0
FAR_SHIFT = 5.0
NEAR_SHIFT = 1.6
CLAMP = 9.0


def phi(z):
    x = abs(z)
    if x > RATIONAL_CUTOFF:
        p = 0.0
    else:
        e = exp(-(x * x) * 0.5)
        if x < RATIONAL_SWITCH:
            p = div(e * horner(PN, x), horner(PD, x))
        else:
            p = div(div(e, x + div(1.0, x + div(2.0, x + div(3.0, x + div(4.0, x + 0.65))))),
                    SQRT2PI)
    return 1.0 - p if z > 0.0 else p


def mvphi(z):
    x = abs(z) / SQRT2
    if x > 100.0:
        p = 0.0
    else:
        t = div(8.0 * x - 30.0, 4.0 * x + 15.0)
        bm = b = bp = 0.0
        for i in range(24, -1, -1):
            bp = b
            b = bm
            bm = t * b - bp + CHEB[i]
        p = exp(-x * x) * (bm - bp) * 0.25
    return 1.0 - p if z > 0.0 else p


def phinv(p):
    q = (p + p - 1.0) * 0.5
    if abs(q) <= CENTRAL_SPLIT:
        r = CENTRAL_CONST - q * q
        return div(q * horner(A, r), horner(B, r))
    r = p if p < 1.0 - p else 1.0 - p
    if r > 0.0:
        t = sqrt(-log(r))
        if t <= TAIL_SPLIT:
            s = t - NEAR_SHIFT
            v = div(horner(C, s), horner(D, s))
        else:
            s = t - FAR_SHIFT
            v = div(horner(E, s), horner(F, s))
    else:
        v = CLAMP
    return -v if q < 0.0 else v


# ---- Student t ----------------------------------------------------------------------

PI = 3.141592653589793
TWO_PI = 6.283185307179586


def tail_series(nu, c):
    s = 1.0
    j = nu - 2
    while j > 1:
        dj = float(j)
        s = div(s * (dj - 1.0) * c, dj) + 1.0
        j -= 2
    return s


def studnt_one(t):
    return (1.0 + 2.0 * math.atan(t) / PI) / 2.0


def studnt_two(t):
    return (1.0 + div(t, sqrt(t * t + 2.0))) / 2.0


def square_overflows(t):
    return t * t == INF


def overflowed_value(t):
    return 1.0 if t > 0.0 else 0.0


def series_value(odd, n, t, c, s):
    if odd:
        r = div(t, sqrt(n))
        return (1.0 + 2.0 * (math.atan(r) + r * c * s) / PI) / 2.0
    return (1.0 + div(s * t, sqrt(t * t + n))) / 2.0


def studnt(nu, t):
    if nu == 1:
        return studnt_one(t)
    if nu >= 2 and square_overflows(t):
        return overflowed_value(t)
    if nu == 2:
        return studnt_two(t)
    n = float(nu)
    c = div(1.0, div(t * t, n) + 1.0)
    s = tail_series(nu, c)
    v = series_value(c_rem(nu, 2) == 1, n, t, c, s)
    return v if v > 0.0 else 0.0


def mvstdt(nu, t):
    if nu <= 0:
        return mvphi(t)
    if nu == 1:
        return studnt_one(t)
    if square_overflows(t):
        return overflowed_value(t)
    if nu == 2:
        return studnt_two(t)
    n = float(nu)
    c = div(n, n + t * t)
    s = tail_series(nu, c)
    v = series_value((nu & 1) != 0, n, t, c, s)
    return 0.0 if v < 0.0 else v


def ipow(x, k):
    m = abs(k)
    r = x if m % 2 == 1 else 1.0
    base = x
    while m > 1:
        m //= 2
        base = base * base
        if m % 2 == 1:
            r = r * base
    return div(1.0, r) if k < 0 else r


def density_constant(nu):
    odd = (nu & 1) != 0
    n = float(nu)
    k = PI * sqrt(n) if odd else 2.0 * sqrt(n)
    j = nu - 2
    while j > 0:
        dj = float(j)
        k = div(k * dj, dj + 1.0)
        j -= 2
    return k


class DensityCache:
    def __init__(self):
        self.nu = 0.0
        self.constant = 0.0


def stdjac(nu, t, cache):
    if nu == 1:
        return PI * (t * t + 1.0)
    if nu == 2:
        r = sqrt(t * t + 2.0)
        return r * r * r
    n = float(nu)
    if n != cache.nu:
        cache.nu = n
        cache.constant = density_constant(nu)
    q = 1.0 + div(t * t, n)
    k = c_div(nu + 1, 2)
    result = cache.constant * ipow(q, k)
    if (nu & 1) == 0:
        result = result * sqrt(q)
    return result


def stdinv(nu, p, cache):
    n = float(nu)
    if not (p > 0.0 and p < 1.0):
        tinf = sqrt(div(n, pow_(2e-16 * sqrt(TWO_PI * n), div(2.0, n))))
        return -tinf if 2.0 * p < 1.0 else tinf
    if nu == 1:
        return math.tan(PI * (2.0 * p - 1.0) / 2.0)
    if nu == 2:
        return div(2.0 * p - 1.0, sqrt(2.0 * p * (1.0 - p)))

    pp = 2.0 * p if 2.0 * p < 1.0 else 2.0 * (1.0 - p)
    a = div(1.0, n - 0.5)
    b = div(48.0, a * a)
    c = ((div(20700.0 * a, b) - 98.0) * a - 16.0) * a + single(96.36)
    d = (div(div(94.5, b + c) - 3.0, b) + 1.0) * sqrt(PI * a / 2.0) * n
    y = pow_(d * pp, div(2.0, n))
    if y > a + single(0.05):
        x = phinv(pp / 2.0)
        y2 = x * x
        if nu < 5:
            c = c + 3.0 * (n - 4.5) * (10.0 * x + 6.0) / 100.0
        num = ((4.0 * y2 + 63.0) * y2 / 10.0 + 36.0) * y2 + 94.5
        den = (((d * x - 100.0) * x / 20.0 - 7.0) * x - 2.0) * x + b + c
        u = x * (div(div(num, den) - y2 - 3.0, b) + 1.0)
        y = a * (u * u)
        if y > single(0.002):
            y = exp(y) - 1.0
        else:
            y = y * (1.0 + y / 2.0)
    else:
        inner = (3.0 * n + 6.0) * (div(n + 6.0, n * y) - single(0.089) * d - single(0.822))
        y = div(((div(1.0, inner) + div(0.5, n + 4.0)) * y - 1.0) * (n + 1.0), n + 2.0) + \
            div(1.0, y)
    t = sqrt(n * y)
    if 2.0 * p < 1.0:
        t = -t
    if abs(t) > 0.0:
        e = p - studnt(nu, t)
        jac = stdjac(nu, t, cache)
        refined = t + div(2.0 * e, div(2.0, jac) - div((n + 1.0) * e, div(n, t) + t))
        if math.isfinite(refined):
            return refined
    return t


# ---- what the tests compare ----------------------------------------------------------


def call(routine, nu, x):
    """One routine at one argument, with a fresh density cache (as the tests do)."""
    cache = DensityCache()
    return {
        "phi": lambda: phi(x),
        "mvphi": lambda: mvphi(x),
        "phinv": lambda: phinv(x),
        "studnt": lambda: studnt(nu, x),
        "mvstdt": lambda: mvstdt(nu, x),
        "stdjac": lambda: stdjac(nu, x, cache),
        "stdinv": lambda: stdinv(nu, x, cache),
    }[routine]()


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


FNV_START = 0xcbf29ce484222325
FNV_PRIME = 0x100000001b3


def fnv1a(h, v):
    b = bits(v)
    for i in range(8):
        h ^= (b >> (8 * i)) & 0xff
        h = (h * FNV_PRIME) & 0xffffffffffffffff
    return h


def grid_hashes():
    """The 64-bit FNV-1a hash of the result bits of each routine over the
    argument grids of the test (about 64000 results)."""
    nus = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 20, 30, 31, 50, 101, 1000]
    zs = [(k - 3250) / 81.0 for k in range(6501)]
    ps = [k / 4099.0 for k in range(4100)] + [pow_(10.0, -k / 7.0) for k in range(2201)]
    ts = [(k - 200) / 13.0 for k in range(401)]
    qs = [k / 1031.0 for k in range(1, 1031)]
    for k in range(1, 901):
        e = pow_(10.0, -k / 3.0)
        qs += [e, 1.0 - e]
    h = {name: FNV_START for name in ("phi", "mvphi", "phinv", "studnt", "mvstdt", "stdjac",
                                      "stdinv")}
    for z in zs:
        h["phi"] = fnv1a(h["phi"], phi(z))
    for z in zs:
        h["mvphi"] = fnv1a(h["mvphi"], mvphi(z))
    for p in ps:
        h["phinv"] = fnv1a(h["phinv"], phinv(p))
    for nu in nus:
        for t in ts:
            cache = DensityCache()
            h["studnt"] = fnv1a(h["studnt"], studnt(nu, t))
            h["mvstdt"] = fnv1a(h["mvstdt"], mvstdt(nu, t))
            h["stdjac"] = fnv1a(h["stdjac"], stdjac(nu, t, cache))
    for nu in nus:
        for p in qs:
            cache = DensityCache()
            h["stdinv"] = fnv1a(h["stdinv"], stdinv(nu, p, cache))
    return h


def number(text):
    text = text.strip()
    return float.fromhex(text) if "0x" in text else float(text)


def check(path):
    """The kExact table and the grid hashes of the test file against this
    transcription; the number of differences."""
    source = open(path, encoding="utf-8").read()
    table = source[source.index("const Exact kExact[] = {"):]
    table = table[:table.index("};")]
    entries = re.findall(r"\{Routine::(\w+),\s*(-?\d+),\s*([^,]+),\s*([^,]+),\s*\"([^\"]*)\"\}",
                         table)
    if len(entries) < 50:
        print(f"{path}: found only {len(entries)} exact results")
        return 1
    wrong = 0
    for routine, nu, x, value, what in entries:
        got = call(routine, int(nu), number(x))
        want = number(value)
        if bits(got) != bits(want) and not (math.isnan(got) and math.isnan(want)):
            wrong += 1
            print(f"{routine}({nu}, {x}) [{what}]: transcription {got.hex()}, test {value}")
    hashes = dict(re.findall(r"EXPECT_EQ\((\w+), (0x[0-9a-f]+)ULL\);", source))
    computed = grid_hashes()
    for name, value in computed.items():
        if name not in hashes:
            wrong += 1
            print(f"{path}: no hash for {name}")
        elif int(hashes[name], 16) != value:
            wrong += 1
            print(f"grid hash of {name}: transcription {value:#018x}, test {hashes[name]}")
    print(f"{len(entries)} exact results and {len(computed)} grid hashes compared: "
          f"{wrong} differ")
    return wrong


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        return 1 if check(argv[2]) else 0
    if len(argv) != 1:
        print(__doc__)
        return 2
    for name, value in grid_hashes().items():
        print(f"    EXPECT_EQ({name}, {value:#018x}ULL);")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
