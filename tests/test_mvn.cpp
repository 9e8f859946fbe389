// Multivariate normal subsystem: reordering with the scaled Cholesky factor,
// the sequential-conditioning integrand and the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bivariate/normal.hpp"
#include "mvn/integrand.hpp"
#include "mvn/reorder.hpp"
#include "mvprob.h"
#include "univariate/normal.hpp"

namespace {

using mvprob::tri;

constexpr double kInf = std::numeric_limits<double>::infinity();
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

}  // namespace
