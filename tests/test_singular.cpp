// Nearly singular problems in the checked API: no converged answer off by more
// than its tolerance, in every method, against high-precision truth
// (tests/data/truth_nearsingular.csv, made by tools/truth/make_singular.py),
// and the closed forms and reductions that answer them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "api_fixtures.hpp"
#include "mvprob.hpp"
#include "reference.hpp"

namespace {

using namespace mvprob::test;
using Row = TruthRow;

Result solve(const Row& r, const Options& o) {
    if (r.nu == 0) return mvprob::normal_probability(r.lower, r.upper, r.cov, {}, o);
    return mvprob::t_probability(r.lower, r.upper, r.cov, r.nu, {}, o);
}

// The cases a user met: an equicorrelated orthant of three and four
// variables, and five variables in [-1, 1], at rho = 0.999999 (truth: the
// orthant formula, and the one-factor integral).
TEST(NearlySingular, TheCasesOnceAnsweredWrongAreRightNow) {
    const double rho = 0.999999;
    const double three = 0.125 + 3 * std::asin(rho) / (4 * std::numbers::pi);
    Result r = mvprob::normal_probability(Vec(3, 0.0), Vec(3, kInf), equicorrelated(3, rho));
    EXPECT_EQ(r.status, Status::converged);
    EXPECT_EQ(r.method, Method::direct);
    EXPECT_NEAR(r.value, three, 1e-15);
    EXPECT_LE(std::fabs(r.value - three), r.error_bound);

    r = mvprob::normal_probability(Vec(4, 0.0), Vec(4, kInf), equicorrelated(4, rho));
    EXPECT_EQ(r.status, Status::converged);
    EXPECT_NEAR(r.value, 0.4995893, 1e-7);
    r = mvprob::normal_probability(Vec(5, -1.0), Vec(5, 1.0), equicorrelated(5, rho));
    EXPECT_EQ(r.status, Status::converged);
    EXPECT_NEAR(r.value, 0.6821265, 1e-7);
}

// Three-variable orthants of every sign pattern in closed form, for the
// normal and the Student t (whose orthants are the normal's).
TEST(NearlySingular, ThreeVariableOrthantsOfEverySignPattern) {
    const Vec R = {1.0, 0.3, -0.999999999999, 0.3, 1.0, -0.3, -0.999999999999, -0.3, 1.0};
    for (int pattern = 0; pattern < 8; ++pattern) {
        Vec lo(3), up(3);
        double s[3];
        for (int i = 0; i < 3; ++i) {
            s[i] = (pattern >> i) & 1 ? -1.0 : 1.0;
            lo[i] = s[i] > 0 ? 0.0 : -kInf;
            up[i] = s[i] > 0 ? kInf : 0.0;
        }
        const double truth =
            0.125 + (std::asin(s[0] * s[1] * R[1]) + std::asin(s[0] * s[2] * R[2]) +
                     std::asin(s[1] * s[2] * R[5])) /
                        (4 * std::numbers::pi);
        const Result n = mvprob::normal_probability(lo, up, R, {}, one_thread(0.0));
        const Result t = mvprob::t_probability(lo, up, R, 3, {}, one_thread(0.0));
        for (const Result& r : {n, t}) {
            EXPECT_EQ(r.method, Method::direct) << pattern;
            EXPECT_LE(std::fabs(r.value - truth), r.error_bound + 1e-17) << pattern;
            EXPECT_LT(r.error_bound, 1e-15) << pattern;
        }
    }
}

// Every converged answer within its tolerance: the automatic choice on all
// rows at two tolerances, the forced adaptive and lattice methods on a sample
// (with a small budget, where a steep problem must not claim convergence).
TEST(NearlySingular, NoConvergedAnswerOffByMoreThanItsTolerance) {
    const std::vector<Row> rows = truth_rows("truth_nearsingular.csv");
    ASSERT_GT(rows.size(), 2000u);
    int converged = 0, checked = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        for (double tol : {1e-4, 1e-8}) {
            std::vector<Method> methods{Method::automatic};
            if (k % 16 == 0 && r.lower.size() <= 12) {
                methods.push_back(Method::adaptive);
                methods.push_back(Method::lattice);
            }
            for (Method m : methods) {
                const std::int64_t budget = m == Method::automatic ? 400'000 : 60'000;
                const Result res = solve(r, one_thread(tol, m, budget));
                ++checked;
                ASSERT_NE(res.status, Status::invalid_input) << r.id << ": " << res.message;
                if (res.status != Status::converged) continue;
                ++converged;
                EXPECT_LE(std::fabs(res.value - r.prob), tol)
                    << r.id << " tol " << tol << " method " << static_cast<int>(m) << " value "
                    << res.value << " truth " << r.prob << " bound " << res.error_bound;
            }
        }
    }
    // The automatic choice answers nearly all of them.
    EXPECT_GT(converged, checked * 8 / 10);
}

// An exactly singular matrix of rank 2 (ten variables, each a combination of
// two independent ones): no converged answer off by more than its tolerance.
TEST(NearlySingular, RankTwoMatrixOfTenVariables) {
    const int n = 10;
    Vec L(2 * n);
    for (int i = 0; i < n; ++i) {
        const double angle = 0.3 * i;
        L[2 * i] = std::cos(angle);
        L[2 * i + 1] = std::sin(angle);
    }
    Vec cov(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) cov[i * n + j] = L[2 * i] * L[2 * j] + L[2 * i + 1] * L[2 * j + 1];
    // Truth: P(cos(0.3 i) Z1 + sin(0.3 i) Z2 <= 1 for all i) = the integral
    // over z1 of phi(z1) times Z2's probability between the constraints'
    // limits, a continuous function with kinks, by the midpoint rule at a
    // step of 8e-5 (error below 1e-8).
    double truth = 0.0;
    const int grid = 200000;
    const double h = 16.0 / grid;
    for (int a = 0; a < grid; ++a) {
        const double z1 = -8.0 + (a + 0.5) * h;
        // Z2's interval from the constraints, then its normal probability.
        double lo = -kInf, hi = kInf;
        for (int i = 0; i < n; ++i) {
            const double c = L[2 * i], s = L[2 * i + 1];
            if (s == 0.0) {
                if (c * z1 > 1.0) lo = kInf;
                continue;
            }
            const double bound = (1.0 - c * z1) / s;
            if (s > 0) hi = std::fmin(hi, bound); else lo = std::fmax(lo, bound);
        }
        if (lo < hi) {
            const double p = 0.5 * std::erfc(-hi / std::sqrt(2.0)) - 0.5 * std::erfc(-lo / std::sqrt(2.0));
            truth += h * std::exp(-z1 * z1 / 2) / std::sqrt(2 * std::numbers::pi) * p;
        }
    }
    for (Method m : {Method::automatic, Method::adaptive, Method::lattice}) {
        for (double tol : {1e-4, 1e-6}) {
            const Result r = mvprob::normal_probability(Vec(n, -kInf), Vec(n, 1.0), cov, {},
                                                        one_thread(tol, m, 200'000));
            ASSERT_NE(r.status, Status::invalid_input) << r.message;
            if (r.status == Status::converged) {
                EXPECT_LE(std::fabs(r.value - truth), tol + 1e-7)
                    << "method " << static_cast<int>(m) << " value " << r.value << " truth " << truth;
            }
        }
    }
}

}  // namespace
