#!/usr/bin/python3
"""Truth for the vector exponential and logarithm: tests/data/exp_log.csv.
Arguments on a fixed pseudo-random grid over the whole range (exp: [-745, 709.7],
log: 1e-320 .. 1e300 and near 1), values by mpmath at 40 digits, printed to 20.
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
