// Multivariate normal subsystem: reordering with the scaled Cholesky factor,
// the sequential-conditioning integrand and the driver.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bivariate/normal.hpp"
#include "cubature/adapt.hpp"
#include "cubature/continuation.hpp"
#include "mvn/driver.hpp"
#include "mvn/integrand.hpp"
#include "mvn/reorder.hpp"
#include "mvprob.h"
#include "random_problem.hpp"
#include "reference.hpp"
#include "univariate/normal.hpp"

namespace {

using mvprob::NormalWorkspace;
using mvprob::tri;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Outputs of one ncvsrt call, with room for n variables.
struct Sorted {
    explicit Sorted(int n)
        : y(n, -7.0), a(n, -7.0), b(n, -7.0), infi(n, -7), cov(n * (n + 1) / 2, -7.0) {}
    std::vector<double> y, a, b;
    std::vector<int> infi;
    std::vector<double> cov;
    int infis = -7;
    double d = -7.0, e = -7.0;
    double L(int i, int k) const { return cov[tri(i, k)]; }
};

Sorted sort(int n, const std::vector<double>& lower, const std::vector<double>& upper,
            const std::vector<double>& correl, const std::vector<int>& infin) {
    Sorted s(n);
    mvprob::ncvsrt(n, lower.data(), upper.data(), correl.data(), infin.data(), s.y.data(),
                   s.infis, s.a.data(), s.b.data(), s.infi.data(), s.cov.data(), s.d, s.e);
    return s;
}

// ---- limits -------------------------------------------------------------

TEST(Limits, IntervalProbabilitiesByCode) {
    struct Case {
        double a, b;
        int infin;
        double d, e;
    };
    const double phim1 = mvprob::phi(-1.0), phi1 = mvprob::phi(1.0);
    const Case cases[] = {
        {kNaN, kNaN, -1, 0.0, 1.0}, {kNaN, kNaN, -7, 0.0, 1.0},  {kNaN, 0.0, 0, 0.0, 0.5},
        {0.0, kNaN, 1, 0.5, 1.0},   {-1.0, 1.0, 2, phim1, phi1}, {-1.0, 1.0, 3, phim1, phi1},
    };
    for (const Case& c : cases) {
        double d = -7.0, e = -7.0;
        limits_(&c.a, &c.b, &c.infin, &d, &e);  // also through the exported routine
        EXPECT_EQ(d, c.d) << "code " << c.infin;
        EXPECT_EQ(e, c.e) << "code " << c.infin;
    }
}

// ---- rcswap -------------------------------------------------------------

TEST(Rcswap, ExchangesRowsAndColumnsOfThePackedMatrix) {
    // A symmetric 5x5 matrix with distinct entries S(i, k) = 10*max + min.
    const int n = 5;
    auto S = [](int i, int k) { return i >= k ? 10.0 * i + k : 10.0 * k + i; };
    for (int i = 1; i < n; ++i) {
        for (int j = i + 1; j <= n; ++j) {
            std::vector<double> cov(15), a{1, 2, 3, 4, 5}, b{-1, -2, -3, -4, -5};
            std::vector<int> infi{0, 1, 2, 3, 4};
            for (int r = 1; r <= n; ++r)
                for (int k = 1; k <= r; ++k) cov[tri(r, k)] = S(r, k);
            rcswap_(&i, &j, a.data(), b.data(), infi.data(), &n, cov.data());
            auto p = [&](int r) { return r == i ? j : r == j ? i : r; };  // the permutation
            for (int r = 1; r <= n; ++r) {
                EXPECT_EQ(a[r - 1], p(r));
                EXPECT_EQ(b[r - 1], -p(r));
                EXPECT_EQ(infi[r - 1], p(r) - 1);
                for (int k = 1; k <= r; ++k)
                    EXPECT_EQ(cov[tri(r, k)], S(p(r), p(k))) << i << "," << j << " at " << r << k;
            }
        }
    }
}

TEST(Rcswap, PairsOutsideOneToNChangeNothing) {
    const int n = 3;
    std::vector<double> cov{1, 2, 3, 4, 5, 6}, a{1, 2, 3}, b{4, 5, 6};
    std::vector<int> infi{0, 1, 2};
    const auto cov0 = cov, a0 = a, b0 = b;
    const auto infi0 = infi;
    const int pairs[][2] = {{2, 2}, {3, 1}, {0, 2}, {2, 4}, {std::numeric_limits<int>::min(), 1}};
    for (const auto& pr : pairs) {
        rcswap_(&pr[0], &pr[1], a.data(), b.data(), infi.data(), &n, cov.data());
        EXPECT_EQ(cov, cov0);
        EXPECT_EQ(a, a0);
        EXPECT_EQ(b, b0);
        EXPECT_EQ(infi, infi0);
    }
}

// ---- ncvsrt -------------------------------------------------------------

TEST(Ncvsrt, OrdersBySmallestIntervalProbability) {
    // Independent variables (-inf, 2], [-1, 1], [0, inf): probabilities 0.977,
    // 0.683, 0.5, so the order is reversed.
    const Sorted s = sort(3, {kNaN, -1.0, 0.0}, {2.0, 1.0, kNaN}, {0.0, 0.0, 0.0}, {0, 2, 1});
    EXPECT_EQ(s.infis, 0);
    EXPECT_EQ(s.infi, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(s.a, (std::vector<double>{0.0, -1.0, 0.0}));
    EXPECT_EQ(s.b, (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_EQ(s.d, 0.5);
    EXPECT_EQ(s.e, 1.0);
    // Restricted means: E[Z | Z > 0] = sqrt(2/pi), 0 by symmetry, -phi(2)/Phi(2);
    // the single-precision sqrt(2*pi) shows at 1e-8 relative.
    EXPECT_NEAR(s.y[0], std::sqrt(2.0 / M_PI), 1e-8);
    EXPECT_EQ(s.y[1], 0.0);
    EXPECT_NEAR(s.y[2], -std::exp(-2.0) / std::sqrt(2.0 * M_PI) / mvprob::phi(2.0), 1e-9);
    // Independent variables: the factor is the identity.
    EXPECT_EQ(s.cov, (std::vector<double>{1, 0, 1, 0, 0, 1}));
}

TEST(Ncvsrt, LaterCandidateWinsTies) {
    // Variables 1 and 2 have the same probability 0.5 and the same correlation
    // with variable 3: variable 2 goes first, then variable 1.
    const Sorted s = sort(3, {kNaN, 0.0, -2.0}, {0.0, kNaN, 2.0}, {0.0, 0.3, 0.3}, {0, 1, 2});
    EXPECT_EQ(s.infi, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(s.d, 0.5);
    EXPECT_EQ(s.e, 1.0);
}

TEST(Ncvsrt, EquicorrelatedFactor) {
    // Every correlation 0.5, every interval [-1, 1]: the scaled factor of the
    // equicorrelation matrix.
    const Sorted s = sort(3, {-1, -1, -1}, {1, 1, 1}, {0.5, 0.5, 0.5}, {2, 2, 2});
    const double expect[] = {1, 1 / std::sqrt(3.0), 1, std::sqrt(3.0 / 8), 1 / std::sqrt(8.0), 1};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(s.cov[k], expect[k], 1e-15) << k;
    EXPECT_NEAR(s.a[1], -2 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(s.a[2], -std::sqrt(1.5), 1e-15);
    EXPECT_EQ(s.y, (std::vector<double>{0, 0, 0}));
}

TEST(Ncvsrt, UnrestrictedVariablesMoveToTheEnd) {
    // Codes (-1, 2, -1, 1): variable 4 is exchanged with variable 1, then
    // [0, inf) (probability 0.5) comes before [-1, 1].
    const Sorted s =
        sort(4, {kNaN, -1.0, kNaN, 0.0}, {kNaN, 1.0, kNaN, kNaN}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
             {-1, 2, -1, 1});
    EXPECT_EQ(s.infis, 2);
    EXPECT_EQ(s.infi, (std::vector<int>{1, 2, -1, -1}));
    EXPECT_EQ(s.d, 0.5);
    EXPECT_EQ(s.e, 1.0);
    // Order: variables 4, 2, 3, 1. Rows 3 and 4 keep the reordered
    // correlations: (3,1) = r(3,4), (3,2) = r(3,2), (4,1) = r(1,4), (4,2) = r(1,2),
    // (4,3) = r(1,3).
    EXPECT_EQ(s.L(3, 1), 0.6);
    EXPECT_EQ(s.L(3, 2), 0.3);
    EXPECT_EQ(s.L(3, 3), 1.0);
    EXPECT_EQ(s.L(4, 1), 0.4);
    EXPECT_EQ(s.L(4, 2), 0.1);
    EXPECT_EQ(s.L(4, 3), 0.2);
    EXPECT_EQ(s.L(4, 4), 1.0);
    // Rows 1 and 2 are factorised: r(4,2) = 0.5 scaled by sqrt(1 - 0.25).
    EXPECT_EQ(s.L(1, 1), 1.0);
    EXPECT_NEAR(s.L(2, 1), 0.5 / std::sqrt(0.75), 1e-15);
    EXPECT_EQ(s.L(2, 2), 1.0);
}

TEST(Ncvsrt, AllUnrestrictedLeavesScratchUntouched) {
    const Sorted s = sort(3, {1, 2, 3}, {4, 5, 6}, {0.1, 0.2, 0.3}, {-1, -2, -1});
    EXPECT_EQ(s.infis, 3);
    EXPECT_EQ(s.cov, (std::vector<double>{1, 0.1, 1, 0.2, 0.3, 1}));
    EXPECT_EQ(s.d, -7.0);
    EXPECT_EQ(s.e, -7.0);
    EXPECT_EQ(s.y, (std::vector<double>{-7, -7, -7}));
    EXPECT_EQ(s.infi, (std::vector<int>{-1, -2, -1}));
}

TEST(Ncvsrt, PerfectlyCorrelatedPairGetsZeroDiagonal) {
    const Sorted s = sort(2, {-1.0, -0.5}, {1.0, 2.0}, {1.0}, {2, 2});
    // [-0.5, 2] (probability 0.669) is smaller than [-1, 1] (0.683): it goes first.
    EXPECT_EQ(s.infi, (std::vector<int>{2, 2}));
    EXPECT_EQ(s.a[0], -0.5);
    EXPECT_EQ(s.b[0], 2.0);
    EXPECT_EQ(s.L(1, 1), 1.0);
    EXPECT_EQ(s.L(2, 1), 1.0);
    EXPECT_EQ(s.L(2, 2), 0.0);  // v = 1 - 1 = 0: no conditional spread left
    EXPECT_EQ(s.y[1], 0.0);
    EXPECT_EQ(s.a[1], -1.0);  // unscaled
    EXPECT_EQ(s.b[1], 1.0);
}

TEST(Ncvsrt, NegligibleIntervalUsesAPointOfIt) {
    // Interval probability below 1e-8: the expected value is the finite limit,
    // or the midpoint of two; a code above 2 counts as 2 here too.
    struct Case {
        double lower, upper;
        int code;
        double y;
    } cases[] = {{kNaN, -6.5, 0, -6.5}, {6.5, kNaN, 1, 6.5}, {8.0, 8.5, 2, 8.25},
                 {8.0, 8.5, 3, 8.25}};
    for (const Case& c : cases) {
        const Sorted s = sort(1, {c.lower}, {c.upper}, {}, {c.code});
        EXPECT_EQ(s.y[0], c.y) << "code " << c.code;
    }
}

TEST(Ncvsrt, FactorReproducesTheReorderedCorrelations) {
    // A 6-variable positive definite matrix with mixed codes. The unscaled
    // factor row i is the scaled row times L(i, i) = 1/sqrt(1 + sum of the
    // squared off-diagonal scaled entries); the lower limits (all used) then
    // identify which variable sits at each position.
    const int n = 6;
    const std::vector<double> lower{-0.5, 0.25, -1.5, -2.0, 0.75, -0.1};
    const std::vector<double> upper{1.0, 2.0, 0.5, kNaN, kNaN, 0.3};
    const std::vector<int> infin{2, 2, 2, 1, 1, 2};
    const double R[6][6] = {{1.0, 0.3, -0.2, 0.5, 0.1, 0.0},  {0.3, 1.0, 0.4, -0.1, 0.2, 0.3},
                            {-0.2, 0.4, 1.0, 0.2, -0.3, 0.1}, {0.5, -0.1, 0.2, 1.0, 0.25, 0.4},
                            {0.1, 0.2, -0.3, 0.25, 1.0, 0.35}, {0.0, 0.3, 0.1, 0.4, 0.35, 1.0}};
    std::vector<double> correl;
    for (int i = 1; i < n; ++i)
        for (int k = 0; k < i; ++k) correl.push_back(R[i][k]);
    const Sorted s = sort(n, lower, upper, correl, infin);
    ASSERT_EQ(s.infis, 0);
    double L[7][7] = {};
    int var[7] = {};
    for (int i = 1; i <= n; ++i) {
        double q = 1.0;
        for (int k = 1; k < i; ++k) q += s.L(i, k) * s.L(i, k);
        const double diag = 1.0 / std::sqrt(q);
        for (int k = 1; k <= i; ++k) L[i][k] = s.L(i, k) * diag;
        for (int v = 0; v < n; ++v)
            if (std::fabs(s.a[i - 1] * diag - lower[v]) < 1e-12) var[i] = v;
        EXPECT_EQ(s.infi[i - 1], infin[var[i]]);
    }
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= i; ++j) {
            double c = 0.0;
            for (int k = 1; k <= j; ++k) c += L[i][k] * L[j][k];
            EXPECT_NEAR(c, R[var[i]][var[j]], 1e-14) << i << "," << j;
        }
    }
}

// ---- integrand ----------------------------------------------------------

// mvnnit_ on the library's static integrand; returns (infis, d, e).
struct Prepared {
    int infis;
    double d, e, returned;
};
Prepared prepare(int n, const std::vector<double>& lower, const std::vector<double>& upper,
                 const std::vector<double>& correl, const std::vector<int>& infin) {
    Prepared p{-7, -7.0, -7.0, -7.0};
    p.returned = mvnnit_(&n, correl.data(), lower.data(), upper.data(), infin.data(), &p.infis,
                         &p.d, &p.e);
    return p;
}

double integrand(int nvar, const std::vector<double>& w) { return mvnfnc_(&nvar, w.data()); }

TEST(NormalIntegrand, IndependentVariablesGiveAConstant) {
    // No correlation: every conditioning sum is 0 and the value at every point
    // is the product of the interval probabilities.
    const Prepared p = prepare(4, {-1.0, 0.5, kNaN, -2.0}, {1.0, kNaN, 0.25, 0.0},
                               {0, 0, 0, 0, 0, 0}, {2, 1, 0, 2});
    EXPECT_EQ(p.returned, 0.0);
    EXPECT_EQ(p.infis, 0);
    const double expect = (mvprob::phi(1.0) - mvprob::phi(-1.0)) * (1.0 - mvprob::phi(0.5)) *
                          mvprob::phi(0.25) * (mvprob::phi(0.0) - mvprob::phi(-2.0));
    for (const auto& w : {std::vector<double>{0.1, 0.2, 0.3}, std::vector<double>{0.9, 0.5, 0.01}})
        EXPECT_NEAR(integrand(3, w), expect, 1e-16);
    EXPECT_EQ(integrand(0, {}), p.e - p.d);  // nvar = 0: the first position alone
}

TEST(NormalIntegrand, TwoRestrictedVariablesAreAnsweredByTheBivariateRoutine) {
    // [-1, 1]^2 with correlation 0.5, alone or beside an unrestricted variable.
    const double lo[] = {-1.0, -1.0}, up[] = {1.0, 1.0};
    const int codes[] = {2, 2};
    const double truth = mvprob::bvn(lo, up, codes, 0.5);  // about 0.498
    EXPECT_NEAR(truth, 0.498, 1e-3);
    const Prepared two = prepare(2, {-1, -1}, {1, 1}, {0.5}, {2, 2});
    EXPECT_EQ(two.infis, 1);
    EXPECT_EQ(two.d, 0.0);
    EXPECT_NEAR(two.e, truth, 1e-15);
    const Prepared three = prepare(3, {-1, 5, -1}, {1, 6, 1}, {0.2, 0.5, 0.3}, {2, -1, 2});
    EXPECT_EQ(three.infis, 2);
    EXPECT_EQ(three.d, 0.0);
    EXPECT_NEAR(three.e, truth, 1e-15);
}

TEST(NormalIntegrand, ShortcutHonoursASingularPair) {
    // Correlation +-1: the second variable is +-the first, and the probability
    // is that of one interval. The plain sqrt(1 + r^2) scaling would give 0.385
    // for the first case.
    const double p1 = mvprob::phi(1.0), pm1 = mvprob::phi(-1.0);
    struct Case {
        std::vector<double> lower, upper, correl;
        std::vector<int> infin;
        double truth;
    } cases[] = {
        {{-1.0, -0.5}, {1.0, 2.0}, {1.0}, {2, 2}, p1 - mvprob::phi(-0.5)},
        {{-1.0, -0.5}, {1.0, 2.0}, {-1.0}, {2, 2}, mvprob::phi(0.5) - pm1},  // X2 = -X1
        {{kNaN, -0.2}, {0.3, kNaN}, {1.0}, {0, 1}, mvprob::phi(0.3) - mvprob::phi(-0.2)},
        {{kNaN, kNaN}, {0.3, -0.2}, {-1.0}, {0, 0}, mvprob::phi(0.3) - mvprob::phi(0.2)},
    };
    for (const Case& c : cases) {
        const Prepared p = prepare(2, c.lower, c.upper, c.correl, c.infin);
        EXPECT_EQ(p.infis, 1);
        EXPECT_EQ(p.d, 0.0);
        EXPECT_NEAR(p.e, c.truth, 1e-15) << c.correl[0] << " codes " << c.infin[0] << c.infin[1];
    }
    // A zero diagonal with no dependence left (r = 0): the second position is a
    // constant 0, inside (-inf, +NaN] by the sign rule, so only the first
    // interval counts.
    const Prepared p = prepare(2, {-1.0, kNaN}, {1.0, std::copysign(kNaN, 1.0)}, {0.0}, {2, 0});
    EXPECT_EQ(p.e, p1 - pm1);
}

TEST(NormalIntegrand, ZeroDiagonalIsAStepInTheConditioningValue) {
    // X2 [-0.5, 2] goes first, then the independent X3 (-inf, 0.5], then X1 = X2
    // exactly (zero diagonal). The third factor is 1 where y1, the value of X2,
    // satisfies X1's condition and 0 elsewhere; an infinite limit of X1 never
    // cuts (the stored 0 of that limit is not used).
    const double phi05 = mvprob::phi(0.5);
    struct Case {
        int code;
        double lower, upper;
        bool (*holds)(double);
    } cases[] = {
        {2, -1.0, 1.0, [](double x) { return -1.0 < x && x <= 1.0; }},
        {0, kNaN, 1.0, [](double x) { return x <= 1.0; }},
        {1, -0.9, kNaN, [](double x) { return x > -0.9; }},
    };
    for (const Case& c : cases) {
        const Prepared p = prepare(3, {c.lower, -0.5, kNaN}, {c.upper, 2.0, 0.5}, {1.0, 0.0, 0.0},
                                   {c.code, 2, 0});
        ASSERT_EQ(p.infis, 0);
        ASSERT_EQ(p.d, mvprob::phi(-0.5));
        for (double w1 : {0.05, 0.3, 0.45, 0.6, 0.95}) {
            const double y1 = mvprob::phinv(p.d + w1 * (p.e - p.d));
            const double expect = c.holds(y1) ? (p.e - p.d) * phi05 : 0.0;
            EXPECT_EQ(integrand(2, {w1, 0.5}), expect) << "code " << c.code << " y1 " << y1;
        }
    }
}

TEST(NormalIntegrand, CapacityIsChecked) {
    const Prepared p = prepare(3, {-1, -1, -1}, {1, 1, 1}, {0.5, 0.5, 0.5}, {2, 2, 2});
    const std::vector<double> w{0.3, 0.6};
    const double before = integrand(2, w);
    // 101 variables: nothing written, the failure visible as NaN.
    std::vector<double> lo(101, -1.0), up(101, 1.0), correl(101 * 100 / 2, 0.0);
    std::vector<int> codes(101, 2);
    const Prepared big = prepare(101, lo, up, correl, codes);
    EXPECT_EQ(big.infis, 0);
    EXPECT_TRUE(std::isnan(big.d));
    EXPECT_TRUE(std::isnan(big.e));
    EXPECT_EQ(integrand(2, w), before);  // the prepared problem survives
    EXPECT_TRUE(std::isnan(integrand(100, std::vector<double>(100, 0.5))));
    EXPECT_FALSE(std::isnan(integrand(99, std::vector<double>(99, 0.5))));
    EXPECT_EQ(p.infis, 0);
}

// Points in lockstep give the bits of one point at a time: random problems of
// up to 40 variables (with unrestricted variables, every code, and perfectly
// correlated pairs, whose positions have a zero diagonal), every count from 1
// to 19 (full and partial groups), points with coordinates 0 and 1 among them.
TEST(NormalIntegrand, PointsInLockstepGiveTheSameBits) {
    std::mt19937_64 gen(5);
    auto uniform = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    auto state = std::make_unique<mvprob::NormalIntegrand>();
    int problems = 0;
    for (int rep = 0; rep < 60; ++rep) {
        const auto [n, lower, upper, correl, infin] = mvprob::test::random_problem(gen, rep);
        int infis = 0;
        double d = 0, e = 0;
        mvprob::mvnnit(n, correl.data(), lower.data(), upper.data(), infin.data(), infis, d, e,
                       *state);
        const int nvar = n - infis - 1;
        if (nvar < 1) continue;
        ++problems;
        for (int count = 1; count <= 19; ++count) {
            std::vector<double> w(static_cast<std::size_t>(count) * nvar), values(count);
            for (double& x : w) {
                x = uniform();
                if (gen() % 50 == 0) x = (gen() % 2) ? 1.0 : 0.0;
            }
            state->evaluate(nvar, count, w.data(), values.data());
            for (int k = 0; k < count; ++k) {
                const double one = mvprob::mvnfnc(nvar, &w[static_cast<std::size_t>(k) * nvar], *state);
                ASSERT_EQ(std::memcmp(&values[k], &one, sizeof(double)), 0)
                    << "n " << n << " count " << count << " point " << k;
            }
        }
    }
    EXPECT_GT(problems, 40);
    // Beyond the capacity every value is NaN; without integration variables the
    // first position's probability.
    double v[3];
    const double w[300] = {};
    state->evaluate(100, 3, w, v);
    for (double x : v) EXPECT_TRUE(std::isnan(x));
    state->evaluate(0, 3, w, v);
    for (double x : v) EXPECT_EQ(x, state->saved_e - state->saved_d);
}

// ---- driver -------------------------------------------------------------

// Error reported for a probability answered without integration.
constexpr double kDirectError = 2.000000033724767e-16;

struct Result {
    double value, error;
    int inform;
};

Result sadmvn(int n, const std::vector<double>& lower, const std::vector<double>& upper,
              const std::vector<int>& infin, const std::vector<double>& correl, int maxpts,
              double abseps, double releps = 0.0) {
    Result r{-7.0, -7.0, -7};
    sadmvn_(&n, lower.data(), upper.data(), infin.data(), correl.data(), &maxpts, &abseps,
            &releps, &r.error, &r.value, &r.inform);
    return r;
}

// Codes of a reference row: which of its limits are finite.
std::vector<int> codes_of(const std::vector<double>& lower, const std::vector<double>& upper) {
    std::vector<int> infin(lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const bool lo = std::isfinite(lower[i]), up = std::isfinite(upper[i]);
        infin[i] = lo && up ? 2 : lo ? 1 : up ? 0 : -1;
    }
    return infin;
}

TEST(NormalDriver, DimensionOutsideOneToTwenty) {
    for (int n : {0, 21, -1, INT_MIN, INT_MAX}) {
        const Result r = sadmvn(n, {}, {}, {}, {}, 1000, 1e-6);
        EXPECT_EQ(r.value, 0.0) << n;
        EXPECT_EQ(r.error, 1.0) << n;
        EXPECT_EQ(r.inform, 2) << n;
    }
}

TEST(NormalDriver, ProblemsAnsweredWithoutIntegration) {
    // All unrestricted.
    Result r = sadmvn(3, {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}, {-1, -1, -5}, {0.1, 0.2, 0.3},
                      1000, 1e-6);
    EXPECT_EQ(r.value, 1.0);
    EXPECT_EQ(r.error, 0.0);
    EXPECT_EQ(r.inform, 0);
    // One restricted variable: Phi(1) - Phi(-1) by the rational form, any budget.
    r = sadmvn(3, {kNaN, -1.0, kNaN}, {kNaN, 1.0, kNaN}, {-1, 2, -1}, {0.1, 0.2, 0.3}, 0, 1e-6);
    EXPECT_EQ(r.value, mvprob::phi(1.0) - mvprob::phi(-1.0));
    EXPECT_EQ(r.error, kDirectError);
    EXPECT_EQ(r.inform, 0);
    // Two: the bivariate routine, no engine call (a zero budget is fine).
    const double lo[] = {-1.0, -1.0}, up[] = {1.0, 1.0};
    const int codes[] = {2, 2};
    r = sadmvn(2, {-1, -1}, {1, 1}, {2, 2}, {0.5}, 0, 1e-6);
    EXPECT_NEAR(r.value, mvprob::bvn(lo, up, codes, 0.5), 1e-15);
    EXPECT_EQ(r.error, kDirectError);
    EXPECT_EQ(r.inform, 0);
    // A direct answer that is not a number is not a success.
    r = sadmvn(1, {kNaN}, {1.0}, {2}, {}, 1000, 1e-6);
    EXPECT_TRUE(std::isnan(r.value));
    EXPECT_EQ(r.inform, 2);
}

// The two-variable answer with infinite or far limits under code 2 (the
// reference rectangles that have an infinite side): beyond 40 both normal
// tails are 0, so the truth is the same for a limit of 1e10 or 1e155. These
// gave NaN (status 2) for infinite limits, and for |r| >= 0.925 from about 8e4.
TEST(NormalDriver, TwoVariableAnswerWithFarLimits) {
    const mvprob::test::Table t = mvprob::test::load_reference("bvn_rect.csv");
    const double inf = std::numeric_limits<double>::infinity();
    int rows = 0, near_one = 0;
    for (const double far : {inf, 1e155, 1e10}) {
        for (std::size_t row = 0; row < t.rows.size(); ++row) {
            std::vector<double> lo = {t.number(row, "lower1"), t.number(row, "lower2")};
            std::vector<double> up = {t.number(row, "upper1"), t.number(row, "upper2")};
            bool infinite = false;
            for (int j = 0; j < 2; ++j) {
                infinite = infinite || std::isinf(lo[j]) || std::isinf(up[j]);
                if (lo[j] == -inf) lo[j] = -far;
                if (up[j] == inf) up[j] = far;
            }
            if (!infinite) continue;
            const double r = t.number(row, "r");
            ++rows;
            if (std::fabs(r) >= 0.925) ++near_one;
            const Result res = sadmvn(2, lo, up, {2, 2}, {r}, 1000, 1e-6);
            EXPECT_EQ(res.inform, 0) << "row " << row + 2 << " far " << far;
            EXPECT_EQ(res.error, kDirectError);
            // The first family's single-precision constants: about 1e-8.
            EXPECT_NEAR(res.value, t.number(row, "prob"), 1e-8)
                << "row " << row + 2 << " far " << far;
        }
    }
    EXPECT_GT(rows, 800);
    EXPECT_GT(near_one, 100);
}

TEST(NormalDriver, ConstantIntegrandEndsInTheFreshCall) {
    // Independent [-1, 1]^3: nvar = 2 (21 points per rule application) and a
    // constant integrand, so the fresh call meets the tolerance at once with
    // the engine's own rounding-level error.
    const Result r = sadmvn(3, {-1, -1, -1}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}, 21, 1e-6);
    const double p = mvprob::phi(1.0) - mvprob::phi(-1.0);
    EXPECT_EQ(r.inform, 0);
    EXPECT_NEAR(r.value, p * p * p, 1e-15);
    EXPECT_LT(r.error, 1e-14);
    // sadmvn_ left its problem in the integrand that mvnfnc_ evaluates.
    EXPECT_NEAR(integrand(2, {0.2, 0.7}), p * p * p, 1e-16);
}

TEST(NormalDriver, BudgetBelowOneRuleApplication) {
    const Result r = sadmvn(3, {-1, -1, -1}, {1, 1, 1}, {2, 2, 2}, {0.5, 0.5, 0.5}, 20, 1e-6);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_EQ(r.error, 1.0);
    EXPECT_EQ(r.inform, 2);
}

// The integrand of the library's drivers, counting its evaluations.
struct Counted {
    const mvprob::NormalIntegrand& f;
    std::int64_t calls = 0;
    double operator()(int nvar, const double* w) {
        ++calls;
        return f(nvar, w);
    }
};

TEST(NormalDriver, SmallestBudgetGetsOneContinuation) {
    // maxpts = 10*nrpts: the fresh call may spend all of it; the first
    // continuation is still granted 2*nrpts (too few for a cut, so it spends
    // only its subdivision-axis pass), and then the budget is spent. The value
    // is the fresh call's and the error the driver's own measure,
    // sqrt(err^2*nrpts/used) + |change|.
    const std::vector<double> lo{-1, -1, -1}, up{1, 1, 1}, correl{0.5, 0.5, 0.5};
    const std::vector<int> infin{2, 2, 2};
    const int nrpts = 21, maxpts = 10 * nrpts;
    auto ws = std::make_unique<mvprob::NormalWorkspace>();
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvnnit(3, correl.data(), lo.data(), up.data(), infin.data(), infis, d, e,
                   ws->integrand);
    ASSERT_EQ(infis, 0);

    // The fresh call alone.
    int minevl = 0, inform = -1;
    double fresh_error = 0, fresh_value = 0;
    mvprob::adapt(2, minevl, maxpts, ws->integrand, 0.0, 0.0, NormalWorkspace::lwork, ws->work,
                  fresh_error, fresh_value, inform);
    ASSERT_EQ(inform, 1);

    // The whole loop, on a fresh work array, counting every evaluation.
    for (double& x : ws->work) x = 0.0;
    Counted counted{ws->integrand};
    double error = 0, value = 0;
    mvprob::integrate_with_continuation(2, counted, maxpts, 0.0, 0.0, NormalWorkspace::lwork,
                                        ws->work, error, value, inform);
    EXPECT_EQ(inform, 1);
    EXPECT_EQ(value, fresh_value);
    EXPECT_GT(counted.calls, minevl);             // the continuation was made
    EXPECT_LE(counted.calls, maxpts + 2 * nrpts);
    EXPECT_EQ(error, std::sqrt(((fresh_error * fresh_error) * nrpts) /
                               static_cast<double>(counted.calls)));

    // The library routine does the same on its static workspace.
    const Result r = sadmvn(3, lo, up, infin, correl, maxpts, 0.0);
    EXPECT_EQ(r.inform, 1);
    EXPECT_EQ(r.value, value);
    EXPECT_EQ(r.error, error);
}

TEST(NormalDriver, BudgetSpentIsStatusOne) {
    // Tolerance 0 cannot be met: the budget runs out with status 1 and an
    // error estimate consistent with the truth.
    const double truth = 0.19695286406527381088;
    Result r = sadmvn(3, {-2.1959, 0.5015, -1.0202}, {kNaN, 1.4459, kNaN}, {1, 2, 1},
                      {0.6871, -0.5187, -0.0191}, 5000, 0.0);
    EXPECT_EQ(r.inform, 1);
    EXPECT_LE(std::fabs(r.value - truth), r.error);
    // Here the last engine call met the engine's tolerance but the driver's
    // measure (which adds the change of the estimate) misses 1e-6 when the
    // budget is spent: status 1, not 0.
    r = sadmvn(3, {-2.1959, 0.5015, -1.0202}, {kNaN, 1.4459, kNaN}, {1, 2, 1},
               {0.6871, -0.5187, -0.0191}, 300, 1e-6);
    EXPECT_GT(r.error, 1e-6);
    EXPECT_EQ(r.inform, 1);
    // The same problem with a sufficient budget meets the tolerance.
    r = sadmvn(3, {-2.1959, 0.5015, -1.0202}, {kNaN, 1.4459, kNaN}, {1, 2, 1},
               {0.6871, -0.5187, -0.0191}, 100000, 1e-6);
    EXPECT_EQ(r.inform, 0);
    EXPECT_LE(r.error, 1e-6);
    EXPECT_NEAR(r.value, truth, 1e-5);
}

TEST(NormalDriver, LargestBudgetAndRelativeTolerance) {
    // maxpts = INT_MAX: the budgets are 64-bit; a relative request ends early.
    const Result r = sadmvn(4, {-1, -1, -1, -1}, {1, 1, 1, 1}, {2, 2, 2, 2},
                            {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, INT_MAX, 0.0, 1e-4);
    EXPECT_EQ(r.inform, 0);
    EXPECT_LE(r.error, 1e-4 * r.value);
    // NaN requests: a side that is not a number gives way to the other.
    const double nan = kNaN;
    const Result both = sadmvn(4, {-1, -1, -1, -1}, {1, 1, 1, 1}, {2, 2, 2, 2},
                               {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, 100000, nan, nan);
    EXPECT_EQ(both.inform, 0);  // no tolerance at all: met after the fresh call
    const Result abs_nan = sadmvn(4, {-1, -1, -1, -1}, {1, 1, 1, 1}, {2, 2, 2, 2},
                                  {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, 100000, nan, 1e-4);
    EXPECT_EQ(abs_nan.inform, 0);
    EXPECT_LE(abs_nan.error, 1e-4 * abs_nan.value);
}

TEST(NormalDriver, ValueThatIsNotANumberIsStatusTwo) {
    // Limits that are not numbers: no candidate for the first position has a
    // probability, so the integrand's constant factor is NaN; the engine's NaN
    // error passes its tolerance test, and the driver must not call it success.
    const Result r =
        sadmvn(3, {kNaN, kNaN, kNaN}, {1, 1, 1}, {2, 2, 2}, {0.5, 0.5, 0.2}, 10000, 1e-6);
    EXPECT_TRUE(std::isnan(r.value));
    EXPECT_EQ(r.inform, 2);
}

TEST(NormalDriver, ContinuationWithoutEvaluationsEndsTheLoop) {
    // One integration variable (as the Student t driver has): the axis choice
    // costs nothing, and once the top region's refinement no longer fits in
    // what is left of the budget, a continuation makes no evaluation at all.
    // The loop must then stop with status 1 instead of repeating that call
    // (a regression shows as a test that never ends).
    auto ws = std::make_unique<mvprob::NormalWorkspace>();
    auto step = [](int, const double* x) { return x[0] < 1.0 / 3.0 ? 1.0 : 0.0; };
    double error = 0, value = 0;
    int inform = -1;
    mvprob::integrate_with_continuation(1, step, 60000, 0.0, 0.0, NormalWorkspace::lwork,
                                        ws->work, error, value, inform);
    EXPECT_EQ(inform, 1);
    EXPECT_NEAR(value, 1.0 / 3.0, 1e-12);
}

// ---- accuracy against the reference values ------------------------------

// Reported-error coverage of one group of reference rows.
struct Coverage {
    int rows = 0, covered = 0;
};

void print_coverage(const char* what, const std::map<int, Coverage>& by_n) {
    std::printf("%s: rows where |value - truth| <= error, by n:", what);
    for (const auto& [n, c] : by_n) std::printf(" %d:%d/%d", n, c.covered, c.rows);
    std::printf("\n");
}

TEST(NormalDriverAccuracy, ProductCorrelationsUpToTwentyVariables) {
    // abseps 1e-6 within 10^5 evaluations. The reported error is an estimate,
    // not a bound: it covers the true error in most rows, and the true error
    // stays within 10 times the reported one (worst seen: 8.5, n = 4) whether
    // the tolerance was met (status 0) or the budget ran out (status 1).
    const mvprob::test::Table t = mvprob::test::load_reference("mvn_product.csv");
    std::map<int, Coverage> by_n;
    int covered = 0;
    for (std::size_t row = 0; row < t.rows.size(); ++row) {
        const int n = t.integer(row, "n");
        const auto lo = t.numbers(row, "lower"), up = t.numbers(row, "upper");
        const Result r = sadmvn(n, lo, up, codes_of(lo, up), t.numbers(row, "correl"), 100000,
                                1e-6);
        const double diff = std::fabs(r.value - t.number(row, "prob"));
        ASSERT_NE(r.inform, 2) << "row " << row;
        EXPECT_LE(diff, 10 * r.error) << "row " << row << " n " << n << " inform " << r.inform;
        Coverage& c = by_n[n];
        ++c.rows;
        if (diff <= r.error) ++c.covered, ++covered;
    }
    print_coverage("mvn_product", by_n);
    EXPECT_GE(covered, 180) << "of " << t.rows.size();
}

TEST(NormalDriverAccuracy, GeneralTrivariateAndOrthants) {
    // General 3x3 correlations, abseps 1e-6: every row meets the tolerance by
    // the driver's measure, but that measure scales the engine's estimate down
    // by sqrt(nrpts/used) and misses where the integrand is concentrated in a
    // small part of the cube (orthants with a correlation near -0.99: true
    // error 2.4e-5). Achieved: |value - truth| <= 5e-5 throughout. Rows with
    // an unrestricted variable are answered by the bivariate routine, whose
    // single-precision constants limit it to about 1e-9 (reported 2e-16).
    std::map<int, Coverage> by_n;
    int rows = 0, covered = 0;
    for (const char* file : {"mvn_general3.csv", "mvn_orthant3.csv"}) {
        const mvprob::test::Table t = mvprob::test::load_reference(file);
        for (std::size_t row = 0; row < t.rows.size(); ++row) {
            const auto lo = t.numbers(row, "lower"), up = t.numbers(row, "upper");
            const Result r =
                sadmvn(3, lo, up, codes_of(lo, up), t.numbers(row, "correl"), 100000, 1e-6);
            const double diff = std::fabs(r.value - t.number(row, "prob"));
            EXPECT_EQ(r.inform, 0) << file << " row " << row;
            if (r.error == kDirectError) {
                EXPECT_LE(diff, 1e-8) << file << " row " << row;
                continue;
            }
            EXPECT_LE(diff, 5e-5) << file << " row " << row;
            ++rows;
            if (diff <= r.error) ++covered;
        }
        by_n[3].rows = rows;
        by_n[3].covered = covered;
    }
    print_coverage("mvn_general3 + mvn_orthant3 (integrated rows)", by_n);
    EXPECT_GE(covered, 0.7 * rows);
}

}  // namespace
