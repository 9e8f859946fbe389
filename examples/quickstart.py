# A first mvprob program in Python: the normal probability of a box, then of
# five boxes at once.
import numpy as np
import mvprob

mean = [0.0, 1.0, 0.0]
cov = [[1.0, 0.5, 0.0],
       [0.5, 2.0, 0.3],
       [0.0, 0.3, 1.0]]
lower = np.array([-np.inf, 0.0, -1.0])     # the box X1 <= 1, 0 <= X2 <= 2, X3 >= -1
upper = np.array([1.0, 2.0, np.inf])

r = mvprob.normal_probability(lower, upper, cov, mean)
print(f"P = {r.value:.8f}, error bound {r.error_bound:.1e}, {r.status}")

# Rows of limits are many problems with the one matrix: here the box shifted
# by -1, -0.5, 0, 0.5 and 1 in every coordinate.
shift = np.linspace(-1.0, 1.0, 5)[:, np.newaxis]
rs = mvprob.normal_probability(lower + shift, upper + shift, cov, mean)
print(np.round(rs.value, 6), rs.status[0])
