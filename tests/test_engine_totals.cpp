// The adaptive engine's region totals: the classic ones (every region added
// at every step) and the API's running pairwise totals; 64-bit counts; the
// stop at the rounding limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "api/adaptive.hpp"
#include "cubature/adapt.hpp"
#include "cubature/totals.hpp"

namespace {

struct Peak {
    double operator()(int nvar, const double* x) const {
        double s = 0.0;
        for (int i = 0; i < nvar; ++i) s += (x[i] - 0.3) * (x[i] - 0.3);
        return std::exp(-20.0 * s);
    }
};

// The pairwise sum over a binary tree of `leaves` slots (a power of two),
// written out level by level: what the running totals must hold.
double tree_sum(std::vector<double> v, std::size_t leaves) {
    v.resize(leaves, 0.0);
    while (v.size() > 1) {
        std::vector<double> up(v.size() / 2);
        for (std::size_t i = 0; i < up.size(); ++i) up[i] = v[2 * i] + v[2 * i + 1];
        v.swap(up);
    }
    return v[0];
}

struct Engine {
    std::vector<double> work;
    double value = 0, errest = 0;
    std::int64_t evaluations = 0;
    int inform = -1;
};

// A fresh call then two continuations, spending the budgets (a negative
// tolerance is never met).
template <class Totals>
Engine run(int nvar, int lwork, Totals& totals, Totals* continuation_totals = nullptr) {
    Engine r;
    r.work.assign(static_cast<std::size_t>(lwork), 0.0);
    Peak f;
    std::int64_t minevl = 0;
    adapt_with(nvar, minevl, std::int64_t{20000}, f, -1.0, -1.0, lwork, r.work.data(), r.errest,
               r.value, r.inform, totals);
    r.evaluations += minevl;
    for (int call = 0; call < 2; ++call) {
        minevl = -1;
        Totals& t = continuation_totals != nullptr ? *continuation_totals : totals;
        adapt_with(nvar, minevl, std::int64_t{30000}, f, -1.0, -1.0, lwork, r.work.data(),
                   r.errest, r.value, r.inform, t);
        r.evaluations += minevl;
    }
    return r;
}

TEST(EngineTotals, RunningTotalsArePairwiseSumsOfTheSameRegions) {
    for (const int nvar : {2, 4}) {
        for (const int lwork : {3000, 60000}) {  // regions full (refined in place), and room
            SCOPED_TRACE(testing::Message() << "nvar " << nvar << " lwork " << lwork);
            mvprob::ResummedTotals classic;
            mvprob::RegionTotals running;
            const Engine a = run(nvar, lwork, classic);
            const Engine b = run(nvar, lwork, running);
            // The totals only decide when to stop: with a tolerance never met
            // both make the same steps and store the same regions.
            EXPECT_EQ(a.evaluations, b.evaluations);
            EXPECT_EQ(a.work, b.work);
            const std::int64_t n = nvar;
            const int ngen = mvprob::rule_generators(nvar);
            const std::int64_t maxrgn = (lwork - (n + 4) * ngen - 7 * n) / (3 * n + 3);
            const auto nrgn = static_cast<std::size_t>(b.work[static_cast<std::size_t>(lwork - 1)]);
            ASSERT_GT(nrgn, 8u);
            std::vector<double> err(b.work.begin(), b.work.begin() + nrgn);
            std::vector<double> val(b.work.begin() + maxrgn, b.work.begin() + maxrgn + nrgn);
            std::size_t leaves = 1;
            while (leaves < static_cast<std::size_t>(maxrgn)) leaves *= 2;
            EXPECT_EQ(b.value, tree_sum(val, leaves));
            EXPECT_EQ(b.errest, tree_sum(err, leaves));
            // And the classic ones the sums in region order.
            double v = 0.0, e = 0.0;
            for (std::size_t k = 0; k < nrgn; ++k) {
                v += val[k];
                e += err[k];
            }
            EXPECT_EQ(a.value, v);
            EXPECT_EQ(a.errest, e);
            EXPECT_NEAR(a.value, b.value, 1e-15);
        }
    }
}

TEST(EngineTotals, TotalsThatDoNotFollowTheWorkArrayAreRebuilt) {
    // Continuations with totals that never saw this work array (or that were
    // used on another since) give the same bits as the ones that followed.
    mvprob::RegionTotals followed, other;
    const Engine a = run(3, 20000, followed);
    mvprob::RegionTotals fresh_start;
    const Engine b = run(3, 20000, fresh_start, &other);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.errest, b.errest);
    EXPECT_EQ(a.work, b.work);
    // Totals reused from a larger problem start clean.
    mvprob::RegionTotals reused;
    run(4, 60000, reused);
    const Engine c = run(3, 20000, reused);
    EXPECT_EQ(a.value, c.value);
    EXPECT_EQ(a.errest, c.errest);
}

TEST(EngineTotals, SixtyFourBitCountsAreNotTruncated) {
    // A budget above 2^31 reaches the engine whole: the fresh call's share
    // and the evaluations reported are those of a budget of 10^6.
    Peak f;
    std::vector<double> work;
    mvprob::RegionTotals totals;
    const auto big = mvprob::api::integrate_adaptive(3, f, (std::int64_t{1} << 33) + 7, 1e-9, 0.0,
                                                    work, totals);
    const auto small = mvprob::api::integrate_adaptive(3, f, 1000000, 1e-9, 0.0, work, totals);
    EXPECT_TRUE(big.converged);
    EXPECT_EQ(big.value, small.value);
    EXPECT_EQ(big.evaluations, small.evaluations);
    // The engine itself with a 64-bit budget beyond int.
    std::int64_t minevl = 0;
    const std::int64_t maxevl = std::int64_t{1} << 40;
    int inform = -1;
    double errest = 0, value = 0;
    const int lwork = 20000;
    std::vector<double> w(lwork);
    adapt_with(3, minevl, maxevl, f, 1e-8, 0.0, lwork, w.data(), errest, value, inform, totals);
    EXPECT_EQ(inform, 0);
    EXPECT_GT(minevl, 0);
}

struct Step {
    double operator()(int, const double* x) const { return x[0] < 1.0 / 3.0 ? 1.0 : 0.0; }
};

TEST(EngineTotals, StopsAtTheRoundingLimitWithBudgetLeft) {
    // A jump at a point that no binary cut reaches: the regions along it are
    // cut down to the last bit of their coordinates, then the steps change
    // nothing. An exact answer is asked for (tolerance 0).
    Step f;
    std::vector<double> work;
    mvprob::RegionTotals totals;
    const std::int64_t budget = 10000000;
    const auto o = mvprob::api::integrate_adaptive(2, f, budget, 0.0, 0.0, work, totals);
    EXPECT_FALSE(o.converged);
    EXPECT_TRUE(o.rounding_limit);
    EXPECT_LT(o.evaluations, budget / 100);
    EXPECT_NEAR(o.value, 1.0 / 3.0, 1e-15);
    // A reachable tolerance converges as before, without the flag.
    const auto met = mvprob::api::integrate_adaptive(2, f, budget, 1e-12, 0.0, work, totals);
    EXPECT_TRUE(met.converged);
    EXPECT_FALSE(met.rounding_limit);
    EXPECT_LE(std::fabs(met.value - 1.0 / 3.0), met.error_bound);
}

}  // namespace
