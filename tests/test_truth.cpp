// The truth files of the trust measurement (tests/data/truth_*.csv, made by
// tools/truth/make_truth.py): every row well formed, and the values consistent
// with the exact identities their families have, so that a broken file is
// caught before it judges a method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "reference.hpp"

namespace {

using mvprob::test::truth_rows;
using Row = mvprob::test::TruthRow;

constexpr double kInf = std::numeric_limits<double>::infinity();

const char* const kFamilies[] = {"product", "equi",     "block",    "tproduct",
                                 "orthant", "covariance", "singular", "hard"};

std::map<std::string, Row> by_id() {
    std::map<std::string, Row> out;
    for (const char* family : kFamilies)
        for (Row& r : truth_rows(std::string("truth_") + family + ".csv")) out[r.id] = r;
    return out;
}

// ---- every row -----------------------------------------------------------------

TEST(TruthFiles, RowsAreWellFormedProblemsWithAccurateValues) {
    std::set<std::string> ids;
    for (const char* family : kFamilies) {
        const std::vector<Row> rows = truth_rows(std::string("truth_") + family + ".csv");
        EXPECT_GE(rows.size(), 20u) << family;
        for (const Row& r : rows) {
            SCOPED_TRACE(r.id);
            EXPECT_TRUE(ids.insert(r.id).second) << "duplicate id";
            EXPECT_EQ(r.family, family);
            ASSERT_GE(r.n, 2);
            ASSERT_EQ(r.lower.size(), std::size_t(r.n));
            ASSERT_EQ(r.upper.size(), std::size_t(r.n));
            ASSERT_EQ(r.mean.size(), std::size_t(r.n));
            ASSERT_EQ(r.cov.size(), std::size_t(r.n) * r.n);
            EXPECT_TRUE(r.nu == 0 || r.nu >= 1);
            for (int i = 0; i < r.n; ++i) {
                EXPECT_LE(r.lower[i], r.upper[i]) << "variable " << i;
                EXPECT_GE(r.c(i, i), 0.0) << "variance " << i;
                for (int j = 0; j < i; ++j) {
                    EXPECT_EQ(r.c(i, j), r.c(j, i)) << "symmetry " << i << "," << j;
                    // |covariance| <= product of the standard deviations
                    EXPECT_LE(r.c(i, j) * r.c(i, j), r.c(i, i) * r.c(j, j));
                }
            }
            EXPECT_GE(r.prob, 0.0);
            EXPECT_LE(r.prob, 1.0);
            // The truth's own accuracy target: 1e-12 absolute, 1e-10 relative.
            EXPECT_GE(r.err_est, 0.0);
            EXPECT_LE(r.err_est, 1e-12);
            EXPECT_LE(r.err_est, 1e-10 * r.prob);
        }
    }
}

// ---- exact identities -------------------------------------------------------------

// P(all X_i > 0) (or all < 0), every correlation 1/2: 1/(n + 1), normal and t.
TEST(TruthFiles, HalfCorrelatedOrthantsAreOneOverNPlusOne) {
    int seen = 0, t_seen = 0;
    for (const Row& r : truth_rows("truth_orthant.csv")) {
        if (r.kind != "half") continue;
        SCOPED_TRACE(r.id);
        ++seen;
        t_seen += r.nu > 0;
        for (int i = 0; i < r.n; ++i) {
            const bool above = r.lower[i] == 0.0 && r.upper[i] == kInf;
            const bool below = r.lower[i] == -kInf && r.upper[i] == 0.0;
            EXPECT_TRUE(above || below);
            for (int j = 0; j < r.n; ++j) EXPECT_EQ(r.c(i, j), i == j ? 1.0 : 0.5);
        }
        EXPECT_NEAR(r.prob, 1.0 / (r.n + 1), 1e-17);
    }
    EXPECT_GT(seen, 5);
    EXPECT_GT(t_seen, 2);
}

// Three-variable orthants: 1/8 + (asin r12 + asin r13 + asin r23)/(4 pi) with
// the correlations of the signed variables; bivariate orthants (the hard
// family's) 1/4 + asin(r)/(2 pi). Both hold for t as for normal.
TEST(TruthFiles, LowDimensionalOrthantsHaveTheClosedForms) {
    int seen = 0;
    auto sign = [](const Row& r, int i) { return r.lower[i] == 0.0 ? 1.0 : -1.0; };
    for (const Row& r : truth_rows("truth_orthant.csv")) {
        if (r.kind != "tri") continue;
        SCOPED_TRACE(r.id);
        double s = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < i; ++j) s += std::asin(sign(r, i) * sign(r, j) * r.c(i, j));
        EXPECT_NEAR(r.prob, 0.125 + s / (4 * std::numbers::pi), 1e-15);
        ++seen;
    }
    for (const Row& r : truth_rows("truth_hard.csv")) {
        std::vector<int> restricted;
        for (int i = 0; i < r.n; ++i)
            if (!(r.lower[i] == -kInf && r.upper[i] == kInf)) restricted.push_back(i);
        ASSERT_EQ(restricted.size(), 2u) << r.id;
        const int a = restricted[0], b = restricted[1];
        if (r.lower[a] != -kInf || r.upper[a] != 0.0 || r.lower[b] != -kInf || r.upper[b] != 0.0)
            continue;
        EXPECT_NEAR(r.prob, 0.25 + std::asin(r.c(a, b)) / (2 * std::numbers::pi), 1e-15) << r.id;
        ++seen;
    }
    EXPECT_GT(seen, 5);
}

// A block-diagonal problem is the product of its blocks: every block (found as
// a connected set of correlated variables, in any order) is a row of
// parts_block.csv, and the product of their values is the row's value.
TEST(TruthFiles, BlockDiagonalProblemsAreProductsOfTheirParts) {
    const std::vector<Row> parts = truth_rows("parts_block.csv");
    for (const Row& p : parts) {
        if (p.n != 1) continue;
        const double q = 0.5 * std::erfc(-p.upper[0] / std::numbers::sqrt2) -
                         0.5 * std::erfc(-p.lower[0] / std::numbers::sqrt2);
        EXPECT_NEAR(p.prob, q, 1e-15) << p.id;
    }
    auto same_part = [](const Row& r, const std::vector<int>& vars, const Row& p) {
        if (int(vars.size()) != p.n) return false;
        std::vector<int> perm(vars.size());
        for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = int(i);
        do {
            bool ok = true;
            for (int i = 0; i < p.n && ok; ++i) {
                const int v = vars[perm[i]];
                ok = r.lower[v] == p.lower[i] && r.upper[v] == p.upper[i];
                for (int j = 0; j < p.n && ok; ++j) ok = r.c(v, vars[perm[j]]) == p.c(i, j);
            }
            if (ok) return true;
        } while (std::next_permutation(perm.begin(), perm.end()));
        return false;
    };
    int seen = 0;
    for (const Row& r : truth_rows("truth_block.csv")) {
        SCOPED_TRACE(r.id);
        std::vector<int> component(r.n, -1);
        double product = 1.0;
        for (int start = 0; start < r.n; ++start) {
            if (component[start] >= 0) continue;
            std::vector<int> vars{start};
            component[start] = start;
            for (std::size_t k = 0; k < vars.size(); ++k)
                for (int j = 0; j < r.n; ++j)
                    if (component[j] < 0 && r.c(vars[k], j) != 0.0) {
                        component[j] = start;
                        vars.push_back(j);
                    }
            ASSERT_LE(vars.size(), 3u);
            std::sort(vars.begin(), vars.end());
            const auto part = std::find_if(parts.begin(), parts.end(), [&](const Row& p) {
                return same_part(r, vars, p);
            });
            ASSERT_NE(part, parts.end()) << "block at variable " << start << " is no part";
            product *= part->prob;
        }
        EXPECT_NEAR(r.prob, product, 1e-14 * product);
        ++seen;
    }
    EXPECT_GT(seen, 10);
}

// A covariance with a mean (scales k/64, means j/256, limits on the 1/1024
// grid) standardises exactly, in double arithmetic, to its source problem,
// whose value it has.
TEST(TruthFiles, CovarianceProblemsStandardiseExactlyToTheirSources) {
    const std::map<std::string, Row> all = by_id();
    for (const Row& r : truth_rows("truth_covariance.csv")) {
        SCOPED_TRACE(r.id);
        const auto found = all.find(r.source);
        ASSERT_NE(found, all.end()) << r.source;
        const Row& s = found->second;
        ASSERT_EQ(s.n, r.n);
        EXPECT_EQ(s.nu, r.nu);
        EXPECT_EQ(s.prob_text, r.prob_text);
        std::vector<double> sd(r.n);
        for (int i = 0; i < r.n; ++i) sd[i] = std::sqrt(r.c(i, i));
        for (int i = 0; i < r.n; ++i) {
            EXPECT_EQ(sd[i] * sd[i], r.c(i, i)) << "variance " << i << " not a square";
            EXPECT_EQ((r.lower[i] - r.mean[i]) / sd[i], s.lower[i]) << i;
            EXPECT_EQ((r.upper[i] - r.mean[i]) / sd[i], s.upper[i]) << i;
            for (int j = 0; j < r.n; ++j) EXPECT_EQ(r.c(i, j) / (sd[i] * sd[j]), s.c(i, j));
        }
    }
}

// Degenerate shapes keep their source's value: a duplicated variable whose
// interval contains the original's, point masses inside their intervals (also
// on a limit), free variables; a point mass outside its interval gives 0 and a
// duplicate that cuts the interval can only lower the value.
TEST(TruthFiles, DegenerateProblemsKeepTheirSourcesValue) {
    const std::map<std::string, Row> all = by_id();
    std::set<std::string> kinds;
    for (const Row& r : truth_rows("truth_singular.csv")) {
        SCOPED_TRACE(r.id + " " + r.kind);
        kinds.insert(r.kind);
        const auto found = all.find(r.source);
        ASSERT_NE(found, all.end());
        const Row& s = found->second;
        EXPECT_EQ(r.nu, s.nu);
        int unit = 0, zero_var = 0, free = 0;
        for (int i = 0; i < r.n; ++i) {
            zero_var += r.c(i, i) == 0.0;
            free += r.lower[i] == -kInf && r.upper[i] == kInf;
            for (int j = 0; j < i; ++j) unit += std::fabs(r.c(i, j)) == 1.0;
        }
        if (r.kind == "pointmass-out") {
            EXPECT_EQ(r.prob, 0.0);
        } else if (r.kind == "narrowdup") {
            EXPECT_LE(r.prob, s.prob);
        } else {
            EXPECT_EQ(r.prob_text, s.prob_text);
        }
        if (r.kind.find("dup") != std::string::npos) {
            EXPECT_EQ(unit, 1);
            EXPECT_EQ(r.n, s.n + 1);
        } else if (r.kind.starts_with("pointmass")) {
            EXPECT_EQ(zero_var, r.n - s.n);
            EXPECT_GT(zero_var, 0);
        } else {
            EXPECT_GT(free, 0);
            EXPECT_GT(r.n, s.n);
        }
    }
    EXPECT_EQ(kinds.size(), 7u);
}

// Product correlations are rank one off the diagonal: R_ij R_kl = R_ik R_jl
// for distinct i, j, k, l (exact: the loadings are multiples of 1/64); the
// equicorrelated family has one correlation and upper limits in [0, sqrt n].
TEST(TruthFiles, ProductAndEquicorrelatedMatricesHaveTheirShape) {
    for (const char* file : {"truth_product.csv", "truth_tproduct.csv"})
        for (const Row& r : truth_rows(file)) {
            SCOPED_TRACE(r.id);
            const int n = std::min(r.n, 12);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    for (int k = 0; k < n; ++k)
                        for (int l = 0; l < n; ++l) {
                            if (i == j || i == k || i == l || j == k || j == l || k == l)
                                continue;
                            ASSERT_EQ(r.c(i, j) * r.c(k, l), r.c(i, k) * r.c(j, l));
                        }
        }
    for (const Row& r : truth_rows("truth_equi.csv")) {
        SCOPED_TRACE(r.id);
        const double rho = r.c(1, 0);
        EXPECT_GE(rho, 0.0);
        EXPECT_LT(rho, 1.0);
        for (int i = 0; i < r.n; ++i) {
            EXPECT_EQ(r.lower[i], -kInf);
            EXPECT_GE(r.upper[i], 0.0);
            EXPECT_LE(r.upper[i], std::sqrt(double(r.n)) + 1.0 / 2048);  // on the 1/1024 grid
            for (int j = 0; j < r.n; ++j) EXPECT_EQ(r.c(i, j), i == j ? 1.0 : rho);
        }
    }
}

}  // namespace
