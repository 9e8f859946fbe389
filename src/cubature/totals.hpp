// The engine's totals of the region values and errors.
//
// The classic engine adds the stored regions in their order at every step,
// a cost that grows with the regions (at 10^7 evaluations it is a third of
// the run). Its sums cannot be kept running with the same bits: a step
// changes one region anywhere in the order, and every partial sum after it
// rounds differently. So the classic routines keep ResummedTotals, and the
// API keeps RegionTotals: pairwise sums over a fixed binary tree of region
// slots, updated along one path when a region is stored. Each total is then
// a function of the stored regions alone (not of the order of the steps that
// made them), at a cost of log2(regions) additions per stored region.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mvprob {

// The classic totals: every region added in region order.
struct ResummedTotals {
    void start(std::int64_t, const double*) {}
    bool follows(const double*, std::int64_t) const { return true; }
    void stored(std::int64_t, double, double) {}
    void end(std::int64_t) {}
    void totals(const double* rgnval, const double* rgnerr, std::int64_t nrgn, double& sumval,
                double& sumerr) const {
        double v = 0.0;
        double e = 0.0;
        for (std::int64_t k = 0; k < nrgn; ++k) {
            v = v + rgnval[k];
            e = e + rgnerr[k];
        }
        sumval = v;
        sumerr = e;
    }
};

// Running pairwise totals (see above). start() prepares for up to maxrgn
// regions of one work array (allocating only when it needs more room than
// before) and clears only what the previous integration used.
class RegionTotals {
public:
    void start(std::int64_t maxrgn, const double* work) {
        std::int64_t cap = 1;
        while (cap < maxrgn) cap *= 2;
        if (cap > cap_) {
            cap_ = cap;
            val_.assign(static_cast<std::size_t>(2 * cap_), 0.0);
            err_.assign(static_cast<std::size_t>(2 * cap_), 0.0);
        } else {
            clear();
        }
        used_ = 0;
        work_ = work;
    }

    // Whether these totals hold the nrgn regions of this work array (as left
    // by the last call on it); otherwise the caller starts and stores afresh.
    bool follows(const double* work, std::int64_t nrgn) const {
        return work == work_ && nrgn == used_ && nrgn <= cap_;
    }

    // Region k (from 1) now has value val and error err.
    void stored(std::int64_t k, double val, double err) {
        std::int64_t i = cap_ + k - 1;
        val_[static_cast<std::size_t>(i)] = val;
        err_[static_cast<std::size_t>(i)] = err;
        for (i /= 2; i >= 1; i /= 2) {
            const std::size_t l = static_cast<std::size_t>(2 * i);
            val_[static_cast<std::size_t>(i)] = val_[l] + val_[l + 1];
            err_[static_cast<std::size_t>(i)] = err_[l] + err_[l + 1];
        }
        if (k > used_) used_ = k;
    }

    void end(std::int64_t nrgn) { used_ = nrgn; }

    void totals(const double*, const double*, std::int64_t, double& sumval,
                double& sumerr) const {
        sumval = cap_ > 0 ? val_[1] : 0.0;
        sumerr = cap_ > 0 ? err_[1] : 0.0;
    }

private:
    // Zeroes the leaves 1..used_ and their ancestors: a prefix of each level.
    void clear() {
        std::int64_t first = cap_;
        std::int64_t count = used_;
        while (first >= 1 && count > 0) {
            std::fill(val_.begin() + first, val_.begin() + first + count, 0.0);
            std::fill(err_.begin() + first, err_.begin() + first + count, 0.0);
            first /= 2;
            count = (count + 1) / 2;
        }
    }

    std::int64_t cap_ = 0;   // leaves (a power of two); the root is node 1
    std::int64_t used_ = 0;  // highest region stored since the last start
    const double* work_ = nullptr;
    std::vector<double> val_, err_;
};

}  // namespace mvprob
