// The checked API: validation and its messages, standardisation, point
// masses and empty boxes, batches against single calls, the C interface, and
// the error bound against high-precision values.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_fixtures.hpp"
#include "mvprob.hpp"
#include "mvprob_api.h"
#include "reference.hpp"

namespace {

using namespace mvprob::test;

// The full n x n correlation matrix of a packed strict lower triangle.
Vec unpack(int n, const Vec& correl) {
    // Zero-filled, though the loops below write both triangles and the diagonal, so no entry keeps
    // its zero.
    Vec r(static_cast<std::size_t>(n) * n, 0.0);
    std::size_t p = 0;
    for (int i = 0; i < n; ++i) {
        r[i * n + i] = 1.0;
        // The packed order runs along the rows below the diagonal: (1,0), (2,0), (2,1), and so on.
        // For n = 3, correl {a, b, c} puts a at r[1] and r[3], b at r[2] and r[6], c at r[5] and
        // r[7]. correl must hold n(n-1)/2 values, because p advances once for each pair.
        for (int j = 0; j < i; ++j) r[i * n + j] = r[j * n + i] = correl[p++];
    }
    return r;
}

// ---- validation -------------------------------------------------------------

struct BadInput {
    // A short label, printed only when the case fails, so that a failing row of the table can be
    // found.
    const char* what;
    // mean is passed as the location in the Student t cases. An empty vector leaves it out.
    Vec lower, upper, matrix, mean;
    double df;  // 0: normal, -1: df = 0
    Options options;
    // The whole expected text, compared character for character, so rewording a message in the
    // library means changing it here too.
    const char* message;
};

// Sets the tolerances, budget and threads and leaves the method at its default. Nothing is checked
// here, so the validation cases can pass negative or NaN settings through it.
Options with(double abs_tol, double rel_tol = 0.0, std::int64_t budget = 1'000'000,
             int threads = 0) {
    Options o;
    o.abs_tol = abs_tol;
    o.rel_tol = rel_tol;
    o.max_evaluations = budget;
    o.threads = threads;
    return o;
}

// Forces the adaptive method, so that its own limit of 20 variables is reported; 21 variables are
// within the general limit of 1000.
Options adaptive_only() {
    Options o;
    o.method = Method::adaptive;
    return o;
}

TEST(ApiValidation, EachBadInputThrowsItsMessage) {
    const Vec i2{1, 0, 0, 1};
    const Vec z2{0, 0};
    const Vec u2{1, 1};
    // Two of the expected numbers can be traced by hand. Covariance 3 with variances 1 and 4 gives
    // 3 / (1 * 2) = 1.5. In the indefinite matrix, eliminating variable 0 leaves 1 - 0.81 = 0.19
    // on the diagonal and 0.9 + 0.81 = 1.71 off it, so the last pivot is 0.19 - 1.71^2 / 0.19 =
    // -15.2. The cases with a nonzero df go through the t function, whose messages say scale and
    // location in place of cov and mean.
    const BadInput cases[] = {
        {"no variables", {}, {}, {}, {}, 0, {}, "no variables: lower and upper are empty"},
        {"lengths", {0, 0}, {1}, i2, {}, 0, {}, "lower has 2 values but upper has 1"},
        {"too many", Vec(1001, 0.0), Vec(1001, 1.0), Vec(1001 * 1001, 0.0), {}, 0, {},
         "n = 1001 variables: at most 1000"},
        {"matrix size", z2, u2, {1, 0, 1}, {}, 0, {},
         "cov has 3 values, expected 4 (2 x 2, row-major)"},
        {"mean size", z2, u2, i2, {0, 0, 0}, 0, {},
         "mean has 3 values, expected 2 (or none for zeros)"},
        {"location size", z2, u2, i2, {0}, 3, {},
         "location has 1 values, expected 2 (or none for zeros)"},
        {"NaN lower", {0, kNaN}, u2, i2, {}, 0, {}, "lower[1] is not a number"},
        {"NaN upper", z2, {kNaN, 1}, i2, {}, 0, {}, "upper[0] is not a number"},
        {"NaN entry", z2, u2, {1, kNaN, 0, 1}, {}, 0, {}, "cov[0][1] is not a number"},
        {"infinite entry", z2, u2, {kInf, 0, 0, 1}, {}, 0, {}, "cov[0][0] = inf is not finite"},
        {"NaN mean", z2, u2, i2, {0, kNaN}, 0, {}, "mean[1] is not a number"},
        {"infinite location", z2, u2, i2, {-kInf, 0}, 2, {}, "location[0] = -inf is not finite"},
        {"negative variance", z2, u2, {1, 0, 0, -2}, {}, 0, {},
         "cov[1][1] = -2 is a negative variance"},
        {"not symmetric", z2, u2, {1, 0.5, 0.4, 1}, {}, 0, {},
         "cov is not symmetric: cov[1][0] = 0.4 but cov[0][1] = 0.5"},
        {"correlation above 1", z2, u2, {1, 3, 3, 4}, {}, 0, {},
         "cov[1][0] = 3 gives the correlation 1.5, outside [-1, 1]"},
        {"scale named", z2, u2, {1, -3, -3, 4}, {}, 4, {},
         "scale[1][0] = -3 gives the correlation -1.5, outside [-1, 1]"},
        {"point mass correlated", z2, u2, {0, 0.1, 0.1, 1}, {}, 0, {},
         "cov[1][0] = 0.1 but variable 0 has zero variance (a point mass is uncorrelated)"},
        {"indefinite", {0, 0, 0}, {1, 1, 1}, {1, 0.9, -0.9, 0.9, 1, 0.9, -0.9, 0.9, 1}, {}, 0, {},
         "cov is not positive semidefinite: its pivoted Cholesky factorisation meets the "
         "pivot -15.200000000000003 at variable 2"},
        {"df zero", z2, u2, i2, {}, -1, {},
         "df = 0: degrees of freedom must be a number > 0 (or inf for the normal distribution)"},
        {"df negative", z2, u2, i2, {}, -2.5, {},
         "df = -2.5: degrees of freedom must be a number > 0 (or inf for the normal "
         "distribution)"},
        {"df NaN", z2, u2, i2, {}, kNaN, {},
         "df = nan: degrees of freedom must be a number > 0 (or inf for the normal "
         "distribution)"},
        {"abs_tol", z2, u2, i2, {}, 0, with(-1e-3), "abs_tol = -0.001: must be a finite number >= 0"},
        {"rel_tol", z2, u2, i2, {}, 0, with(1e-3, kNaN), "rel_tol = nan: must be a finite number >= 0"},
        {"budget", z2, u2, i2, {}, 0, with(1e-3, 0, -5), "max_evaluations = -5: must be >= 0"},
        {"threads", z2, u2, i2, {}, 0, with(1e-3, 0, 1000, -2),
         "threads = -2: must be >= 0 (0: all cores)"},
        {"budget below a rule", {0, 0, 0}, {1, 1, 1}, equicorrelated(3, 0.3), {}, 0,
         with(1e-3, 0, 20),
         "max_evaluations = 20 is below one application of the adaptive rule (21 evaluations "
         "for 3 variables with finite limits)"},
        {"too many for adaptive", Vec(21, 0.0), Vec(21, 1.0), equicorrelated(21, 0.3), {}, 0,
         adaptive_only(),
         "21 variables with finite limits: the adaptive method takes at most 20 (the lattice "
         "and tilting methods 1000)"},
    };
    for (const BadInput& c : cases) {
        try {
            // A NaN df compares unequal to 0, so the NaN case goes to the t function as intended.
            if (c.df == 0) {
                mvprob::normal_probability(c.lower, c.upper, c.matrix, c.mean, c.options);
            } else {
                mvprob::t_probability(c.lower, c.upper, c.matrix, c.df == -1 ? 0 : c.df, c.mean,
                                      c.options);
            }
            // Reached only when the call returned. ADD_FAILURE records the failure without leaving
            // the test, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            // Only std::invalid_argument is caught. Another exception type leaves the loop, and
            // GoogleTest then fails the whole test.
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(ApiValidation, SingularMatricesAndRoundingAreAccepted) {
    // A duplicated variable (rank 2) and a correlation that rounds just above 1.
    const Vec dup{1, 1, 0.5, 1, 1, 0.5, 0.5, 0.5, 1};
    // Both are answered to the accuracy asked for (the default 1e-5), against
    // the closed forms, and their bounds hold.
    const double tol = Options{}.abs_tol;
    const Result r = mvprob::normal_probability(Vec{-kInf, -kInf, -kInf}, Vec{0, 0, 0}, dup);
    // P(X1 < 0, X3 < 0) with correlation 1/2: 1/4 + asin(1/2)/(2 pi) = 1/3.
    EXPECT_EQ(r.status, Status::converged);
    // Two separate promises are checked: the error is within the tolerance that was asked for, and
    // also within the bound that the result itself reports, which may be smaller.
    EXPECT_NEAR(r.value, 1.0 / 3.0, tol);
    EXPECT_LE(std::fabs(r.value - 1.0 / 3.0), r.error_bound);
    // Correlation 1 + 1e-15, taken as 1: X1 = X2 ~ N(0, 9), so the box is
    // P(|X1| <= 1) = erf(1 / (3 sqrt 2)).
    const double s = 3.0;
    // Dividing the off-diagonal entry by 3 * 3 gives about 1 + 1e-15. That excess must be treated
    // as rounding, while the 1.5 in the validation table is an error.
    const Vec scaled{s * s, s * s * (1 + 1e-15), s * s * (1 + 1e-15), s * s};
    const Result q = mvprob::normal_probability(Vec{-1, -1}, Vec{1, 1}, scaled);
    const double truth = 0.26111731963647267;  // erf(1/(3 sqrt 2)), Python's math.erf
    EXPECT_EQ(q.status, Status::converged);
    EXPECT_NEAR(q.value, truth, tol);
    EXPECT_LE(std::fabs(q.value - truth), q.error_bound);
}

// ---- standard form -------------------------------------------------------------

TEST(ApiStandardForm, CovarianceAndMeanGiveTheBitsOfTheCorrelationProblem) {
    // Scales that are powers of two keep every standardised limit exact.
    const int n = 5;
    Vec r = equicorrelated(n, 0.375);
    // Entries 1 and n are (0,1) and (1,0). Both must change together, or the matrix would be
    // rejected as not symmetric.
    r[1] = r[n] = 0.25;  // no longer one factor: the adaptive method answers
    const Vec a{-1.5, -kInf, 0.25, -2.0, -0.75};
    const Vec b{0.5, 1.25, kInf, 2.0, 1.0};
    // Here 2, 0.5, 4, 1 and 0.125 only shift the binary exponent, so dividing them out again
    // restores the same bits. A scale such as 3 could leave a rounding difference and break the
    // bitwise comparison.
    const Vec sigma{2.0, 0.5, 4.0, 1.0, 0.125};
    const Vec mean{1.0, -3.0, 0.5, 10.0, 2.0};
    Vec cov(n * n), lower(n), upper(n);
    // Builds the same problem in other units: the covariance is sigma_i * sigma_j * r_ij and each
    // limit is mean + sigma * limit. For variable 0 the lower limit is 1 + 2 * (-1.5) = -2, which
    // standardises back to (-2 - 1) / 2 = -1.5. Infinite limits stay infinite.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) cov[i * n + j] = sigma[i] * sigma[j] * r[i * n + j];
        lower[i] = mean[i] + sigma[i] * a[i];
        upper[i] = mean[i] + sigma[i] * b[i];
    }
    const Options o = with(1e-6);
    const Result standard = mvprob::normal_probability(a, b, r, {}, o);
    // Equality of bits and not closeness: after standardisation both calls must be the same
    // computation, not just two good approximations.
    EXPECT_TRUE(same_bits(mvprob::normal_probability(lower, upper, cov, mean, o), standard));
    const Result t_standard = mvprob::t_probability(a, b, r, 7, {}, o);
    EXPECT_TRUE(same_bits(mvprob::t_probability(lower, upper, cov, 7, mean, o), t_standard));
    // Makes sure that the comparison covered a real integration. Had a closed form answered, the
    // test would say little about how the limits reach the integrator.
    EXPECT_EQ(standard.method, Method::adaptive);
}

TEST(ApiStandardForm, PointMassesAndUnrestrictedVariablesLeaveTheIntegral) {
    const Vec r3 = equicorrelated(3, 0.5);
    // The reference result: the three ordinary variables alone, without the two that are expected
    // to drop out.
    const Result base = mvprob::normal_probability(Vec{-1, -0.5, 0}, Vec{1, 2, 1.5}, r3);
    // The same three variables with a point mass inside its interval and an
    // unrestricted variable put between them.
    Vec cov(25, 0.0);
    // Positions of the three ordinary variables among the five. Variables 1 and 3 are the extra
    // ones and stay uncorrelated with the rest, because their other entries are left at zero.
    const int keep[3] = {0, 2, 4};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cov[keep[i] * 5 + keep[j]] = r3[i * 3 + j];
    cov[3 * 5 + 3] = 2.0;  // variable 3: unrestricted; variable 1: zero variance at 0.5
    // The 0.5 is where the point mass sits. The 7 belongs to the unrestricted variable and must
    // have no effect, since its interval is the whole line.
    const Vec mean{0, 0.5, 0, 7, 0};
    // The point mass has the interval [0.5, 0.5], which has no width but contains the point, so
    // its factor is 1. For a variable with positive variance the same interval would give 0.
    const Result inside = mvprob::normal_probability(Vec{-1, 0.5, -0.5, -kInf, 0},
                                                     Vec{1, 0.5, 2, kInf, 1.5}, cov, mean);
    EXPECT_TRUE(same_bits(inside, base));
    // Only the interval of variable 1 changes, to [0.6, 1.0]. It misses the point 0.5, so the
    // whole probability is exactly 0 and no integration is needed, hence the zero bound and the
    // direct method.
    const Result outside = mvprob::normal_probability(Vec{-1, 0.6, -0.5, -kInf, 0},
                                                      Vec{1, 1.0, 2, kInf, 1.5}, cov, mean);
    EXPECT_EQ(outside.value, 0.0);
    EXPECT_EQ(outside.error_bound, 0.0);
    EXPECT_EQ(outside.status, Status::converged);
    EXPECT_EQ(outside.method, Method::direct);
}

TEST(ApiStandardForm, EmptyBoxesAndExactAnswers) {
    const Vec r2 = equicorrelated(2, 0.5);
    struct Case {
        Vec lower, upper;
        double value;
    };
    const Case cases[] = {
        {{0, 2}, {1, 1}, 0.0},          // lower > upper
        {{kInf, 0}, {kInf, 1}, 0.0},    // only the point +inf
        {{0, -kInf}, {1, -kInf}, 0.0},  // only the point -inf
        {{0.5, -1}, {0.5, 1}, 0.0},     // no width
        {{-kInf, -kInf}, {kInf, kInf}, 1.0},
    };
    for (const Case& c : cases) {
        // Here df = 0 only selects the normal function; 3 is passed on as degrees of freedom. The
        // answers do not depend on the distribution, so both share one table.
        for (int df : {0, 3}) {
            const Result r = df == 0 ? mvprob::normal_probability(c.lower, c.upper, r2)
                                     : mvprob::t_probability(c.lower, c.upper, r2, df);
            EXPECT_EQ(r.value, c.value);
            EXPECT_EQ(r.error_bound, 0.0);
            // No evaluations at all: these boxes must be settled from their limits, before an
            // integrator starts.
            EXPECT_EQ(r.evaluations, 0);
            EXPECT_EQ(r.status, Status::converged);
            EXPECT_EQ(r.method, Method::direct);
        }
    }
}

TEST(ApiStandardForm, ConstantIntegrandAndFarLimits) {
    // Independent variables make the integrand constant: the engine's error
    // estimate is 0 from the start, and the answer is the product.
    Vec eye(16, 0.0);
    // An identity matrix: unit variances and no correlation.
    for (int i = 0; i < 4; ++i) eye[i * 4 + i] = 1.0;
    const Result r = mvprob::normal_probability(Vec{-1, -2, -kInf, 0}, Vec{1, 0.5, 0.3, kInf}, eye,
                                                {}, with(1e-10));
    // Each factor is Phi(upper) - Phi(lower), with Phi(x) = erfc(-x / sqrt 2) / 2. The third
    // variable has no lower limit, so its factor is a single term, and the last factor, for [0,
    // inf), is 0.5.
    const double p = (0.5 * std::erfc(-1 / M_SQRT2) - 0.5 * std::erfc(1 / M_SQRT2)) *
                     (0.5 * std::erfc(-0.5 / M_SQRT2) - 0.5 * std::erfc(2 / M_SQRT2)) *
                     (0.5 * std::erfc(-0.3 / M_SQRT2)) * 0.5;
    EXPECT_EQ(r.status, Status::converged);
    // Much tighter than the requested 1e-10: with a constant integrand only rounding error should
    // be left.
    EXPECT_NEAR(r.value, p, 1e-15);
    EXPECT_LE(r.error_bound, 1e-10);

    // Student t limits far out count as infinite: the bivariate series is
    // wrong there, the answer must not be.
    const Vec r2{1, 0.3, 0.3, 1};
    for (int df : {1, 2, 4, 7}) {
        // Both lower limits are finite but so far out that the mass beyond them is negligible,
        // even for the heavy tail of df = 1.
        const Result far = mvprob::t_probability(Vec{-5e102, -1e60}, Vec{0, 0}, r2, df);
        const Result inf = mvprob::t_probability(Vec{-kInf, -kInf}, Vec{0, 0}, r2, df);
        EXPECT_NEAR(far.value, inf.value, 1e-16) << df;
        // Replacing a finite limit by infinity must not make the answer look more accurate than
        // the truly infinite problem, so the reported bound may grow but not shrink.
        EXPECT_GE(far.error_bound, inf.error_bound);
        // The true probability is tiny but positive, since P(T > 1e300) is about 3e-301 for df =
        // 1. A value of 0 is therefore acceptable only with a bound above 0, unlike the empty
        // boxes, whose bound is exactly 0.
        const Result beyond = mvprob::t_probability(Vec{1e300, -kInf}, Vec{kInf, 0}, r2, df);
        EXPECT_EQ(beyond.value, 0.0);
        EXPECT_GT(beyond.error_bound, 0.0);
        EXPECT_LE(beyond.error_bound, 1e-16);
    }
}

TEST(ApiStandardForm, ManyDegreesOfFreedomAreOrderedSoundly) {
    // With 1530 degrees of freedom the classic ordering leaves a position of
    // the factor empty: sadmvt_ gives 0.6267 here. The t probability lies
    // between those of 1000 degrees of freedom (0.58593) and of the normal
    // limit (0.58608).
    const int n = 5;
    const Vec r = equicorrelated(n, 0.5);
    const Vec lower(n, -kInf), upper(n, 1.0);
    const Result t = mvprob::t_probability(lower, upper, r, 1530, {}, with(1e-4));
    EXPECT_EQ(t.status, Status::converged);
    // With the tolerance of 1e-4 on either side, the accepted range is 0.58583 to 0.58618, so
    // 0.6267 would fail clearly.
    EXPECT_GT(t.value, 0.58593 - 1e-4);
    EXPECT_LT(t.value, 0.58608 + 1e-4);
}

// ---- direct answers against truth --------------------------------------------

TEST(ApiDirect, TwoVariablesInClosedFormWithinTheirBound) {
    const auto t = mvprob::test::load_reference("bvn_rect.csv");
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const Vec lower{t.number(i, "lower1"), t.number(i, "lower2")};
        const Vec upper{t.number(i, "upper1"), t.number(i, "upper2")};
        const double r = t.number(i, "r");
        const Result res = mvprob::normal_probability(lower, upper, Vec{1, r, r, 1});
        // The error is compared with the reported bound alone, with no extra slack, so a bound
        // that is too optimistic fails on the row that shows it.
        EXPECT_LE(std::fabs(res.value - t.number(i, "prob")), res.error_bound) << "row " << i;
        // A count of zero shows that the pair was answered by formula and not by numerical
        // integration.
        EXPECT_EQ(res.evaluations, 0);
    }
    const auto s = mvprob::test::load_reference("bvt_lower.csv");
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        const double r = s.number(i, "r");
        const Result res = mvprob::t_probability(Vec{-kInf, -kInf}, Vec{s.number(i, "h"), s.number(i, "k")},
                                                 Vec{1, r, r, 1}, s.integer(i, "nu"));
        EXPECT_LE(std::fabs(res.value - s.number(i, "prob")), res.error_bound) << "row " << i;
    }
}

TEST(ApiDirect, NearlySingularStudentPairIsAnsweredInClosedForm) {
    // Integrated over one dimension this pair was off by many times its error.
    const double r = 0.99997;
    const Result res = mvprob::t_probability(Vec{-kInf, -kInf}, Vec{0.0, 0.0}, Vec{1, r, r, 1}, 16);
    // An orthant of a t pair does not depend on the scale: 1/4 + asin(r)/(2 pi).
    EXPECT_NEAR(res.value, 0.25 + std::asin(r) / (2 * M_PI), 1e-14);
    // The method is checked as well as the value, so that a later change which sends such pairs
    // back to an integrator is noticed.
    EXPECT_EQ(res.method, Method::direct);
}

TEST(ApiDirect, ThreeVariablesByQuadratureWithinTheirBound) {
    // Conditioning on one variable leaves a bivariate probability to
    // integrate in one dimension: every reference problem to 1e-10.
    const Options o = with(1e-10);
    for (const char* file : {"mvn_general3.csv", "mvn_orthant3.csv", "mvt_general3.csv"}) {
        const auto t = mvprob::test::load_reference(file);
        // The second column tells the files apart: the Student t table has nu there. Changing the
        // column order of the data would silently select the wrong function.
        const bool student = t.header[1] == "nu";
        for (std::size_t i = 0; i < t.rows.size(); ++i) {
            // The tables store only the packed lower triangle, while the API takes the full
            // matrix.
            const Vec r = unpack(3, t.numbers(i, "correl"));
            const Result res =
                student ? mvprob::t_probability(t.numbers(i, "lower"), t.numbers(i, "upper"), r,
                                                t.integer(i, "nu"), {}, o)
                        : mvprob::normal_probability(t.numbers(i, "lower"), t.numbers(i, "upper"),
                                                     r, {}, o);
            EXPECT_EQ(res.status, Status::converged) << file << " row " << i;
            EXPECT_EQ(res.method, Method::direct);
            EXPECT_LE(std::fabs(res.value - t.number(i, "prob")), res.error_bound)
                << file << " row " << i;
        }
    }
}

// Values found outside [0, 1] by the fuzzer (tests/fuzz): a far-tail
// interval whose two distribution values round the wrong way round, and a
// near-singular matrix whose three-variable quadrature summed to 1 + 4e-11.
// Both lie within their bounds of the truth; the answer is the nearer end.
TEST(ApiDirect, ValuesStayWithinTheUnitInterval) {
    // Zero tolerances and a zero budget: the one-variable answer must not depend on being allowed
    // any evaluations.
    Options budget0 = with(0.0, 0.0, 0);
    // The variance 2^-24 means a standard deviation of 1/4096, so limits near -5 and -4.99908
    // become about -20480 and -20476. The two distribution values are nearly equal there, and
    // their difference is what may come out with the wrong sign.
    const Result tail = mvprob::t_probability(Vec{-5.0}, Vec{-0x1.3ff0fff0fff1p+2}, Vec{0x1p-24}, 4,
                                              {}, budget0);
    // The truth (mpmath, 20 digits): the real-df distribution functions keep
    // their relative accuracy this far in the tail.
    EXPECT_NEAR(tail.value, 1.2495919055823009871e-20, tail.error_bound);
    EXPECT_GE(tail.value, 0.0);
    // Even the larger distribution value, Phi(-39), lies below the smallest positive double. A
    // result of 0 is therefore fine, and only a negative one is refused.
    const Result normal_tail = mvprob::normal_probability(Vec{-40.0}, Vec{-39.0}, Vec{1.0});
    EXPECT_GE(normal_tail.value, 0.0);

    const Vec cov{0x1.a607440f62178p-39,  0x1.83ff83ff83ff8p-39, -0x1.83ff83ff83ff8p-39,
                  0x1.83ff83ff83ff8p-39,  0x1.4p-38,             -0x1p-38,
                  -0x1.83ff83ff83ff8p-39, -0x1p-38,              0x1.4p-38};
    // The standard deviations are around 2e-6, while the nearest limit is more than 0.3 away from
    // its mean. The box thus holds practically all the mass and the truth rounds to 1, which makes
    // an overshoot visible.
    const Result near = mvprob::normal_probability(
        Vec{-0x1.4p+2, -0x1.609ce09ce09cep+1, -0x1.21ffe1ffe1ffep+2},
        Vec{-0x1.dfd9dfd9dfdap-3, 0x1.93ee93ee93ee8p+0, 0x1.17fe97fe97feap+1}, cov,
        Vec{-0x1.3005300530054p-1, 0.0, 0.0}, with(0x1.47ae147ae147bp-7, 0.0, 2604));
    EXPECT_LE(near.value, 1.0);
    // Moving the value down to 1 must not break the bound: the truth, 1 to rounding, still has to
    // lie within it.
    EXPECT_GE(near.value, 1.0 - near.error_bound);

    // An estimate just below 0 with a relative tolerance: moved to 0, its
    // bound no longer meets rel_tol * |value|, so it is not converged.
    Options relative = with(0.0, 1.0, 2739);
    // Forced, because three variables would otherwise be answered by the direct quadrature and the
    // adaptive estimate would not be exercised.
    relative.method = Method::adaptive;
    const Vec scale{0x1.7cd55d263d771p+0, 0x1.e36fcf19bac39p+0, 0x1.7fcb3588eb46ap+0,
                    0x1.e36fcf19bac39p+0, 0x1.5f21ee41fd62p+1,  0x1.16c064e5b30bp+1,
                    0x1.7fcb3588eb46ap+0, 0x1.16c064e5b30bp+1,  0x1.baa611e0691acp+0};
    const Vec lower{-0x1.ad5a2d5a2d5a3p+1, -0x1.3e047e047e048p+2, -0x1.3f3f7f3f7f3f8p+2,
                    0x1.3f447f447f448p+2,  -0x1.0732873287328p+1, 0x1.d7d057d057d08p+1};
    const Vec upper{-0x1.a891289128912p+1, 0x1.2c0c6c0c6c0c6p+2, 0x1.3ff5fff5fff6p+2,
                    0x1.4p+2,              0x1.dd04dd04dd05p+0,  0x1.1c96dc96dc96ep+2};
    // The limits are flat rows of three, so six values with a 3 x 3 scale matrix make two
    // problems.
    for (const Result& r : mvprob::t_probabilities(lower, upper, scale, 96, {}, relative)) {
        EXPECT_GE(r.value, 0.0);
        EXPECT_LE(r.value, 1.0);
        // With abs_tol = 0 and rel_tol = 1, converged means that the bound is at most |value|. A
        // value moved to 0 with a positive bound must therefore report another status.
        if (r.status == Status::converged) {
            EXPECT_LE(r.error_bound, r.value);
        }
    }
}

TEST(ApiDirect, IdenticalVariablesAreMerged) {
    // X2 = -X1 exactly: P(-1 < X1 < 2, -0.5 < X2 < 3, X3 < 0.3) is the
    // bivariate probability of X1 in (-1, 0.5) and X3.
    const double r = 0.4;
    // Variables 0 and 1 have correlation -1, and their correlations with variable 2 are r and -r,
    // as X2 = -X1 requires.
    const Vec cov{1, -1, r, -1, 1, -r, r, -r, 1};
    // X2 in (-0.5, 3) means X1 in (-3, 0.5). Intersected with (-1, 2), that leaves (-1, 0.5), the
    // interval given to the two-variable call below.
    const Result three = mvprob::normal_probability(Vec{-1, -0.5, -kInf}, Vec{2, 3, 0.3}, cov);
    const Result two = mvprob::normal_probability(Vec{-1, -kInf}, Vec{0.5, 0.3}, Vec{1, r, r, 1});
    // Exact equality: after merging, the same two-variable problem should be solved, so no
    // tolerance is allowed.
    EXPECT_EQ(three.value, two.value);
    EXPECT_EQ(three.method, Method::direct);
    // Disjoint intervals: exactly 0.
    const Result none = mvprob::t_probability(Vec{-1, 1.5, -kInf}, Vec{2, 3, 0.3}, cov, 3);
    // Here X2 in (1.5, 3) means X1 in (-3, -1.5), which does not meet (-1, 2).
    EXPECT_EQ(none.value, 0.0);
    EXPECT_EQ(none.error_bound, 0.0);
}

// ---- batches -------------------------------------------------------------------

struct Mixed {
    // Parallel lists: index k in each of them, and in df, describes the same problem.
    std::vector<Vec> lower, upper, matrix;
    std::vector<int> df;
};

// Problems of 1 to 8 variables, normal and t, with one invalid row among them.
Mixed mixed_problems() {
    Mixed m;
    for (int k = 0; k < 24; ++k) {
        // Runs through 1 to 8 three times in the 24 problems, so neighbouring problems differ in
        // size and cost.
        const int n = 1 + k % 8;
        Vec lo(n), up(n);
        for (int i = 0; i < n; ++i) {
            // The remainders scatter infinite limits over the rows. Finite lower limits are at
            // most -0.3 and finite upper limits at least 0.5, so no box is empty by accident.
            lo[i] = (i + k) % 3 == 0 ? -kInf : -1.0 + 0.1 * i;
            up[i] = (i + k) % 4 == 1 ? kInf : 0.5 + 0.05 * k;
        }
        // Row 11 has 1 + 11 % 8 = 4 variables. The test below relies on this index and on the NaN
        // being in position 0.
        if (k == 11) lo[0] = kNaN;
        m.lower.push_back(lo);
        m.upper.push_back(up);
        m.matrix.push_back(equicorrelated(n, 0.1 + 0.03 * k));
        m.df.push_back(k % 3 == 0 ? 0 : 1 + k % 7);
    }
    return m;
}

TEST(ApiBatch, RecordsGiveTheBitsOfSingleCallsOnAnyThreadCount) {
    const Mixed m = mixed_problems();
    std::vector<mvprob::NormalProblem> normal;
    std::vector<mvprob::TProblem> student;
    for (std::size_t k = 0; k < m.lower.size(); ++k) {
        normal.push_back({m.lower[k], m.upper[k], m.matrix[k], {}});
        // The zeros in df are raised to 1, because 0 degrees of freedom would be rejected and
        // would make more rows invalid than the one intended.
        student.push_back({m.lower[k], m.upper[k], m.matrix[k], double(std::max(1, m.df[k])), {}});
    }
    const Options o = with(1e-4, 0.0, 50'000);
    std::vector<Result> single_n, single_t;
    for (std::size_t k = 0; k < normal.size(); ++k) {
        // A single call throws on bad input, while a batch reports it in the row's result. Turning
        // the exception into a Result with the same message lets both be compared by index.
        auto call = [&](auto f) {
            try {
                return f();
            } catch (const std::invalid_argument& e) {
                Result r;
                r.message = e.what();
                return r;
            }
        };
        single_n.push_back(call([&] {
            return mvprob::normal_probability(m.lower[k], m.upper[k], m.matrix[k], {}, o);
        }));
        single_t.push_back(call([&] {
            return mvprob::t_probability(m.lower[k], m.upper[k], m.matrix[k], student[k].df, {}, o);
        }));
    }
    for (int threads : {1, 2, 7}) {
        // Only the thread count changes. The single calls keep threads = 0, meaning all cores, so
        // the bitwise comparison also shows that the number of threads has no influence on a
        // result.
        Options bo = o;
        bo.threads = threads;
        const std::vector<Result> bn = mvprob::normal_probabilities(normal, bo);
        const std::vector<Result> bt = mvprob::t_probabilities(student, bo);
        ASSERT_EQ(bn.size(), normal.size());
        for (std::size_t k = 0; k < normal.size(); ++k) {
            // The invalid row is compared by status and message only. Its value is NaN, which does
            // not compare equal even to itself.
            if (k == 11) {
                EXPECT_EQ(bn[k].status, Status::invalid_input);
                EXPECT_TRUE(std::isnan(bn[k].value));
                EXPECT_EQ(bn[k].message, "lower[0] is not a number");
                EXPECT_EQ(bn[k].message, single_n[k].message);
                EXPECT_EQ(bt[k].message, single_t[k].message);
                continue;
            }
            EXPECT_TRUE(same_bits(bn[k], single_n[k])) << "normal " << k << " threads " << threads;
            EXPECT_TRUE(same_bits(bt[k], single_t[k])) << "t " << k << " threads " << threads;
        }
        // The ordered callback sees every index once, in order.
        std::vector<std::size_t> order;
        // The vector is filled without a lock, which is correct only because the callback is not
        // run by two threads at once.
        mvprob::normal_probabilities(normal, bo, [&](std::size_t i, const Result& r) {
            order.push_back(i);
            if (i != 11) {
                EXPECT_TRUE(same_bits(r, single_n[i]));
            }
        });
        // Fatal on a mismatch, since the loop after it needs one entry for each problem.
        ASSERT_EQ(order.size(), normal.size());
        for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], k);
    }
}

// The ordered callback runs outside the batch's lock while other threads
// compute: its calls must still never overlap, come in order, and an
// exception from it ends the batch and reaches the caller.
TEST(ApiBatch, CallbackCallsNeverOverlapAndItsExceptionEndsTheBatch) {
    const std::vector<double> cov{1.0, 0.3, 0.3, 1.0};
    std::vector<std::vector<double>> upper;
    for (int k = 0; k < 400; ++k) upper.push_back({0.01 * k, 1.0});
    const std::vector<double> lower{-kInf, -kInf};
    std::vector<mvprob::NormalProblem> problems;
    for (const auto& u : upper) problems.push_back({lower, u, cov, {}});
    Options o;
    o.threads = 8;
    // Atomic because successive calls may come from different threads. It is true while a call is
    // running.
    std::atomic<bool> inside{false};
    std::size_t next = 0;
    mvprob::normal_probabilities(problems, o, [&](std::size_t i, const Result& r) {
        // exchange sets the flag and returns its former value in one step. Getting true back means
        // that another call has not finished yet.
        EXPECT_FALSE(inside.exchange(true)) << "overlapping calls at " << i;
        // Checks the order and counts the calls at once, so after the batch next must equal the
        // number of problems.
        EXPECT_EQ(i, next++);
        EXPECT_EQ(r.status, Status::converged);
        // volatile keeps the compiler from removing the loop, whose result is not used.
        volatile double x = 0;
        for (int k = 0; k < 2000; ++k) x = x + 1e-3;  // slow enough that others finish meanwhile
        // Must stay the last statement: clearing the flag earlier would leave the rest of the call
        // outside the overlap check.
        inside = false;
    });
    EXPECT_EQ(next, problems.size());

    std::vector<std::size_t> seen;
    EXPECT_THROW(mvprob::normal_probabilities(problems, o,
                                              [&](std::size_t i, const Result&) {
                                                  // Recorded before the throw, so the failing call is
                                                  // counted too: indices 0 to 5 make six entries, and
                                                  // a seventh would mean that the batch went on.
                                                  seen.push_back(i);
                                                  if (i == 5) throw std::runtime_error("stop");
                                              }),
                 std::runtime_error);
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], k);
}

// One problem split over threads inside it, with the splits forced and
// checked: tests/threads/test_api_threads.cpp.

TEST(ApiBatch, OneMatrixManyLimitVectors) {
    const int n = 4, m = 40;
    // The diagonal is 4, 2, 1, 3, so every row also has to be standardised, not just integrated.
    const Vec cov{4, 1, 0, 0.5, 1, 2, 0.3, 0, 0, 0.3, 1, 0.2, 0.5, 0, 0.2, 3};
    const Vec mean{0.5, 0, -1, 2};
    // Flat row-major storage: the limits of problem k start at k * n.
    Vec lower(n * m), upper(n * m);
    for (int k = 0; k < m; ++k) {
        for (int i = 0; i < n; ++i) {
            // Finite lower limits run from -2 to at most -0.05 and finite upper limits are at
            // least 0, so the only invalid row is the one set below.
            lower[k * n + i] = (k + i) % 5 == 0 ? -kInf : -2.0 + 0.05 * k;
            upper[k * n + i] = (k * i) % 7 == 3 ? kInf : 0.1 * k + i;
        }
    }
    lower[5 * n + 2] = kNaN;
    Options o = with(1e-5);
    o.threads = 5;
    const std::vector<Result> batch = mvprob::normal_probabilities(lower, upper, cov, mean, o);
    const std::vector<Result> tbatch = mvprob::t_probabilities(lower, upper, cov, 6, mean, o);
    ASSERT_EQ(batch.size(), static_cast<std::size_t>(m));
    for (int k = 0; k < m; ++k) {
        // Views of row k in the flat arrays, so the single calls read exactly the numbers that the
        // batch read.
        const std::span<const double> lo(lower.data() + k * n, n), up(upper.data() + k * n, n);
        if (k == 5) {
            // The index in the message counts within the row: it says lower[2], not the flat
            // position 5 * 4 + 2 = 22.
            EXPECT_EQ(batch[k].message, "lower[2] is not a number");
            EXPECT_EQ(tbatch[k].status, Status::invalid_input);
            continue;
        }
        EXPECT_TRUE(same_bits(batch[k], mvprob::normal_probability(lo, up, cov, mean, o))) << k;
        EXPECT_TRUE(same_bits(tbatch[k], mvprob::t_probability(lo, up, cov, 6, mean, o))) << k;
    }
    // A bad matrix makes every row invalid; sizes that do not fit throw.
    const Vec bad{1, 2, 2, 1};
    // Four limits with a 2 x 2 matrix are two rows. The sizes fit, so the error in the matrix is
    // reported in each row and not thrown.
    const std::vector<Result> all = mvprob::normal_probabilities(Vec{0, 0, 1, 1}, Vec{1, 1, 2, 2}, bad);
    ASSERT_EQ(all.size(), 2u);
    for (const Result& r : all) {
        EXPECT_EQ(r.status, Status::invalid_input);
        EXPECT_EQ(r.message, "cov[1][0] = 2 gives the correlation 2, outside [-1, 1]");
    }
    // Three limits cannot be divided into rows of two, so there are no rows to which an error
    // could be attached.
    EXPECT_THROW(mvprob::normal_probabilities(Vec{0, 0, 1}, Vec{1, 1, 2}, Vec{1, 0, 0, 1}),
                 std::invalid_argument);
    EXPECT_THROW(mvprob::normal_probabilities(Vec{0, 0}, Vec{1}, Vec{1, 0, 0, 1}),
                 std::invalid_argument);
}

// ---- the C interface ---------------------------------------------------------

TEST(ApiC, MatchesTheCxxApiAndRejectsBadArguments) {
    const double lower[3] = {-kInf, 0.0, -1.0}, upper[3] = {1.0, 2.0, kInf};
    const double cov[9] = {1.0, 0.5, 0.0, 0.5, 2.0, 0.3, 0.0, 0.3, 1.0};
    const double mean[3] = {0.0, 1.0, 0.0};
    mvprob_result r;
    EXPECT_EQ(mvprob_normal_probability(3, lower, upper, cov, mean, nullptr, &r), MVPROB_CONVERGED);
    const Result cxx = mvprob::normal_probability(lower, upper, cov, mean);
    EXPECT_EQ(r.value, cxx.value);
    EXPECT_EQ(r.error_bound, cxx.error_bound);
    EXPECT_EQ(r.method, MVPROB_METHOD_DIRECT);  // three variables: one-dimensional quadrature
    // After success the message is an empty string and not a null pointer, so C callers can print
    // it without a check.
    EXPECT_STREQ(r.message, "");

    // NULL mean means zeros; NULL options the defaults.
    mvprob_options o = mvprob_default_options();
    EXPECT_EQ(o.max_evaluations, Options{}.max_evaluations);
    mvprob_result z1, z2;
    const double zero[3] = {0, 0, 0};
    // The two calls differ in both optional arguments: NULL mean with explicit default options
    // here, a zero mean with NULL options next. One comparison of the values then covers both
    // rules.
    mvprob_t_probability(3, lower, upper, cov, 4, nullptr, &o, &z1);
    mvprob_t_probability(3, lower, upper, cov, 4, zero, nullptr, &z2);
    EXPECT_EQ(z1.value, z2.value);

    // Each row spoils one argument. For n = 1001 the arrays still hold only three variables, so n
    // has to be rejected before any limit is read.
    struct Bad {
        int n;
        const double *lo, *up, *m;
        const char* message;
    } bad[] = {
        {0, lower, upper, cov, "n = 0: must be between 1 and 1000"},
        {1001, lower, upper, cov, "n = 1001: must be between 1 and 1000"},
        {3, nullptr, upper, cov, "lower is NULL"},
        {3, lower, nullptr, cov, "upper is NULL"},
        {3, lower, upper, nullptr, "cov is NULL"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(mvprob_normal_probability(b.n, b.lo, b.up, b.m, nullptr, nullptr, &r),
                  MVPROB_INVALID_INPUT);
        EXPECT_STREQ(r.message, b.message);
        // The value is NaN, so a caller who ignores the status does not mistake it for a
        // probability.
        EXPECT_TRUE(std::isnan(r.value));
    }
    // Without a result to write to, the returned status is the only way to report the error.
    EXPECT_EQ(mvprob_normal_probability(3, lower, upper, cov, mean, nullptr, nullptr),
              MVPROB_INVALID_INPUT);
    // Reuses the default options from above with one bad field, so the message can only concern
    // the method.
    o.method = 9;
    EXPECT_EQ(mvprob_normal_probability(3, lower, upper, cov, mean, &o, &r), MVPROB_INVALID_INPUT);
    EXPECT_STREQ(r.message, "method = 9: must be automatic, adaptive, lattice or tilting");

    // Batches: the largest status, every row written.
    const double lo2[6] = {-1, -1, -1, kNaN, 0, 0}, up2[6] = {1, 1, 1, 1, 1, 1};
    mvprob_result rows[2];
    EXPECT_EQ(mvprob_normal_probabilities(2, 3, lo2, up2, cov, nullptr, nullptr, rows),
              MVPROB_INVALID_INPUT);
    EXPECT_EQ(rows[0].status, MVPROB_CONVERGED);
    EXPECT_EQ(rows[1].status, MVPROB_INVALID_INPUT);
    EXPECT_STREQ(rows[1].message, "lower[0] is not a number");
    // A negative count is an error, while a count of zero is an empty batch that succeeds.
    EXPECT_EQ(mvprob_t_probabilities(-1, 3, lo2, up2, cov, 3, nullptr, nullptr, rows),
              MVPROB_INVALID_INPUT);
    EXPECT_EQ(mvprob_t_probabilities(0, 3, lo2, up2, cov, 3, nullptr, nullptr, rows),
              MVPROB_CONVERGED);
    EXPECT_STREQ(mvprob_status_message(MVPROB_BUDGET_SPENT),
                 "budget_spent: the evaluation budget was spent before the error bound met the "
                 "requested accuracy");
    EXPECT_STREQ(mvprob_status_message(42), "unknown status");
}

// ---- the error bound against truth ---------------------------------------------

struct Coverage {
    // converged and bound_holds are counted separately, because a result that did not converge can
    // still have a bound that covers its error.
    int problems = 0, converged = 0, converged_off = 0, bound_holds = 0;
};

// solve takes the table and a row index and returns a Result, so the same counting serves the
// normal and the t tables.
template <class Solve>
Coverage coverage(const char* file, Solve solve) {
    const auto t = mvprob::test::load_reference(file);
    Coverage c;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const Result r = solve(t, i);
        const double truth = t.number(i, "prob");
        const double err = std::fabs(r.value - truth);
        ++c.problems;
        if (r.status == Status::converged) {
            ++c.converged;
            // Serious misses only: the result claims convergence, yet its error exceeds both its
            // own bound and 1e-4, the tolerance set in the test below. The two must be changed
            // together.
            if (err > r.error_bound && err > 1e-4) ++c.converged_off;
        }
        // Independent of the status. A NaN value makes the comparison false and so counts as a
        // bound that does not hold.
        if (err <= r.error_bound) ++c.bound_holds;
    }
    return c;
}

TEST(ApiErrorBound, HoldsOnReferenceProblems) {
    const Options o = with(1e-4, 0.0, 200'000);
    auto normal = [&](const mvprob::test::Table& t, std::size_t i) {
        // The dimension is read from each row, because unpack needs it to lay out the matrix.
        const int n = t.integer(i, "n");
        return mvprob::normal_probability(t.numbers(i, "lower"), t.numbers(i, "upper"),
                                          unpack(n, t.numbers(i, "correl")), {}, o);
    };
    auto student = [&](const mvprob::test::Table& t, std::size_t i) {
        const int n = t.integer(i, "n");
        return mvprob::t_probability(t.numbers(i, "lower"), t.numbers(i, "upper"),
                                     unpack(n, t.numbers(i, "correl")), t.integer(i, "nu"), {}, o);
    };
    for (const char* file : {"mvn_general3.csv", "mvn_orthant3.csv", "mvn_product.csv"}) {
        const Coverage c = coverage(file, normal);
        // No exceptions are allowed here, whereas the next check tolerates a few bounds that are
        // slightly too small.
        EXPECT_EQ(c.converged_off, 0) << file;
        // Integer division rounds the threshold down: 250 problems need 247 holding bounds, 50
        // need 49.
        EXPECT_GE(c.bound_holds, c.problems * 99 / 100) << file;
    }
    for (const char* file : {"mvt_general3.csv", "mvt_product.csv"}) {
        const Coverage c = coverage(file, student);
        EXPECT_EQ(c.converged_off, 0) << file;
        EXPECT_GE(c.bound_holds, c.problems * 99 / 100) << file;
    }
}

}  // namespace
