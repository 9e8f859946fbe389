// A user's program: the C++ API, the C API and the classic routines, and the
// version of the headers against the version of the libraries that run.
// Exits non-zero on any failure. Argument: the expected version.
#include <mvprob.h>
#include <mvprob_api.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mvprob.hpp>
#include <string>
#include <vector>

namespace {

// Counts failed checks; main turns a non-zero count into exit status 1.
int failures = 0;

// Reports a failed condition and returns, so one run shows the outcome of the later checks too.
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string expected = argc > 1 ? argv[1] : "";
    // Rebuilds the version text from its three numbers, so that 1, 2 and 3 must match a header
    // string of "1.2.3".
    const std::string composed = std::to_string(MVPROB_VERSION_MAJOR) + "." +
                                 std::to_string(MVPROB_VERSION_MINOR) + "." +
                                 std::to_string(MVPROB_VERSION_PATCH);
    check(expected == MVPROB_VERSION_STRING, std::string("header version ") + MVPROB_VERSION_STRING);
    check(composed == MVPROB_VERSION_STRING, "MAJOR.MINOR.PATCH = " + composed);
    // The single number leaves two decimal digits each for minor and patch: 1.2.3 becomes 10203.
    check(MVPROB_VERSION_NUMBER ==
              MVPROB_VERSION_MAJOR * 10000 + MVPROB_VERSION_MINOR * 100 + MVPROB_VERSION_PATCH,
          "MVPROB_VERSION_NUMBER");
    check(expected == mvprob::version(), std::string("mvprob::version() ") + mvprob::version());
    // The C++ and C version functions are compared separately with the expected text, so that a
    // stale library behind either interface is noticed.
    check(expected == mvprob_version(), std::string("mvprob_version() ") + mvprob_version());

    // P(X > 0) for four equicorrelated variables with correlation 1/2: 1/5.
    const double inf = std::numeric_limits<double>::infinity();
    const int n = 4;
    std::vector<double> lower(n, 0.0), upper(n, inf), cov(n * n, 0.5);
    // The matrix starts with 0.5 everywhere; index i * n + i then puts the unit variances on the
    // diagonal of the row-major array.
    for (int i = 0; i < n; ++i) cov[i * n + i] = 1.0;
    mvprob::Options options;
    options.abs_tol = 1e-7;
    const mvprob::Result r = mvprob::normal_probability(lower, upper, cov, {}, options);
    std::printf("C++ API: %.10f, bound %.1e, %s\n", r.value, r.error_bound,
                mvprob::status_name(r.status));
    check(r.status == mvprob::Status::converged && std::fabs(r.value - 0.2) <= r.error_bound,
          "C++ API orthant");

    mvprob_result c;
    // Student t with 4 degrees of freedom has the same orthant probability as the normal, because
    // dividing by a common positive scale leaves the signs alone. The expected value therefore
    // stays 1/5. The two null pointers select a zero location and default options.
    mvprob_t_probability(n, lower.data(), upper.data(), cov.data(), 4, nullptr, nullptr, &c);
    std::printf("C API:   %.10f, bound %.1e, status %d\n", c.value, c.error_bound, c.status);
    check(c.status == MVPROB_CONVERGED && std::fabs(c.value - 0.2) <= c.error_bound,
          "C API t orthant");

    const int infin[4] = {1, 1, 1, 1}, maxpts = 100000;
    // Four variables have 4 * 3 / 2 = 6 pairs, the length of the packed triangle.
    const double correl[6] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, abseps = 1e-6, releps = 0.0;
    double error = 0.0, value = 0.0;
    int inform = -1;
    // The lower array also fills the slot of the upper limits: with code 1 for all four variables
    // the upper values are not used.
    sadmvn_(&n, lower.data(), lower.data(), infin, correl, &maxpts, &abseps, &releps, &error,
            &value, &inform);
    std::printf("classic: %.10f, error %.1e, inform %d\n", value, error, inform);
    check(inform == 0 && std::fabs(value - 0.2) <= 1e-5, "classic sadmvn_ orthant");
    const double z = 0.0;
    check(phi_(&z) == 0.5, "phi_(0)");

    std::printf("%s\n", failures == 0 ? "consumer passed" : "consumer FAILED");
    return failures == 0 ? 0 : 1;
}
