// Multivariate Student t probability: the reordering, the integrand and the
// driver, against reference values, the exact bivariate routine and the normal
// limit of large degrees of freedom.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bivariate/student_t.hpp"
#include "mvprob.h"
#include "mvt/driver.hpp"
#include "mvt/integrand.hpp"
#include "mvt/reorder.hpp"
#include "random_problem.hpp"
#include "reference.hpp"
#include "univariate/student_t.hpp"

namespace {

using mvprob::DensityCache;
using mvprob::StudentIntegrand;
using mvprob::StudentWorkspace;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDirectError = 2.000000033724767e-16;

// The output of one mvtsrt call.
struct Reordered {
    int infis = -1;
    std::vector<double> a, b, y, cov;
    std::vector<int> infi;
    double d = -7.0;
    double e = -7.0;
};

Reordered reorder(int nu, const std::vector<double>& lower, const std::vector<double>& upper,
                  const std::vector<int>& infin, const std::vector<double>& correl) {
    const int n = static_cast<int>(lower.size());
    Reordered r;
    r.a.assign(n, -99.0);
    r.b.assign(n, -99.0);
    r.y.assign(n, -99.0);
    r.infi.assign(n, 99);
    r.cov.assign(n * (n + 1) / 2, -99.0);
    mvprob::mvtsrt(n, nu, lower.data(), upper.data(), correl.data(), infin.data(), r.y.data(),
                   r.infis, r.a.data(), r.b.data(), r.infi.data(), r.cov.data(), r.d, r.e);
    return r;
}

// Limit-type code of a reference row's interval (an infinite side is not a limit).
int code_of(double lower, double upper) {
    const bool lo = std::isfinite(lower);
    const bool hi = std::isfinite(upper);
    if (lo && hi) return 2;
    if (lo) return 1;
    if (hi) return 0;
    return -1;
}

struct Result {
    double value = kNaN;
    double error = kNaN;
    int inform = -1;
};

Result run_sadmvt(int nu, const std::vector<double>& lower, const std::vector<double>& upper,
                  const std::vector<int>& infin, const std::vector<double>& correl, int maxpts,
                  double abseps, double releps) {
    const int n = static_cast<int>(lower.size());
    Result r;
    sadmvt_(&n, &nu, lower.data(), upper.data(), infin.data(), correl.data(), &maxpts, &abseps,
            &releps, &r.error, &r.value, &r.inform);
    return r;
}

// ---------------------------------------------------------------------------
// Interval probabilities of one variable.

TEST(Mvtlms, CodesSelectTheLimits) {
    const double lo = -0.7, hi = 1.3;
    struct Case {
        int code;
        double d, e;
    };
    const Case cases[] = {
        {-1, 0.0, 1.0},
        {-7, 0.0, 1.0},
        {0, 0.0, mvprob::studnt(5, hi)},
        {1, mvprob::studnt(5, lo), 1.0},
        {2, mvprob::studnt(5, lo), mvprob::studnt(5, hi)},
        {3, mvprob::studnt(5, lo), mvprob::studnt(5, hi)},
    };
    for (const Case& c : cases) {
        const int nu = 5;
        double d = -1.0, e = -1.0;
        mvtlms_(&nu, &lo, &hi, &c.code, &d, &e);
        EXPECT_EQ(d, c.d) << "code " << c.code;
        EXPECT_EQ(e, c.e) << "code " << c.code;
    }
    // An unused limit is never read: a NaN there changes nothing.
    const int nu = 3, zero = 0, one = 1;
    double d = -1.0, e = -1.0;
    mvtlms_(&nu, &kNaN, &hi, &zero, &d, &e);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(e, mvprob::studnt(3, hi));
    mvtlms_(&nu, &lo, &kNaN, &one, &d, &e);
    EXPECT_EQ(d, mvprob::studnt(3, lo));
    EXPECT_EQ(e, 1.0);
}

// Infinite and huge limits are used as passed under code 2 (a probability of
// 0 or 1 beyond 1.34e154, where the series of studnt lost t): P(T > 0) written
// as [0, inf] gave e - d = -0.5.
TEST(Mvtlms, FarLimitsGiveZeroAndOne) {
    struct Case {
        int nu;
        double a, b;
        double d, e;
    };
    const Case cases[] = {
        {5, 0.0, kInf, 0.5, 1.0},         {3, -kInf, 1.0, 0.0, mvprob::studnt(3, 1.0)},
        {4, -1e300, 1e300, 0.0, 1.0},     {2, -kInf, kInf, 0.0, 1.0},
        {30, -1e155, -2.0, 0.0, mvprob::studnt(30, -2.0)},
        {1, -kInf, kInf, 0.0, 1.0},       {7, 2e154, kInf, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        const int two = 2;
        double d = -1.0, e = -1.0;
        mvtlms_(&c.nu, &c.a, &c.b, &two, &d, &e);
        EXPECT_EQ(d, c.d) << "nu " << c.nu << " a " << c.a;
        EXPECT_EQ(e, c.e) << "nu " << c.nu << " b " << c.b;
    }
}

// ---------------------------------------------------------------------------
// Reordering.

// Independent variables (-1, 1), (-3, 3) and [0, inf): the one-sided variable
// (probability 0.5) comes first, then (-1, 1), then (-3, 3), whatever the input order.
TEST(Mvtsrt, SmallestIntervalProbabilityFirstInAnyInputOrder) {
    const std::array<double, 3> lower = {-1.0, -3.0, 0.0};
    const std::array<double, 3> upper = {1.0, 3.0, kNaN};
    const std::array<int, 3> infin = {2, 2, 1};
    std::array<int, 3> perm = {0, 1, 2};
    do {
        std::vector<double> lo, up;
        std::vector<int> inf;
        for (int p : perm) {
            lo.push_back(lower[p]);
            up.push_back(upper[p]);
            inf.push_back(infin[p]);
        }
        const Reordered r = reorder(4, lo, up, inf, {0.0, 0.0, 0.0});
        SCOPED_TRACE(testing::Message() << "input order " << perm[0] << perm[1] << perm[2]);
        EXPECT_EQ(r.infis, 0);
        EXPECT_EQ(r.infi, (std::vector<int>{1, 2, 2}));
        EXPECT_EQ(r.a, (std::vector<double>{0.0, -1.0, -3.0}));
        EXPECT_EQ(r.b, (std::vector<double>{0.0, 1.0, 3.0}));
        EXPECT_EQ(r.cov, (std::vector<double>{1, 0, 1, 0, 0, 1}));
        // sqrt(m) times the mean of t_4 above 0: g = 1 exactly, so y(1) = 1/0.5 = 2.
        EXPECT_EQ(r.y[0], 2.0);
        EXPECT_EQ(r.y[1], 0.0);  // symmetric interval
        EXPECT_EQ(r.d, 0.5);
        EXPECT_EQ(r.e, 1.0);
    } while (std::next_permutation(perm.begin(), perm.end()));
}

// A candidate's probability uses the degrees of freedom of its current position:
// [-1, 1] under t_3 (0.6090) against [-0.5, 2] under t_4 (0.6196) places the
// first; with the second variable first in the input, [-0.5, 2] under t_3
// (0.6043) against [-1, 1] under t_4 (0.6261) places that one instead.
TEST(Mvtsrt, CandidateDegreesOfFreedomCountFromItsPosition) {
    const Reordered first = reorder(3, {-1.0, -0.5}, {1.0, 2.0}, {2, 2}, {0.0});
    EXPECT_EQ(first.a[0], -1.0);
    EXPECT_EQ(first.e - first.d, mvprob::studnt(3, 1.0) - mvprob::studnt(3, -1.0));
    const Reordered second = reorder(3, {-0.5, -1.0}, {2.0, 1.0}, {2, 2}, {0.0});
    EXPECT_EQ(second.a[0], -0.5);
    EXPECT_EQ(second.e - second.d, mvprob::studnt(3, 2.0) - mvprob::studnt(3, -0.5));
}

// An exact tie: a one-sided limit at 0 has probability 1/2 under every t, so
// the >= test hands position 1 to the later candidate.
TEST(Mvtsrt, TieGoesToTheLaterCandidate) {
    const Reordered r = reorder(4, {0.0, kNaN}, {kNaN, 0.0}, {1, 0}, {0.3});
    EXPECT_EQ(r.infi, (std::vector<int>{0, 1}));
    const Reordered swapped = reorder(4, {kNaN, 0.0}, {0.0, kNaN}, {0, 1}, {0.3});
    EXPECT_EQ(swapped.infi, (std::vector<int>{1, 0}));
    EXPECT_EQ(r.e - r.d, 0.5);
}

// Codes (2, -1, 0): the variable with code 0 moves to position 2, the
// unrestricted one to the end; its row keeps the correlations and a unit diagonal.
TEST(Mvtsrt, InfiniteVariablesMoveToTheEnd) {
    const Reordered r = reorder(5, {-1.0, kNaN, kNaN}, {1.0, kNaN, 0.5}, {2, -1, 0},
                                {0.1, 0.2, 0.3});
    EXPECT_EQ(r.infis, 1);
    EXPECT_GE(r.infi[0], 0);
    EXPECT_GE(r.infi[1], 0);
    EXPECT_LT(r.infi[2], 0);
    EXPECT_EQ(r.cov[5], 1.0);  // (3, 3): not factorised
    // Row 3 holds the unrestricted variable's correlations with the others.
    std::vector<double> row3 = {r.cov[3], r.cov[4]};
    std::sort(row3.begin(), row3.end());
    EXPECT_EQ(row3, (std::vector<double>{0.1, 0.3}));

    // Every code negative: nothing reordered, d, e, a, b and y untouched.
    const Reordered all = reorder(3, {0, 0, 0}, {0, 0, 0}, {-1, -2, -1}, {0.1, 0.2, 0.3});
    EXPECT_EQ(all.infis, 3);
    EXPECT_EQ(all.cov, (std::vector<double>{1, 0.1, 1, 0.2, 0.3, 1}));
    EXPECT_EQ(all.d, -7.0);
    EXPECT_EQ(all.e, -7.0);
    EXPECT_EQ(all.a, (std::vector<double>(3, -99.0)));
    EXPECT_EQ(all.y, (std::vector<double>(3, -99.0)));
}

// Correlation 1: the second position has no conditional variance and keeps a
// zero diagonal, its unscaled row and limits, and y = 0.
TEST(Mvtsrt, PerfectlyCorrelatedPairGetsAZeroDiagonal) {
    const Reordered r = reorder(3, {-1.0, -0.5}, {1.0, 2.0}, {2, 2}, {1.0});
    EXPECT_EQ(r.cov, (std::vector<double>{1.0, 1.0, 0.0}));
    EXPECT_EQ(r.a, (std::vector<double>{-1.0, -0.5}));
    EXPECT_EQ(r.b, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(r.y[1], 0.0);
}

// One degree of freedom: m = 1 at position 1 gives no expected-value estimate.
TEST(Mvtsrt, OneDegreeOfFreedomHasNoExpectedValueAtPositionOne) {
    const Reordered r = reorder(1, {0.3, -2.0}, {kNaN, 2.0}, {1, 2}, {0.4});
    EXPECT_EQ(r.infi[0], 1);
    EXPECT_EQ(r.y[0], 0.0);
    EXPECT_EQ(r.d, mvprob::studnt(1, 0.3));
    EXPECT_EQ(r.e, 1.0);
    // n = 1 with a finite code: unit factor, limits unchanged.
    const Reordered one = reorder(1, {-0.5}, {1.5}, {2}, {});
    EXPECT_EQ(one.cov, (std::vector<double>{1.0}));
    EXPECT_EQ(one.y[0], 0.0);
    EXPECT_EQ(one.d, mvprob::studnt(1, -0.5));
    EXPECT_EQ(one.e, mvprob::studnt(1, 1.5));
}

// ---------------------------------------------------------------------------
// Integrand.


// Two variables, nu = 3, correlation 0.5, upper limits 0.3 and 1.0: the input
// order stays, and the second upper limit is divided by its diagonal sqrt(0.75).
TEST(Fncmvt, InitialisationStoresTheScaledFactor) {
    const double lower[2] = {0.0, 0.0}, upper[2] = {0.3, 1.0}, correl[1] = {0.5};
    const int infin[2] = {0, 0};
    StudentIntegrand state;
    int infis = -1;
    double d = -1.0, e = -1.0;
    EXPECT_EQ(mvprob::mvtnit(2, 3, correl, lower, upper, infin, infis, d, e, state), 0.0);
    EXPECT_EQ(infis, 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(e, mvprob::studnt(3, 0.3));
    EXPECT_EQ(state.nu, 3);
    EXPECT_EQ(state.d, d);
    EXPECT_EQ(state.e, e);
    EXPECT_NEAR(state.b[1], 2.0 / std::sqrt(3.0), 4e-16);
    EXPECT_NEAR(state.cov[1], 0.5 / std::sqrt(0.75), 4e-16);

    // No integration variable: the first position's probability, w unread.
    DensityCache cache;
    EXPECT_EQ(mvprob::fncmvt(0, nullptr, state, cache), e - d);
    // A coordinate 0 with D = 0 gives the finite lower quantile; the value stays
    // a probability.
    const double w0[1] = {0.0};
    const double v0 = mvprob::fncmvt(1, w0, state, cache);
    EXPECT_TRUE(v0 >= 0.0 && v0 <= e) << v0;
}

// n above the capacity of 20 writes nothing: the problem in force stays, and
// the failure shows as infis = 0 with NaN probabilities. nvar >= 20 gives NaN.
TEST(Fncmvt, CapacityIsGuarded) {
    const int n = 3, nu = 4, nvar = 2;
    const double lower[3] = {-1.0, -0.5, 0.2}, upper[3] = {1.5, 2.0, 0.0};
    const double correl[3] = {0.3, 0.5, -0.2};
    const int infin[3] = {2, 2, 1};
    int infis = -1;
    double d = -1.0, e = -1.0;
    mvtnit_(&n, &nu, correl, lower, upper, infin, &infis, &d, &e);
    const double w[2] = {0.3, 0.8};
    const double before = fncmvt_(&nvar, w);

    const int big = 21;
    std::vector<double> lo(21, -1.0), up(21, 1.0), r(210, 0.0);
    std::vector<int> codes(21, 2);
    infis = -1;
    EXPECT_EQ(mvtnit_(&big, &nu, r.data(), lo.data(), up.data(), codes.data(), &infis, &d, &e),
              0.0);
    EXPECT_EQ(infis, 0);
    EXPECT_TRUE(std::isnan(d));
    EXPECT_TRUE(std::isnan(e));
    EXPECT_EQ(fncmvt_(&nvar, w), before);

    const std::vector<double> point(25, 0.5);
    for (int k : {20, 21, INT_MAX}) EXPECT_TRUE(std::isnan(fncmvt_(&k, point.data()))) << k;
    const int last = 19;
    EXPECT_FALSE(std::isnan(fncmvt_(&last, point.data())));
}

// The core integrand holds 100 variables. With every correlation 1 all
// variables equal the first one: each later position has no spread left and
// a step factor of exactly 1 inside the common interval, so the value at any
// point is the first position's probability e - d. Past 100: NaN, and the
// prepared problem stays.
TEST(Fncmvt, CoreCapacityOfOneHundredVariables) {
    const int n = 100, nu = 5;
    const std::vector<double> lower(n, -1.0), upper(n, 1.5), correl(n * (n - 1) / 2, 1.0);
    const std::vector<int> infin(n, 2);
    auto state = std::make_unique<StudentIntegrand>();
    int infis = -1;
    double d = 0.0, e = 0.0;
    mvprob::mvtnit(n, nu, correl.data(), lower.data(), upper.data(), infin.data(), infis, d, e,
                   *state);
    EXPECT_EQ(infis, 0);
    EXPECT_EQ(d, mvprob::studnt(nu, -1.0));
    EXPECT_EQ(e, mvprob::studnt(nu, 1.5));
    DensityCache cache;
    std::mt19937_64 gen(11);
    std::vector<double> w(n - 1);
    for (int rep = 0; rep < 20; ++rep) {
        for (double& x : w) x = (static_cast<double>(gen() >> 11) + 0.5) * 0x1p-53;
        EXPECT_EQ(mvprob::fncmvt(n - 1, w.data(), *state, cache), e - d) << rep;
    }
    const std::vector<double> point(101, 0.5);
    EXPECT_TRUE(std::isnan(mvprob::fncmvt(100, point.data(), *state, cache)));

    const std::vector<double> lo(101, -1.0), up(101, 1.0), r(101 * 100 / 2, 0.0);
    const std::vector<int> codes(101, 2);
    mvprob::mvtnit(101, nu, r.data(), lo.data(), up.data(), codes.data(), infis, d, e, *state);
    EXPECT_EQ(infis, 0);
    EXPECT_TRUE(std::isnan(d) && std::isnan(e));
    EXPECT_EQ(state->e - state->d, mvprob::studnt(nu, 1.5) - mvprob::studnt(nu, -1.0));
}

// Points in lockstep give the bits of one point at a time: random problems of
// up to 40 variables and 1 to 30 degrees of freedom (unrestricted variables,
// every code, perfectly correlated pairs with a zero diagonal), every count
// from 1 to 19, points with coordinates 0 and 1 among them. The density cache
// holds any earlier value: it only saves recomputing a constant.
TEST(Fncmvt, PointsInLockstepGiveTheSameBits) {
    std::mt19937_64 gen(6);
    auto uniform = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    auto state = std::make_unique<StudentIntegrand>();
    DensityCache lockstep, single;
    int problems = 0;
    for (int rep = 0; rep < 60; ++rep) {
        const auto [n, lower, upper, correl, infin] = mvprob::test::random_problem(gen, rep);
        const int nu = 1 + static_cast<int>(gen() % 30);
        int infis = 0;
        double d = 0, e = 0;
        mvprob::mvtnit(n, nu, correl.data(), lower.data(), upper.data(), infin.data(), infis, d,
                       e, *state);
        const int nvar = n - infis - 1;
        if (nvar < 1) continue;
        ++problems;
        const mvprob::StudentEvaluation f{*state, lockstep};
        for (int count = 1; count <= 19; ++count) {
            std::vector<double> w(static_cast<std::size_t>(count) * nvar), values(count);
            for (double& x : w) {
                x = uniform();
                if (gen() % 50 == 0) x = (gen() % 2) ? 1.0 : 0.0;
            }
            f.evaluate(nvar, count, w.data(), values.data());
            for (int k = 0; k < count; ++k) {
                const double one =
                    mvprob::fncmvt(nvar, &w[static_cast<std::size_t>(k) * nvar], *state, single);
                ASSERT_EQ(std::memcmp(&values[k], &one, sizeof(double)), 0)
                    << "n " << n << " nu " << nu << " count " << count << " point " << k;
            }
        }
    }
    EXPECT_GT(problems, 40);
    double v[3];
    const double w[300] = {};
    const mvprob::StudentEvaluation f{*state, lockstep};
    f.evaluate(100, 3, w, v);
    for (double x : v) EXPECT_TRUE(std::isnan(x));
    f.evaluate(0, 3, w, v);
    for (double x : v) EXPECT_EQ(x, state->e - state->d);
}

// ---------------------------------------------------------------------------
// Driver: status paths.

TEST(Sadmvt, RejectedArguments) {
    const std::vector<double> lo(22, -1.0), up(22, 1.0), r(231, 0.0);
    const std::vector<int> codes(22, 2);
    struct Case {
        int n, nu;
    };
    for (const Case c : {Case{0, 3}, Case{-1, 3}, Case{21, 3}, Case{INT_MAX, 3}, Case{3, 0},
                         Case{3, -2}, Case{3, INT_MIN}, Case{2, 0}}) {
        Result res{5.0, 5.0, 5};
        const int maxpts = 1000;
        const double abseps = 1e-4, releps = 0.0;
        sadmvt_(&c.n, &c.nu, lo.data(), up.data(), codes.data(), r.data(), &maxpts, &abseps,
                &releps, &res.error, &res.value, &res.inform);
        EXPECT_EQ(res.inform, 2) << "n " << c.n << " nu " << c.nu;
        EXPECT_EQ(res.value, 0.0);
        EXPECT_EQ(res.error, 1.0);
    }
}

TEST(Sadmvt, ProblemsAnsweredWithoutIntegration) {
    const Result none =
        run_sadmvt(3, {0, 0, 0}, {0, 0, 0}, {-1, -1, -3}, {0.2, 0.3, 0.4}, 1000, 1e-4, 0.0);
    EXPECT_EQ(none.value, 1.0);
    EXPECT_EQ(none.error, 0.0);
    EXPECT_EQ(none.inform, 0);

    for (int nu : {1, 2, 5}) {
        const Result one = run_sadmvt(nu, {kNaN, -1.0, kNaN}, {kNaN, 1.0, kNaN}, {-1, 2, -1},
                                      {0.2, 0.3, 0.4}, 1000, 1e-4, 0.0);
        EXPECT_EQ(one.value, mvprob::studnt(nu, 1.0) - mvprob::studnt(nu, -1.0)) << nu;
        EXPECT_EQ(one.error, kDirectError);
        EXPECT_EQ(one.inform, 0);
    }
}

// Two finite variables integrate over one dimension (nrpts = 9).
TEST(Sadmvt, BudgetBelowOneRuleApplication) {
    const std::vector<double> lo = {-1.0, -0.5}, up = {0.3, 1.0};
    for (int maxpts : {8, 0, -5, INT_MIN}) {
        const Result r = run_sadmvt(3, lo, up, {2, 2}, {0.5}, maxpts, 1e-6, 0.0);
        EXPECT_EQ(r.inform, 2) << maxpts;
        EXPECT_EQ(r.value, 0.0);
        EXPECT_EQ(r.error, 1.0);
    }
    const Result nine = run_sadmvt(3, lo, up, {2, 2}, {0.5}, 9, 1e-6, 0.0);
    EXPECT_NE(nine.inform, 2);
}

// The budget is spent first: inform 1 and an error that misses the tolerance;
// the loop ends also when continuations cannot refine any more (one integration
// variable, no tolerance at all).
TEST(Sadmvt, BudgetSpentAndTermination) {
    const std::vector<double> lo = {-1.0, -0.5}, up = {0.3, 1.0};
    const double truth = mvprob::mvbvt(3, lo.data(), up.data(), std::array<int, 2>{2, 2}.data(), 0.5);
    const Result tight = run_sadmvt(3, lo, up, {2, 2}, {0.5}, 90, 1e-15, 0.0);
    EXPECT_EQ(tight.inform, 1);
    EXPECT_GT(tight.error, 1e-15);
    EXPECT_NEAR(tight.value, truth, 1e-3);

    for (int maxpts : {30000, 300000}) {
        const Result endless = run_sadmvt(3, lo, up, {2, 2}, {0.5}, maxpts, 0.0, 0.0);
        EXPECT_EQ(endless.inform, 1) << maxpts;
        EXPECT_NEAR(endless.value, truth, 1e-12) << maxpts;
        EXPECT_GT(endless.error, 0.0);
    }

    // 3 integration variables with a budget near INT_MAX and a modest request.
    const Result big = run_sadmvt(4, {-1.0, -0.5, 0.2, -2.0}, {1.5, 2.0, kNaN, 0.5}, {2, 2, 1, 2},
                                  {0.3, 0.5, -0.2, 0.1, 0.2, 0.3}, INT_MAX, 1e-4, 0.0);
    EXPECT_EQ(big.inform, 0);
    EXPECT_LE(big.error, 1e-4);
}

// The core driver on a workspace and cache of its own gives the frame's bits.
TEST(Sadmvt, CoreDriverOnItsOwnWorkspace) {
    const std::vector<double> lower = {-1.0, -0.5, 0.2, -2.0}, upper = {1.5, 2.0, kNaN, 0.5};
    const std::vector<int> infin = {2, 2, 1, 2};
    const std::vector<double> correl = {0.3, 0.5, -0.2, 0.1, 0.2, 0.3};
    const Result frame = run_sadmvt(6, lower, upper, infin, correl, 5000, 1e-6, 0.0);

    auto workspace = std::make_unique<StudentWorkspace>();
    DensityCache cache;
    Result core;
    mvprob::sadmvt(4, 6, lower.data(), upper.data(), infin.data(), correl.data(), 5000, 1e-6, 0.0,
                   core.error, core.value, core.inform, *workspace, cache);
    EXPECT_EQ(core.value, frame.value);
    EXPECT_EQ(core.error, frame.error);
    EXPECT_EQ(core.inform, frame.inform);
}

// A probability that is not a number is never a success: with one degree of
// freedom studnt has no clamp, so NaN limits reach the value.
TEST(Sadmvt, NotANumberIsStatusTwo) {
    const Result r = run_sadmvt(1, {kNaN, kNaN}, {1.0, 1.0}, {2, 2}, {0.5}, 10000, 1e-6, 0.0);
    EXPECT_TRUE(std::isnan(r.value)) << r.value;
    EXPECT_EQ(r.inform, 2);

    // The same for a one-variable problem answered without integration.
    const Result one = run_sadmvt(1, {kNaN, kNaN}, {1.0, kNaN}, {2, -1}, {0.5}, 10000, 1e-6, 0.0);
    EXPECT_TRUE(std::isnan(one.value)) << one.value;
    EXPECT_EQ(one.inform, 2);
}

// Correlation 1 leaves a zero diagonal at position 2, whose probability is the
// step function of the fixed combination: P(-0.5 <= T1 <= 1) for T1 ~ t_3.
TEST(Sadmvt, PerfectlyCorrelatedVariables) {
    const double truth = mvprob::studnt(3, 1.0) - mvprob::studnt(3, -0.5);
    const Result r = run_sadmvt(3, {-1.0, -0.5}, {1.0, 2.0}, {2, 2}, {1.0}, 20000, 1e-5, 0.0);
    EXPECT_NEAR(r.value, truth, 1e-4);
    // Negative correlation 1 as well: T2 = -T1, so P(-1 <= T1 <= 0.5).
    const double anti = mvprob::studnt(3, 0.5) - mvprob::studnt(3, -1.0);
    const Result s = run_sadmvt(3, {-1.0, -0.5}, {1.0, 2.0}, {2, 2}, {-1.0}, 20000, 1e-5, 0.0);
    EXPECT_NEAR(s.value, anti, 1e-4);

    // Three copies of one variable and a fourth with correlation 0.4 to them:
    // positions 3 and 4 get zero diagonals, the first of them followed by a
    // proper position. The probability is the bivariate t one of the
    // intersection [-0.5, 1.2] and [-0.3, inf). The integrand is a step function
    // of the first two coordinates, which the rule resolves to about 5e-5 here.
    const std::array<double, 2> lo2 = {-0.5, -0.3}, up2 = {1.2, kNaN};
    const std::array<int, 2> codes2 = {2, 1};
    const double pair = mvprob::mvbvt(5, lo2.data(), up2.data(), codes2.data(), 0.4);
    const Result q = run_sadmvt(5, {-1.0, -0.5, -2.0, -0.3}, {1.5, 2.0, 1.2, kNaN}, {2, 2, 2, 1},
                                {1.0, 1.0, 1.0, 0.4, 0.4, 0.4}, 50000, 1e-6, 0.0);
    EXPECT_NEAR(q.value, pair, 1e-4);
}

// Far limits in the driver: P(T > 0) as [0, inf] under code 2 (gave -0.5 with
// status 0) and the whole space as [-1e300, 1e300]^3 (gave 0 with status 0).
TEST(Sadmvt, FarLimitsUnderCodeTwo) {
    for (const int nu : {2, 5, 30}) {
        const Result half = run_sadmvt(nu, {0.0}, {kInf}, {2}, {}, 1000, 1e-6, 0.0);
        EXPECT_EQ(half.value, 0.5) << nu;
        EXPECT_EQ(half.inform, 0);
        for (const double far : {1e300, kInf}) {
            const Result all = run_sadmvt(nu, {-far, -far, -far}, {far, far, far}, {2, 2, 2},
                                          {0.5, 0.5, 0.5}, 20000, 1e-6, 0.0);
            EXPECT_NEAR(all.value, 1.0, 1e-15) << nu << " " << far;
            EXPECT_EQ(all.inform, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Cross-checks with exact routines.

// Two finite variables: one integration dimension against the bivariate series.
TEST(Sadmvt, TwoFiniteVariablesMatchTheBivariateT) {
    struct Case {
        int nu;
        std::array<double, 2> lower, upper;
        std::array<int, 2> infin;
        double r;
    };
    const Case cases[] = {
        {3, {0.0, 0.0}, {0.3, 1.0}, {0, 0}, 0.5},     // P(T1 <= 0.3, T2 <= 1.0) ~ 0.547
        {1, {-1.0, -0.5}, {0.3, 1.0}, {2, 2}, -0.4},
        {2, {-0.2, 0.7}, {1.4, 0.0}, {2, 1}, 0.8},
        {4, {0.5, -1.5}, {0.0, 2.5}, {1, 2}, -0.9},
        {7, {-2.0, -1.0}, {-1.0, 3.0}, {2, 0}, 0.3},
        {12, {1.0, 1.5}, {0.0, 0.0}, {1, 1}, 0.6},
        {30, {-0.1, -0.3}, {0.4, 0.2}, {2, 2}, 0.99},
    };
    for (const Case& c : cases) {
        const double truth =
            mvprob::mvbvt(c.nu, c.lower.data(), c.upper.data(), c.infin.data(), c.r);
        // The codes leave the unused limits unread: put NaN there.
        std::vector<double> lo(c.lower.begin(), c.lower.end()), up(c.upper.begin(), c.upper.end());
        for (int i = 0; i < 2; ++i) {
            if (c.infin[i] == 0) lo[i] = kNaN;
            if (c.infin[i] == 1) up[i] = kNaN;
        }
        const Result r = run_sadmvt(c.nu, lo, up, {c.infin[0], c.infin[1]}, {c.r}, 20000, 1e-10, 0.0);
        SCOPED_TRACE(testing::Message() << "nu " << c.nu << " r " << c.r);
        EXPECT_EQ(r.inform, 0);
        EXPECT_LE(r.error, 1e-10);
        // The reported error covers the true one (which is 1e-14 .. 3e-12 here).
        EXPECT_LE(std::fabs(r.value - truth), r.error);
    }
}

// Many degrees of freedom: the t probability approaches the normal one, with a
// difference of c/nu + O(1/nu^2) (c is about -0.116 for this problem).
TEST(Sadmvt, LargeDegreesOfFreedomApproachTheNormal) {
    const std::vector<double> lower = {-1.0, -0.5, 0.2}, upper = {1.5, 2.0, kNaN};
    const std::vector<int> infin = {2, 2, 1};
    const std::vector<double> correl = {0.3, 0.5, -0.2};
    const int n = 3, maxpts = 20000;
    const double abseps = 1e-8, releps = 0.0;
    double error = 0.0, normal = 0.0;
    int inform = -1;
    sadmvn_(&n, lower.data(), upper.data(), infin.data(), correl.data(), &maxpts, &abseps, &releps,
            &error, &normal, &inform);
    ASSERT_EQ(inform, 0);
    std::vector<double> scaled;
    for (int nu : {100, 1000, 5000}) {
        const Result t = run_sadmvt(nu, lower, upper, infin, correl, maxpts, abseps, releps);
        ASSERT_EQ(t.inform, 0) << nu;
        scaled.push_back(nu * (t.value - normal));
    }
    EXPECT_NEAR(scaled[0], scaled[2], 2e-3);  // 7e-4 apart
    EXPECT_NEAR(scaled[1], scaled[2], 2e-4);  // 6e-5 apart
    EXPECT_LT(scaled[2], -0.1);
    // The same problem with nu = 4 has probability about 0.183.
    EXPECT_NEAR(run_sadmvt(4, lower, upper, infin, correl, maxpts, abseps, releps).value, 0.183,
                5e-4);
}

// An orthant does not depend on the scale: P(T > 0) for equicorrelation 1/2 is
// that of the normal vector, exactly 1/(n + 1), for every nu. With abseps = 1e-6
// the true error stays below 5e-6 (the reported error misses it by up to 5x
// for n = 5: the heavy-tailed quantiles make the integrand steep near the faces).
TEST(Sadmvt, EquicorrelatedOrthantIsFreeOfNu) {
    for (int n : {3, 5}) {
        const std::vector<double> lower(n, 0.0), upper(n, kNaN), correl(n * (n - 1) / 2, 0.5);
        const std::vector<int> infin(n, 1);
        for (int nu : {1, 2, 3, 10, 30}) {
            const Result r = run_sadmvt(nu, lower, upper, infin, correl, 100000, 1e-6, 0.0);
            EXPECT_EQ(r.inform, 0) << "n " << n << " nu " << nu;
            EXPECT_NEAR(r.value, 1.0 / (n + 1), 1e-5) << "n " << n << " nu " << nu;
        }
    }
}

// ---------------------------------------------------------------------------
// Accuracy against the reference values.

struct Coverage {
    int rows = 0;
    int covered = 0;  // |value - truth| <= error
    double worst = 0.0;
};

// Runs every row of a reference file through sadmvt_ and returns the coverage
// of the reported error, keyed by (n, nu); each row's true error must stay within
// the bound the integration achieves for that budget.
std::map<std::pair<int, int>, Coverage> check_reference(const std::string& file, int maxpts,
                                                        double abseps, double bound,
                                                        bool far_as_limits = false) {
    const mvprob::test::Table t = mvprob::test::load_reference(file);
    std::map<std::pair<int, int>, Coverage> coverage;
    for (std::size_t row = 0; row < t.rows.size(); ++row) {
        const int nu = t.integer(row, "nu");
        const int n = t.integer(row, "n");
        const std::vector<double> lower = t.numbers(row, "lower");
        const std::vector<double> upper = t.numbers(row, "upper");
        const std::vector<double> correl =
            n > 1 ? t.numbers(row, "correl") : std::vector<double>{};
        std::vector<int> infin(n);
        bool infinite = false;
        for (int i = 0; i < n; ++i) {
            infin[i] = code_of(lower[i], upper[i]);
            infinite = infinite || infin[i] != 2;
            // Under code 2 an infinite limit is passed on as it is.
            if (far_as_limits) infin[i] = 2;
        }
        if (far_as_limits && !infinite) continue;
        const double truth = t.number(row, "prob");
        const Result r = run_sadmvt(nu, lower, upper, infin, correl, maxpts, abseps, 0.0);
        const double miss = std::fabs(r.value - truth);
        SCOPED_TRACE(testing::Message() << file << " row " << row + 2 << " n " << n << " nu "
                                        << nu);
        EXPECT_NE(r.inform, 2);
        EXPECT_LE(miss, bound) << "value " << r.value << " truth " << truth << " error "
                               << r.error << " inform " << r.inform;
        Coverage& c = coverage[{n, nu}];
        c.rows += 1;
        c.covered += miss <= r.error ? 1 : 0;
        c.worst = std::max(c.worst, miss);
    }
    return coverage;
}

void print_coverage(const std::string& title,
                    const std::map<std::pair<int, int>, Coverage>& coverage) {
    std::printf("%s: rows where |value - truth| <= error, by n and nu\n", title.c_str());
    std::map<int, Coverage> by_n, by_nu;
    for (const auto& [key, c] : coverage) {
        for (Coverage* total : {&by_n[key.first], &by_nu[key.second]}) {
            total->rows += c.rows;
            total->covered += c.covered;
            total->worst = std::max(total->worst, c.worst);
        }
    }
    for (const auto& [n, c] : by_n)
        std::printf("  n %2d: %2d/%2d  worst miss %.1e\n", n, c.covered, c.rows, c.worst);
    for (const auto& [nu, c] : by_nu)
        std::printf("  nu %2d: %2d/%2d  worst miss %.1e\n", nu, c.covered, c.rows, c.worst);
}

// Product correlations, n = 2..12, nu from 1 to 30. With abseps = 1e-5 and
// 20000 evaluations the true error stays below 6e-5 (at most about 3 times
// max(error, abseps)); the reported error covers it in about 9 rows of 10.
TEST(SadmvtAccuracy, ProductCorrelations) {
    print_coverage("mvt_product", check_reference("mvt_product.csv", 20000, 1e-5, 1e-4));
}

// General trivariate correlations. With abseps = 1e-8 and 20000 evaluations the
// true error stays below 1.5e-6: a fresh call of 210 evaluations can meet the
// tolerance with an error estimate far below its true error, so the reported
// error covers the true one in only about 4 rows of 5.
TEST(SadmvtAccuracy, GeneralTrivariate) {
    print_coverage("mvt_general3", check_reference("mvt_general3.csv", 20000, 1e-8, 5e-6));
}

// The rows with infinite limits again, each variable under code 2 with its
// infinite limits passed as they are (an unrestricted variable then stays in
// the integration): the same accuracy.
TEST(SadmvtAccuracy, InfiniteLimitsUnderCodeTwo) {
    print_coverage("mvt_product, infinite limits under code 2",
                   check_reference("mvt_product.csv", 20000, 1e-5, 1e-4, true));
    print_coverage("mvt_general3, infinite limits under code 2",
                   check_reference("mvt_general3.csv", 20000, 1e-8, 5e-6, true));
}

}  // namespace
