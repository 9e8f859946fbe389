// Bivariate normal and Student t probabilities through the C interface:
// accuracy against high-precision reference values, the identities that tie
// rectangles, corners and orthants together, the limiting and degenerate
// forms, and behaviour for invalid codes and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mvprob.h"
#include "reference.hpp"

namespace {

using mvprob::test::load_reference;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// By-value wrappers of the by-address routines.
double bvnu(double h, double k, double r) { return bvnu_(&h, &k, &r); }
double mvbvu(double h, double k, double r) { return mvbvu_(&h, &k, &r); }
double mvbvtl(int nu, double h, double k, double r) { return mvbvtl_(&nu, &h, &k, &r); }
double phi(double z) { return phi_(&z); }
double mvphi(double z) { return mvphi_(&z); }
double studnt(int nu, double t) { return studnt_(&nu, &t); }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A rectangle in the routines' terms: limits and limit-type codes of two variables.
struct Box {
    double lower[2];
    double upper[2];
    int infin[2];
};

// The interval of one variable as (lo, hi) with infinite ends: code 0 is
// (-inf, upper], 1 is [lower, inf), 2 is [lower, upper].
struct Interval {
    double lo;
    double hi;
};
Interval interval(const Box& box, int i) {
    switch (box.infin[i]) {
        case 0:
            return {-kInf, box.upper[i]};
        case 1:
            return {box.lower[i], kInf};
        default:
            return {box.lower[i], box.upper[i]};
    }
}

// A bivariate distribution given by its lower-orthant function F(x, y) for
// finite x, y and its marginal G. Box probabilities come from F by
// inclusion-exclusion over the four corners, with F(-inf, .) = 0,
// F(x, inf) = G(x) and F(inf, inf) = 1: a route independent of the routines'
// term tables (other corners, other orthants, no negated correlation).
struct Distribution {
    std::function<double(double, double)> lower_orthant;
    std::function<double(double)> marginal;

    double cdf(double x, double y) const {
        if (x == -kInf || y == -kInf) return 0.0;
        if (x == kInf && y == kInf) return 1.0;
        if (x == kInf) return marginal(y);
        if (y == kInf) return marginal(x);
        return lower_orthant(x, y);
    }
    double box(Interval a, Interval b) const {
        return cdf(a.hi, b.hi) - cdf(a.lo, b.hi) - cdf(a.hi, b.lo) + cdf(a.lo, b.lo);
    }
    // P(first in a, second in b).
    double inside(const Box& x) const { return box(interval(x, 0), interval(x, 1)); }
    // P(first outside a, second outside b).
    double outside(const Box& x) const {
        const Interval all{-kInf, kInf};
        return 1.0 - box(interval(x, 0), all) - box(all, interval(x, 1)) + inside(x);
    }
};

Distribution normal_first(double r) {
    return {[r](double x, double y) { return bvnu(-x, -y, r); }, phi};
}
Distribution normal_second(double r) {
    return {[r](double x, double y) { return mvbvu(-x, -y, r); }, mvphi};
}
// For nu < 1 the t routines are the second normal family.
Distribution student(int nu, double r) {
    if (nu < 1) return normal_second(r);
    return {[nu, r](double x, double y) { return mvbvtl(nu, x, y, r); },
            [nu](double x) { return studnt(nu, x); }};
}

// Limits where every corner of every code pair carries weight.
constexpr double kL1 = -0.7, kU1 = 1.1, kL2 = -1.3, kU2 = 0.4;
Box box_with(int code1, int code2) { return {{kL1, kL2}, {kU1, kU2}, {code1, code2}}; }

// Correlations in each regime of the orthant algorithm (quadrature with 3, 6
// and 10 node pairs, asymptotic expansion), both signs.
const double kCorrelations[] = {0.2, -0.45, 0.8, -0.9, 0.97, -0.985};

// ---------------------------------------------------------------------------
// Accuracy against reference values.
//
// The orthant algorithm is accurate in absolute terms (tiny probabilities are
// not accurate relative to themselves). The first family carries the
// single-precision circle constants, which move its values by up to 5e-9.

// Measured maxima over the files: bvnu_ 4.96e-9, mvbvu_ 2.2e-16, bvn_ 4.19e-9,
// mvbvn_ 3.3e-16, mvbvtl_ 1.7e-15 (at r = -0.9999967, nu = 4).
constexpr double kFirstFamilyOrthantTol = 6e-9;
constexpr double kSecondFamilyOrthantTol = 5e-16;
constexpr double kFirstFamilyRectangleTol = 1e-8;
constexpr double kSecondFamilyRectangleTol = 1e-15;
constexpr double kStudentOrthantTol = 4e-15;

TEST(BivariateReference, NormalUpperOrthantBothFamilies) {
    const auto t = load_reference("bvn_upper.csv");
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const double h = t.number(i, "h"), k = t.number(i, "k"), r = t.number(i, "r");
        const double truth = t.number(i, "prob");
        EXPECT_NEAR(bvnu(h, k, r), truth, kFirstFamilyOrthantTol) << h << " " << k << " " << r;
        EXPECT_NEAR(mvbvu(h, k, r), truth, kSecondFamilyOrthantTol) << h << " " << k << " " << r;
    }
}

TEST(BivariateReference, NormalRectangleBothFamilies) {
    const auto t = load_reference("bvn_rect.csv");
    int used = 0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        Box b{{t.number(i, "lower1"), t.number(i, "lower2")},
              {t.number(i, "upper1"), t.number(i, "upper2")},
              {2, 2}};
        bool unrestricted = false;
        for (int j = 0; j < 2; ++j) {
            const bool no_lower = b.lower[j] == -kInf, no_upper = b.upper[j] == kInf;
            unrestricted = unrestricted || (no_lower && no_upper);
            b.infin[j] = no_lower ? 0 : (no_upper ? 1 : 2);
        }
        // A variable without limits has no code the bivariate routines accept.
        if (unrestricted) continue;
        ++used;
        const double r = t.number(i, "r"), truth = t.number(i, "prob");
        EXPECT_NEAR(bvn_(b.lower, b.upper, b.infin, &r), truth, kFirstFamilyRectangleTol) << i;
        EXPECT_NEAR(mvbvn_(b.lower, b.upper, b.infin, &r), truth, kSecondFamilyRectangleTol) << i;
    }
    EXPECT_GT(used, 400);
}

TEST(BivariateReference, StudentLowerOrthant) {
    const auto t = load_reference("bvt_lower.csv");
    int infinite = 0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const int nu = t.integer(i, "nu");
        const double h = t.number(i, "h"), k = t.number(i, "k"), r = t.number(i, "r");
        // Rows with an infinite limit are marginals, taken by the limit rules.
        if (std::isinf(h) || std::isinf(k)) ++infinite;
        const double truth = t.number(i, "prob");
        EXPECT_NEAR(mvbvtl(nu, h, k, r), truth, kStudentOrthantTol)
            << nu << " " << h << " " << k << " " << r;
        // The rectangle routine with codes (0, 0) is the same lower orthant.
        const Box b{{0.0, 0.0}, {h, k}, {0, 0}};
        EXPECT_NEAR(mvbvt_(&nu, b.lower, b.upper, b.infin, &r), truth, kStudentOrthantTol);
    }
    EXPECT_GT(infinite, 20);
}

// The rectangles of the reference file with their infinite limits passed as
// limits under code 2 (an unrestricted variable included), and again with
// each infinite limit replaced by a huge or merely far finite one: beyond 40
// the normal tails are 0 in double precision, so the truth is the same.
TEST(BivariateReference, NormalRectangleWithFarLimitsUnderCodeTwo) {
    const auto t = load_reference("bvn_rect.csv");
    const int both[2] = {2, 2};
    int used = 0;
    for (const double far : {kInf, std::numeric_limits<double>::max(), 1e155, 1e10, 8e4, 40.5}) {
        for (std::size_t i = 0; i < t.rows.size(); ++i) {
            double lower[2] = {t.number(i, "lower1"), t.number(i, "lower2")};
            double upper[2] = {t.number(i, "upper1"), t.number(i, "upper2")};
            bool infinite = false;
            for (int j = 0; j < 2; ++j) {
                infinite = infinite || std::isinf(lower[j]) || std::isinf(upper[j]);
                if (lower[j] == -kInf) lower[j] = -far;
                if (upper[j] == kInf) upper[j] = far;
            }
            if (!infinite) continue;
            ++used;
            const double r = t.number(i, "r"), truth = t.number(i, "prob");
            EXPECT_NEAR(bvn_(lower, upper, both, &r), truth, kFirstFamilyRectangleTol)
                << "row " << i + 2 << " far " << far;
            EXPECT_NEAR(mvbvn_(lower, upper, both, &r), truth, kSecondFamilyRectangleTol)
                << "row " << i + 2 << " far " << far;
        }
    }
    EXPECT_GT(used, 1500);
}

// The two normal families differ only in Phi and the circle constants; at
// h = k = 0, r = 1/2 the single-precision 4pi shows.
TEST(BivariateNormal, FamiliesDifferByTheirCircleConstants) {
    const double first = bvnu(0.0, 0.0, 0.5);
    const double second = mvbvu(0.0, 0.0, 0.5);
    EXPECT_NEAR(1.0 / 3.0 - first, 2.3e-9, 0.05e-9);
    EXPECT_NEAR(second, 1.0 / 3.0, 1e-16);
    for (const double r : kCorrelations) {
        EXPECT_NEAR(bvnu(0.3, -0.2, r), mvbvu(0.3, -0.2, r), 5e-9) << r;
    }
}

// ---------------------------------------------------------------------------
// Rectangles and complements: every code pair against inclusion-exclusion.

double bvn_box(const Box& b, double r) { return bvn_(b.lower, b.upper, b.infin, &r); }
double mvbvn_box(const Box& b, double r) { return mvbvn_(b.lower, b.upper, b.infin, &r); }
double mvbvt_box(int nu, const Box& b, double r) {
    return mvbvt_(&nu, b.lower, b.upper, b.infin, &r);
}
double mvbvtc_box(int nu, const Box& b, double r) {
    return mvbvtc_(&nu, b.lower, b.upper, b.infin, &r);
}

// Each rectangle routine as a function of (box, r), with the tolerance it
// meets against the independent combination. The identities hold to rounding
// (measured 2.2e-16) in both normal families: the first family's constant
// error is the same in every orthant of the same correlation and cancels.
struct RectangleRoutine {
    std::string name;
    std::function<double(const Box&, double)> rectangle;
    std::function<Distribution(double)> distribution;
    double tolerance;
};

std::vector<RectangleRoutine> rectangle_routines() {
    std::vector<RectangleRoutine> out = {
        {"bvn_", bvn_box, normal_first, 1e-15},
        {"mvbvn_", mvbvn_box, normal_second, 1e-15},
    };
    for (const int nu : {0, 1, 2, 5, 12}) {
        out.push_back({"mvbvt_ nu=" + std::to_string(nu),
                       [nu](const Box& b, double r) { return mvbvt_box(nu, b, r); },
                       [nu](double r) { return student(nu, r); }, 1e-15});
    }
    return out;
}

TEST(BivariateRectangle, EveryCodePairMatchesInclusionExclusion) {
    for (const RectangleRoutine& routine : rectangle_routines()) {
        for (const double r : kCorrelations) {
            const Distribution d = routine.distribution(r);
            for (int c1 = 0; c1 <= 2; ++c1) {
                for (int c2 = 0; c2 <= 2; ++c2) {
                    const Box b = box_with(c1, c2);
                    EXPECT_NEAR(routine.rectangle(b, r), d.inside(b), routine.tolerance)
                        << routine.name << " codes " << c1 << "," << c2 << " r " << r;
                }
            }
        }
    }
}

// Rectangle + four corners + two side bands (each band as two rectangles of
// the routine itself) = 1.
TEST(BivariateRectangle, RectangleCornersAndBandsSumToOne) {
    const Box rect = box_with(2, 2);
    for (const RectangleRoutine& routine : rectangle_routines()) {
        for (const double r : kCorrelations) {
            auto piece = [&](int c1, double l1, double u1, int c2, double l2, double u2) {
                return routine.rectangle(Box{{l1, l2}, {u1, u2}, {c1, c2}}, r);
            };
            const double corners = piece(1, kU1, 0, 1, kU2, 0) + piece(0, 0, kL1, 1, kU2, 0) +
                                   piece(0, 0, kL1, 0, 0, kL2) + piece(1, kU1, 0, 0, 0, kL2);
            const double bands = piece(2, kL1, kU1, 0, 0, kL2) + piece(2, kL1, kU1, 1, kU2, 0) +
                                 piece(0, 0, kL1, 2, kL2, kU2) + piece(1, kU1, 0, 2, kL2, kU2);
            EXPECT_NEAR(routine.rectangle(rect, r) + corners + bands, 1.0, routine.tolerance)
                << routine.name << " r " << r;
        }
    }
}

TEST(BivariateStudent, ComplementEveryCodePairMatchesInclusionExclusion) {
    for (const int nu : {0, -4, 1, 2, 5, 12}) {
        for (const double r : kCorrelations) {
            const Distribution d = student(nu, r);
            for (int c1 = 0; c1 <= 2; ++c1) {
                for (int c2 = 0; c2 <= 2; ++c2) {
                    const Box b = box_with(c1, c2);
                    EXPECT_NEAR(mvbvtc_box(nu, b, r), d.outside(b), 1e-15)
                        << "nu " << nu << " codes " << c1 << "," << c2 << " r " << r;
                }
            }
            // With both codes 2 the corners complete rectangle and bands to 1.
            const Box rect = box_with(2, 2);
            const double bands = d.box({kL1, kU1}, {-kInf, kL2}) + d.box({kL1, kU1}, {kU2, kInf}) +
                                 d.box({-kInf, kL1}, {kL2, kU2}) + d.box({kU1, kInf}, {kL2, kU2});
            EXPECT_NEAR(mvbvt_box(nu, rect, r) + mvbvtc_box(nu, rect, r) + bands, 1.0, 1e-15);
        }
    }
}

// An odd code is the lower piece (as 1), an even one the upper piece (as 0 or 2).
TEST(BivariateStudent, ComplementReadsOnlyTheParityOfOtherCodes) {
    struct Alias {
        int code;
        int as;
    };
    const Alias aliases[] = {{3, 1}, {-1, 1}, {INT_MAX, 1}, {-2, 0}, {4, 0}, {INT_MIN, 0}};
    for (const int nu : {0, 3}) {
        for (const Alias& a : aliases) {
            for (const int other : {0, 1}) {
                Box odd = box_with(a.code, other), plain = box_with(a.as, other);
                EXPECT_TRUE(same_bits(mvbvtc_box(nu, odd, 0.3), mvbvtc_box(nu, plain, 0.3)))
                    << a.code;
                odd = box_with(other, a.code);
                plain = box_with(other, a.as);
                EXPECT_TRUE(same_bits(mvbvtc_box(nu, odd, 0.3), mvbvtc_box(nu, plain, 0.3)))
                    << a.code;
            }
        }
    }
}

TEST(BivariateRectangle, CodesOutsideTheTable) {
    const int invalid[][2] = {{-1, 0}, {0, 3}, {3, 3}, {-1, -1}, {INT_MIN, 1}, {2, INT_MAX}};
    for (const auto& codes : invalid) {
        const Box b{{kL1, kL2}, {kU1, kU2}, {codes[0], codes[1]}};
        EXPECT_TRUE(std::isnan(bvn_box(b, 0.3))) << codes[0] << "," << codes[1];
        EXPECT_EQ(mvbvn_box(b, 0.3), 1.0);
        for (const int nu : {-3, 0, 1, 4}) {
            EXPECT_EQ(mvbvt_box(nu, b, 0.3), 1.0) << nu;
        }
    }
}

// Unused limits are never read: a NaN there changes nothing.
TEST(BivariateRectangle, UnusedLimitsAreNotRead) {
    for (int c1 = 0; c1 <= 2; ++c1) {
        for (int c2 = 0; c2 <= 2; ++c2) {
            const Box b = box_with(c1, c2);
            Box poisoned = b;
            for (int i = 0; i < 2; ++i) {
                if (b.infin[i] == 0) poisoned.lower[i] = kNaN;
                if (b.infin[i] == 1) poisoned.upper[i] = kNaN;
            }
            EXPECT_TRUE(same_bits(bvn_box(b, 0.4), bvn_box(poisoned, 0.4)));
            EXPECT_TRUE(same_bits(mvbvn_box(b, 0.4), mvbvn_box(poisoned, 0.4)));
            EXPECT_TRUE(same_bits(mvbvt_box(3, b, 0.4), mvbvt_box(3, poisoned, 0.4)));
        }
    }
}

// For nu < 1 the t rectangle is the second normal family, code for code;
// smvbvt_ stores exactly what mvbvt_ returns.
TEST(BivariateStudent, NormalFallbackAndStoredResult) {
    for (int c1 = -1; c1 <= 3; ++c1) {
        for (int c2 = -1; c2 <= 3; ++c2) {
            const Box b = box_with(c1, c2);
            for (const int nu : {0, -1, INT_MIN}) {
                EXPECT_TRUE(same_bits(mvbvt_box(nu, b, -0.6), mvbvn_box(b, -0.6)));
            }
            for (const int nu : {INT_MIN, 0, 1, 2, 7}) {
                const double r = 0.55;
                double stored = kNaN;
                smvbvt_(&stored, &nu, b.lower, b.upper, b.infin, &r);
                EXPECT_TRUE(same_bits(stored, mvbvt_box(nu, b, r)));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Orthant forms: factorisation, limits, degenerate correlations.

TEST(BivariateNormal, ZeroCorrelationFactorisesExactly) {
    const double points[][2] = {{0.0, 0.0}, {1.5, -0.3}, {-2.5, -4.0}, {6.0, 9.0}, {-40.0, 3.0}};
    for (const auto& p : points) {
        const double h = p[0], k = p[1];
        for (const double r : {0.0, -0.0}) {
            EXPECT_EQ(bvnu(h, k, r), phi(-h) * phi(-k)) << h << " " << k;
            EXPECT_EQ(mvbvu(h, k, r), mvphi(-h) * mvphi(-k)) << h << " " << k;
        }
    }
}

TEST(BivariateNormal, LimitingFormsAtUnitCorrelation) {
    struct Case {
        double h, k;
    };
    const Case cases[] = {{0.0, 0.0}, {1.0, 2.0}, {1.0, -2.0}, {-0.5, 0.25}, {3.0, 3.0}};
    for (const Case& c : cases) {
        const double h = c.h, k = c.k;
        const double up1 = phi(-std::max(h, k)), up2 = mvphi(-std::max(h, k));
        const double down1 = std::max(0.0, phi(-h) - phi(k));
        const double down2 = std::max(0.0, mvphi(-h) - mvphi(k));
        for (const double r : {1.0, 1.5, 1e300}) {
            EXPECT_EQ(bvnu(h, k, r), up1);
            EXPECT_EQ(mvbvu(h, k, r), up2);
        }
        for (const double r : {-1.0, -1.5, -kInf}) {
            EXPECT_EQ(bvnu(h, k, r), down1);
            EXPECT_EQ(mvbvu(h, k, r), down2);
        }
    }
    EXPECT_EQ(bvnu(0.0, 0.0, 1.0), 0.5);
    EXPECT_EQ(bvnu(0.0, 0.0, -1.0), 0.0);
}

// Beyond |h| or |k| > 40 the normal tails are 0 in double precision and the
// orthant is 0, 1 or one marginal, for any correlation, in each family with its
// own Phi. These inputs gave NaN (infinite limits, 1e155, DBL_MAX, and for
// |r| >= 0.925 finite limits from about 8e4).
TEST(BivariateNormal, FarLimitsGiveTheLimitForms) {
    enum class Want { zero, one, tail_of_k, tail_of_h };
    struct Case {
        double h, k, r;
        Want want;
    };
    const double big = std::numeric_limits<double>::max();
    const double above40 = std::nextafter(40.0, kInf);
    const Case cases[] = {
        {6.0, 77823.0, -0.992, Want::zero},  // gave NaN
        {kInf, 0.3, 0.5, Want::zero},
        {-0.3, kInf, -0.95, Want::zero},
        {1e155, -1e155, 0.99, Want::zero},
        {big, big, 1.0, Want::zero},
        {above40, 0.0, 0.5, Want::zero},
        {-2.0, above40, -1.0, Want::zero},
        {-kInf, -kInf, 0.3, Want::one},
        {-1e155, -big, -0.999, Want::one},
        {-above40, -41.0, 1.0, Want::one},
        {-kInf, 0.5, -1.0, Want::tail_of_k},
        {-1e10, 1.5, -0.9927, Want::tail_of_k},
        {-kInf, -2.0, 0.97, Want::tail_of_k},
        {-8e4, 39.0, 0.93, Want::tail_of_k},
        {0.7, -kInf, 0.2, Want::tail_of_h},
        {-3.0, -1e300, -1.0, Want::tail_of_h},
        {2.0, -8e4, 0.95, Want::tail_of_h},
        {-40.0, -above40, 2.0, Want::tail_of_h},  // h = -40 itself is not beyond 40
    };
    for (const Case& c : cases) {
        for (const bool first : {true, false}) {
            const auto cdf = first ? phi : mvphi;
            double want = 0.0;
            switch (c.want) {
                case Want::zero: want = 0.0; break;
                case Want::one: want = 1.0; break;
                case Want::tail_of_k: want = cdf(-c.k); break;
                case Want::tail_of_h: want = cdf(-c.h); break;
            }
            const double got = first ? bvnu(c.h, c.k, c.r) : mvbvu(c.h, c.k, c.r);
            EXPECT_TRUE(same_bits(got, want)) << (first ? "bvnu_ " : "mvbvu_ ") << c.h << " "
                                              << c.k << " " << c.r << ": got " << got
                                              << ", want " << want;
        }
    }
}

// Near r = +-1 with h*k far below zero the expansion skips its Phi correction
// (whose exp(-hk/2) would overflow); the value stays finite and tiny.
TEST(BivariateNormal, AsymptoticBranchFarNegativeProduct) {
    const double cases[][3] = {{50.0, -40.0, 0.95}, {50.0, 40.0, -0.95}, {-30.0, 45.0, 0.999}};
    for (const auto& c : cases) {
        EXPECT_NEAR(bvnu(c[0], c[1], c[2]), 0.0, 1e-300);
        EXPECT_NEAR(mvbvu(c[0], c[1], c[2]), 0.0, 1e-300);
    }
}

TEST(BivariateStudent, SymmetricOrthantsForEveryNu) {
    // P(T1 < 0, T2 < 0) = 1/4 + asin(r)/(2pi) whatever nu: 1/4 at r = 0, 1/3 at r = 1/2.
    for (const int nu : {1, 2, 3, 4, 7, 50, 1001}) {
        EXPECT_NEAR(mvbvtl(nu, 0.0, 0.0, 0.0), 0.25, 1e-16) << nu;
        EXPECT_NEAR(mvbvtl(nu, 0.0, 0.0, 0.5), 1.0 / 3.0, 1e-16) << nu;
    }
}

// (Uncorrelated t variables share their scale and are not independent: no
// factorisation at r = 0.)
TEST(BivariateStudent, DegenerateCorrelations) {
    for (const int nu : {1, 2, 3, 6, 25}) {
        for (const double h : {-2.0, -0.3, 0.8, 4.0}) {
            // r = 1 with h = k: both variables are one; r = -1 with h = -k: empty.
            EXPECT_NEAR(mvbvtl(nu, h, h, 1.0), studnt(nu, h), 1e-15) << nu << " " << h;
            EXPECT_NEAR(mvbvtl(nu, h, -h, -1.0), 0.0, 1e-15) << nu << " " << h;
        }
    }
}

// The limit rules of the lower orthant, in their order: a limit below -1e150
// gives 0; one above 1e150 leaves the other variable's marginal F; r >= 1
// gives F(min(h, k)) and r <= -1 gives max(0, F(h) - F(-k)), F = studnt_.
// Each row is the exact limit; the comment says what the series gave there.
TEST(BivariateStudent, LimitRulesForFarLimitsAndUnitCorrelation) {
    enum class Want { zero, f_h, f_k, f_min, band };
    struct Case {
        int nu;
        double h, k, r;
        Want want;
    };
    const double above = std::nextafter(1e150, kInf);
    const double tiny = 1e-170, tiny_next = std::nextafter(1e-170, 1.0);
    const Case cases[] = {
        {17, -5.958, 5.953, -1.0, Want::band},  // empty band -5.953 < T1 < -5.958: gave 1
        {1, -1e300, 0.0, 0.0, Want::zero},      // gave 0.125
        {20, 1e154, 0.0, 0.0, Want::f_k},       // 0.5, gave 0.25
        {3, -kInf, 2.0, 0.5, Want::zero},       // gave NaN
        {4, 0.7, -kInf, -0.3, Want::zero},
        {2, -above, kInf, 0.9, Want::zero},     // the lower limit rule comes first
        {4, kInf, 0.7, 0.3, Want::f_k},
        {5, 0.4, kInf, -0.6, Want::f_h},
        {2, kInf, kInf, 0.1, Want::f_k},        // 1
        {9, above, -2.5, 1.0, Want::f_k},       // far limits come before r = 1
        {7, 1.2, 0.8, 1.0, Want::f_min},
        {7, -0.5, -0.5, 1.0, Want::f_min},
        {6, 0.3, 0.2, 1.5, Want::f_min},        // r > 1 as r = 1
        {4, tiny, tiny_next, 1.0, Want::f_min}, // (h - k)^2 underflows: gave NaN
        {6, 1.5, 0.5, -1.0, Want::band},
        {6, 0.5, -0.5, -1.0, Want::band},       // 0
        {3, tiny, -tiny_next, -1.0, Want::band},  // 0; h + k underflows when squared
        {1, 2.0, 3.0, -kInf, Want::band},       // r < -1 as r = -1
    };
    for (const Case& c : cases) {
        double want = 0.0;
        switch (c.want) {
            case Want::zero: want = 0.0; break;
            case Want::f_h: want = studnt(c.nu, c.h); break;
            case Want::f_k: want = studnt(c.nu, c.k); break;
            case Want::f_min: want = studnt(c.nu, std::min(c.h, c.k)); break;
            case Want::band: want = std::max(0.0, studnt(c.nu, c.h) - studnt(c.nu, -c.k)); break;
        }
        const double got = mvbvtl(c.nu, c.h, c.k, c.r);
        EXPECT_TRUE(same_bits(got, want)) << "nu " << c.nu << " h " << c.h << " k " << c.k
                                          << " r " << c.r << ": got " << got << ", want " << want;
    }
    // The last limits before 1e150 still take the series, which is right there.
    for (const int nu : {1, 2, 7, 20})
        EXPECT_NEAR(mvbvtl(nu, 1e150, 0.4, 0.3), studnt(nu, 0.4), 1e-15) << nu;
}

// Rectangles and complements with infinite or huge limits under code 2 against
// the exact combination of orthants and marginals (F(x, inf) = G(x), F(-inf, .) = 0).
TEST(BivariateRectangle, FarLimitsUnderCodeTwoMatchInclusionExclusion) {
    const double big = std::numeric_limits<double>::max();
    const Box boxes[] = {
        {{0.0, -kInf}, {kInf, 0.5}, {2, 2}},     // P(T1 > 0, T2 < 0.5)
        {{-kInf, -kInf}, {kInf, kInf}, {2, 2}},  // everything: 1
        {{-1e300, -0.4}, {1e300, 1.2}, {2, 2}},
        {{-big, 0.3}, {-0.2, big}, {2, 2}},
        {{1.0, -kInf}, {kInf, -1.0}, {2, 2}},
    };
    for (const Box& b : boxes) {
        for (const double r : {0.0, 0.6, -0.9, 1.0, -1.0}) {
            for (const int nu : {1, 2, 5, 12}) {
                const Distribution d = student(nu, r);
                Interval a{b.lower[0], b.upper[0]}, c{b.lower[1], b.upper[1]};
                for (Interval* v : {&a, &c}) {
                    if (v->lo < -1e150) v->lo = -kInf;
                    if (v->hi > 1e150) v->hi = kInf;
                }
                const double inside = d.box(a, c);
                EXPECT_NEAR(mvbvt_box(nu, b, r), inside, 1e-15)
                    << "nu " << nu << " r " << r << " " << b.lower[0] << " " << b.upper[0];
                const Interval all{-kInf, kInf};
                const double outside = 1.0 - d.box(a, all) - d.box(all, c) + inside;
                EXPECT_NEAR(mvbvtc_box(nu, b, r), outside, 1e-15) << "nu " << nu << " r " << r;
            }
            // The normal families on the same boxes (the t routines' fallback for nu < 1 too).
            const Distribution n1 = normal_first(r), n2 = normal_second(r);
            Interval a{b.lower[0], b.upper[0]}, c{b.lower[1], b.upper[1]};
            for (Interval* v : {&a, &c}) {
                if (v->lo < -40.0) v->lo = -kInf;
                if (v->hi > 40.0) v->hi = kInf;
            }
            EXPECT_NEAR(bvn_box(b, r), n1.box(a, c), 1e-15) << "r " << r;
            EXPECT_NEAR(mvbvn_box(b, r), n2.box(a, c), 1e-15) << "r " << r;
            EXPECT_NEAR(mvbvt_box(0, b, r), n2.box(a, c), 1e-15) << "r " << r;
        }
    }
}

TEST(BivariateStudent, LargeNuApproachesTheNormal) {
    struct Case {
        int nu;
        double tol;
    };
    // The gap shrinks as 1/nu (about 0.068/nu here); rounding accumulates
    // over the nu/2 passes of the series.
    const Case cases[] = {{1000, 1e-4}, {1001, 1e-4}, {100000, 1e-6}, {10000000, 2e-8},
                          {10000001, 2e-8}};
    const double h = 0.5, k = 0.7, r = 0.9;
    const double normal = mvbvu(-h, -k, r);
    for (const Case& c : cases) {
        EXPECT_NEAR(mvbvtl(c.nu, h, k, r), normal, c.tol) << c.nu;
    }
}

// ---------------------------------------------------------------------------
// Bad input: never a crash or undefined behaviour (the sanitizer build runs
// these); the values are those the algorithms give.

TEST(BivariateBadInput, NotANumberPropagates) {
    const double triples[][3] = {
        {kNaN, 0.5, 0.3}, {0.5, kNaN, 0.8}, {0.5, 0.2, kNaN}, {kNaN, 0.0, 1.0}, {0.0, kNaN, -1.0},
        {kNaN, 1.0, 0.95}};
    for (const auto& t : triples) {
        EXPECT_TRUE(std::isnan(bvnu(t[0], t[1], t[2]))) << t[0] << " " << t[1] << " " << t[2];
        EXPECT_TRUE(std::isnan(mvbvu(t[0], t[1], t[2])));
        for (const int nu : {1, 2, 7})
            EXPECT_TRUE(std::isnan(mvbvtl(nu, t[0], t[1], t[2]))) << nu;
    }
}

TEST(BivariateBadInput, InfiniteLimitsAndInvalidCorrelation) {
    const double values[] = {kInf, -kInf, 1e308, -1e308, 0.0};
    for (const double h : values) {
        for (const double k : values) {
            for (const double r : {0.0, 0.5, -0.95, 1.0, 2.0, -kInf}) {
                const double v[] = {bvnu(h, k, r), mvbvu(h, k, r), mvbvtl(1, h, k, r),
                                    mvbvtl(4, h, k, r)};
                for (const double x : v) EXPECT_FALSE(std::isinf(x)) << h << " " << k << " " << r;
                const Box b{{h, k}, {k, h}, {2, 2}};
                (void)bvn_box(b, r);
                (void)mvbvt_box(3, b, r);
                (void)mvbvtc_box(2, b, r);
            }
        }
    }
}

TEST(BivariateBadInput, DegreesOfFreedomOutsideTheSeries) {
    const double h = 1.2, k = -0.4;
    for (const double r : {0.0, 0.5, -0.8}) {
        const double empty = std::atan2(std::sqrt(1.0 - r * r), -r) / 6.283185307179586;
        // nu = 0 and negative even nu (INT_MIN included) run no pass of the even series.
        for (const int nu : {0, -2, INT_MIN}) EXPECT_EQ(mvbvtl(nu, h, k, r), empty) << nu;
        // Negative odd nu takes the square root of a negative number.
        for (const int nu : {-1, -3, INT_MIN + 1}) EXPECT_TRUE(std::isnan(mvbvtl(nu, h, k, r)));
    }
}

}  // namespace
