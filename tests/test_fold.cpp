// Normal problems of lower rank: the variables that are linear functions of
// the others are folded into the intervals of the independent ones. Against
// high-precision truth of rank-2 rectangles (tests/data/rank2_truth.csv, made
// by tools/truth/make_rank.py) and exact rank-1 and product cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api_fixtures.hpp"
#include "mvprob.hpp"
#include "reference.hpp"

namespace {

using namespace mvprob::test;

// cov_ij = cos(t_i - t_j) as the product of the rank-2 factor rows.
Vec rank_two(const Vec& angles) {
    const std::size_t n = angles.size();
    Vec cov(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            cov[i * n + j] = std::cos(angles[i]) * std::cos(angles[j]) +
                             std::sin(angles[i]) * std::sin(angles[j]);
    return cov;
}

TEST(Fold, RankTwoRectanglesWithinTheirBoundsAndTolerance) {
    const mvprob::test::Table t = mvprob::test::load_reference("rank2_truth.csv");
    ASSERT_GE(t.rows.size(), 40u);
    int converged = 0;
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
        const Vec angles = t.numbers(k, "angles");
        const Vec lower = t.numbers(k, "lower"), upper = t.numbers(k, "upper");
        const double truth = t.number(k, "prob");
        const Vec cov = rank_two(angles);
        for (const double tol : {1e-4, 1e-6}) {
            const Result r = mvprob::normal_probability(lower, upper, cov, {}, one_thread(tol));
            ASSERT_NE(r.status, Status::invalid_input) << r.message;
            const double err = std::fabs(r.value - truth);
            EXPECT_LE(err, r.error_bound) << t.text(k, "id") << " tol " << tol << " value "
                                          << r.value << " truth " << truth;
            if (r.status == Status::converged) {
                ++converged;
                EXPECT_LE(err, tol) << t.text(k, "id") << " value " << r.value;
            }
        }
    }
    // Folded, nearly every one is answered (they were steep before).
    EXPECT_GE(converged, static_cast<int>(t.rows.size()));
}

// Random factor matrices A (n x k, k = 2, 3; n = 4..30), cov = A A^T, normal
// and (rank 2) Student t of df 0.7, 3 and 25.5, against the truth of
// tests/data/truth_rank.csv (tools/truth/make_rank_k.py: the polar form for
// rank 2, two nested integrals for rank 3; also a family of the trust tool).
// Answered by the polytope's geometry: within bound and tolerance, converged
// (at 1e-6 up to 20 variables).
TEST(Fold, RandomRankTwoAndThreeByTheirGeometry) {
    const mvprob::test::Table t = mvprob::test::load_reference("truth_rank.csv");
    ASSERT_GE(t.rows.size(), 20u);
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
        const Vec cov = t.numbers(k, "cov");
        const Vec lower = t.numbers(k, "lower"), upper = t.numbers(k, "upper");
        const double truth = t.number(k, "prob");
        const double nu = t.number(k, "nu");
        ASSERT_EQ(cov.size(), lower.size() * lower.size());
        for (const double tol : {1e-4, 1e-6}) {
            const Result r = nu == 0.0
                                 ? mvprob::normal_probability(lower, upper, cov, {}, one_thread(tol))
                                 : mvprob::t_probability(lower, upper, cov, nu, {}, one_thread(tol));
            const double err = std::fabs(r.value - truth);
            // At 1e-6 the fold's allowance (about 1e-8 per folded limit)
            // may alone exceed the tolerance from some 40 limits on.
            if (tol > 1e-6 || lower.size() <= 20) {
                EXPECT_EQ(r.status, Status::converged) << t.text(k, "id") << " tol " << tol;
            }
            EXPECT_EQ(r.method, mvprob::Method::direct) << t.text(k, "id");
            EXPECT_LE(err, r.error_bound) << t.text(k, "id") << " tol " << tol << " value "
                                          << r.value << " truth " << truth;
            EXPECT_LE(err, tol) << t.text(k, "id");
        }
    }
}

// Nearly dependent: the normal rows of truth_rank.csv with every variance
// raised by a part eps (cov + eps diag(cov)), so that each variable keeps a
// spread of up to sqrt(eps) after the first two or three. Their truth is the
// rank's within the window bound 2 sqrt(eps) / pi per finite limit. Where the
// absolute tolerance leaves room for that allowance (eps 1e-10 at 1e-3) they
// are folded and answered by the geometry; every converged answer is within
// its tolerance of that truth, every bound holds.
TEST(Fold, NearlyDependentFoldedWhereTheToleranceAllows) {
    const mvprob::test::Table t = mvprob::test::load_reference("truth_rank.csv");
    int direct = 0, rows = 0;
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
        if (t.number(k, "nu") != 0.0) continue;
        const Vec cov = t.numbers(k, "cov");
        const Vec lower = t.numbers(k, "lower"), upper = t.numbers(k, "upper");
        const std::size_t n = lower.size();
        int limits = 0;
        for (std::size_t i = 0; i < n; ++i) limits += std::isfinite(lower[i]) + std::isfinite(upper[i]);
        for (const double eps : {1e-10, 1e-8}) {
            Vec c = cov;
            for (std::size_t i = 0; i < n; ++i) c[i * n + i] += eps * cov[i * n + i];
            const double moved = limits * 2 * std::sqrt(eps) / 3.141592653589793;
            const double tol = 1e-3;
            const Result r = mvprob::normal_probability(lower, upper, c, {}, one_thread(tol));
            const double err = std::fabs(r.value - t.number(k, "prob"));
            EXPECT_LE(err, r.error_bound + moved) << t.text(k, "id") << " eps " << eps;
            if (r.status == Status::converged) {
                EXPECT_LE(err, tol + moved) << t.text(k, "id") << " eps " << eps;
            }
            if (eps == 1e-10) {
                ++rows;
                direct += r.status == Status::converged && r.method == mvprob::Method::direct;
            }
        }
    }
    // Before: budget spent with the trivial bound (the folded slopes steep).
    EXPECT_GE(direct, rows * 3 / 4);
}

TEST(Fold, ExactCasesOfRankOneAndRepeatedVariables) {
    // Rank 1: X_i = +-Z, so the box is one interval of Z.
    const Vec sign{1.0, -1.0, 1.0, 1.0, -1.0};
    const std::size_t n = sign.size();
    Vec cov(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) cov[i * n + j] = sign[i] * sign[j];
    // Z in [-0.5, 1] and -Z in [-2, 0.8] and Z <= 0.7: Z in [-0.5, 0.7].
    const Vec lower{-0.5, -2.0, -kInf, -kInf, -kInf}, upper{1.0, 0.8, 0.7, kInf, kInf};
    const double truth = 0.5 * std::erfc(-0.7 / std::sqrt(2.0)) - 0.5 * std::erfc(0.5 / std::sqrt(2.0));
    const Result r = mvprob::normal_probability(lower, upper, cov, {}, one_thread(1e-8));
    EXPECT_EQ(r.status, Status::converged);
    EXPECT_LE(std::fabs(r.value - truth), r.error_bound);
    EXPECT_LE(std::fabs(r.value - truth), 1e-8);

    // Two independent variables, each repeated three times with scaled
    // limits (a covariance, not a correlation): the product of two intervals.
    const Vec scale{1.0, 2.0, 0.5};
    Vec c2(36, 0.0);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if (i % 2 == j % 2) c2[i * 6 + j] = scale[i / 2] * scale[j / 2];
    const Vec lo{0.2, -1.0, 0.1, -3.0, -kInf, -kInf}, hi{kInf, 1.5, 4.0, 2.0, 1.0, 0.5};
    // Z1 in [0.2, 2] (from 0.2, 0.1/2, 1/0.5), Z2 in [-1, 1] (from 1.5, -3/2 .. 1, 0.5/0.5).
    auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    const double t2 = (phi(2.0) - phi(0.2)) * (phi(1.0) - phi(-1.0));
    const Result r2 = mvprob::normal_probability(lo, hi, c2, {}, one_thread(1e-7));
    EXPECT_EQ(r2.status, Status::converged);
    EXPECT_LE(std::fabs(r2.value - t2), std::fmax(r2.error_bound, 1e-7)) << r2.value << " " << t2;
}

// Beyond the lattice's classic 100 variables (where the tilting method finds
// the matrix singular): 120 variables of rank 2, X_i = cos(t_i) Z1 +
// sin(t_i) Z2 <= 2, truth by the midpoint rule over z1 of phi(z1) times Z2's
// probability between the constraints (a step of 1.6e-4: error below 1e-7).
// Answered (the tilting method refuses it) with a bound that covers the
// error; directions 0.05 apart make the folded constraints steep, so the
// bound may be the trivial one.
TEST(Fold, RankTwoBeyondAHundredVariables) {
    const int n = 120;
    Vec angles(n);
    for (int i = 0; i < n; ++i) angles[i] = 0.05 * i;  // 0 .. 5.95: both half-planes
    const Vec cov = rank_two(angles);
    double truth = 0.0;
    const int grid = 100000;
    const double h = 16.0 / grid;
    for (int g = 0; g < grid; ++g) {
        const double z1 = -8.0 + (g + 0.5) * h;
        double lo = -kInf, hi = kInf;
        for (int i = 0; i < n; ++i) {
            const double c = std::cos(angles[i]), s = std::sin(angles[i]);
            if (s == 0.0) {
                if (c * z1 > 2.0) lo = kInf;
                continue;
            }
            const double b = (2.0 - c * z1) / s;
            if (s > 0) hi = std::fmin(hi, b); else lo = std::fmax(lo, b);
        }
        if (lo < hi) {
            const double p = 0.5 * std::erfc(-hi / std::sqrt(2.0)) - 0.5 * std::erfc(-lo / std::sqrt(2.0));
            truth += h * std::exp(-z1 * z1 / 2) / std::sqrt(2 * 3.141592653589793) * p;
        }
    }
    const Result r = mvprob::normal_probability(Vec(n, -kInf), Vec(n, 2.0), cov, {}, one_thread(1e-5));
    ASSERT_NE(r.status, Status::invalid_input) << r.message;
    EXPECT_LE(std::fabs(r.value - truth), r.error_bound + 1e-7) << r.value << " " << truth;
    EXPECT_LE(std::fabs(r.value - truth), 1e-4) << r.value << " " << truth << " " << r.error_bound;
}

}  // namespace
