// Cubature engine: rule tables, basic rule, subdivision axis, region heap and
// the adaptive driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "cubature/adapt.hpp"
#include "cubature/basic_rule.hpp"
#include "cubature/batch.hpp"
#include "cubature/rules.hpp"
#include "cubature/subdivision.hpp"
#include "mvprob.h"

namespace {

using mvprob::rule_generators;
using mvprob::rule_points;

// ---------------------------------------------------------------------------
// Rule tables and the points of the basic rule

// The rule of nvar variables with its points enumerated on the reference cube.
struct Rule {
    int nvar;
    int ngen;
    std::vector<double> wts, gens;
    std::vector<std::vector<std::vector<double>>> points;  // points[j]: set of generator j

    explicit Rule(int n) : nvar(n), ngen(rule_generators(n)), wts(4 * ngen), gens(n * ngen) {
        mvprob::bsinit(nvar, wts.data(), ngen, gens.data());
        const std::vector<double> centre(nvar, 0.0), hwid(nvar, 1.0);
        std::vector<double> x(nvar);
        for (int j = 0; j < ngen; ++j) {
            std::vector<std::vector<double>> set;
            auto record = [&](int, const double* p) {
                set.emplace_back(p, p + nvar);
                return 0.0;
            };
            mvprob::fulsum(nvar, centre.data(), hwid.data(), x.data(), &gens[j * nvar], record);
            points.push_back(set);
        }
    }
    double w(int j, int k) const { return wts[(k - 1) * ngen + (j - 1)]; }
    double g(int i, int j) const { return gens[(j - 1) * nvar + (i - 1)]; }
};

// A monomial as (variable, exponent) pairs of its non-zero exponents.
using Monomial = std::vector<std::pair<int, int>>;

// Every monomial of total degree <= maxdeg in nvar variables.
std::vector<Monomial> monomials(int nvar, int maxdeg) {
    std::vector<Monomial> out;
    Monomial cur;
    std::function<void(int, int)> walk = [&](int var, int left) {
        if (var == nvar) {
            out.push_back(cur);
            return;
        }
        walk(var + 1, left);
        for (int e = 1; e <= left; ++e) {
            cur.emplace_back(var, e);
            walk(var + 1, left - e);
            cur.pop_back();
        }
    };
    walk(0, maxdeg);
    return out;
}

// Mean of the monomial over [-1, 1]^nvar.
double exact_mean(const Monomial& m) {
    double v = 1.0;
    for (auto [i, e] : m) v *= (e % 2 == 0) ? 1.0 / (e + 1) : 0.0;
    return v;
}

// Every exponent pattern of total degree <= maxdeg (non-increasing exponents),
// placed on variables spread over 1..nvar (last, first, middle, second, ...):
// on a fully symmetric point set the rule's value depends on nothing else.
std::vector<Monomial> exponent_patterns(int nvar, int maxdeg) {
    std::vector<int> spread = {nvar - 1, 0, nvar / 2, 1, nvar - 2, 2, nvar / 3};
    std::vector<Monomial> out;
    Monomial cur;
    std::function<void(int, int)> walk = [&](int maxe, int left) {
        out.push_back(cur);
        if (static_cast<int>(cur.size()) == std::min(nvar, 7)) return;
        for (int e = std::min(maxe, left); e >= 1; --e) {
            cur.emplace_back(spread[cur.size()], e);
            walk(e, left - e);
            cur.pop_back();
        }
    };
    walk(maxdeg, maxdeg);
    return out;
}

// The monomials of degree <= maxdeg checked for nvar: all of them for a few
// variables, the exponent patterns beyond.
std::vector<Monomial> checked_monomials(int nvar, int maxdeg) {
    return nvar <= 5 ? monomials(nvar, maxdeg) : exponent_patterns(nvar, maxdeg);
}

// Rule k applied to a monomial: sum over generators of weight times set sum.
struct RuleEvaluator {
    const Rule& rule;
    std::vector<std::vector<double>> powers;  // powers[j][(p * nvar + i) * 9 + e]
    explicit RuleEvaluator(const Rule& r) : rule(r) {
        for (const auto& set : r.points) {
            std::vector<double> pw;
            for (const auto& p : set) {
                for (int i = 0; i < r.nvar; ++i) {
                    double v = 1.0;
                    for (int e = 0; e < 9; ++e, v *= p[i]) pw.push_back(v);
                }
            }
            powers.push_back(std::move(pw));
        }
    }
    double apply(const Monomial& m, int k) const {
        double total = 0.0;
        const std::size_t stride = static_cast<std::size_t>(rule.nvar) * 9;
        for (int j = 0; j < rule.ngen; ++j) {
            double sum = 0.0;
            const std::vector<double>& pw = powers[j];
            for (std::size_t base = 0; base < pw.size(); base += stride) {
                double v = 1.0;
                for (auto [i, e] : m) v *= pw[base + i * 9 + e];
                sum += v;
            }
            total += rule.w(j + 1, k) * sum;
        }
        return total;
    }
};

bool has_three_squares(const Monomial& m) {
    int squares = 0;
    for (auto [i, e] : m) squares += (e == 2);
    return squares == 3 && m.size() == 3;
}

TEST(RuleTables, PointCountsAndNoDuplicatePoint) {
    struct Case {
        int nvar;
        std::int64_t nrpts;
    };
    for (const Case c : {Case{1, 9}, Case{2, 21}, Case{3, 39}, Case{5, 103}, Case{11, 2335},
                         Case{12, 601}, Case{13, 703}}) {
        SCOPED_TRACE(c.nvar);
        EXPECT_EQ(rule_points(c.nvar), c.nrpts);
        const Rule rule(c.nvar);
        const std::int64_t n = c.nvar;
        std::vector<std::int64_t> expected = {1, 2 * n, 2 * n, 2 * n};
        if (n == 1) {
            expected.push_back(2);
        } else {
            expected.push_back(2 * n * (n - 1));
            expected.push_back(n <= 11 ? (std::int64_t{1} << n) : 2 * n * (n - 1));
        }
        std::vector<std::vector<double>> all;
        for (int j = 0; j < rule.ngen; ++j) {
            // Every point is a permutation of the generator with some signs.
            std::vector<double> gen(&rule.gens[j * c.nvar], &rule.gens[(j + 1) * c.nvar]);
            std::sort(gen.begin(), gen.end());
            for (const auto& p : rule.points[j]) {
                std::vector<double> mag(p.size());
                for (std::size_t i = 0; i < p.size(); ++i) mag[i] = std::fabs(p[i]);
                std::sort(mag.begin(), mag.end());
                ASSERT_EQ(mag, gen) << "set " << j + 1;
            }
            EXPECT_EQ(static_cast<std::int64_t>(rule.points[j].size()), expected[j]) << "set " << j + 1;
            all.insert(all.end(), rule.points[j].begin(), rule.points[j].end());
        }
        EXPECT_EQ(static_cast<std::int64_t>(all.size()), c.nrpts);
        // -0 and +0 are the same point.
        for (auto& p : all) for (auto& v : p) v += 0.0;
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "duplicate point";

        // The generators are back in place after the sums, zeros up to their sign.
        const Rule fresh(c.nvar);
        for (std::size_t k = 0; k < rule.gens.size(); ++k) EXPECT_EQ(rule.gens[k], fresh.gens[k]);
    }
}

TEST(RuleTables, StatedValues) {
    const Rule one(1);
    EXPECT_EQ(one.ngen, 5);
    EXPECT_EQ(one.w(5, 1), 0.3551433219313008 / 2);
    EXPECT_NEAR(one.w(1, 1), 0.260, 5e-4);
    const Rule two(2);
    EXPECT_NEAR(two.w(1, 1), -0.0852, 5e-5);
    EXPECT_NEAR(two.w(3, 1), 0.0492, 5e-5);
    EXPECT_EQ(two.g(1, 2), 0.4060572379347534);
    EXPECT_EQ(two.g(2, 6), 0.6860757944689124);
    const Rule twelve(12);
    EXPECT_NEAR(twelve.g(1, 2), 0.696, 5e-4);
    EXPECT_GT(twelve.w(1, 1), 1.0);  // large positive centre weight
    EXPECT_EQ(twelve.g(3, 6), 0.0);
    for (int n : {2, 5, 11}) EXPECT_LT(Rule(n).w(1, 1), 0.0) << n;
}

// Columns 2..4 after rulnrm: mutually orthogonal, norm sqrt(Q)/2, zero sum.
TEST(RuleTables, NullRulesOrthogonalWithHalfNorm) {
    for (int n : {1, 2, 7, 11, 12, 20}) {
        SCOPED_TRACE(n);
        const Rule r(n);
        std::vector<double> genpts;
        for (const auto& s : r.points) genpts.push_back(static_cast<double>(s.size()));
        auto inner = [&](int u, int v) {
            double s = 0;
            for (int j = 1; j <= r.ngen; ++j) s += genpts[j - 1] * r.w(j, u) * r.w(j, v);
            return s;
        };
        const double q = inner(1, 1);
        for (int k = 2; k <= 4; ++k) {
            EXPECT_NEAR(inner(k, k), q / 4, 1e-12 * q);
            double sum = 0;
            for (int j = 1; j <= r.ngen; ++j) sum += genpts[j - 1] * r.w(j, k);
            EXPECT_NEAR(sum, 0.0, 1e-12 * std::sqrt(q));
            for (int m = 2; m < k; ++m) EXPECT_NEAR(inner(m, k), 0.0, 1e-12 * q);
        }
    }
}

// Exactness on every monomial of degree <= 7, as means over [-1, 1]^nvar (all
// monomials up to five variables, every exponent pattern beyond; the rounding
// of the weighted sums is about 1e-15, 1e-13 is the bound).
TEST(RuleTables, BasicRuleExactToDegreeSeven) {
    for (int n : {1, 2, 3, 5, 11, 12, 13}) {
        SCOPED_TRACE(n);
        const Rule rule(n);
        const RuleEvaluator eval(rule);
        int failures = 0;
        for (const Monomial& m : checked_monomials(n, 7)) {
            const double expected = (n >= 12 && has_three_squares(m)) ? 0.0 : exact_mean(m);
            const double got = eval.apply(m, 1);
            if (std::fabs(got - expected) > 1e-13) ++failures;
        }
        EXPECT_EQ(failures, 0);
        // Degree 8 is not integrated exactly.
        EXPECT_GT(std::fabs(eval.apply({{0, 8}}, 1) - 1.0 / 9), 1e-6);
        if (n >= 2) {
            EXPECT_GT(std::fabs(eval.apply({{0, 4}, {1, 4}}, 1) - 1.0 / 25), 1e-6);
        }
        if (n >= 12) {
            // Three distinct squares: no generator has three non-zero coordinates.
            EXPECT_EQ(eval.apply({{0, 2}, {4, 2}, {n - 1, 2}}, 1), 0.0);
        }
    }
}

// Null rules 2 and 3 vanish to degree 5, null rule 4 to degree 3.
TEST(RuleTables, NullRulesVanishOnLowDegrees) {
    for (int n : {1, 2, 3, 5, 11, 12}) {
        SCOPED_TRACE(n);
        const Rule rule(n);
        const RuleEvaluator eval(rule);
        int failures = 0;
        for (const Monomial& m : checked_monomials(n, 5)) {
            int degree = 0;
            for (auto [i, e] : m) degree += e;
            for (int k = 2; k <= 4; ++k) {
                if (k == 4 && degree > 3) continue;
                if (std::fabs(eval.apply(m, k)) > 1e-13) ++failures;
            }
        }
        EXPECT_EQ(failures, 0);
        EXPECT_GT(std::fabs(eval.apply({{0, 4}}, 4)), 1e-6);  // column 4 is only degree 3
        EXPECT_GT(std::fabs(eval.apply({{0, 6}}, 2)) + std::fabs(eval.apply({{0, 6}}, 3)), 1e-6);
    }
}

// ---------------------------------------------------------------------------
// Basic rule over regions

TEST(BasicRule, ConstantOverMeshedRegion) {
    const int n = 3;
    const Rule rule(n);
    std::vector<double> gens = rule.gens;
    const double a[] = {0.25, 0.0, 0.5}, b[] = {1.0, 0.5, 0.75};
    const double hwid[] = {0.125, 0.25, 0.125};  // 3 cells along axis 1
    double centre[n], z[n], err = -1, est = -1;
    std::int64_t calls = 0;
    auto f = [&](int, const double* x) {
        ++calls;
        for (int i = 0; i < n; ++i) EXPECT_TRUE(x[i] > a[i] && x[i] < b[i]);
        return 2.5;
    };
    mvprob::basrul(n, a, b, hwid, f, rule.wts.data(), rule.ngen, gens.data(), centre, z, err, est);
    EXPECT_EQ(calls, 3 * rule_points(n));
    EXPECT_NEAR(est, 2.5 * 0.75 * 0.5 * 0.25, 1e-15);
    EXPECT_LT(err, 1e-15);
}

// The cell error from the null-rule sums, case by case. In one variable the
// integrand takes a chosen value on each generator's pair of points, so that
// S2, S3, S4 take chosen values (columns 2..4 are orthogonal).
TEST(BasicRule, CellErrorCases) {
    const Rule rule(1);
    struct Case {
        double s2, s3, s4, e;
    };
    const Case cases[] = {
        {1, 0, 10, 0.5},   // E23 > 4 E12: E12 / 2
        {1, 0, 3, 1.0},    // 2 E12 <= E23 <= 4 E12: E12
        {1, 0, 3.9, 1.0},
        {1, 0, 2.1, 1.0},
        {1, 0, 1.9, 1.9},  // E12 < E23 < 2 E12: E23
        {1, 0, 1.5, 1.5},
        {2, 0, 1, 2.0},    // E23 <= E12: E12
        {0.6, 0.8, 0, 1.0},
    };
    double norm = 0;  // <column k, column k> = Q / 4
    for (int j = 1; j <= 5; ++j) norm += rule.points[j - 1].size() * rule.w(j, 2) * rule.w(j, 2);
    for (const Case& c : cases) {
        double value[6];
        for (int j = 1; j <= 5; ++j) {
            value[j] = (c.s2 * rule.w(j, 2) + c.s3 * rule.w(j, 3) + c.s4 * rule.w(j, 4)) / norm;
        }
        auto f = [&](int, const double* x) {
            const double g = std::fabs(x[0] - 0.5) * 2;
            int best = 1;
            for (int j = 2; j <= 5; ++j) {
                if (std::fabs(g - rule.g(1, j)) < std::fabs(g - rule.g(1, best))) best = j;
            }
            return value[best];
        };
        std::vector<double> gens = rule.gens;
        const double a[] = {0.0}, b[] = {1.0}, hwid[] = {0.5};
        double centre[1], z[1], err, est;
        mvprob::basrul(1, a, b, hwid, f, rule.wts.data(), 5, gens.data(), centre, z, err, est);
        EXPECT_NEAR(err, c.e, 1e-12) << c.s2 << " " << c.s3 << " " << c.s4;
    }
}

// A region one rounding step wide along axis 1, with cell half-width a
// quarter of that step: adding 2 hwid to the centre 0.7 (an even last bit)
// leaves it unchanged although it lies below the upper corner. Each cell loop
// still ends after the one cell.
TEST(BasicRule, CellLoopsAdvanceAtRoundingLevel) {
    const double lo = 0.7, hi = std::nextafter(0.7, 1.0);
    const double a[2] = {lo, 0.0}, b[2] = {hi, 1.0}, hwid[2] = {(hi - lo) / 4, 0.5};
    ASSERT_EQ(lo + hwid[0], lo);
    ASSERT_EQ(lo + 2 * hwid[0], lo);
    const Rule rule(2);
    std::vector<double> gens = rule.gens;
    double centre[2], z[2], dif[2], err, est;
    std::int64_t calls = 0, ndifev = 0;
    auto f = [&](int, const double* x) { ++calls; return 1 / std::sqrt(x[0] - 0.6); };
    mvprob::basrul(2, a, b, hwid, f, rule.wts.data(), rule.ngen, gens.data(), centre, z, err, est);
    EXPECT_EQ(calls, rule_points(2));
    int axis = 0;
    calls = 0;
    mvprob::differ(2, a, b, hwid, z, dif, f, axis, ndifev);
    EXPECT_EQ(calls, 9);
    EXPECT_EQ(ndifev, 9);
}

// ---------------------------------------------------------------------------
// Subdivision axis

TEST(Differ, OneVariableAndNoVariable) {
    int calls = 0;
    auto f = [&](int, const double*) { ++calls; return 1.0; };
    double a[3] = {0, 0, 0}, b[3] = {1, 1, 1}, hwid[3] = {0.5, 0.5, 0.5}, z[3], dif[3] = {42, 0, 0};
    int axis = 0;
    std::int64_t ndifev = -1;
    mvprob::differ(1, a, b, hwid, z, dif, f, axis, ndifev);
    EXPECT_EQ(axis, 1);
    EXPECT_EQ(ndifev, 0);
    EXPECT_EQ(dif[0], 42);
    for (int n : {0, -3, INT_MIN}) {
        axis = 7;
        ndifev = -1;
        mvprob::differ(n, a, b, hwid, z, dif, f, axis, ndifev);
        EXPECT_EQ(axis, 7);
        EXPECT_EQ(ndifev, 0);
        EXPECT_EQ(dif[0], 42);
    }
    EXPECT_EQ(calls, 0);
}

TEST(Differ, RotationCostAndSingleVaryingAxis) {
    const int n = 3;
    const double a[n] = {0, 0, 0}, b[n] = {1, 1, 1}, hwid[n] = {0.5, 0.5, 0.5};
    double z[n], dif[n];
    std::int64_t ndifev;
    int calls = 0;
    auto constant = [&](int, const double*) { ++calls; return 3.0; };
    int axis = 0;
    for (int expected : {1, 2, 3, 1, 2}) {
        mvprob::differ(n, a, b, hwid, z, dif, constant, axis, ndifev);
        EXPECT_EQ(axis, expected);
        EXPECT_EQ(dif[0] + dif[1] + dif[2], 0.0);
    }
    EXPECT_EQ(calls, 5 * 13);
    EXPECT_EQ(ndifev, 13);

    auto along2 = [](int, const double* x) { return std::exp(3 * x[1]); };
    for (int start : {0, 1, 2, 3}) {
        axis = start;
        mvprob::differ(n, a, b, hwid, z, dif, along2, axis, ndifev);
        EXPECT_EQ(axis, 2);
        // The other axes see a constant, up to the rounding of 6 f0.
        EXPECT_LT(dif[0] + dif[2], 1e-12 * dif[1]);
    }

    // 2 by 3 cells in two variables: (4*2 + 1) * 6 evaluations.
    const double a2[2] = {0, 0}, b2[2] = {1, 0.75}, h2[2] = {0.25, 0.125};
    calls = 0;
    mvprob::differ(2, a2, b2, h2, z, dif, constant, axis, ndifev);
    EXPECT_EQ(ndifev, 54);
    EXPECT_EQ(calls, 54);
}

// Sums (5, 7, 7): the integrand is c(i) at the points 4h away from the
// centre along axis i and 0 elsewhere, so the fourth difference along axis i
// is 2 c(i) and its sum times hwid = 0.5 is c(i).
double g_tie_coef[3] = {5, 7, 7};
int g_tie_nvar_seen = 0;
const int* g_tie_nvar_address = nullptr;
double tie_integrand(const int* nvar, const double* x) {
    ++g_tie_nvar_seen;
    EXPECT_EQ(nvar, g_tie_nvar_address);
    double v = 0;
    for (int i = 0; i < *nvar; ++i) v += std::fabs(x[i] - 0.5) > 0.3 ? g_tie_coef[i] : 0.0;
    return v;
}

TEST(Differ, TiesKeepTheStartingCandidate) {
    static const int n = 3;
    const double a[n] = {0, 0, 0}, b[n] = {1, 1, 1}, hwid[n] = {0.5, 0.5, 0.5};
    double z[n], dif[n];
    g_tie_nvar_address = &n;
    struct Case {
        int entry, chosen;
    };
    for (const Case c : {Case{2, 3}, Case{0, 2}, Case{1, 2}, Case{3, 2}, Case{5, 3}, Case{-1, 3}}) {
        int axis = c.entry, ndifev = -1;
        g_tie_nvar_seen = 0;
        differ_(&n, a, b, hwid, z, dif, tie_integrand, &axis, &ndifev);
        EXPECT_EQ(axis, c.chosen) << "entry " << c.entry;
        EXPECT_EQ(dif[0], 5.0);
        EXPECT_EQ(dif[1], 7.0);
        EXPECT_EQ(dif[2], 7.0);
        EXPECT_EQ(ndifev, 13);
        EXPECT_EQ(g_tie_nvar_seen, 13);
    }
}

// ---------------------------------------------------------------------------
// Region heap

bool is_heap_of(const std::vector<double>& heap, int nrgn, const std::vector<double>& err) {
    std::vector<int> seen(nrgn + 1, 0);
    for (int k = 1; k <= nrgn; ++k) {
        const int r = static_cast<int>(heap[k - 1]);
        if (r < 1 || r > nrgn || seen[r]++) return false;
        if (k > 1 && err[r - 1] > err[static_cast<int>(heap[k / 2 - 1]) - 1]) return false;
    }
    return true;
}

TEST(Heap, TieRules) {
    // Errors 5, 7, 7 inserted in order: the first 7 is on top.
    std::vector<double> err = {5, 7, 7}, heap(3, 0.0);
    for (int r = 1; r <= 3; ++r) trestr_(&r, &r, heap.data(), err.data());
    EXPECT_EQ(heap, (std::vector<double>{2, 1, 3}));

    // The top's error drops: between two equal children the left one rises.
    err = {9, 4, 4};
    heap.assign(3, 0.0);
    for (int r = 1; r <= 3; ++r) mvprob::trestr(r, r, heap.data(), err.data());
    EXPECT_EQ(heap, (std::vector<double>{1, 2, 3}));
    err[0] = 1;
    mvprob::trestr(1, 3, heap.data(), err.data());
    EXPECT_EQ(heap, (std::vector<double>{2, 1, 3}));
    // A top equal to its larger child stays.
    err = {4, 4, 3};
    heap = {1, 2, 3};
    mvprob::trestr(1, 3, heap.data(), err.data());
    EXPECT_EQ(heap, (std::vector<double>{1, 2, 3}));
    // One region.
    heap = {1};
    mvprob::trestr(1, 1, heap.data(), err.data());
    EXPECT_EQ(heap[0], 1.0);
}

TEST(Heap, RandomInsertionsAndTopUpdates) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> small(0, 20);  // many ties
    std::vector<double> err, heap;
    for (int r = 1; r <= 300; ++r) {
        err.push_back(small(gen));
        heap.push_back(0.0);
        mvprob::trestr(r, r, heap.data(), err.data());
        ASSERT_TRUE(is_heap_of(heap, r, err)) << r;
        if (r % 3 == 0) {
            const int top = static_cast<int>(heap[0]);
            err[top - 1] = small(gen);
            mvprob::trestr(top, r, heap.data(), err.data());
            ASSERT_TRUE(is_heap_of(heap, r, err)) << r;
        }
    }
}

// ---------------------------------------------------------------------------
// Adaptive driver

constexpr int kLwork = 8000;

struct Outcome {
    int minevl, inform;
    double errest, result;
};

// Integrand wrapper counting the calls and checking every point lies in the
// open unit cube.
template <class F>
struct Counted {
    F f;
    std::int64_t calls = 0;
    bool outside = false;
    double operator()(int n, const double* x) {
        ++calls;
        for (int i = 0; i < n; ++i) outside |= !(x[i] > 0.0 && x[i] < 1.0);
        return f(n, x);
    }
};
template <class F>
Counted<F> counted(F f) {
    return Counted<F>{f};
}

template <class F>
Outcome run(int nvar, int minevl, int maxevl, F& fcn, double abstol, double reltol,
        std::vector<double>& work) {
    Outcome r{minevl, -1, -1.0, -1.0};
    mvprob::adapt(nvar, r.minevl, maxevl, fcn, abstol, reltol, static_cast<int>(work.size()),
                  work.data(), r.errest, r.result, r.inform);
    return r;
}

// Layout of the stored parts for a work array of lwork doubles.
struct Layout {
    std::int64_t n, m;
    explicit Layout(int nvar, int lwork = kLwork) : n(nvar) {
        m = (lwork - (n + 4) * rule_generators(nvar) - 7 * n) / (3 * n + 3);
    }
    std::int64_t stored_end() const { return (3 * n + 3) * m; }  // regions end here
};

TEST(Adapt, ProbeAndRejectedCallsTouchNothing) {
    struct Case {
        int nvar, minevl, maxevl, lwork, expected;
    };
    const int short_lwork = (2 + 4) * 6 + 10 * 2 + 2;
    for (const Case c : {Case{1, 1, 0, kLwork, 9}, Case{2, 1, 0, kLwork, 21},
                         Case{5, 1, 0, kLwork, 103}, Case{12, 1, 0, kLwork, 601},
                         Case{2, 0, 1000, short_lwork, 21}, Case{2, 500, 499, kLwork, 21},
                         Case{2, 0, 20, kLwork, 21}, Case{0, 0, 1000, kLwork, 0},
                         Case{-5, 0, 1000, kLwork, 0}, Case{INT_MIN, 0, 1000, kLwork, 0},
                         Case{30000, 0, INT_MAX, INT_MAX, INT_MAX},
                         Case{INT_MAX, 0, INT_MAX, INT_MAX, INT_MAX}}) {
        SCOPED_TRACE(c.nvar);
        std::vector<double> work(std::min(c.lwork, kLwork), 0.125);
        auto f = counted([](int, const double*) { return 1.0; });
        int minevl = c.minevl, inform = -1;
        double errest = -3, result = -4;
        // A long lwork claim is only passed where the call is rejected before any access.
        mvprob::adapt(c.nvar, minevl, c.maxevl, f, 1e-3, 0.0, c.lwork, work.data(), errest, result,
                      inform);
        EXPECT_EQ(inform, 2);
        EXPECT_EQ(minevl, c.expected);
        EXPECT_EQ(errest, -3);
        EXPECT_EQ(result, -4);
        EXPECT_EQ(f.calls, 0);
        EXPECT_TRUE(std::all_of(work.begin(), work.end(), [](double v) { return v == 0.125; }));
    }
}

TEST(Adapt, SmallestWorkArrayHoldsOneRegion) {
    const int n = 2;
    const int lwork = (n + 4) * 6 + 10 * n + 3;
    EXPECT_EQ(Layout(n, lwork).m, 1);
    std::vector<double> work(lwork, 0.0);
    auto f = counted([](int, const double* x) { return std::exp(x[0] * x[1] * 3); });
    Outcome r = run(n, 0, 2000, f, 0.0, 1e-12, work);
    EXPECT_EQ(r.inform, 1);
    EXPECT_EQ(work[lwork - 1], 1.0);
    EXPECT_EQ(r.minevl, f.calls);
    // The one region is refined in place: its mesh counts grew.
    const double* msh = &work[(2 * n + 3) * 1];
    EXPECT_GT(msh[0] + msh[1], 2.0);
    double exact = 0, term = 1;  // sum of 3^k / (k! (k + 1)^2)
    for (int k = 0; k < 40; ++k, term *= 3.0 / k) exact += term / ((k + 1) * (k + 1));
    EXPECT_NEAR(r.result, exact, 1e-6);

    std::vector<double> shorter(lwork - 1, 0.0);
    r = run(n, 0, 2000, f, 0.0, 1e-12, shorter);
    EXPECT_EQ(r.inform, 2);
}

// Degree <= 5: the error estimate is rounding noise after the first pass.
TEST(Adapt, LowDegreePolynomialStopsAtFirstTest) {
    for (int n : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(n);
        auto f = counted([](int nv, const double* x) {
            double v = 1.0 + x[0] * x[0] * x[0] * x[0] * x[0];
            if (nv > 1) v += x[0] * x[1] * x[1] - 2 * x[nv - 1] * x[nv - 1] * x[nv - 1];
            return v;
        });
        std::vector<double> work(kLwork, 0.0);
        const Outcome r = run(n, 0, 100000, f, 1e-10, 0.0, work);
        EXPECT_EQ(r.inform, 0);
        const std::int64_t first = rule_points(n) + (n > 1 ? 4 * n + 1 : 0);
        EXPECT_EQ(r.minevl, first);
        EXPECT_EQ(f.calls, first);
        const double exact = 1.0 + 1.0 / 6 + (n > 1 ? 1.0 / 6 - 0.5 : 0.0);
        EXPECT_NEAR(r.result, exact, 1e-14);
        EXPECT_LT(r.errest, 1e-13);
        EXPECT_EQ(work[kLwork - 1], 1.0);

        // A continuation already within tolerance makes no evaluation.
        const Outcome c = run(n, -1, 100000, f, 1e-10, 0.0, work);
        EXPECT_EQ(c.inform, 0);
        EXPECT_EQ(c.minevl, 0);
        EXPECT_EQ(f.calls, first);
        EXPECT_EQ(c.result, r.result);
    }
}

// Product peak: the exact integral in closed form.
struct ProductPeak {
    std::vector<double> a, u;
    double operator()(int n, const double* x) const {
        double v = 1;
        for (int i = 0; i < n; ++i) v /= 1 / (a[i] * a[i]) + (x[i] - u[i]) * (x[i] - u[i]);
        return v;
    }
    double exact() const {
        double v = 1;
        for (std::size_t i = 0; i < a.size(); ++i) {
            v *= a[i] * (std::atan(a[i] * (1 - u[i])) + std::atan(a[i] * u[i]));
        }
        return v;
    }
};

TEST(Adapt, CountEqualsCallsAndStatusOneKeepsRegions) {
    const int n = 3;
    auto f = counted(ProductPeak{{4, 6, 5}, {0.3, 0.6, 0.45}});
    std::vector<double> work(kLwork, 0.0);
    const Layout lay(n);

    Outcome r = run(n, 0, 2000, f, 0.0, 1e-7, work);
    EXPECT_EQ(r.inform, 1);
    EXPECT_EQ(r.minevl, f.calls);
    EXPECT_LE(r.minevl, 2000);

    // A continuation whose first step cannot fit: only its differ pass is
    // spent, the stored regions and the estimates are those of before.
    const std::vector<double> before(work.begin(), work.begin() + lay.stored_end());
    const double nrgn = work[kLwork - 1];
    std::int64_t calls = f.calls;
    Outcome s = run(n, -1, static_cast<int>(rule_points(n)), f, 0.0, 1e-7, work);
    EXPECT_EQ(s.inform, 1);
    EXPECT_EQ(s.minevl, 4 * n + 1);
    EXPECT_EQ(f.calls - calls, 4 * n + 1);
    EXPECT_EQ(s.result, r.result);
    EXPECT_EQ(s.errest, r.errest);
    EXPECT_EQ(work[kLwork - 1], nrgn);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), work.begin()));

    // Continuations resume and converge; every return reports the calls made.
    Outcome c{};
    int steps = 0;
    do {
        calls = f.calls;
        c = run(n, -1, 3000, f, 0.0, 1e-7, work);
        EXPECT_EQ(c.minevl, f.calls - calls);
        ASSERT_NE(c.inform, 2);
    } while (c.inform == 1 && ++steps < 200);
    EXPECT_EQ(c.inform, 0);
    EXPECT_GT(work[kLwork - 1], nrgn);
    EXPECT_LE(c.errest, 1e-7 * std::fabs(c.result));
    EXPECT_NEAR(c.result, f.f.exact(), 1e-8 * f.f.exact());
    EXPECT_FALSE(f.outside);
}

// The stored regions tile the cube; once the region store is full, regions
// are refined in place.
TEST(Adapt, FullRegionStoreRefinesInPlace) {
    const int n = 2;
    const Layout lay(n);
    EXPECT_EQ(lay.m, 883);
    auto f = counted(ProductPeak{{25, 25}, {0.2, 0.7}});
    std::vector<double> work(kLwork, 0.0);
    const Outcome r = run(n, 0, 150000, f, 0.0, 1e-15, work);
    EXPECT_EQ(r.inform, 1);
    EXPECT_EQ(r.minevl, f.calls);
    EXPECT_EQ(work[kLwork - 1], 883.0);
    const double* lo = &work[3 * lay.m];
    const double* hi = &work[(n + 3) * lay.m];
    const double* msh = &work[(2 * n + 3) * lay.m];
    double volume = 0, maxmesh = 1;
    for (int k = 0; k < lay.m; ++k) {
        volume += (hi[2 * k] - lo[2 * k]) * (hi[2 * k + 1] - lo[2 * k + 1]);
        maxmesh = std::max({maxmesh, msh[2 * k], msh[2 * k + 1]});
    }
    EXPECT_NEAR(volume, 1.0, 1e-14);
    EXPECT_GT(maxmesh, 1.0);
    EXPECT_NEAR(r.result, f.f.exact(), 1e-7 * f.f.exact());
}

// A fresh call asking for many evaluations meshes the cube first; with too
// little room the whole cube is one meshed region, which is later cut.
TEST(Adapt, InitialMeshAndMeshedRegionCut) {
    const int n = 2;
    for (int lwork : {kLwork, (n + 4) * 6 + 10 * n + 3 + 9 * 3}) {
        SCOPED_TRACE(lwork);
        auto f = counted(ProductPeak{{5, 8}, {0.4, 0.55}});
        std::vector<double> work(lwork, 0.0);
        Outcome r = run(n, 1500, 20000, f, 0.0, 1e-10, work);
        EXPECT_NE(r.inform, 2);
        EXPECT_GE(r.minevl, 1500);
        EXPECT_EQ(r.minevl, f.calls);
        EXPECT_NEAR(r.result, f.f.exact(), 1e-6 * f.f.exact());
        const std::int64_t calls = f.calls;
        r = run(n, -1, 20000, f, 0.0, 1e-12, work);
        EXPECT_EQ(r.minevl, f.calls - calls);
    }
}

// Host routine and core template run the same engine on the same bits.
double host_peak(const int* nvar, const double* x) {
    EXPECT_EQ(nvar, g_tie_nvar_address);
    double v = 1;
    for (int i = 0; i < *nvar; ++i) v /= 0.04 + (x[i] - 0.35) * (x[i] - 0.35);
    return v;
}

TEST(Adapt, ExportedRoutineMatchesCoreBitForBit) {
    static const int n = 3;
    g_tie_nvar_address = &n;
    std::vector<double> host(kLwork, 0.0), core(kLwork, 0.0);
    int minevl = 0, inform = -1;
    const int maxevl = 5000, lwork = kLwork;
    const double abstol = 0.0, reltol = 1e-12;
    double errest, result;
    adapt_(&n, &minevl, &maxevl, host_peak, &abstol, &reltol, &lwork, host.data(), &errest,
           &result, &inform);
    auto f = [](int nv, const double* x) {
        double v = 1;
        for (int i = 0; i < nv; ++i) v /= 0.04 + (x[i] - 0.35) * (x[i] - 0.35);
        return v;
    };
    const Outcome r = run(n, 0, maxevl, f, abstol, reltol, core);
    EXPECT_EQ(inform, r.inform);
    EXPECT_EQ(minevl, r.minevl);
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(std::memcmp(host.data(), core.data(), kLwork * sizeof(double)), 0);
}

// Singular integrands: the refinement reaches rounding level, every cell loop
// still ends, no point leaves the open cube and the count stays exact.
TEST(Adapt, SingularIntegrandsTerminate) {
    struct Case {
        const char* name;
        double (*f)(double);
        double exact;
    };
    const Case cases[] = {
        {"|x-0.7|^-1/2", [](double x) { return x == 0.7 ? 1.0 : 1 / std::sqrt(std::fabs(x - 0.7)); },
         2 * std::sqrt(0.7) + 2 * std::sqrt(0.3)},
        {"(1-x)^-1/2", [](double x) { return 1 / std::sqrt(1 - x); }, 2.0},
        {"x^-1/2", [](double x) { return 1 / std::sqrt(x); }, 2.0},
        // A huge value at the singular point drives the cuts down to regions
        // of one rounding step; the estimate is then not a number.
        {"|x-0.7|^-1/2, 1e300 at 0.7",
         [](double x) { return x == 0.7 ? 1e300 : 1 / std::sqrt(std::fabs(x - 0.7)); }, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int maxevl : {2601, 30000}) {
            auto f = counted([&](int, const double* x) { return c.f(x[0]); });
            std::vector<double> work(kLwork, 0.0);
            const Outcome r = run(1, 0, maxevl, f, 0.0, 1e-8, work);
            EXPECT_NE(r.inform, 2);
            EXPECT_EQ(r.minevl, f.calls);
            EXPECT_FALSE(f.outside);
            if (std::isnan(c.exact)) continue;
            EXPECT_TRUE(std::isfinite(r.result));
            EXPECT_NEAR(r.result, c.exact, 0.05);
        }
    }
}

// ---------------------------------------------------------------------------
// Arguments outside the contract of the directly callable engine routines:
// no overrun, no endless loop, no evaluation.

int g_host_calls = 0;
double host_count(const int*, const double*) {
    ++g_host_calls;
    return 1.0;
}

// Tables sized exactly for the ngen passed, with a sentinel after each: a pair
// of nvar and ngen that adapt would not pass only clears the tables.
TEST(Guards, MismatchedRuleTablesOnlyClear) {
    struct Case {
        int nvar, ngen;
    };
    for (const Case c : {Case{12, 5}, Case{13, 5}, Case{20, 5}, Case{2, 5}, Case{11, 5},
                         Case{1, 6}, Case{3, 4}, Case{3, 0}, Case{0, 6}, Case{-2, 6}}) {
        SCOPED_TRACE(testing::Message() << c.nvar << " " << c.ngen);
        const std::size_t nw = 4 * static_cast<std::size_t>(std::max(c.ngen, 0));
        const std::size_t ng = static_cast<std::size_t>(std::max(c.nvar, 0)) * std::max(c.ngen, 0);
        std::vector<double> wts(nw + 1, 7.0), gens(ng + 1, 7.0);
        bsinit_(&c.nvar, wts.data(), &c.ngen, gens.data());
        for (std::size_t k = 0; k < nw; ++k) EXPECT_EQ(wts[k], 0.0) << k;
        for (std::size_t k = 0; k < ng; ++k) EXPECT_EQ(gens[k], 0.0) << k;
        EXPECT_EQ(wts[nw], 7.0);
        EXPECT_EQ(gens[ng], 7.0);
    }
    // The matching pair still fills the tables (the exactness tests check them).
    const int nvar = 12, ngen = 6;
    std::vector<double> wts(24), gens(72);
    bsinit_(&nvar, wts.data(), &ngen, gens.data());
    EXPECT_EQ(gens[5 * 12 + 1], 0.6860757944689124);
}

// rulnrm_ with fewer than two weight columns has nothing to normalise: with
// none (an array of ngen * nrule = 0 entries) it reads nothing, which the
// sanitizer preset sees; with the basic rule alone it leaves it as it is.
TEST(Guards, NullRulesWithoutNullColumnsTouchNothing) {
    const int ngen = 3;
    const int genpts[ngen] = {1, 4, 4};
    const double rscale = 2.0;
    for (const int nrule : {0, -1}) {
        const std::unique_ptr<double[]> none(new double[0]);
        rulnrm_(&ngen, &nrule, genpts, none.get(), &rscale);
    }
    const int nrule = 1;
    std::vector<double> basic = {0.5, -0.25, 0.125};
    rulnrm_(&ngen, &nrule, genpts, basic.data(), &rscale);
    EXPECT_EQ(basic, (std::vector<double>{0.5, -0.25, 0.125}));
}

// Half-widths that are negative, zero or not finite (the first one loops
// without end, moving its cell centres away from the upper corner), and
// corners that are not finite: nothing is evaluated, the results are zeros,
// and differ_ moves on to the next axis as for all-zero sums.
TEST(Guards, RegionsThatCannotBeWalked) {
    const int n = 2;
    const Rule rule(n);
    const double inf = INFINITY, nan = std::nan("");
    struct Case {
        double a0, b0, h0;
    };
    for (const Case c : {Case{0, 1, -0.25}, Case{0, 1, -1e-300}, Case{0, 1, 0.0},
                         Case{0, 1, -0.0}, Case{0, 1, nan}, Case{0, 1, inf}, Case{0, 1, -inf},
                         Case{0, inf, 0.25}, Case{-inf, 1, 0.25}, Case{NAN, 1, 0.25},
                         Case{0, nan, 0.25}}) {
        SCOPED_TRACE(testing::Message() << c.a0 << " " << c.b0 << " " << c.h0);
        const double a[n] = {c.a0, 0.0}, b[n] = {c.b0, 1.0}, hwid[n] = {c.h0, 0.5};
        std::vector<double> gens = rule.gens;
        double centre[n], z[n], err = -1.0, est = -1.0;
        g_host_calls = 0;
        basrul_(&n, a, b, hwid, host_count, rule.wts.data(), &rule.ngen, gens.data(), centre, z,
                &err, &est);
        EXPECT_EQ(err, 0.0);
        EXPECT_EQ(est, 0.0);
        double dif[n] = {5.0, 5.0};
        int axis = 1, ndifev = -1;
        differ_(&n, a, b, hwid, z, dif, host_count, &axis, &ndifev);
        EXPECT_EQ(axis, 2);
        EXPECT_EQ(ndifev, 0);
        EXPECT_EQ(dif[0], 0.0);
        EXPECT_EQ(dif[1], 0.0);
        EXPECT_EQ(g_host_calls, 0);
    }
}

// adbase_ with arguments that adapt_ never passes: no room for a region, a
// step that costs nothing (one variable, no rule points: the budget could never
// end the loop), no generators, a continuation with no region. Each is
// rejected as adapt_ rejects its arguments, before anything is read or written.
TEST(Guards, AdbaseRejectsUnusableArguments) {
    struct Case {
        int nvar, minevl, maxrgn, nrpts, ngen, nrgn, expected;
    };
    for (const Case c : {Case{2, 0, 0, 21, 6, 0, 21}, Case{2, 0, -3, 21, 6, 0, 21},
                         Case{1, 0, 50, 0, 5, 0, 9}, Case{1, 0, 50, -4, 5, 0, 9},
                         Case{3, 0, 50, 39, 0, 0, 39}, Case{1, 0, 50, 9, 0, 0, 9},
                         Case{3, 0, 50, 39, 5, 0, 39}, Case{3, -1, 50, 39, 6, 0, 39},
                         Case{3, -1, 50, 39, 6, -7, 39}, Case{0, 0, 50, 9, 6, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.nvar << " " << c.minevl << " " << c.maxrgn << " "
                                        << c.nrpts << " " << c.ngen << " " << c.nrgn);
        const int nv = std::max(c.nvar, 1), regions = 50;
        std::vector<double> rgn(3 * regions, 0.25), box(3 * nv * regions, 0.25),
            tables(4 * 6 + nv * 6, 0.25), scratch(6 * nv, 0.25);
        int minevl = c.minevl, nrgn = c.nrgn, inform = -1;
        const int maxevl = 100000;
        const double abstol = -1.0, reltol = -1.0;  // never met: only the budget ends a run
        double errest = -3.0, result = -4.0;
        g_host_calls = 0;
        adbase_(&c.nvar, &minevl, &maxevl, host_count, &abstol, &reltol, &errest, &result, &nrgn,
                &c.maxrgn, &c.nrpts, &c.ngen, &rgn[0], &rgn[regions], &rgn[2 * regions], &box[0],
                &box[nv * regions], &box[2 * nv * regions], &tables[0], &tables[24],
                &scratch[0], &scratch[nv], &scratch[2 * nv], &scratch[3 * nv], &scratch[4 * nv],
                &inform);
        EXPECT_EQ(inform, 2);
        EXPECT_EQ(minevl, c.expected);
        EXPECT_EQ(nrgn, c.nrgn);
        EXPECT_EQ(errest, -3.0);
        EXPECT_EQ(result, -4.0);
        EXPECT_EQ(g_host_calls, 0);
        for (const auto* v : {&rgn, &box, &tables, &scratch}) {
            EXPECT_TRUE(std::all_of(v->begin(), v->end(), [](double x) { return x == 0.25; }));
        }
    }
}

// A continuation of a work array that holds no region (a cleared array, or a
// stored count below 1) is a rejected call: status 2, minevl = the rule size,
// nothing written, nothing evaluated. After a fresh call the same
// continuation runs.
TEST(Guards, ContinuationOfAnEmptyWorkArray) {
    const int n = 3, lwork = 8000, maxevl = 5000;
    const double abstol = 1e-9, reltol = 0.0;
    for (double stored : {0.0, 0.5, -2.0, std::nan("")}) {
        SCOPED_TRACE(stored);
        std::vector<double> work(lwork, 0.0);
        work[lwork - 1] = stored;
        const std::vector<double> before = work;
        int minevl = -1, inform = -1;
        double errest = -3.0, result = -4.0;
        g_host_calls = 0;
        adapt_(&n, &minevl, &maxevl, host_count, &abstol, &reltol, &lwork, work.data(), &errest,
               &result, &inform);
        EXPECT_EQ(inform, 2);
        EXPECT_EQ(minevl, 39);
        EXPECT_EQ(errest, -3.0);
        EXPECT_EQ(result, -4.0);
        EXPECT_EQ(g_host_calls, 0);
        EXPECT_EQ(std::memcmp(work.data(), before.data(), lwork * sizeof(double)), 0);
    }
    std::vector<double> work(lwork, 0.0);
    int minevl = 0, inform = -1;
    double errest = 0.0, result = 0.0;
    adapt_(&n, &minevl, &maxevl, host_count, &abstol, &reltol, &lwork, work.data(), &errest,
           &result, &inform);
    ASSERT_EQ(inform, 0);
    minevl = -1;
    adapt_(&n, &minevl, &maxevl, host_count, &abstol, &reltol, &lwork, work.data(), &errest,
           &result, &inform);
    EXPECT_EQ(inform, 0);
    EXPECT_EQ(minevl, 0);
    EXPECT_NEAR(result, 1.0, 1e-14);
}

// ---------------------------------------------------------------------------
// Batched evaluation: the engine collects the points of a step in a buffer and
// hands them over as batches; results, counts, the work array and the sequence
// of points evaluated are the same bits as point by point.

// An integrand that records every point it is asked for, with a batch entry
// point counting the batches it receives.
struct Recording {
    std::vector<double>* seen;
    std::int64_t* batches;
    double operator()(int n, const double* x) const {
        seen->insert(seen->end(), x, x + n);
        double v = 1.0, s = 0.0;
        for (int i = 0; i < n; ++i) {
            v /= 0.05 + (x[i] - 0.3) * (x[i] - 0.3);
            s += x[i];
        }
        return v + std::cos(7 * s);
    }
    void evaluate(int n, int count, const double* x, double* values) const {
        ++*batches;
        for (int k = 0; k < count; ++k) values[k] = (*this)(n, x + std::int64_t{k} * n);
    }
};

struct BatchRun {
    Outcome out;
    std::vector<double> work, seen;
    std::int64_t batches = 0;
};

BatchRun run_batched(int nvar, int lwork, int minevl, int maxevl, double reltol,
                     const mvprob::BatchBuffer* buffer, int continuations) {
    BatchRun r;
    r.work.assign(lwork, 0.0);
    Recording f{&r.seen, &r.batches};
    r.out = {minevl, -1, -1.0, -1.0};
    mvprob::adapt(nvar, r.out.minevl, maxevl, f, 0.0, reltol, lwork, r.work.data(), r.out.errest,
                  r.out.result, r.out.inform, buffer);
    for (int c = 0; c < continuations && r.out.inform == 1; ++c) {
        r.out.minevl = -1;
        mvprob::adapt(nvar, r.out.minevl, maxevl, f, 0.0, reltol, lwork, r.work.data(),
                      r.out.errest, r.out.result, r.out.inform, buffer);
    }
    return r;
}

TEST(Batched, SameBitsAsPointByPoint) {
    struct Case {
        int nvar, lwork, minevl, maxevl;
    };
    // Plain steps; an initial mesh of many regions; a small work array whose
    // regions are refined in place (meshed regions: steps of many cells); 12+
    // variables (two-coordinate sixth set).
    const Case cases[] = {{1, 8000, 0, 3000},   {2, 8000, 0, 20000}, {3, 8000, 2000, 30000},
                          {4, 400, 0, 40000},   {5, 8000, 0, 40000}, {2, 200, 5000, 30000},
                          {8, 8000, 0, 30000},  {12, 8000, 0, 40000}, {13, 1500, 0, 30000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "nvar " << c.nvar << " lwork " << c.lwork);
        const BatchRun direct = run_batched(c.nvar, c.lwork, c.minevl, c.maxevl, 1e-9, nullptr, 3);
        EXPECT_EQ(direct.batches, 0);
        // Buffers of 1, 3 and 64 points, and one that holds every step.
        for (int points : {1, 3, 64, 8192}) {
            SCOPED_TRACE(points);
            std::vector<double> store(static_cast<std::size_t>(points) * c.nvar), values(points);
            std::vector<unsigned char> tags(points);
            const mvprob::BatchBuffer buffer{store.data(), values.data(), tags.data(),
                                             static_cast<std::int64_t>(store.size()), points};
            const BatchRun batched =
                run_batched(c.nvar, c.lwork, c.minevl, c.maxevl, 1e-9, &buffer, 3);
            EXPECT_GT(batched.batches, 0);
            EXPECT_EQ(batched.out.inform, direct.out.inform);
            EXPECT_EQ(batched.out.minevl, direct.out.minevl);
            EXPECT_EQ(std::memcmp(&batched.out.result, &direct.out.result, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&batched.out.errest, &direct.out.errest, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(batched.work.data(), direct.work.data(),
                                  direct.work.size() * sizeof(double)), 0);
            ASSERT_EQ(batched.seen.size(), direct.seen.size());
            EXPECT_EQ(std::memcmp(batched.seen.data(), direct.seen.data(),
                                  direct.seen.size() * sizeof(double)), 0);
        }
    }
}

// A buffer with no room for one point of nvar coordinates is not used.
TEST(Batched, BufferTooSmallForOnePointIsNotUsed) {
    std::vector<double> store(2), values(8);
    std::vector<unsigned char> tags(8);
    const mvprob::BatchBuffer buffer{store.data(), values.data(), tags.data(), 2, 8};
    EXPECT_EQ(buffer.capacity(3), 0);
    EXPECT_EQ(buffer.capacity(2), 1);
    EXPECT_EQ(buffer.capacity(0), 0);
    const BatchRun direct = run_batched(3, 8000, 0, 5000, 1e-9, nullptr, 0);
    const BatchRun unused = run_batched(3, 8000, 0, 5000, 1e-9, &buffer, 0);
    EXPECT_EQ(unused.batches, 0);
    EXPECT_EQ(unused.out.result, direct.out.result);
    EXPECT_EQ(unused.seen, direct.seen);
}

// ---------------------------------------------------------------------------
// Convergence on standard test integrands with known integrals

struct Family {
    const char* name;
    std::function<double(const std::vector<double>&, const std::vector<double>&, int,
                         const double*)>
        f;
    std::function<double(const std::vector<double>&, const std::vector<double>&)> exact;
    double difficulty;  // sum of the a(i), as in the usual test batteries
};

double corner_exact(const std::vector<double>& a) {
    // sum over the vertices s of (-1)^|s| / (n! prod a (1 + a.s))
    const int n = static_cast<int>(a.size());
    double prod = 1, fact = 1, sum = 0;
    for (int i = 0; i < n; ++i) prod *= a[i], fact *= i + 1;
    for (int s = 0; s < (1 << n); ++s) {
        double dot = 1;
        int bits = 0;
        for (int i = 0; i < n; ++i) {
            if (s >> i & 1) dot += a[i], ++bits;
        }
        sum += (bits % 2 ? -1.0 : 1.0) / dot;
    }
    return sum / (fact * prod);
}

double oscillatory_exact(const std::vector<double>& a, const std::vector<double>& u) {
    // Re of exp(2 pi i u1) prod (exp(i a) - 1) / (i a)
    double re = std::cos(2 * M_PI * u[0]), im = std::sin(2 * M_PI * u[0]);
    for (double ai : a) {
        const double fr = std::sin(ai) / ai, fi = (1 - std::cos(ai)) / ai;
        const double r = re * fr - im * fi;
        im = re * fi + im * fr;
        re = r;
    }
    return re;
}

const Family kFamilies[] = {
    {"product peak",
     [](const std::vector<double>& a, const std::vector<double>& u, int n, const double* x) {
         double v = 1;
         for (int i = 0; i < n; ++i) v /= 1 / (a[i] * a[i]) + (x[i] - u[i]) * (x[i] - u[i]);
         return v;
     },
     [](const std::vector<double>& a, const std::vector<double>& u) {
         return ProductPeak{a, u}.exact();
     },
     9.0},
    {"gaussian",
     [](const std::vector<double>& a, const std::vector<double>& u, int n, const double* x) {
         double s = 0;
         for (int i = 0; i < n; ++i) s += a[i] * a[i] * (x[i] - u[i]) * (x[i] - u[i]);
         return std::exp(-s);
     },
     [](const std::vector<double>& a, const std::vector<double>& u) {
         double v = 1;
         for (std::size_t i = 0; i < a.size(); ++i) {
             v *= std::sqrt(M_PI) / (2 * a[i]) *
                  (std::erf(a[i] * (1 - u[i])) + std::erf(a[i] * u[i]));
         }
         return v;
     },
     7.0},
    {"oscillatory",
     [](const std::vector<double>& a, const std::vector<double>& u, int n, const double* x) {
         double s = 2 * M_PI * u[0];
         for (int i = 0; i < n; ++i) s += a[i] * x[i];
         return std::cos(s);
     },
     oscillatory_exact, 9.0},
    {"corner peak",
     [](const std::vector<double>& a, const std::vector<double>&, int n, const double* x) {
         double s = 1;
         for (int i = 0; i < n; ++i) s += a[i] * x[i];
         return std::pow(s, -(n + 1));
     },
     [](const std::vector<double>& a, const std::vector<double>&) { return corner_exact(a); },
     3.0},
};

// Each family in 2..8 variables, 4 random parameter sets each, relative
// tolerance 1e-6 with a budget of 60000 evaluations. Every run must reach
// its true value to within 1e-3 relative (or 1e-6 absolute); the true error
// lies within the reported error in 108 of the 112 runs (96 %), and at least
// 90 % are required.
TEST(Adapt, ConvergenceOnTestFamilies) {
    std::mt19937_64 gen(20261222);
    auto uniform = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    int runs = 0, covered = 0;
    for (const Family& fam : kFamilies) {
        for (int n = 2; n <= 8; ++n) {
            for (int rep = 0; rep < 4; ++rep) {
                std::vector<double> a(n), u(n);
                double sum = 0;
                for (int i = 0; i < n; ++i) sum += (a[i] = uniform() + 0.05), u[i] = uniform();
                for (double& ai : a) ai *= fam.difficulty / sum * std::sqrt(n / 2.0);
                auto f = counted([&](int nv, const double* x) { return fam.f(a, u, nv, x); });
                std::vector<double> work(kLwork, 0.0);
                const Outcome r = run(n, 0, 60000, f, 0.0, 1e-6, work);
                const double exact = fam.exact(a, u);
                const double error = std::fabs(r.result - exact);
                SCOPED_TRACE(testing::Message() << fam.name << " n=" << n << " rep=" << rep);
                EXPECT_NE(r.inform, 2);
                EXPECT_EQ(r.minevl, f.calls);
                EXPECT_LT(error, std::max(1e-3 * std::fabs(exact), 1e-6));
                ++runs;
                covered += error <= r.errest;
            }
        }
    }
    std::printf("true error within the reported error: %d of %d runs\n", covered, runs);
    EXPECT_GE(covered, 0.9 * runs);
}

}  // namespace
