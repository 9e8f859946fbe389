// The normal distribution in its tails and results on the log scale, against
// high-precision values (tests/data/normal_tails.csv, tools/truth/make_tails.py).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "mvprob.hpp"
#include "mvprob_api.h"
#include "reference.hpp"
#include "univariate/tails.hpp"

namespace {

using mvprob::test::load_reference;
const double inf = std::numeric_limits<double>::infinity();

TEST(NormalTails, UpperTailAndItsLogAgainstTruth) {
    const auto t = load_reference("normal_tails.csv");
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const double x = t.number(i, "x");
        const double p = t.number(i, "upper");
        const double lp = t.number(i, "log_upper");
        SCOPED_TRACE(x);
        if (p >= DBL_MIN) {
            EXPECT_LE(std::fabs(mvprob::normal_upper(x) - p), 2.5e-16 * p);
            // The interval (x, inf) and its mirror image.
            EXPECT_LE(std::fabs(mvprob::normal_interval(x, inf) - p), 2.5e-16 * p);
            EXPECT_LE(std::fabs(mvprob::normal_interval(-inf, -x) - p), 2.5e-16 * p);
        }
        EXPECT_LE(std::fabs(mvprob::log_normal_cdf(-x) - lp), 3e-16 * (1.0 + std::fabs(lp)));
        EXPECT_LE(std::fabs(mvprob::log_normal_interval(x, inf) - lp),
                  3e-16 * (1.0 + std::fabs(lp)));
    }
}

TEST(NormalTails, IntervalsFarOutKeepTheirRelativeAccuracy) {
    // P(a < Z < b) = P(Z > a) - P(Z > b) from the truth table's tail values:
    // Phi(b) - Phi(a) would be 0 or noise for every one of these.
    const auto t = load_reference("normal_tails.csv");
    std::vector<std::pair<double, double>> tails;  // x, log P(Z > x)
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        tails.push_back({t.number(i, "x"), t.number(i, "log_upper")});
    }
    auto log_upper = [&](double x) {
        for (auto [v, lp] : tails)
            if (v == x) return lp;
        ADD_FAILURE() << "no truth at " << x;
        return 0.0;
    };
    const double pairs[][2] = {{8.0, 9.0}, {9.0, 10.0}, {20.0, 25.0}, {37.0, 40.0},
                               {40.0, 45.0}, {100.0, 300.0}, {5.0, 5.25}};
    for (auto [a, b] : pairs) {
        SCOPED_TRACE(a);
        const double la = log_upper(a), lb = log_upper(b);
        const double truth = la + std::log1p(-std::exp(lb - la));
        EXPECT_LE(std::fabs(mvprob::log_normal_interval(a, b) - truth), 1e-15 * std::fabs(truth));
        EXPECT_LE(std::fabs(mvprob::log_normal_interval(-b, -a) - truth),
                  1e-15 * std::fabs(truth));
        if (truth > std::log(DBL_MIN)) {
            // exp of the log truth is itself off by up to |truth| ulp.
            EXPECT_LE(std::fabs(mvprob::normal_interval(a, b) / std::exp(truth) - 1.0),
                      1e-15 + 2.3e-16 * std::fabs(truth));
        }
    }
    // Across and near 0: a narrow interval keeps its digits (no 0.5 - 0.5):
    // P(1e-9 < Z < 2e-9) = 3.989422804014327e-10 (1 - 2.5e-18).
    const double w = mvprob::normal_interval(-1e-10, 1e-10);
    EXPECT_NEAR(w, 2e-10 * 0.3989422804014327, 1e-25);
    for (auto [a, b] : {std::pair{1e-9, 2e-9}, std::pair{-2e-9, -1e-9}}) {
        EXPECT_NEAR(mvprob::normal_interval(a, b) / 3.989422804014327e-10, 1.0, 1e-15);
        EXPECT_NEAR(mvprob::log_normal_interval(a, b), -21.642204370151084, 1e-14);
    }
    EXPECT_EQ(mvprob::normal_interval(1.0, 1.0), 0.0);
    EXPECT_EQ(mvprob::log_normal_interval(2.0, 1.0), -inf);
    EXPECT_TRUE(std::isnan(mvprob::normal_interval(NAN, 1.0)));
}

TEST(NormalTails, TruncatedMeanStaysInsideAndFollowsTheTail) {
    // E[Z | Z > a] = phi(a) / P(Z > a), about a + 1/a far out, also where both underflow.
    for (double a : {0.0, 1.0, 5.0, 30.0, 40.0, 1000.0}) {
        const double m = mvprob::normal_truncated_mean(a, inf);
        EXPECT_GT(m, a);
        if (a >= 5.0) {
            // The asymptotic series a + 1/a - 2/a^3 + 10/a^5 - 74/a^7 ...; the
            // logs of the density and the tail (about a^2/2) are rounded.
            EXPECT_NEAR(m, a + 1.0 / a - 2.0 / (a * a * a) + 10.0 / std::pow(a, 5),
                        74.0 / std::pow(a, 7) + 2e-16 * a * a * a);
        }
        EXPECT_DOUBLE_EQ(mvprob::normal_truncated_mean(-inf, -a), -m);
    }
    EXPECT_NEAR(mvprob::normal_truncated_mean(0.0, inf), 0.7978845608028654, 1e-15);
    const double narrow = mvprob::normal_truncated_mean(50.0, 50.0 + 1e-12);
    EXPECT_GE(narrow, 50.0);
    EXPECT_LE(narrow, 50.0 + 1e-12);
}

TEST(LogResults, LogValueBelowTheDoubleRangeInEveryInterface) {
    // P(Z > 40) = exp(-804.608...): value underflows, log_value does not.
    const std::vector<double> lower{40.0}, upper{inf}, cov{1.0};
    mvprob::Options o;
    o.abs_tol = 0.0;
    o.rel_tol = 1e-12;
    const mvprob::Result r = mvprob::normal_probability(lower, upper, cov, {}, o);
    EXPECT_EQ(r.status, mvprob::Status::converged);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_GT(r.error_bound, 0.0);  // the truth is not 0
    EXPECT_NEAR(r.log_value, -804.6084420137538, 1e-12);
    EXPECT_LE(std::fabs(r.log_value + 804.6084420137538), r.log_error_bound);
    EXPECT_LT(r.log_error_bound, 1e-12);

    mvprob_result c;
    mvprob_options co = mvprob_default_options();
    co.abs_tol = 0.0;
    co.rel_tol = 1e-12;
    ASSERT_EQ(mvprob_normal_probability(1, lower.data(), upper.data(), cov.data(), nullptr, &co, &c),
              MVPROB_CONVERGED);
    EXPECT_EQ(c.log_value, r.log_value);
    EXPECT_EQ(c.log_error_bound, r.log_error_bound);

    // An exact 0 and an exact 1.
    const std::vector<double> lo2{1.0, 2.0}, up2{0.0, 3.0}, id{1.0, 0.0, 0.0, 1.0};
    const mvprob::Result zero = mvprob::normal_probability(lo2, up2, id);
    EXPECT_EQ(zero.log_value, -inf);
    EXPECT_EQ(zero.log_error_bound, 0.0);
    const std::vector<double> all{-inf, -inf};
    const std::vector<double> none{inf, inf};
    const mvprob::Result one = mvprob::normal_probability(all, none, id);
    EXPECT_EQ(one.log_value, 0.0);
}

TEST(LogResults, BivariateTailsKeepTheirRelativeAccuracy) {
    // Upper, lower and mixed tails, negative correlations, correlations near 1,
    // rectangles far out and values below the range of doubles: the log within
    // its bound, the bound within 1e-11, converged at rel_tol 1e-9.
    const auto t = load_reference("tails_bivariate.csv");
    mvprob::Options o;
    o.abs_tol = 0.0;
    o.rel_tol = 1e-9;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const std::vector<double> lower{t.number(i, "lower1"), t.number(i, "lower2")};
        const std::vector<double> upper{t.number(i, "upper1"), t.number(i, "upper2")};
        const double r = t.number(i, "r");
        const std::vector<double> corr{1.0, r, r, 1.0};
        const double truth = t.number(i, "log_prob");
        SCOPED_TRACE(i);
        const mvprob::Result res = mvprob::normal_probability(lower, upper, corr, {}, o);
        EXPECT_EQ(res.status, mvprob::Status::converged);
        EXPECT_LE(std::fabs(res.log_value - truth), res.log_error_bound);
        EXPECT_LT(res.log_error_bound, 1e-11);
        const double p = t.number(i, "prob");
        if (p >= DBL_MIN) {
            EXPECT_LE(std::fabs(res.value - p), res.error_bound + 1e-16 * p);
        }
    }
}

TEST(LogResults, MirroredTailsAgreeAndIndependentProductsAreExact) {
    // The upper tail and its mirror image through the API's integrands (no
    // 1 - P anywhere), and four independent variables: Phi(-8)^4 to the last
    // digits, with the rounding in the bound.
    std::vector<double> cov(25, 0.5);
    for (int i = 0; i < 5; ++i) cov[i * 6] = 1.0;
    mvprob::Options o;
    o.abs_tol = 0.0;
    o.rel_tol = 1e-2;
    o.max_evaluations = 100000;
    for (mvprob::Method m : {mvprob::Method::adaptive, mvprob::Method::lattice}) {
        o.method = m;
        const std::vector<double> a(5, 8.0), b(5, inf), ma(5, -inf), mb(5, -8.0);
        const mvprob::Result up = mvprob::normal_probability(a, b, cov, {}, o);
        const mvprob::Result down = mvprob::normal_probability(ma, mb, cov, {}, o);
        // One-factor truth (tools/truth/make_tails.py, the upper family).
        const double truth = 7.1058512217555342e-28;
        EXPECT_LE(std::fabs(up.value - down.value), up.error_bound + down.error_bound);
        if (m == mvprob::Method::adaptive) {
            EXPECT_LE(std::fabs(up.value - truth), up.error_bound);
        }
        if (up.status == mvprob::Status::converged) {
            EXPECT_LE(std::fabs(up.value / truth - 1), 1e-2);
        }
    }
    std::vector<double> id(16, 0.0);
    for (int i = 0; i < 4; ++i) id[i * 5] = 1.0;
    const std::vector<double> lo(4, -inf), hi(4, -8.0);
    o.method = mvprob::Method::automatic;
    o.rel_tol = 1e-9;
    const mvprob::Result r = mvprob::normal_probability(lo, hi, id, {}, o);
    const double phi8 = 6.220960574271784e-16;  // P(Z < -8)
    const double truth = phi8 * phi8 * phi8 * phi8;
    EXPECT_EQ(r.status, mvprob::Status::converged);
    EXPECT_LE(std::fabs(r.value - truth), r.error_bound + 4e-16 * truth);
    EXPECT_LE(std::fabs(r.value - truth), 1e-14 * truth);
    // In [-1, 1]^4 the integrand is constant: the bound carries the rounding.
    const std::vector<double> m1(4, -1.0), p1(4, 1.0);
    const mvprob::Result box = mvprob::normal_probability(m1, p1, id);
    EXPECT_LE(std::fabs(box.value - 0.21721653079008455), box.error_bound);
    EXPECT_GT(box.error_bound, 0.0);
}

TEST(LogResults, ExactAndSmallCasesAreConverged) {
    mvprob::Options o;
    o.abs_tol = 0.0;
    o.rel_tol = 0.0;
    const std::vector<double> lo{-inf, -inf}, hi{1.0, 2.0}, id{1.0, 0.0, 0.0, 1.0};
    const mvprob::Result r = mvprob::normal_probability(lo, hi, id, {}, o);
    EXPECT_EQ(r.status, mvprob::Status::converged);
    EXPECT_LE(std::fabs(r.value - 0.8222040420815763), r.error_bound);
    // Three variables far out at a relative tolerance: the three-variable
    // quadrature's absolute allowance hands it on.
    std::vector<double> c3{1.0, 0.5, 0.5, 0.5, 1.0, 0.5, 0.5, 0.5, 1.0};
    const std::vector<double> a(3, 10.0), b(3, inf);
    o.rel_tol = 1e-3;
    const mvprob::Result t = mvprob::normal_probability(a, b, c3, {}, o);
    EXPECT_EQ(t.status, mvprob::Status::converged);
    EXPECT_GT(t.value, 1e-36);
    EXPECT_LT(t.value, 1e-35);
}

TEST(LogResults, LogFieldsFollowValueAndBound) {
    // An integrated answer: log_value = log(value), and the log bound covers
    // every truth the bound allows.
    const std::vector<double> lower{-1.0, -1.0, -1.0, -1.0}, upper{1.0, 1.0, 1.0, 1.0};
    std::vector<double> cov(16, 0.5);
    for (int i = 0; i < 4; ++i) cov[i * 5] = 1.0;
    mvprob::Options o;
    o.method = mvprob::Method::adaptive;
    const mvprob::Result r = mvprob::normal_probability(lower, upper, cov, {}, o);
    EXPECT_EQ(r.log_value, std::log(r.value));
    for (double truth : {r.value - r.error_bound, r.value + r.error_bound}) {
        EXPECT_LE(std::fabs(r.log_value - std::log(truth)), r.log_error_bound * (1 + 1e-12));
    }
}

}  // namespace
