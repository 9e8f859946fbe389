// Student t problems of real degrees of freedom through the API: exact
// orthant values (which hold for every df), the normal limit (df = inf and
// huge df), and the integer overloads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api_fixtures.hpp"
#include "mvprob.h"
#include "mvprob.hpp"
#include "mvprob_api.h"

namespace {

using namespace mvprob::test;

constexpr double kPi = 3.141592653589793;

// Centred orthants of elliptical distributions do not depend on df:
// P(X1 > 0, X2 > 0) = 1/4 + asin(r)/(2 pi), and for three variables
// 1/8 + (asin r12 + asin r13 + asin r23) / (4 pi). Every method, tiny to
// huge df; the bound must cover the truth.
TEST(ApiRealDf, OrthantsAreExactForEveryDf) {
    const Vec s2{1.0, 0.6, 0.6, 1.0};
    const Vec s3{1.0, 0.3, -0.2, 0.3, 1.0, 0.5, -0.2, 0.5, 1.0};
    const double two = 0.25 + std::asin(0.6) / (2 * kPi);
    const double three = 0.125 + (std::asin(0.3) + std::asin(-0.2) + std::asin(0.5)) / (4 * kPi);
    for (double df : {0.5, 1.5, 2.5, 4.37, 7.9, 30.2, 101.0, 1e3, 1e6, 1e12}) {
        const Result r2 = mvprob::t_probability(Vec{0, 0}, Vec{kInf, kInf}, s2, df);
        EXPECT_EQ(r2.status, Status::converged) << df;
        EXPECT_NEAR(r2.value, two, r2.error_bound) << df;
        for (Method m : {Method::automatic, Method::adaptive, Method::lattice}) {
            const Result r3 = mvprob::t_probability(Vec{0, 0, 0}, Vec{kInf, kInf, kInf}, s3, df, {},
                                                    one_thread(1e-6, m));
            EXPECT_EQ(r3.status, Status::converged) << df << " " << mvprob::method_name(m);
            EXPECT_NEAR(r3.value, three, r3.error_bound) << df << " " << mvprob::method_name(m);
        }
    }
}

// df = inf is the normal problem, bit for bit; df = 1e8 agrees with it within
// the tolerance, in five variables.
TEST(ApiRealDf, LargeDfConvergeToTheNormalAnswer) {
    const Vec up{1.0, 0.5, 2.0, 1.5, 0.8};
    const Vec lo{-1.0, -kInf, -0.5, -2.0, -kInf};
    const Vec s = equicorrelated(5, 0.5);
    for (std::size_t n : {1u, 2u, 3u, 5u}) {
        const Vec l(lo.begin(), lo.begin() + n), u(up.begin(), up.begin() + n);
        const Vec m = equicorrelated(static_cast<int>(n), 0.5);
        const Result normal = mvprob::normal_probability(l, u, m);
        const Result inf = mvprob::t_probability(l, u, m, kInf);
        EXPECT_EQ(normal.value, inf.value) << n;
        EXPECT_EQ(normal.error_bound, inf.error_bound) << n;
        EXPECT_EQ(normal.method, inf.method) << n;
    }
    const Options o = one_thread(1e-5);
    const Result normal = mvprob::normal_probability(lo, up, s, {}, o);
    const Result big = mvprob::t_probability(lo, up, s, 1e8, {}, o);
    EXPECT_EQ(big.status, Status::converged);
    EXPECT_NEAR(big.value, normal.value, 1e-5);
    // df = 1e5: still within a few tolerances of the normal (the difference is O(1/df)).
    const Result large = mvprob::t_probability(lo, up, s, 1e5, {}, o);
    EXPECT_NEAR(large.value, normal.value, 3e-5);
}

// The integer functions answer double(df); a batch of records with real df
// has the bits of the one-problem calls.
TEST(ApiRealDf, IntegerOverloadsAndBatches) {
    const Vec lo{-1.0, -0.5, -kInf}, up{1.0, kInf, 0.7};
    const Vec s = equicorrelated(3, 0.4);
    const Result a = mvprob::t_probability(lo, up, s, 7);
    const Result b = mvprob::t_probability(lo, up, s, 7.0);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.error_bound, b.error_bound);
    const std::vector<Result> rows_int = mvprob::t_probabilities(lo, up, s, 7);
    ASSERT_EQ(rows_int.size(), 1u);
    EXPECT_EQ(rows_int[0].value, a.value);

    std::vector<mvprob::TProblem> problems;
    const double dfs[] = {0.5, 2.5, 7.0, 1e4, kInf};
    for (double df : dfs) problems.push_back({lo, up, s, df, {}});
    const std::vector<Result> batch = mvprob::t_probabilities(problems);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const Result one = mvprob::t_probability(lo, up, s, dfs[i]);
        EXPECT_EQ(batch[i].value, one.value) << dfs[i];
        EXPECT_EQ(batch[i].error_bound, one.error_bound) << dfs[i];
    }

    // The C API takes a double df.
    mvprob_result r;
    const int status = mvprob_t_probability(3, lo.data(), up.data(), s.data(), 2.5, nullptr,
                                            nullptr, &r);
    EXPECT_EQ(status, MVPROB_CONVERGED);
    EXPECT_EQ(r.value, batch[1].value);
    EXPECT_EQ(mvprob_t_probability(3, lo.data(), up.data(), s.data(), -1.0, nullptr, nullptr, &r),
              MVPROB_INVALID_INPUT);
    EXPECT_EQ(std::string(r.message).rfind("df = -1: degrees of freedom must be", 0), 0u);
}

// Integer df above 100 go to the normal form: the same answers as the
// integer-df algorithm of the classic driver, within the two tolerances.
TEST(ApiRealDf, LargeIntegerDfAgreeWithTheIntegerAlgorithm) {
    int n = 4, maxpts = 400000, inform = 0;
    double lower[4] = {-1.0, -0.5, 0.0, -2.0}, upper[4] = {1.5, 2.0, 0.0, 0.7};
    int infin[4] = {2, 1, 0, 2};
    double correl[6] = {0.3, 0.2, 0.4, 0.1, 0.5, 0.25};  // packed (2,1), (3,1), (3,2), ...
    const Vec s{1.0, 0.3, 0.2, 0.1, 0.3, 1.0, 0.4, 0.5, 0.2, 0.4, 1.0, 0.25, 0.1, 0.5, 0.25, 1.0};
    const Vec lo{-1.0, -0.5, -kInf, -2.0}, up{1.5, kInf, 0.0, 0.7};
    for (int nu : {150, 400}) {
        double abseps = 1e-5, releps = 0.0, error = 0.0, value = 0.0;
        sadmvt_(&n, &nu, lower, upper, infin, correl, &maxpts, &abseps, &releps, &error, &value,
                &inform);
        ASSERT_EQ(inform, 0) << nu;
        const Result r = mvprob::t_probability(lo, up, s, nu, {}, one_thread(1e-5));
        EXPECT_EQ(r.status, Status::converged) << nu;
        EXPECT_NEAR(r.value, value, r.error_bound + 1e-5) << nu;
    }
}

// One variable: the interval from the distribution functions of real df,
// relative in both tails (truth: mpmath, tools/truth/t_real_truth.py rows).
TEST(ApiRealDf, OneVariableTails) {
    // P(T > 1e5) at df = 2.5 and P(T < -20) at df = 30.2.
    const Result upper = mvprob::t_probability(Vec{1e5}, Vec{kInf}, Vec{1.0}, 2.5);
    EXPECT_NEAR(upper.value, 2.2747519231756221101e-13, 5e-27);
    EXPECT_LE(upper.error_bound, 1e-25);
    const Result lower = mvprob::t_probability(Vec{-kInf}, Vec{-20.0}, Vec{1.0}, 30.2);
    EXPECT_NEAR(lower.value, 2.8299985141889247712e-19, 5e-33);
}

// Far in the upper tail at a relative tolerance alone, with each method
// forced: the normal form keeps the relative accuracy of every interval, so
// no method answers 0 (or anything off by more than its bound) as converged.
// Truth: the one-factor rows of tests/data/tails_onefactor.csv (mpmath), all
// n variables above the limit, correlation 0.5, df = 30.
TEST(ApiRealDf, UpperTailsAtARelativeTolerance) {
    struct Case {
        int n;
        double limit, truth;
    };
    const Case cases[] = {{5, 10.0, 9.817750710019368e-16}, {5, 30.0, 3.357449271530381e-29},
                          {3, 100.0, 1.840194088955315e-43}};
    for (const Case& c : cases) {
        const Vec lo(c.n, c.limit), up(c.n, kInf);
        const Vec s = equicorrelated(c.n, 0.5);
        for (Method m : {Method::automatic, Method::adaptive, Method::lattice}) {
            Options o = one_thread(0.0, m);
            o.rel_tol = 1e-3;
            for (double df : {30.0, 30.0 + 0x1p-40}) {
                const Result r = mvprob::t_probability(lo, up, s, df, {}, o);
                const std::string what = std::to_string(c.n) + " " + std::to_string(c.limit) +
                                         " " + mvprob::method_name(m) + " " + std::to_string(df);
                EXPECT_NEAR(r.value, c.truth, r.error_bound + 1e-9 * c.truth) << what;
                if (r.status == Status::converged) {
                    EXPECT_GT(r.value, 0.0) << what;
                    EXPECT_LE(std::fabs(r.value - c.truth), 1e-3 * c.truth) << what;
                }
            }
        }
    }
}

}  // namespace
