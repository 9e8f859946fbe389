// The lattice method: its random shifts, the seed of a problem, the rule's
// exactness on trigonometric polynomials, bits that do not depend on how the
// points are split, growth that keeps the points already used, the generating
// vector's table, and accuracy against truth up to 100 variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lattice/lattice.hpp"
#include "lattice/points.hpp"
#include "lattice/random.hpp"
#include "lattice/seed.hpp"
#include "mvn/integrand.hpp"
#include "mvt/integrand.hpp"
#include "reference.hpp"
#include "univariate/student_t.hpp"

#ifdef MVPROB_HAVE_LATTICE_CBC
#include "cbc.hpp"
#endif

namespace {

using mvprob::LatticePoints;
using mvprob::LatticeResult;
using mvprob::LatticeSequence;
using mvprob::LatticeSettings;
using mvprob::LatticeWorkspace;

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// ---- the shift generator ---------------------------------------------------

// The values published with the generators' definitions: splitmix64 from the
// state 0, and xoshiro256** from the state {1, 2, 3, 4}.
TEST(LatticeRandom, PublishedSequences) {
    mvprob::SplitMix64 sm{0};
    const std::uint64_t splitmix[] = {0xe220a8397b1dcdafu, 0x6e789e6aa1b965f4u,
                                      0x06c45d188009454fu, 0xf88bb8a8724c81ecu,
                                      0x1b39896a51a8749bu};
    for (std::uint64_t v : splitmix) EXPECT_EQ(sm.next(), v);

    mvprob::Xoshiro256StarStar x{{1, 2, 3, 4}};
    const std::uint64_t xoshiro[] = {11520u,
                                     0u,
                                     1509978240u,
                                     1215971899390074240u,
                                     1216172134540287360u,
                                     607988272756665600u,
                                     16172922978634559625u,
                                     8476171486693032832u,
                                     10595114339597558777u,
                                     2904607092377533576u};
    for (std::uint64_t v : xoshiro) EXPECT_EQ(x.next(), v);
}

// Shift r takes the draws r*nvar .. r*nvar + nvar - 1 of the seeded sequence,
// whatever the number of shifts.
TEST(LatticeRandom, ShiftsAreConsecutiveDraws) {
    auto few = std::make_unique<LatticePoints>();
    auto many = std::make_unique<LatticePoints>();
    mvprob::prepare_lattice_points(LatticeSequence::embedded_lattice, 7, 3, 42u, *few);
    mvprob::prepare_lattice_points(LatticeSequence::embedded_lattice, 7, 16, 42u, *many);
    auto g = mvprob::Xoshiro256StarStar::from_seed(42u);
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 7; ++i) {
            const std::uint64_t draw = g.next();
            EXPECT_EQ(many->shift[r][i], draw);
            if (r < 3) {
                EXPECT_EQ(few->shift[r][i], draw);
            }
        }
}

// ---- the seed of a problem -------------------------------------------------

struct Problem {
    int n;
    std::vector<double> lower, upper;
    std::vector<int> infin;
    std::vector<double> correl;
    int nu = 0;

    std::uint64_t seed() const {
        return mvprob::problem_seed(n, lower.data(), upper.data(), infin.data(), correl.data(),
                                    nu);
    }
};

TEST(LatticeSeed, DependsOnTheProblemOnly) {
    const Problem base{4, {-1.0, 0.5, -kInf, 7.0}, {1.0, 2.0, 0.0, 9.0}, {2, 1, 0, -1},
                       {0.5, 0.25, 0.0, -0.3, 0.1, 0.2}};
    const std::uint64_t seed = base.seed();
    EXPECT_EQ(base.seed(), seed);

    // Descriptions of the same problem: limits the codes do not use, -0 for 0,
    // a code above 2 for 2.
    Problem same = base;
    same.upper[1] = 123.0;  // code 1: no upper limit
    same.lower[2] = 5.0;    // code 0: no lower limit
    same.lower[3] = -kInf;  // code -1: no limits
    same.upper[3] = std::numeric_limits<double>::quiet_NaN();
    same.upper[2] = -0.0;
    same.correl[2] = -0.0;
    same.infin[0] = 3;
    EXPECT_EQ(same.seed(), seed);

    // Any change of the problem itself.
    std::vector<Problem> changed(7, base);
    changed[0].lower[0] = std::nextafter(-1.0, 0.0);
    changed[1].upper[2] = 0x1p-1074;
    changed[2].correl[5] = std::nextafter(0.2, 1.0);
    changed[3].infin[1] = 2;
    changed[4].nu = 3;
    changed[5].infin[3] = 0;
    std::swap(changed[6].lower[0], changed[6].lower[1]);
    std::set<std::uint64_t> seeds{seed};
    for (const Problem& p : changed) {
        EXPECT_NE(p.seed(), seed);
        seeds.insert(p.seed());
    }
    EXPECT_EQ(seeds.size(), changed.size() + 1);
}

// ---- the rule --------------------------------------------------------------

// f(y) = prod_j cos(pi k(j) y(j)) integrates to 0 over the cube unless k = 0.
// Under the tent transform it becomes prod_j cos(2 pi k(j) x(j)), and the
// lattice of 2^m points with generator z, shifted by D, gives exactly
// 2^-s sum over the sign vectors h = (+-k(j)) with h.z = 0 mod 2^m of
// cos(2 pi h.D): zero unless some h lies in the dual lattice. Checked for every
// k in a box, on the first 2^m points of the embedded sequence, m = 4 .. 7.
TEST(LatticeRule, ExactForTrigonometricPolynomials) {
    constexpr int s = 3;
    constexpr int kmax = 6;
    auto points = std::make_unique<LatticePoints>();
    mvprob::prepare_lattice_points(LatticeSequence::embedded_lattice, s, 2, 2024u, *points);
    int dual = 0, other = 0;
    double worst = 0.0;
    for (int m = 4; m <= 7; ++m) {
        const std::uint64_t n = std::uint64_t{1} << m;
        std::vector<double> x(n * s);
        for (int r = 0; r < 2; ++r) {
            for (std::uint64_t k = 0; k < n; ++k)
                mvprob::lattice_point(*points, r, k, x.data() + k * s);
            for (int k1 = 0; k1 <= kmax; ++k1)
                for (int k2 = 0; k2 <= kmax; ++k2)
                    for (int k3 = 1; k3 <= kmax; ++k3) {
                        const int k[s] = {k1, k2, k3};
                        double rule = 0.0;
                        for (std::uint64_t p = 0; p < n; ++p) {
                            double f = 1.0;
                            for (int j = 0; j < s; ++j) f *= std::cos(M_PI * k[j] * x[p * s + j]);
                            rule += f;
                        }
                        rule /= static_cast<double>(n);
                        double exact = 0.0;
                        bool in_dual = false;
                        for (int signs = 0; signs < (1 << s); ++signs) {
                            std::int64_t hz = 0;
                            std::uint64_t phase = 0;  // h.D as a fraction of 2^64
                            for (int j = 0; j < s; ++j) {
                                const std::int64_t h = (signs >> j) & 1 ? -k[j] : k[j];
                                hz += h * static_cast<std::int64_t>(mvprob::kLatticeGenerator[j]);
                                phase += static_cast<std::uint64_t>(h) * points->shift[r][j];
                            }
                            if (hz % static_cast<std::int64_t>(n) != 0) continue;
                            in_dual = true;
                            exact += std::cos(2.0 * M_PI * std::ldexp(static_cast<double>(phase), -64));
                        }
                        exact /= (1 << s);
                        (in_dual ? dual : other) += 1;
                        worst = std::max(worst, std::fabs(rule - exact));
                        EXPECT_NEAR(rule, exact, 1e-12)
                            << "m " << m << " k " << k1 << " " << k2 << " " << k3;
                    }
        }
    }
    // Both kinds occur, so the check is not vacuous.
    EXPECT_GT(dual, 20);
    EXPECT_GT(other, 500);
    std::printf("trigonometric products: %d in the dual lattice, %d not; worst %.1e\n", dual,
                other, worst);
}

// The coordinates lie strictly inside the cube, and the tent transform folds
// u and 1 - u onto the same point.
TEST(LatticeRule, TentTransform) {
    const std::uint64_t words[] = {0u, 1u, 0x7fffffffffffffffu, 0x8000000000000000u,
                                   0xffffffffffffffffu, 0x123456789abcdef0u};
    for (std::uint64_t u : words) {
        const double t = mvprob::tent(u);
        EXPECT_GT(t, 0.0);
        EXPECT_LT(t, 1.0);
        const double exact = 1.0 - std::fabs(2.0 * std::ldexp(static_cast<double>(u), -64) - 1.0);
        EXPECT_NEAR(t, exact, 0x1p-51) << u;
        EXPECT_NEAR(mvprob::tent(0u - u), t, 0x1p-51) << u;
    }
}

// The table: odd components below 2^kLatticeLog2Points, the first 1, and no
// component equal to another or to its negative (which would make two
// coordinates of every point equal or mirrored).
TEST(LatticeRule, GeneratorTable) {
    const std::uint64_t n = std::uint64_t{1} << mvprob::kLatticeLog2Points;
    EXPECT_EQ(mvprob::kLatticeGenerator[0], 1u);
    std::set<std::uint64_t> seen;
    for (int j = 0; j < mvprob::kLatticeMaxDimension; ++j) {
        const std::uint64_t z = mvprob::kLatticeGenerator[j];
        EXPECT_EQ(z % 2, 1u) << j;
        EXPECT_LT(z, n / 2 + 1) << j;
        EXPECT_TRUE(seen.insert(std::min(z, n - z)).second) << "component " << j + 1;
    }
}

#ifdef MVPROB_HAVE_LATTICE_CBC
// The fast construction evaluates the criterion it minimises correctly: its
// errors of every level agree with the definition's sum over the points, and
// each chosen component minimises the criterion among all odd candidates.
TEST(LatticeConstruction, FastCriterionIsTheDefinition) {
    mvprob::tools::CbcProblem problem;
    problem.log2_max = 10;
    problem.log2_min = 4;
    problem.dimension = 5;
    problem.weight = [](int j) { return 1.0 / (static_cast<double>(j) * j); };
    const auto built = mvprob::tools::construct_embedded_lattice(problem);
    ASSERT_EQ(built.z.size(), 5u);
    for (int s = 1; s <= 5; ++s)
        for (int m = problem.log2_min; m <= problem.log2_max; ++m) {
            const double direct = mvprob::tools::lattice_error(problem, built.z, s, m);
            EXPECT_NEAR(built.error[s - 1][m - problem.log2_min], direct, 1e-9 * direct)
                << "s " << s << " m " << m;
        }
    for (int s = 2; s <= 5; ++s) {
        std::vector<std::uint32_t> z = built.z;
        std::vector<double> best(problem.log2_max + 1, kInf);
        for (std::uint32_t c = 1; c < (1u << problem.log2_max); c += 2) {
            z[s - 1] = c;
            for (int m = problem.log2_min; m <= problem.log2_max; ++m)
                best[m] = std::min(best[m], mvprob::tools::lattice_error(problem, z, s, m));
        }
        double smallest = kInf;
        for (std::uint32_t c = 1; c < (1u << problem.log2_max); c += 2) {
            z[s - 1] = c;
            double worst = 0.0;
            for (int m = problem.log2_min; m <= problem.log2_max; ++m)
                worst = std::max(worst, mvprob::tools::lattice_error(problem, z, s, m) / best[m]);
            smallest = std::min(smallest, worst);
        }
        EXPECT_NEAR(built.ratio[s - 1], smallest, 1e-8) << "component " << s;
    }
}
#endif

// ---- the integration ---------------------------------------------------------

// A normal problem prepared for the integrand, with its seed.
struct Prepared {
    std::unique_ptr<mvprob::NormalIntegrand> f = std::make_unique<mvprob::NormalIntegrand>();
    int nvar = 0;
    double d = 0.0, e = 0.0;
    std::uint64_t seed = 0;
};

Prepared prepare(const Problem& p) {
    Prepared out;
    int infis = 0;
    mvprob::mvnnit(p.n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), infis,
                   out.d, out.e, *out.f);
    out.nvar = p.n - infis - 1;
    out.seed = p.seed();
    return out;
}

// Product correlations R(i, j) = lambda(i) lambda(j) with two-sided, upper
// and lower limits; n = 10 gives 9 integration variables.
Problem product_problem(int n, double scale = 1.0) {
    Problem p{n, {}, {}, {}, {}};
    std::vector<double> lambda;
    for (int i = 0; i < n; ++i) {
        lambda.push_back(scale * ((i % 2 == 0 ? 0.7 : -0.5) + 0.03 * (i % 7)));
        const int code = i % 3 == 0 ? 2 : (i % 3 == 1 ? 0 : 1);
        p.infin.push_back(code);
        p.lower.push_back(code == 0 ? -kInf : -1.2 - 0.1 * (i % 4));
        p.upper.push_back(code == 1 ? kInf : 1.1 + 0.15 * (i % 5));
    }
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) p.correl.push_back(lambda[i] * lambda[j]);
    return p;
}

// P = integral of phi(z) prod_i [Phi((b_i - l_i z)/s_i) - Phi((a_i - l_i z)/s_i)] dz
// for the product correlations l_i l_j (s_i = sqrt(1 - l_i^2)), by the
// trapezoidal rule on [-12, 12] with a step that resolves the steepest factor;
// Phi by the standard library's erfc. Accurate to about 1e-14.
double product_truth(const Problem& p, const std::vector<double>& lambda) {
    double h = 1.0 / 64;
    for (double l : lambda)
        if (std::fabs(l) > 1e-3) h = std::min(h, std::sqrt(1.0 - l * l) / std::fabs(l) / 16.0);
    const long steps = static_cast<long>(std::ceil(24.0 / h));
    h = 24.0 / static_cast<double>(steps);
    auto Phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    double sum = 0.0;
    for (long k = 0; k <= steps; ++k) {
        const double z = -12.0 + static_cast<double>(k) * h;
        double f = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
        for (int i = 0; i < p.n; ++i) {
            const double s = std::sqrt(1.0 - lambda[i] * lambda[i]);
            const double up = p.infin[i] == 1 ? 1.0 : Phi((p.upper[i] - lambda[i] * z) / s);
            const double lo = p.infin[i] == 0 ? 0.0 : Phi((p.lower[i] - lambda[i] * z) / s);
            f *= up - lo;
        }
        sum += (k == 0 || k == steps) ? 0.5 * f : f;
    }
    return sum * h;
}

// An integrand that evaluates a block through its own batch routine, in
// reverse order: the bits must be those of the point-by-point calls.
struct ReversedBatch {
    const mvprob::NormalIntegrand& f;
    double operator()(int nvar, const double* w) const { return f(nvar, w); }
    void evaluate(int nvar, int count, const double* x, double* values) const {
        for (int k = count - 1; k >= 0; --k) values[k] = f(nvar, x + k * nvar);
    }
};

// A runner that computes the items of each round last to first, each on a
// block of its own, as a thread pool might.
struct BackwardRunner {
    const mvprob::NormalIntegrand& f;
    void operator()(const mvprob::LatticeRound& round, double* sums) {
        auto block = std::make_unique<mvprob::LatticeBlock>();
        for (int t = round.count - 1; t >= 0; --t) sums[t] = round.sum(f, t, *block);
    }
};

void expect_same_bits(const LatticeResult& a, const LatticeResult& b) {
    EXPECT_EQ(bits(a.value), bits(b.value));
    EXPECT_EQ(bits(a.error), bits(b.error));
    EXPECT_EQ(bits(a.error_bound), bits(b.error_bound));
    EXPECT_EQ(a.evaluations, b.evaluations);
    EXPECT_EQ(a.converged, b.converged);
}

// The same value, error and bound whatever the block size, the batch routine
// and the order or split of the work, and whatever the workspace held before.
TEST(LatticeIntegration, BitsIndependentOfBlocksAndSplit) {
    const Prepared p = prepare(product_problem(10));
    auto ws = std::make_unique<LatticeWorkspace>();
    const mvprob::NormalIntegrand& f = *p.f;
    // 2^10 points per shift: rounds of several chunks per shift.
    const std::int64_t budget = std::int64_t{16} << 10;
    const LatticeResult reference =
        mvprob::integrate_lattice(p.nvar, f, p.seed, budget, 0.0, 0.0, *ws);
    EXPECT_EQ(reference.points, 1024);

    for (int block : {1, 3, 32, 64, 1000}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        LatticeSettings settings;
        settings.block = block;
        expect_same_bits(mvprob::integrate_lattice(p.nvar, f, p.seed, budget, 0.0, 0.0, *ws, settings),
                         reference);
        ReversedBatch batch{f};
        expect_same_bits(
            mvprob::integrate_lattice(p.nvar, batch, p.seed, budget, 0.0, 0.0, *ws, settings),
            reference);
    }
    BackwardRunner backward{f};
    expect_same_bits(
        mvprob::integrate_lattice_with(p.nvar, backward, p.seed, budget, 0.0, 0.0, *ws),
        reference);

    // Another problem in between leaves nothing behind.
    const Prepared other = prepare(product_problem(14, 0.9));
    mvprob::integrate_lattice(other.nvar, *other.f, other.seed, budget, 0.0, 0.0, *ws);
    auto fresh = std::make_unique<LatticeWorkspace>();
    expect_same_bits(mvprob::integrate_lattice(p.nvar, f, p.seed, budget, 0.0, 0.0, *fresh),
                     reference);
}

// Records the points it is evaluated at.
struct Recording {
    const mvprob::NormalIntegrand& f;
    std::vector<std::vector<double>>& seen;
    double operator()(int nvar, const double* w) {
        seen.emplace_back(w, w + nvar);
        return f(nvar, w);
    }
};

// Doubling the point set evaluates only the new points: a larger budget
// repeats the smaller run's evaluations as its beginning, never evaluates a
// point twice, and spends exactly shifts * points evaluations.
TEST(LatticeIntegration, GrowthReusesThePoints) {
    const Prepared p = prepare(product_problem(8));
    auto ws = std::make_unique<LatticeWorkspace>();
    const LatticeSettings settings;
    std::vector<std::vector<double>> small_run, large_run;
    Recording small{*p.f, small_run}, large{*p.f, large_run};
    const std::int64_t s = settings.shifts;
    const LatticeResult a =
        mvprob::integrate_lattice(p.nvar, small, p.seed, s << 9, 0.0, 0.0, *ws, settings);
    const LatticeResult b =
        mvprob::integrate_lattice(p.nvar, large, p.seed, (s << 11) + 5, 0.0, 0.0, *ws, settings);
    EXPECT_EQ(a.points, 512);
    EXPECT_EQ(b.points, 2048);
    ASSERT_EQ(static_cast<std::int64_t>(small_run.size()), a.evaluations);
    ASSERT_EQ(static_cast<std::int64_t>(large_run.size()), b.evaluations);
    EXPECT_EQ(b.evaluations, s * 2048);
    EXPECT_TRUE(std::equal(small_run.begin(), small_run.end(), large_run.begin()));
    const std::set<std::vector<double>> distinct(large_run.begin(), large_run.end());
    EXPECT_EQ(distinct.size(), large_run.size());
}

// Budgets, tolerances and values that end the integration.
TEST(LatticeIntegration, StoppingRules) {
    const Prepared p = prepare(product_problem(10));
    auto ws = std::make_unique<LatticeWorkspace>();
    const LatticeSettings settings;
    const std::int64_t s = settings.shifts;

    struct Case {
        const char* what;
        std::int64_t budget;
        double abs_tol, rel_tol;
        std::int64_t points;
        bool converged;
    };
    const Case cases[] = {
        {"budget below one point per shift: one point each", 3, 0.0, 0.0, 1, false},
        {"budget below the first set: the largest set it allows", s * 40, 0.0, 0.0, 32, false},
        {"budget between two sizes: the smaller, then the whole chunks it pays for", s * 1000,
         0.0, 0.0, 768, false},
        {"budget just above a size: that size", s * 600, 0.0, 0.0, 512, false},
        {"a loose tolerance: the first set", 1 << 30, 1e-1, 0.0, 128, true},
        {"relative tolerance", 1 << 30, 0.0, 1e-1, 128, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LatticeResult r =
            mvprob::integrate_lattice(p.nvar, *p.f, p.seed, c.budget, c.abs_tol, c.rel_tol, *ws);
        EXPECT_EQ(r.points, c.points);
        EXPECT_EQ(r.evaluations, s * c.points);
        EXPECT_EQ(r.converged, c.converged);
        EXPECT_LE(r.error_bound, c.converged ? std::max(c.abs_tol, c.rel_tol * r.value) : kInf);
    }

    // A value that is not a number ends at the first set, not converged.
    struct NotANumber {
        double operator()(int, const double*) const {
            return std::numeric_limits<double>::quiet_NaN();
        }
    } nan;
    const LatticeResult r = mvprob::integrate_lattice(3, nan, 1u, 1 << 30, 1e-3, 0.0, *ws);
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.points, 128);

    // A constant: no spread, converged at once, and a bound of rounding size.
    struct Constant {
        double operator()(int, const double*) const { return 0.3; }
    } constant;
    const LatticeResult c = mvprob::integrate_lattice(5, constant, 1u, 1 << 30, 1e-12, 0.0, *ws);
    EXPECT_TRUE(c.converged);
    EXPECT_EQ(c.points, 128);
    EXPECT_LT(c.error, 1e-16);
    EXPECT_NEAR(c.value, 0.3, 1e-15);
    EXPECT_GT(c.error_bound, 0.0);
    EXPECT_LT(c.error_bound, 1e-14);
}

// ---- accuracy against truth ------------------------------------------------------

struct Tally {
    int runs = 0, covered = 0, converged = 0, converged_off = 0;
    double worst_ratio = 0.0;  // largest true error / error_bound
};

// Integrates a prepared normal problem (at most one restricted variable is
// answered directly) and tallies the result against the truth.
LatticeResult integrate_normal(const Prepared& p, std::int64_t budget, double tol,
                               LatticeWorkspace& ws) {
    if (p.nvar <= 0) {
        LatticeResult direct;
        direct.value = p.e - p.d;
        direct.converged = true;
        return direct;
    }
    return mvprob::integrate_lattice(p.nvar, *p.f, p.seed, budget, tol, 0.0, ws);
}

void tally(Tally& t, const LatticeResult& r, double truth, double tol) {
    const double miss = std::fabs(r.value - truth);
    t.runs += 1;
    t.covered += miss <= r.error_bound || miss < 1e-15 ? 1 : 0;
    t.converged += r.converged ? 1 : 0;
    t.converged_off += r.converged && miss > tol ? 1 : 0;
    if (r.error_bound > 0) t.worst_ratio = std::max(t.worst_ratio, miss / r.error_bound);
}

// The reference file's product-correlation problems, n = 3 .. 20, at an
// absolute tolerance of 1e-5: every converged answer is within the tolerance,
// and the bound covers the true error in all but at most 2 of the 200 rows.
TEST(LatticeAccuracy, ProductReferenceProblems) {
    const mvprob::test::Table t = mvprob::test::load_reference("mvn_product.csv");
    auto ws = std::make_unique<LatticeWorkspace>();
    const double tol = 1e-5;
    Tally all;
    for (std::size_t row = 0; row < t.rows.size(); ++row) {
        Problem p{t.integer(row, "n"), t.numbers(row, "lower"), t.numbers(row, "upper"), {},
                  t.numbers(row, "correl")};
        for (int i = 0; i < p.n; ++i) {
            const bool lo = std::isfinite(p.lower[i]), up = std::isfinite(p.upper[i]);
            p.infin.push_back(lo && up ? 2 : (lo ? 1 : (up ? 0 : -1)));
        }
        const double truth = t.number(row, "prob");
        const LatticeResult r = integrate_normal(prepare(p), 1 << 22, tol, *ws);
        SCOPED_TRACE(testing::Message() << "row " << row + 2 << " n " << p.n);
        EXPECT_TRUE(r.converged);
        EXPECT_LE(std::fabs(r.value - truth), tol) << r.value << " truth " << truth;
        tally(all, r, truth, tol);
    }
    std::printf("mvn_product at 1e-5: bound covers %d/%d, worst error/bound %.2f\n", all.covered,
                all.runs, all.worst_ratio);
    EXPECT_GE(all.covered, all.runs - 2);
}

// Equicorrelated and product-correlation problems of 30 to 100 variables,
// truth by the one-dimensional integral.
TEST(LatticeAccuracy, ManyVariables) {
    struct Case {
        int n;
        double rho;    // equicorrelation (lambda = sqrt(rho)); 0: product_problem(n, 0.8)
        double upper;  // upper limits upper .. upper + 0.5 of the equicorrelated family
        double tol;
    };
    const Case cases[] = {
        {30, 0.0, 0.0, 1e-4}, {50, 0.5, 1.5, 1e-3}, {64, 0.0, 0.0, 1e-4},
        {100, 0.3, 2.0, 1e-3}, {100, 0.9, 1.0, 1e-3},
    };
    auto ws = std::make_unique<LatticeWorkspace>();
    for (const Case& c : cases) {
        Problem p;
        std::vector<double> lambda;
        if (c.rho == 0.0) {
            p = product_problem(c.n, 0.8);
            for (int i = 0; i < c.n; ++i)
                lambda.push_back(0.8 * ((i % 2 == 0 ? 0.7 : -0.5) + 0.03 * (i % 7)));
        } else {
            p = Problem{c.n, {}, {}, {}, {}};
            for (int i = 0; i < c.n; ++i) {
                lambda.push_back(std::sqrt(c.rho));
                p.lower.push_back(-kInf);
                p.upper.push_back(c.upper + 0.5 * ((i * 37) % 11) / 11.0);
                p.infin.push_back(0);
            }
            for (int i = 1; i < c.n; ++i)
                for (int j = 0; j < i; ++j) p.correl.push_back(c.rho);
        }
        const double truth = product_truth(p, lambda);
        const Prepared prepared = prepare(p);
        EXPECT_EQ(prepared.nvar, c.n - 1);
        const LatticeResult r = integrate_normal(prepared, 1 << 24, c.tol, *ws);
        SCOPED_TRACE(testing::Message() << "n " << c.n << " rho " << c.rho);
        std::printf("n %3d: value %.10f truth %.10f error %.1e bound %.1e evaluations %lld\n",
                    c.n, r.value, truth, r.error, r.error_bound,
                    static_cast<long long>(r.evaluations));
        EXPECT_TRUE(r.converged);
        EXPECT_LE(std::fabs(r.value - truth), r.error_bound);
    }
}

// Student t problems of the reference file (n = 2 .. 12, nu = 1 .. 30) through
// the Student t integrand at 1e-5.
TEST(LatticeAccuracy, StudentReferenceProblems) {
    const mvprob::test::Table t = mvprob::test::load_reference("mvt_product.csv");
    auto ws = std::make_unique<LatticeWorkspace>();
    auto state = std::make_unique<mvprob::StudentIntegrand>();
    mvprob::DensityCache cache{};
    const double tol = 1e-5;
    Tally all;
    for (std::size_t row = 0; row < t.rows.size(); ++row) {
        Problem p{t.integer(row, "n"), t.numbers(row, "lower"), t.numbers(row, "upper"), {},
                  t.integer(row, "n") > 1 ? t.numbers(row, "correl") : std::vector<double>{},
                  t.integer(row, "nu")};
        for (int i = 0; i < p.n; ++i) {
            const bool lo = std::isfinite(p.lower[i]), up = std::isfinite(p.upper[i]);
            p.infin.push_back(lo && up ? 2 : (lo ? 1 : (up ? 0 : -1)));
        }
        int infis = 0;
        double d = 0.0, e = 0.0;
        mvprob::mvtnit(p.n, p.nu, p.correl.data(), p.lower.data(), p.upper.data(),
                       p.infin.data(), infis, d, e, *state);
        const double truth = t.number(row, "prob");
        LatticeResult r;
        if (p.n - infis <= 1) {
            r.value = e - d;
            r.converged = true;
        } else {
            mvprob::StudentEvaluation f{*state, cache};
            r = mvprob::integrate_lattice(p.n - infis - 1, f, p.seed(), 1 << 22, tol, 0.0, *ws);
        }
        SCOPED_TRACE(testing::Message() << "row " << row + 2 << " n " << p.n << " nu " << p.nu);
        EXPECT_TRUE(r.converged);
        EXPECT_LE(std::fabs(r.value - truth), tol) << r.value << " truth " << truth;
        tally(all, r, truth, tol);
    }
    std::printf("mvt_product at 1e-5: bound covers %d/%d, worst error/bound %.2f\n", all.covered,
                all.runs, all.worst_ratio);
    EXPECT_GE(all.covered, all.runs - 1);
}

}  // namespace
