// P(X in a box) for a normal vector with a covariance matrix and a mean, and
// for a Student t vector with the same scale matrix, through the C++ API.
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "mvprob.hpp"

int main() {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> lower{-inf, 0.0, -1.0, -inf};
    const std::vector<double> upper{1.0, 2.0, inf, 0.5};
    const std::vector<double> cov{1.0, 0.5, 0.0, 0.2,   //
                                  0.5, 2.0, 0.3, 0.0,   //
                                  0.0, 0.3, 1.0, -0.4,  //
                                  0.2, 0.0, -0.4, 1.5};
    const std::vector<double> mean{0.0, 1.0, 0.0, -0.5};

    mvprob::Options options;
    options.abs_tol = 1e-6;
    const mvprob::Result n = mvprob::normal_probability(lower, upper, cov, mean, options);
    std::printf("normal: %.8f  error bound %.1e  %s, %lld evaluations (%s)\n", n.value,
                n.error_bound, mvprob::status_name(n.status),
                static_cast<long long>(n.evaluations), mvprob::method_name(n.method));

    const mvprob::Result t = mvprob::t_probability(lower, upper, cov, 5, mean, options);
    std::printf("t, 5 df: %.8f  error bound %.1e  %s\n", t.value, t.error_bound,
                mvprob::status_name(t.status));

    try {
        const std::vector<double> bad{1.0, 2.0, 2.0, 1.0};  // correlation 2
        mvprob::normal_probability(std::vector<double>{0, 0}, std::vector<double>{1, 1}, bad);
    } catch (const std::invalid_argument& e) {
        std::printf("rejected: %s\n", e.what());
    }
    return 0;
}
