// Problems that once fooled a method's bound, against high-precision truth
// (tests/data/hard_cases.csv, tools/truth/make_hard_cases.py): one-factor
// problems far in the tails and nearly singular ones, each asked of the
// method and at the tolerance that went wrong. A converged answer is within
// its tolerance and its log bound holds; a value that underflowed to 0 claims
// no accuracy of its log; an exact 0 is converged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mvprob.hpp"
#include "reference.hpp"

namespace {

using mvprob::test::load_reference;
using mvprob::test::parse_double;

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(part);
    return out;
}

// groups "count:lam:lower:upper|...": unit variances, corr = lam_i lam_j.
struct Problem {
    std::vector<double> lower, upper, cov;
};

Problem build(const std::string& groups) {
    Problem p;
    std::vector<double> lam;
    for (const std::string& g : split(groups, '|')) {
        const std::vector<std::string> f = split(g, ':');
        for (int k = 0; k < std::atoi(f[0].c_str()); ++k) {
            lam.push_back(parse_double(f[1]));
            p.lower.push_back(parse_double(f[2]));
            p.upper.push_back(parse_double(f[3]));
        }
    }
    const std::size_t n = lam.size();
    p.cov.assign(n * n, 1.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j) p.cov[i * n + j] = lam[i] * lam[j];
    return p;
}

mvprob::Method method_of(const std::string& s) {
    if (s == "adaptive") return mvprob::Method::adaptive;
    if (s == "lattice") return mvprob::Method::lattice;
    if (s == "tilting") return mvprob::Method::tilting;
    return mvprob::Method::automatic;
}

TEST(HardCases, BoundsHoldAndConvergedAnswersMeetTheirTolerance) {
    const auto t = load_reference("hard_cases.csv");
    ASSERT_FALSE(t.rows.empty());
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        SCOPED_TRACE(t.text(i, "id"));
        const Problem p = build(t.text(i, "groups"));
        mvprob::Options o;
        o.method = method_of(t.text(i, "method"));
        o.rel_tol = t.number(i, "rel_tol");
        o.abs_tol = t.number(i, "abs_tol");
        o.threads = 1;
        const double df = t.number(i, "df");
        const mvprob::Result r =
            t.text(i, "dist") == "normal"
                ? mvprob::normal_probability(p.lower, p.upper, p.cov, {}, o)
                : mvprob::t_probability(p.lower, p.upper, p.cov, df, {}, o);
        const double truth = t.number(i, "log_prob");
        if (std::isinf(truth)) {
            // An exact 0 is answered as one, whatever the tolerance.
            EXPECT_EQ(r.value, 0.0);
            EXPECT_EQ(r.status, mvprob::Status::converged) << r.message;
            continue;
        }
        const double slack = 2.0 * t.number(i, "log_err");
        // |log_value - log P| (infinite for a 0 of a positive probability).
        const double dlog = std::isinf(r.log_value) ? HUGE_VAL : std::fabs(r.log_value - truth);
        if (std::isinf(r.log_value)) {
            EXPECT_EQ(r.log_error_bound, HUGE_VAL) << r.value;
        }
        if (r.status == mvprob::Status::converged) {
            EXPECT_LE(dlog, r.log_error_bound + slack) << r.log_value << " for " << truth;
            const double rel = std::expm1(dlog + slack);
            const double allowed =
                std::fmax(o.rel_tol, truth > -700.0 ? o.abs_tol / std::exp(truth) : 0.0);
            EXPECT_LE(rel, allowed) << r.value << " (log " << r.log_value << ") for log "
                                    << truth;
        }
    }
}

}  // namespace
