// Equicoordinate quantiles, gradients and densities against independent
// truth: closed forms and high-precision one-factor integrals
// (tools/truth/make_quantiles.py, tests/data/quantile_truth.csv and
// gradient_truth.csv).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mvprob.hpp"
#include "mvprob_api.h"

namespace {

using mvprob::Options;
using mvprob::Status;
using mvprob::Tail;

constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<std::vector<std::string>> read_csv(const std::string& name) {
    std::ifstream in(std::string(MVPROB_TEST_DATA) + "/" + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

std::vector<double> equicorrelated(int n, double rho) {
    std::vector<double> m(static_cast<std::size_t>(n) * n, rho);
    for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i) * n + i] = 1.0;
    return m;
}

mvprob::QuantileResult quantile(double p, int n, double rho, double df, Tail tail,
                                const Options& o) {
    const std::vector<double> s = equicorrelated(n, rho);
    return df == 0 ? mvprob::normal_quantile(p, s, {}, tail, o)
                   : mvprob::t_quantile(p, s, df, {}, tail, o);
}

// Every quantile of the truth file within its bound, and within the
// tolerance when converged; the upper tail is the lower tail mirrored.
TEST(Quantile, MeetsTheTruthWithinItsBound) {
    const auto rows = read_csv("quantile_truth.csv");
    ASSERT_GT(rows.size(), 40u);
    int checked = 0;
    for (const auto& r : rows) {
        const int n = std::stoi(r[1]);
        const double rho = std::stod(r[2]);
        const double df = std::stod(r[3]);
        const Tail tail = r[4] == "both" ? Tail::both : Tail::lower;
        const double p = std::stod(r[5]);
        const double truth = std::stod(r[6]);
        // The unit tests take the smaller problems; the benchmark takes all.
        if (r[0] == "equicorrelated" && n > 6) continue;
        Options o;
        o.abs_tol = 1e-4;
        for (const Tail t : {tail, Tail::upper}) {
            if (t == Tail::upper && tail != Tail::lower) continue;
            const double want = t == Tail::upper ? -truth : truth;
            const mvprob::QuantileResult q = quantile(p, n, rho, df, t, o);
            SCOPED_TRACE(r[0] + " n=" + r[1] + " df=" + r[3] + " " + mvprob::tail_name(t) +
                         " p=" + r[5]);
            EXPECT_LE(std::fabs(q.value - want), q.error_bound);
            EXPECT_EQ(q.status, Status::converged) << q.message;
            EXPECT_LE(std::fabs(q.value - want), o.abs_tol);
            EXPECT_NEAR(q.probability, p, 1e-4);
            ++checked;
        }
    }
    EXPECT_GT(checked, 60);
}

// Where the search is weakest (tools/truth/make_quantile_edges.py): 1 - p =
// 1e-10 and p = 1e-10, 50 and 100 variables, correlations 0.999 and
// 0.9999999. The bound holds whatever the status; converged means within the
// tolerance. The deep tails converge at 1e-5 where the one-factor quadrature
// keeps 1 - P (or P) relative to itself: its complement above p = 1/2, the
// misfit of the factor bounded in the box. (500 and 1000 variables are left
// out: their correlations fit one factor only within the rounding of the
// fit's check, and the general methods take minutes there.)
TEST(Quantile, EdgesWithinTheirBound) {
    const auto rows = read_csv("quantile_edges.csv");
    ASSERT_GE(rows.size(), 11u);
    int checked = 0;
    for (const auto& r : rows) {
        const int n = std::stoi(r[1]);
        if (n > 100) continue;
        const double rho = std::stod(r[2]);
        const double df = r[3] == "inf" ? inf : std::stod(r[3]);
        const Tail tail = r[4] == "both" ? Tail::both : Tail::lower;
        const double p = std::stod(r[5]);
        const double truth = std::stod(r[6]);
        Options o;
        // (A small budget: a search that would spend it is a fault here.)
        o.max_evaluations = 20000;
        const mvprob::QuantileResult q = quantile(p, n, rho, std::isinf(df) ? 0 : df, tail, o);
        SCOPED_TRACE(r[0] + " n=" + r[1] + " rho=" + r[2] + " df=" + r[3] + " " + r[4] + " p=" + r[5]);
        EXPECT_LE(std::fabs(q.value - truth), q.error_bound);
        EXPECT_EQ(q.status, Status::converged) << q.message;
        EXPECT_LE(std::fabs(q.value - truth), o.abs_tol);
        ++checked;
    }
    EXPECT_GE(checked, 9);
}

// A mean and unequal variances: the box is on X itself, so the quantile of
// X = mu + sigma Z with independent Z is max over... here all equal shifts.
TEST(Quantile, MeanAndScaleMoveTheBoxAsTheyShould) {
    const double truth = 2.3186792098264084;  // Phi^-1(0.95^(1/5))
    std::vector<double> cov(25, 0.0), mean(5, 1.5);
    for (int i = 0; i < 5; ++i) cov[i * 6] = 4.0;
    const auto q = mvprob::normal_quantile(0.95, cov, mean, Tail::lower);
    EXPECT_NEAR(q.value, 1.5 + 2.0 * truth, 1e-9);
    const auto u = mvprob::normal_quantile(0.95, cov, mean, Tail::upper);
    EXPECT_NEAR(u.value, 1.5 - 2.0 * truth, 1e-9);
}

TEST(Quantile, RejectsWhatDefinesNoQuantile) {
    const std::vector<double> s = equicorrelated(3, 0.5);
    for (const double p : {0.0, 1.0, -0.5, 2.0, std::nan("")})
        EXPECT_THROW(mvprob::normal_quantile(p, s), std::invalid_argument) << p;
    EXPECT_THROW(mvprob::t_quantile(0.9, s, 0.0), std::invalid_argument);
    EXPECT_THROW(mvprob::normal_quantile(0.9, s, {}, static_cast<Tail>(7)), std::invalid_argument);
    mvprob_quantile_result r;
    EXPECT_EQ(mvprob_normal_quantile(1.5, 3, s.data(), nullptr, MVPROB_TAIL_BOTH, nullptr, &r),
              MVPROB_INVALID_INPUT);
    EXPECT_NE(std::string(r.message).find("p = "), std::string::npos);
}

TEST(Quantile, CGivesTheBitsOfCxx) {
    const std::vector<double> s = equicorrelated(4, 0.3);
    mvprob_quantile_result r;
    ASSERT_EQ(mvprob_t_quantile(0.9, 4, s.data(), 7.5 - 0.5, nullptr, MVPROB_TAIL_BOTH, nullptr, &r),
              MVPROB_CONVERGED);
    const auto q = mvprob::t_quantile(0.9, s, 7.0);
    EXPECT_EQ(r.value, q.value);
    EXPECT_EQ(r.error_bound, q.error_bound);
    EXPECT_EQ(r.evaluations, q.evaluations);
}

// The C batch: one matrix at several p, each result the bits of its own call,
// a bad p a result of its own; bad arguments of the call itself rejected.
TEST(Quantile, CBatchGivesTheBitsOfOneCall) {
    const std::vector<double> s = equicorrelated(5, 0.4);
    const std::vector<double> ps{0.9, 0.99, 1.5, 0.5};
    mvprob_options o = mvprob_default_options();
    o.threads = 3;
    for (const double df : {inf, 4.0}) {
        std::vector<mvprob_quantile_result> rs(ps.size());
        const int status =
            std::isinf(df) ? mvprob_normal_quantiles(4, ps.data(), 5, s.data(), nullptr,
                                                     MVPROB_TAIL_LOWER, &o, rs.data())
                           : mvprob_t_quantiles(4, ps.data(), 5, s.data(), df, nullptr,
                                                MVPROB_TAIL_LOWER, &o, rs.data());
        EXPECT_EQ(status, MVPROB_INVALID_INPUT);
        for (std::size_t k = 0; k < ps.size(); ++k) {
            SCOPED_TRACE("df " + std::to_string(df) + " p " + std::to_string(ps[k]));
            mvprob_quantile_result one;
            const int s1 = std::isinf(df) ? mvprob_normal_quantile(ps[k], 5, s.data(), nullptr,
                                                                   MVPROB_TAIL_LOWER, &o, &one)
                                          : mvprob_t_quantile(ps[k], 5, s.data(), df, nullptr,
                                                              MVPROB_TAIL_LOWER, &o, &one);
            EXPECT_EQ(rs[k].status, s1);
            if (k == 2) {
                EXPECT_EQ(rs[k].status, MVPROB_INVALID_INPUT);
                EXPECT_TRUE(std::isnan(rs[k].value));
                EXPECT_NE(std::string(rs[k].message).find("p = "), std::string::npos);
                continue;
            }
            EXPECT_EQ(rs[k].status, MVPROB_CONVERGED) << rs[k].message;
            EXPECT_EQ(rs[k].value, one.value);
            EXPECT_EQ(rs[k].error_bound, one.error_bound);
            EXPECT_EQ(rs[k].evaluations, one.evaluations);
        }
    }
    mvprob_quantile_result r[2];
    EXPECT_EQ(mvprob_normal_quantiles(-1, ps.data(), 5, s.data(), nullptr, 0, nullptr, r),
              MVPROB_INVALID_INPUT);
    EXPECT_EQ(mvprob_normal_quantiles(2, ps.data(), 5, nullptr, nullptr, 0, nullptr, r),
              MVPROB_INVALID_INPUT);
    EXPECT_EQ(r[1].status, MVPROB_INVALID_INPUT);
    EXPECT_NE(std::string(r[1].message).find("cov is NULL"), std::string::npos);
    EXPECT_EQ(mvprob_t_quantiles(2, ps.data(), 5, s.data(), -1.0, nullptr, 0, nullptr, r),
              MVPROB_INVALID_INPUT);
    EXPECT_EQ(mvprob_normal_quantiles(0, nullptr, 5, s.data(), nullptr, 0, nullptr, nullptr),
              MVPROB_CONVERGED);
}

// A batch of quantiles on a solver of several threads: each answer the bits of
// its one-problem call, in input order; a problem that defines no quantile is
// a result of its own, the others computed.
TEST(Quantile, BatchGivesTheBitsOfOneCallInOrder) {
    const std::vector<double> s4 = equicorrelated(4, 0.3), s6 = equicorrelated(6, 0.5);
    const std::vector<double> mean{0.5, 0.0, -0.5, 1.0};
    Options own;
    own.abs_tol = 1e-7;
    std::vector<mvprob::QuantileProblem> batch;
    for (const double p : {0.9, 0.95, 0.99}) {
        batch.push_back({p, s4, inf, mean, Tail::both, nullptr});
        batch.push_back({p, s6, 7.0, {}, Tail::lower, nullptr});
        batch.push_back({p, s6, inf, {}, Tail::upper, &own});
    }
    batch.push_back({1.5, s4, inf, {}, Tail::both, nullptr});  // no quantile
    batch.push_back({0.9, s4, 0.0, {}, Tail::both, nullptr});  // no df
    Options defaults;
    defaults.threads = 4;
    mvprob::Solver solver(defaults);
    std::vector<std::size_t> order;
    std::vector<mvprob::QuantileResult> got(batch.size());
    solver.quantiles(batch, [&](std::size_t i, const mvprob::QuantileResult& q) {
        order.push_back(i);
        got[i] = q;
    });
    ASSERT_EQ(order.size(), batch.size());
    const std::vector<mvprob::QuantileResult> free = mvprob::quantiles(batch, defaults);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(order[i], i);
        const mvprob::QuantileProblem& b = batch[i];
        SCOPED_TRACE("problem " + std::to_string(i));
        EXPECT_EQ(free[i].status, got[i].status);
        if (i + 2 >= batch.size()) {
            EXPECT_EQ(got[i].status, Status::invalid_input);
            EXPECT_FALSE(got[i].message.empty());
            EXPECT_TRUE(std::isnan(got[i].value));
            continue;
        }
        Options o = b.options != nullptr ? *b.options : defaults;
        o.threads = 1;
        const mvprob::QuantileResult one =
            std::isinf(b.df) ? mvprob::normal_quantile(b.p, b.matrix, b.mean, b.tail, o)
                             : mvprob::t_quantile(b.p, b.matrix, b.df, b.mean, b.tail, o);
        EXPECT_EQ(got[i].status, Status::converged) << got[i].message;
        EXPECT_EQ(free[i].value, one.value);
        EXPECT_EQ(got[i].value, one.value);
        EXPECT_EQ(got[i].error_bound, one.error_bound);
        EXPECT_EQ(got[i].evaluations, one.evaluations);
    }
    EXPECT_LE(got[2].error_bound, 1e-7);
}

// The probability of [-c, c]^n on 200 values of c 1e-5 apart near its 0.95
// point never decreases: the same shifts for every box of one matrix.
TEST(Smoothness, ProbabilityIsMonotoneInTheLimits) {
    struct Case {
        int n;
        double rho;
        int df;
        double c;
        mvprob::Method method;
    };
    using M = mvprob::Method;
    for (const Case k : {Case{4, 0.5, 0, 2.44, M::automatic}, Case{3, -0.3, 6, 2.9, M::automatic},
                         Case{5, 0.5, 0, 2.51, M::lattice}, Case{4, 0.3, 8, 2.7, M::lattice}}) {
        const std::vector<double> s = equicorrelated(k.n, k.rho);
        Options o;
        o.threads = 1;
        o.method = k.method;
        double previous = -1.0;
        for (int j = 0; j < 200; ++j) {
            const double c = k.c + 1e-5 * j;
            const std::vector<double> lo(k.n, -c), up(k.n, c);
            const mvprob::Result r = k.df == 0 ? mvprob::normal_probability(lo, up, s, {}, o)
                                               : mvprob::t_probability(lo, up, s, k.df, {}, o);
            ASSERT_GE(r.value, previous) << "n=" << k.n << " c=" << c;
            previous = r.value;
        }
    }
}

double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double phi(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

// Independent variables in closed form, with a mean and variances.
TEST(Gradient, IndependentVariablesInClosedForm) {
    const std::vector<double> sd{1.0, 2.0, 0.5}, mean{0.2, -1.0, 0.1};
    const std::vector<double> lower{-1.0, -inf, -0.4}, upper{1.5, 0.5, inf};
    std::vector<double> cov(9, 0.0);
    for (int i = 0; i < 3; ++i) cov[i * 4] = sd[i] * sd[i];
    Options o;
    o.abs_tol = 1e-12;
    const auto g = mvprob::normal_probability_gradient(lower, upper, cov, mean, true, o);
    ASSERT_EQ(g.status, Status::converged) << g.message;
    double f[3], P = 1.0;
    for (int i = 0; i < 3; ++i) {
        f[i] = Phi((upper[i] - mean[i]) / sd[i]) - Phi((lower[i] - mean[i]) / sd[i]);
        P *= f[i];
    }
    EXPECT_NEAR(g.value, P, 1e-14);
    for (int i = 0; i < 3; ++i) {
        const double rest = P / f[i];
        const double zu = (upper[i] - mean[i]) / sd[i], zl = (lower[i] - mean[i]) / sd[i];
        const double du = std::isinf(zu) ? 0.0 : phi(zu) / sd[i] * rest;
        const double dl = std::isinf(zl) ? 0.0 : -phi(zl) / sd[i] * rest;
        EXPECT_NEAR(g.d_upper[i], du, 1e-13) << i;
        EXPECT_NEAR(g.d_lower[i], dl, 1e-13) << i;
        EXPECT_NEAR(g.d_mean[i], -(du + dl), 1e-13) << i;
        // dP/d var_i: P depends on var_i through z = (x - mu)/sd.
        const double dvar = ((std::isinf(zu) ? 0.0 : -zu * phi(zu)) -
                             (std::isinf(zl) ? 0.0 : -zl * phi(zl))) / (2 * sd[i] * sd[i]) * rest;
        EXPECT_NEAR(g.d_cov[i * 4], dvar, 1e-13) << i;
        EXPECT_LE(std::fabs(g.d_upper[i] - du), g.d_upper_bound[i] + 1e-16);
    }
    // The log scale divides by P.
    const auto l = mvprob::log_gradient(g);
    EXPECT_NEAR(l.value, std::log(P), 1e-13);
    EXPECT_NEAR(l.d_upper[0], g.d_upper[0] / P, 1e-12);
}

// Far in a tail a P met to an absolute tolerance is not known relatively:
// divided by it, the log-scale entries are off by percents. Their status
// must say so, and the options for the log scale make them converge.
// Independent variables: d log P / d lower_i = -phi(l_i) / (1 - Phi(l_i)).
TEST(Gradient, LogScaleStatusIsJudgedOnTheLogScale) {
    const std::vector<double> lower{7.65, 6.8, 7.8, 7.2}, upper(4, inf);
    std::vector<double> cov(16, 0.0);
    for (int i = 0; i < 4; ++i) cov[i * 5] = 1.0;
    Options o;
    o.abs_tol = 1e-5;
    auto truth = [&](int i) {
        const double l = lower[i];
        return -phi(l) / (0.5 * std::erfc(l / std::sqrt(2.0)));
    };
    const auto loose = mvprob::log_gradient(
        mvprob::normal_probability_gradient(lower, upper, cov, {}, false, o), o);
    bool off = false;
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(std::fabs(loose.d_lower[i] - truth(i)), loose.d_lower_bound[i]) << i;
        off = off || std::fabs(loose.d_lower[i] - truth(i)) > o.abs_tol;
    }
    if (off) {
        EXPECT_NE(loose.status, Status::converged);
    }
    const auto g = mvprob::log_gradient(
        mvprob::normal_probability_gradient(lower, upper, cov, {}, false,
                                            mvprob::log_gradient_options(o)),
        o);
    ASSERT_EQ(g.status, Status::converged) << g.message;
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(std::fabs(g.d_lower[i] - truth(i)), std::fmax(o.abs_tol, g.d_lower_bound[i]))
            << i;
        EXPECT_LE(std::fabs(g.d_lower[i] - truth(i)), 1e-5 * std::fabs(truth(i))) << i;
    }
}

TEST(Gradient, MeetsHighPrecisionDifferencesOfOneFactorIntegrals) {
    const auto rows = read_csv("gradient_truth.csv");
    ASSERT_FALSE(rows.empty());
    // factor5: X_i = l_i Z0 + sqrt(1 - l_i^2) Z_i.
    const double l[5] = {0.3, 0.5, 0.7, 0.6, 0.4};
    std::vector<double> s(25);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) s[i * 5 + j] = i == j ? 1.0 : l[i] * l[j];
    const std::vector<double> lower{-1.5, -inf, -0.5, -2.0, -1.0}, upper{1.0, 2.0, 1.5, inf, 0.5};
    Options o;
    o.abs_tol = 1e-7;
    const auto gn = mvprob::normal_probability_gradient(lower, upper, s, {}, false, o);
    const auto gt = mvprob::t_probability_gradient(lower, upper, s, 7.0, {}, o);
    // bvn: cov [[1, 0.3], [0.3, 2]], mean (0.1, -0.2), box [-1, 0.5] x [-0.3, 1.5].
    const std::vector<double> bc{1.0, 0.3, 0.3, 2.0}, bm{0.1, -0.2};
    Options ob;
    ob.abs_tol = 1e-13;
    const auto gb = mvprob::normal_probability_gradient(std::vector<double>{-1.0, -0.3},
                                                        std::vector<double>{0.5, 1.5}, bc, bm,
                                                        true, ob);
    // factor10: loadings (3 + k)/20, some infinite limits.
    std::vector<double> s10(100), lo10(10), up10(10);
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) s10[i * 10 + j] = i == j ? 1.0 : (3.0 + i) / 20 * (3.0 + j) / 20;
        lo10[i] = i % 3 == 2 ? -inf : -(15.0 + i) / 10;
        up10[i] = i % 4 == 3 ? inf : (10.0 + i) / 10;
    }
    // Each entry to a relative 5e-5 (the ten-variable conditionals would not
    // reach 1e-7 absolute within the default budget).
    Options o10;
    o10.abs_tol = 1e-10;
    o10.rel_tol = 5e-5;
    const auto g10 = mvprob::normal_probability_gradient(lo10, up10, s10, {}, false, o10);
    int checked = 0;
    for (const auto& r : rows) {
        const double truth = std::stod(r[5]);
        const std::string& kind = r[4];
        SCOPED_TRACE(r[0] + " df=" + r[1] + " " + kind + " " + r[3]);
        if (r[0] == "factor5" || r[0] == "factor10") {
            const auto& g = r[0] == "factor10" ? g10 : r[1] == "0" ? gn : gt;
            ASSERT_EQ(g.status, Status::converged) << g.message;
            const int i = std::stoi(r[3]);
            double v = 0.0, b = 0.0;
            if (kind == "value") {
                v = g.value;
                b = g.error_bound;
            } else if (kind == "d_upper") {
                v = g.d_upper[i];
                b = g.d_upper_bound[i];
            } else {
                v = g.d_lower[i];
                b = g.d_lower_bound[i];
            }
            EXPECT_LE(std::fabs(v - truth), b + 1e-15);
            if (r[0] == "factor5") {
                EXPECT_LE(std::fabs(v - truth), 1e-7);
            }
            if (std::fabs(truth) > 1e-8) {
                EXPECT_LE(std::fabs(v - truth), 1e-4 * std::fabs(truth));
            }
        } else {
            double v = 0.0;
            if (kind == "value") v = gb.value;
            if (kind == "d_cov_00") v = gb.d_cov[0];
            if (kind == "d_cov_01") v = gb.d_cov[1];
            if (kind == "d_cov_11") v = gb.d_cov[3];
            if (kind == "d_mean_0") v = gb.d_mean[0];
            if (kind == "d_mean_1") v = gb.d_mean[1];
            EXPECT_NEAR(v, truth, 1e-12);
        }
        ++checked;
    }
    EXPECT_GT(checked, 20);
    // d_cov is symmetric.
    EXPECT_EQ(gb.d_cov[1], gb.d_cov[2]);
}

// Real (non-integer) df: quantiles and a one-factor gradient against
// high-precision truth (tools/truth/make_quantiles.py realdf), by the
// one-factor quadrature's mixture over the chi scale of real df: converged
// and within the default tolerance.
TEST(Quantile, RealDfWithinTheirBound) {
    const auto rows = read_csv("quantile_truth_real_df.csv");
    ASSERT_GE(rows.size(), 15u);
    for (const auto& r : rows) {
        const int n = std::stoi(r[1]);
        const double df = std::stod(r[3]);
        ASSERT_NE(df, std::floor(df));
        const Tail tail = r[4] == "both" ? Tail::both : Tail::lower;
        const double p = std::stod(r[5]);
        const double truth = std::stod(r[6]);
        const Options o;
        const mvprob::QuantileResult q = quantile(p, n, std::stod(r[2]), df, tail, o);
        SCOPED_TRACE("n=" + r[1] + " df=" + r[3] + " " + r[4] + " p=" + r[5]);
        EXPECT_LE(std::fabs(q.value - truth), q.error_bound);
        EXPECT_EQ(q.status, Status::converged) << q.message;
        EXPECT_LE(std::fabs(q.value - truth), o.abs_tol);
    }
}

TEST(Gradient, RealDfMeetsHighPrecisionDifferences) {
    const auto rows = read_csv("gradient_truth_real_df.csv");
    ASSERT_GE(rows.size(), 22u);
    const double l[5] = {0.3, 0.5, 0.7, 0.6, 0.4};
    std::vector<double> s(25);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) s[i * 5 + j] = i == j ? 1.0 : l[i] * l[j];
    const std::vector<double> lower{-1.5, -inf, -0.5, -2.0, -1.0}, upper{1.0, 2.0, 1.5, inf, 0.5};
    Options o;
    o.abs_tol = 1e-5;
    std::map<std::string, mvprob::GradientResult> by_df;
    for (const auto& r : rows) {
        if (!by_df.count(r[1])) {
            by_df[r[1]] = mvprob::t_probability_gradient(lower, upper, s, std::stod(r[1]), {}, o);
        }
        const mvprob::GradientResult& g = by_df[r[1]];
        ASSERT_EQ(g.status, Status::converged) << g.message;
        const double truth = std::stod(r[5]);
        const std::string& kind = r[4];
        SCOPED_TRACE("df=" + r[1] + " " + kind + " " + r[3]);
        const int i = std::stoi(r[3]);
        double v = 0.0, b = 0.0;
        if (kind == "value") {
            v = g.value;
            b = g.error_bound;
        } else if (kind == "d_upper") {
            v = g.d_upper[i];
            b = g.d_upper_bound[i];
        } else {
            v = g.d_lower[i];
            b = g.d_lower_bound[i];
        }
        EXPECT_LE(std::fabs(v - truth), b + 1e-15);
        EXPECT_LE(std::fabs(v - truth), o.abs_tol);
    }
    EXPECT_EQ(by_df.size(), 2u);
}

TEST(Gradient, CWritesTheCxxEntries) {
    const std::vector<double> s = equicorrelated(3, 0.4), lo{-1.0, -inf, 0.0}, up{1.0, 0.5, 2.0};
    const auto g = mvprob::normal_probability_gradient(lo, up, s);
    std::vector<double> d(3 * 3 + 9), b(d.size());
    mvprob_result r;
    ASSERT_EQ(mvprob_normal_probability_gradient(3, lo.data(), up.data(), s.data(), nullptr, 1, 0,
                                                 nullptr, &r, d.data(), b.data()),
              MVPROB_CONVERGED);
    EXPECT_EQ(r.value, g.value);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d[i], g.d_upper[i]);
        EXPECT_EQ(d[3 + i], g.d_lower[i]);
        EXPECT_EQ(d[6 + i], g.d_mean[i]);
    }
    for (int k = 0; k < 9; ++k) EXPECT_EQ(d[9 + k], g.d_cov[k]);
    EXPECT_EQ(d[3 + 1], 0.0);  // an infinite limit
}

TEST(Density, ClosedForms) {
    // Independent normal: a product of univariate densities.
    const std::vector<double> cov{4.0, 0.0, 0.0, 1.0}, mean{1.0, -1.0}, x{2.0, 0.5};
    const double want = phi(0.5) / 2.0 * phi(1.5);
    EXPECT_NEAR(mvprob::normal_density(x, cov, mean), want, 1e-16);
    EXPECT_NEAR(mvprob::normal_log_density(x, cov, mean), std::log(want), 1e-14);
    // Bivariate t with correlation r: Gamma((v+2)/2) / (Gamma(v/2) v pi sqrt(1 - r^2)) (1 + q/v)^-(v+2)/2.
    const double r = 0.6, v = 3.5;
    const std::vector<double> s{1.0, r, r, 1.0}, y{0.7, -0.2};
    const double q = (y[0] * y[0] - 2 * r * y[0] * y[1] + y[1] * y[1]) / (1 - r * r);
    const double t = std::exp(std::lgamma((v + 2) / 2) - std::lgamma(v / 2)) /
                     (v * M_PI * std::sqrt(1 - r * r)) * std::pow(1 + q / v, -(v + 2) / 2);
    EXPECT_NEAR(mvprob::t_density(y, s, v) / t, 1.0, 1e-13);
    // Huge df: the normal's; inf is the normal itself.
    EXPECT_NEAR(mvprob::t_log_density(y, s, 1e300), mvprob::normal_log_density(y, s), 1e-13);
    EXPECT_EQ(mvprob::t_log_density(y, s, inf), mvprob::normal_log_density(y, s));
    // Far out: the log is finite where the density underflows.
    const std::vector<double> far{60.0, -60.0};
    EXPECT_EQ(mvprob::normal_density(far, s), 0.0);
    EXPECT_TRUE(std::isfinite(mvprob::normal_log_density(far, s)));
    // A singular matrix has no density.
    EXPECT_THROW(mvprob::normal_density(x, std::vector<double>{1, 1, 1, 1}), std::invalid_argument);
    double d = 0, ld = 0;
    char message[MVPROB_MESSAGE_SIZE];
    EXPECT_EQ(mvprob_t_density(2, y.data(), s.data(), v, nullptr, &d, &ld, message), MVPROB_CONVERGED);
    EXPECT_EQ(ld, mvprob::t_log_density(y, s, v));
}

}  // namespace

namespace {

// Options::seed chooses the lattice shifts: another seed, other bits (within
// the bound of each), the same seed, the same bits.
TEST(Smoothness, SeedChoosesTheShifts) {
    const std::vector<double> s = equicorrelated(6, 0.4), lo(6, -2.0), up(6, 2.0);
    Options o;
    o.method = mvprob::Method::lattice;
    const auto a = mvprob::normal_probability(lo, up, s, {}, o);
    o.seed = 12345;
    const auto b = mvprob::normal_probability(lo, up, s, {}, o);
    const auto c = mvprob::normal_probability(lo, up, s, {}, o);
    EXPECT_NE(a.value, b.value);
    EXPECT_EQ(b.value, c.value);
    EXPECT_LE(std::fabs(a.value - b.value), a.error_bound + b.error_bound);
}

}  // namespace
