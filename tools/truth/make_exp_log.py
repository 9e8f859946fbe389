#!/usr/bin/python3
"""Truth for the vector exponential and logarithm: tests/data/exp_log.csv.
Arguments on a fixed pseudo-random grid over the whole range (exp: [-745, 709.7],
log: 1e-320 .. 1e300 and near 1), values by mpmath at 40 digits, printed to 20.
Also Phi(x) - 1/2 for |x| <= 1 (fn centre: relative to itself near 0) and the
normal quantile at p = 10^-u, u uniform on [0, 307] (fn quantile: a dense
sample of both tails, the lower one by solving log Phi(x) = log p).
Usage: tools/truth/make_exp_log.py > tests/data/exp_log.csv"""
import random
import mpmath as mp

mp.mp.dps = 40
rng = random.Random(20261231)
print("fn,x,y")
for _ in range(600):
    x = rng.uniform(-745.0, 709.7)
    print("exp,%r,%s" % (x, mp.nstr(mp.exp(mp.mpf(x)), 20)))
for _ in range(200):
    x = rng.uniform(-1.0, 1.0)
    print("exp,%r,%s" % (x, mp.nstr(mp.exp(mp.mpf(x)), 20)))
for _ in range(600):
    x = 10.0 ** rng.uniform(-320.0, 300.0)
    print("log,%r,%s" % (x, mp.nstr(mp.log(mp.mpf(x)), 20)))
for _ in range(200):
    x = 1.0 + rng.uniform(-0.3, 0.4)
    print("log,%r,%s" % (x, mp.nstr(mp.log(mp.mpf(x)), 20)))
for _ in range(300):
    x = rng.choice([-1.0, 1.0]) * 10.0 ** rng.uniform(-300.0, 0.0)
    print("centre,%r,%s" % (x, mp.nstr(mp.erf(mp.mpf(x) / mp.sqrt(2)) / 2, 20)))
for _ in range(200):
    x = rng.uniform(-1.0, 1.0)
    print("centre,%r,%s" % (x, mp.nstr(mp.erf(mp.mpf(x) / mp.sqrt(2)) / 2, 20)))
for _ in range(1500):
    p = 10.0 ** -rng.uniform(0.0, 307.0)
    if p >= 0.5:
        continue
    lp = mp.log(mp.mpf(p))
    x0 = -mp.sqrt(-2 * lp)
    x = mp.findroot(lambda t: mp.log(mp.ncdf(t)) - lp, x0)
    print("quantile,%r,%s" % (p, mp.nstr(x, 20)))
    # The upper tail at 1 - p, where it is a double of its own.
    u = 1.0 - p
    if u != 1.0:
        lq = mp.log(1 - mp.mpf(u))
        xu = -mp.findroot(lambda t: mp.log(mp.ncdf(t)) - lq, -mp.sqrt(-2 * lq))
        print("quantile,%r,%s" % (u, mp.nstr(xu, 20)))
