// The tilting method: the log-scale normal functions against high-precision
// values, and tail probabilities against one-dimensional-integral truth
// (tests/data/tail_truth.csv, made by tools/truth/tail_truth.py).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "lattice/lattice.hpp"
#include "mvprob.hpp"
#include "reference.hpp"
#include "tilting/log_normal.hpp"
#include "tilting/tilting.hpp"

namespace {

using namespace mvprob;
const double inf = std::numeric_limits<double>::infinity();

TEST(LogNormal, CdfMatchesTruthInBothTailsAndFarBeyondDoubles) {
    const test::Table t = test::load_reference("normal_cdf.csv");
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const double z = t.number(r, "z");
        for (const double s : {1.0, -1.0}) {
            const double p = t.number(r, s > 0 ? "cdf" : "ccdf");
            if (!(p > 0.0) || p > 0.5) continue;
            // Subnormal references carry fewer digits.
            const double tol = (p < 2.2250738585072014e-308 ? 1e-7 : 1e-14) * std::fabs(std::log(p));
            EXPECT_NEAR(log_normal_cdf(s * z), std::log(p), tol + 1e-15) << "z = " << s * z;
        }
    }
    // log Phi(z) from mpmath at 40 digits.
    const struct {
        double z, log_cdf;
    } far[] = {{-8.0, -35.013437159914549896},
               {-40.0, -804.60844201375378817},
               {-100.0, -5005.5242086942050886},
               {-1000.0, -500007.82669481218431}};
    for (const auto& c : far) {
        EXPECT_NEAR(log_normal_cdf(c.z), c.log_cdf, 4e-16 * std::fabs(c.log_cdf)) << c.z;
    }
}

TEST(LogNormal, TheSamplerGivesTheIntervalsLogAndInvertsIt) {
    // log P(a < Z < b) from mpmath at 40 digits.
    const struct {
        double a, b, log_mass;
    } cases[] = {{40.0, inf, -804.60844201375378817},   {-inf, -40.0, -804.60844201375378817},
                 {6.0, 6.5, -20.778326599127093667},    {-0.3, 0.2, -1.6236832388683199952},
                 {-2.0, 50.0, -0.023012909328963488465}, {1e-9, 2e-9, -21.642204370151083837},
                 {-1e3, -999.0, -499008.32569431385372}, {37.0, 38.0, -689.03058557689059365}};
    for (const auto& c : cases) {
        for (const double w : {0x1p-40, 0.25, 0.5, 0.875, 1.0 - 0x1p-40}) {  // 1 - w exact
            double lm = 0.0;
            const double x = truncated_normal_sample(c.a, c.b, w, lm);
            EXPECT_NEAR(lm, c.log_mass, 1e-14 * std::fabs(c.log_mass)) << c.a << " " << c.b;
            double mirrored = 0.0;
            EXPECT_EQ(-truncated_normal_sample(-c.b, -c.a, 1.0 - w, mirrored), x);
            ASSERT_GE(x, c.a);
            ASSERT_LE(x, c.b);
            // The mass below x is w of the whole (x is the w-quantile; at the
            // extreme w a rounding of x by an ulp is a large share of the mass).
            if (w > 1e-6 && w < 0.99) {
                const double below = log_normal_interval(c.a, x) - c.log_mass;
                EXPECT_NEAR(below, std::log(w), 1e-6) << c.a << " " << c.b << " w " << w;
            }
        }
    }
}

// The probability of the tilting method at the lattice driver, on the log scale.
double core_log_probability(int n, double rho, double lower, double nu, double rel_tol,
                            bool* converged) {
    std::vector<double> a(n, lower), b(n, 0.0), correl(n * (n - 1) / 2, rho);
    std::vector<int> infin(n, 1);
    TiltingProblem p;
    EXPECT_TRUE(prepare_tilting(n, a.data(), b.data(), infin.data(), correl.data(), nu, p));
    solve_tilting_saddle(p);
    EXPECT_TRUE(p.saddle_converged);
    std::vector<double> z(tilting_scratch_size(p));
    TiltingEvaluation f{&p, z.data()};
    LatticeWorkspace ws;
    const LatticeResult r =
        integrate_lattice(tilting_dimension(p), f, 7, 10'000'000, 0.0, rel_tol, ws);
    *converged = r.converged;
    // Every ratio is at most the saddle point's: the mean is at most 1.
    EXPECT_LE(r.value, 1.0 + 1e-12);
    return p.log_scale + std::log(r.value);
}

TEST(Tilting, LogProbabilitiesFarBelowTheRangeOfDoubles) {
    // Three variables above 40 (rho 0.5): log P = -1211.40...; 100 independent
    // variables above 6: 100 log Phi(-6).
    bool converged = false;
    const double l3 = core_log_probability(3, 0.5, 40.0, 0.0, 1e-4, &converged);
    EXPECT_TRUE(converged);
    EXPECT_NEAR(l3, -1211.4048789, 1e-4);
    const double l100 = core_log_probability(100, 0.0, 6.0, 0.0, 1e-4, &converged);
    EXPECT_TRUE(converged);
    EXPECT_NEAR(l100, 100 * -20.736768949974705655, 1e-4);
}

TEST(Tilting, APairBeyondTheRangeOfDoubles) {
    // P(X1 > 40, X2 > 40), rho 0.5: log P = -1074.9303321269 (tail_truth.csv);
    // converged on the log scale (the tilting method takes over where the
    // closed form cannot meet the tolerance).
    const std::vector<double> lower{40.0, 40.0}, upper{inf, inf}, cov{1.0, 0.5, 0.5, 1.0};
    Options o;
    o.abs_tol = 0.0;
    for (const double rel : {1e-3, 1e-5}) {
        o.rel_tol = rel;
        const Result r = normal_probability(lower, upper, cov, {}, o);
        EXPECT_EQ(r.status, Status::converged);  // by the log-scale closed form or the tilting
        // The truth is good to 1e-7 in the log (its two precisions' agreement).
        EXPECT_LE(std::fabs(r.log_value + 1074.9303321269412), r.log_error_bound + 1e-7);
    }
}

TEST(Tilting, BeyondAHundredVariables) {
    // 300 independent variables above 3: every tilted ratio is 1, the answer
    // exact to rounding; the lattice method hands such a problem to the tilting.
    const int n = 300;
    const std::vector<double> lower(n, 3.0), upper(n, inf);
    std::vector<double> cov(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) cov[static_cast<std::size_t>(i) * n + i] = 1.0;
    Options o;
    o.abs_tol = 0.0;
    o.rel_tol = 1e-6;
    for (const Method m : {Method::automatic, Method::lattice}) {
        o.method = m;
        const Result r = normal_probability(lower, upper, cov, {}, o);
        EXPECT_EQ(r.method, Method::tilting);
        EXPECT_EQ(r.status, Status::converged);
        EXPECT_EQ(r.value, 0.0);  // 1.1e-860
        EXPECT_NEAR(r.log_value, n * -6.6077262215103495433, 1e-10 * n);
    }
    o.method = Method::adaptive;
    EXPECT_THROW(normal_probability(lower, upper, cov, {}, o), std::invalid_argument);
}

// API results of tail problems against the truth table: rel_tol 1e-3 and no
// absolute tolerance, the automatic choice.
TEST(Tilting, TailProblemsMeetTheirRelativeToleranceAndBound) {
    const test::Table t = test::load_reference("tail_truth.csv");
    int checked = 0;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const int n = t.integer(r, "n");
        const double log_p = t.number(r, "log_p");
        if (n < 3 || n > 20 || log_p > std::log(1e-4)) continue;
        const double rho = t.number(r, "rho");
        const int df = t.integer(r, "df");
        const std::vector<double> lower(n, t.number(r, "lower"));
        const std::vector<double> upper(n, t.number(r, "upper"));
        std::vector<double> cov(static_cast<std::size_t>(n) * n, rho);
        for (int i = 0; i < n; ++i) cov[static_cast<std::size_t>(i) * n + i] = 1.0;
        Options o;
        o.abs_tol = 0.0;
        o.rel_tol = 1e-3;
        o.max_evaluations = 20'000'000;
        const Result res = df == 0 ? normal_probability(lower, upper, cov, {}, o)
                                   : t_probability(lower, upper, cov, df, {}, o);
        const double p = std::exp(log_p);
        SCOPED_TRACE(t.text(r, "kind") + " n " + std::to_string(n) + " rho " +
                     t.text(r, "rho") + " lower " + t.text(r, "lower") + " df " +
                     std::to_string(df));
        if (n > 3 && df == 0 && t.number(r, "lower") >= 4.0) {
            EXPECT_EQ(res.method, Method::tilting);
        }
        EXPECT_EQ(res.status, Status::converged);
        // On the log scale (the value underflows below 1e-308).
        EXPECT_LE(std::fabs(res.log_value - log_p), res.log_error_bound);
        EXPECT_LE(std::fabs(std::expm1(res.log_value - log_p)), 1e-3);
        if (log_p > -700.0) {
            EXPECT_LE(std::fabs(res.value - p), res.error_bound);
        }
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

TEST(Tilting, SameBitsOnAnyNumberOfThreadsAndModerateProblemsKeepTheirMethod) {
    const int n = 30;
    const std::vector<double> lower(n, 3.5), upper(n, inf);
    std::vector<double> cov(static_cast<std::size_t>(n) * n, 0.3);
    for (int i = 0; i < n; ++i) cov[static_cast<std::size_t>(i) * n + i] = 1.0;
    Options o;
    o.abs_tol = 0.0;
    o.rel_tol = 1e-3;
    o.threads = 1;
    const Result one = normal_probability(lower, upper, cov, {}, o);
    o.threads = 5;
    const Result five = normal_probability(lower, upper, cov, {}, o);
    EXPECT_EQ(one.method, Method::tilting);
    EXPECT_EQ(one.value, five.value);
    EXPECT_EQ(one.error_bound, five.error_bound);
    EXPECT_EQ(one.evaluations, five.evaluations);
    EXPECT_GT(one.evaluations * (n - 1), 400'000);  // coordinates: enough to reach the threads

    // A moderate probability (about 0.6) and a tail with a loose absolute
    // tolerance stay with the other methods.
    const std::vector<double> lo(n, -2.0), hi(n, inf);
    // (equicorrelated: the one-factor quadrature).
    EXPECT_NE(normal_probability(lo, hi, cov, {}, o).method, Method::tilting);
    Options loose;
    EXPECT_NE(normal_probability(lower, upper, cov, {}, loose).method, Method::tilting);
}

}  // namespace
