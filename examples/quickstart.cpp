// A first mvprob program: the probability that a normal random vector lies in
// a box, with a bound on its error.
#include <cstdio>
#include <limits>
#include <vector>

#include "mvprob.hpp"

int main() {
    const double inf = std::numeric_limits<double>::infinity();
    // X = (X1, X2, X3), normal with this mean and covariance matrix (row by row).
    const std::vector<double> mean{0.0, 1.0, 0.0};
    const std::vector<double> cov{1.0, 0.5, 0.0,  //
                                  0.5, 2.0, 0.3,  //
                                  0.0, 0.3, 1.0};
    // The box X1 <= 1, 0 <= X2 <= 2, X3 >= -1: infinite where there is no limit.
    const std::vector<double> lower{-inf, 0.0, -1.0};
    const std::vector<double> upper{1.0, 2.0, inf};

    const mvprob::Result r = mvprob::normal_probability(lower, upper, cov, mean);
    std::printf("normal:    P = %.8f, error bound %.1e, %s\n", r.value, r.error_bound,
                mvprob::status_name(r.status));

    // The same box for a Student t vector with 5 degrees of freedom.
    const mvprob::Result t = mvprob::t_probability(lower, upper, cov, 5, mean);
    std::printf("t (5 df):  P = %.8f, error bound %.1e, %s\n", t.value, t.error_bound,
                mvprob::status_name(t.status));
    return 0;
}
