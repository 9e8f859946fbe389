// Globally adaptive cubature over the unit cube: regions kept in a caller's
// work array, a max-heap of regions by error, refinement of the worst region
// along the axis chosen by fourth differences.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "cubature/basic_rule.hpp"
#include "cubature/batch.hpp"
#include "cubature/rules.hpp"
#include "cubature/subdivision.hpp"
#include "cubature/tolerance.hpp"
#include "cubature/totals.hpp"

namespace mvprob {

namespace engine_detail {

// Region number held in a heap entry (a double): truncated and kept within
// 1..nrgn, so an entry that is not a region number cannot reach outside.
inline std::int64_t region_number(double entry, std::int64_t nrgn) {
    if (!(entry >= 1.0)) return 1;
    if (entry >= static_cast<double>(nrgn)) return nrgn;
    return static_cast<std::int64_t>(entry);
}

// Truncation of a non-negative cost to 64 bits, saturated (a value that is
// not a number counts as the saturated cost).
constexpr double kCostCap = 4611686018427387904.0;  // 2^62
inline std::int64_t truncated_cost(double v) {
    if (!(v < kCostCap)) return std::int64_t{1} << 62;
    if (v <= -kCostCap) return -(std::int64_t{1} << 62);
    return static_cast<std::int64_t>(v);
}

// A count stored as a double, truncated and kept within 0..limit.
inline std::int64_t stored_count(double v, std::int64_t limit) {
    if (!(v >= 1.0)) return 0;
    if (v >= static_cast<double>(limit)) return limit;
    return static_cast<std::int64_t>(v);
}

inline int saturated(std::int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// An evaluation count as the caller's type holds it: saturated for int.
template <class Count>
inline Count counted(std::int64_t v) {
    if constexpr (sizeof(Count) < sizeof(std::int64_t)) {
        return saturated(v);
    } else {
        return v;
    }
}

// Largest nvar whose rule size fits in 32 bits; the engine rejects larger ones.
constexpr int kMaxNvar = 23170;
constexpr int kSmallCopy = 64;

inline double into_open_cube(double v) {
    if (v <= 0.0) return 0x1p-1074;          // smallest positive double
    if (v >= 1.0) return 0x1.fffffffffffffp-1;  // 1 - 2^-53
    return v;
}

template <int N, class Integrand>
[[gnu::noinline]] double call_clamped(Integrand& fcn, int nvar, const double* x) {
    double copy[N] = {};
    for (int i = 0; i < nvar; ++i) copy[i] = into_open_cube(x[i]);
    return fcn(nvar, static_cast<const double*>(copy));
}

// The integrand as the engine's own passes see it: every call is counted, and
// a point with a coordinate on or outside the boundary of the unit cube (only
// regions cut down to rounding level produce one) is handed over as a copy
// moved into the open cube. The engine's own coordinates are never changed.
// Points are scanned only in passes over regions that can produce such a
// point (see guard).
//
// Without a batch buffer every point is evaluated when the walk reaches it.
// With one, the points of a pass are copied into it (moved into the open cube
// as above), evaluated as one batch through evaluate_batch (in several batches
// when the pass has more points than fit), and their values are fed to the
// pass's sums in the walk's order: the same calls of the integrand at the same
// points, and the same sums, as without the buffer.
template <class Integrand>
struct Evaluator {
    Integrand& fcn;
    BatchBuffer buffer{};
    int capacity = 0;  // points per batch; 0: evaluate point by point
    std::int64_t calls = 0;
    bool scan = true;

    Evaluator(Integrand& f, int nvar, const BatchBuffer* batch) : fcn(f) {
        if (batch != nullptr) {
            buffer = *batch;
            capacity = buffer.capacity(nvar);
        }
    }

    double operator()(int nvar, const double* x) {
        ++calls;
        if (!scan) return fcn(nvar, x);
        bool inside = true;
        for (int i = 0; i < nvar; ++i) inside = inside & !(x[i] <= 0.0) & !(x[i] >= 1.0);
        if (inside) return fcn(nvar, x);
        if (nvar <= kSmallCopy) return call_clamped<kSmallCopy>(fcn, nvar, x);
        return call_clamped<kMaxNvar>(fcn, nvar, x);
    }

    // Sets whether a pass over a region of the unit cube with cell half-widths
    // hwid and mesh counts msh needs the scan. Every point of a pass lies at
    // least 0.04 hwid(i) inside its cell along axis i; with hwid(i) >= 2^-30
    // and at most 2^16 cells per axis, the rounding of the cell centres and of
    // the points (below 2^-35) cannot bring a point onto the boundary.
    void guard(int nvar, const double* hwid, const double* msh) {
        scan = false;
        for (int i = 0; i < nvar; ++i) {
            scan = scan | !(hwid[i] >= 0x1p-30) | !(msh[i] <= 65536.0);
        }
    }

    // Collects the points of a pass and feeds their values to the sums. A
    // point's tag holds the deepest SumLevel closed right after it; the walks
    // close levels only after a point and in nesting order (every set has a
    // point, every cell a set), so the tag replays the closes exactly.
    template <class Sums>
    struct BufferedSink {
        Evaluator& ev;
        Sums& sums;
        int nvar;
        int count = 0;

        void point(const double* x) {
            if (count == ev.capacity) flush();
            ++ev.calls;
            double* to = ev.buffer.points + static_cast<std::int64_t>(count) * nvar;
            if (ev.scan) {
                for (int i = 0; i < nvar; ++i) to[i] = into_open_cube(x[i]);
            } else {
                for (int i = 0; i < nvar; ++i) to[i] = x[i];
            }
            ev.buffer.tags[count] = kOpen;
            ++count;
        }
        void close(int level) {
            unsigned char& tag = ev.buffer.tags[count - 1];
            if (level > tag) tag = static_cast<unsigned char>(level);
        }
        void flush() {
            evaluate_batch(ev.fcn, nvar, count, static_cast<const double*>(ev.buffer.points),
                           ev.buffer.values);
            for (int k = 0; k < count; ++k) {
                sums.value(ev.buffer.values[k]);
                for (int level = kPermutation; level <= ev.buffer.tags[k]; ++level) {
                    sums.close(level);
                }
            }
            count = 0;
        }
    };

    template <class Sums, class Walk>
    void pass(int nvar, Sums& sums, Walk&& walk) {
        if (capacity > 0) {
            BufferedSink<Sums> sink{*this, sums, nvar};
            walk(sink);
            if (sink.count > 0) sink.flush();
        } else {
            DirectSink<Evaluator, Sums> sink{*this, sums, nvar};
            walk(sink);
        }
    }
};

}  // namespace engine_detail

// Updates the max-heap heap(1..nrgn) of region numbers keyed by rgnerr after
// the error of region ireg changed: if ireg is at the top it moves down (the
// left child wins ties), otherwise ireg is a new entry at position nrgn and
// moves up (it stays below a parent of equal error). An ireg outside 1..nrgn
// or an empty heap changes nothing.
inline void trestr(int ireg, int nrgn, double* heap, const double* rgnerr) {
    if (nrgn < 1 || ireg < 1 || ireg > nrgn) return;
    const std::int64_t n = nrgn;
    auto hp = [&](std::int64_t k) -> double& { return heap[k - 1]; };
    auto key = [&](std::int64_t k) { return rgnerr[engine_detail::region_number(hp(k), n) - 1]; };
    const double own = rgnerr[ireg - 1];
    if (hp(1) == static_cast<double>(ireg)) {
        if (n <= 1) {
            hp(1) = ireg;
            return;
        }
        std::int64_t p = 1;
        for (;;) {
            std::int64_t c = 2 * p;
            if (c > n) break;
            if (c < n && key(c + 1) > key(c)) c = c + 1;
            if (key(c) > own) {
                hp(p) = hp(c);
                p = c;
            } else {
                break;
            }
        }
        hp(p) = ireg;
    } else {
        std::int64_t p = n;
        while (p >= 2 && own > key(p / 2)) {
            hp(p) = hp(p / 2);
            p = p / 2;
        }
        hp(p) = ireg;
    }
}

// Working body of adapt over the named parts of its work array (see adapt).
// minevl >= 0 starts afresh, minevl < 0 continues the regions stored in
// rgnerr .. rgnmsh with nrgn of them. On return minevl holds the evaluations
// made by this call (saturated at INT_MAX).
// Rejected as adapt rejects its arguments (inform = 2, minevl = the rule size
// rule_points(nvar) saturated at INT_MAX, nothing else written, no evaluation):
// nvar < 1; maxrgn < 1 (no room for one region); nrpts < 1 (a step would cost
// nothing, so the budget could never end the loop); ngen other than
// rule_generators(nvar) (for example 0); a continuation with no stored region
// (nrgn < 1).
// With a batch buffer (see Evaluator) the points of each step are evaluated
// as batches: the probe of a step, then the pair of rule applications to the
// two halves of a cut region (or the one refined region) together; each
// initial region on its own. The results are the same bits as without it.
//
// Count is the type of minevl and maxevl (int for the classic routines,
// 64 bits for the API); Totals keeps the sums of the region values and
// errors (see cubature/totals.hpp: ResummedTotals gives the classic bits).
template <class Count, class Totals, class Integrand>
void adbase_with(int nvar, Count& minevl, Count maxevl, Integrand& fcn, double abstol,
                 double reltol, double& errest, double& result, int& nrgn, int maxrgn, int nrpts,
                 int ngen, double* rgnerr, double* rgnval, double* heap, double* rgnlo,
                 double* rgnhi, double* rgnmsh, double* wts, double* gens, double* lo, double* hi,
                 double* hwid, double* msh, double* scr, int& inform, Totals& totals,
                 const BatchBuffer* batch) {
    using engine_detail::truncated_cost;
    auto saturated = [](std::int64_t v) { return engine_detail::counted<Count>(v); };
    auto at = [](auto* v, std::int64_t i) -> auto& { return v[i - 1]; };
    auto column = [nvar](double* v, std::int64_t k) {
        return v + (k - 1) * static_cast<std::int64_t>(nvar);
    };
    // Copies the working region (lo, hi, msh) into column k of the stored regions.
    auto store_region = [&](std::int64_t k) {
        double* rlo = column(rgnlo, k);
        double* rhi = column(rgnhi, k);
        double* rmsh = column(rgnmsh, k);
        for (int i = 1; i <= nvar; ++i) {
            at(rlo, i) = at(lo, i);
            at(rhi, i) = at(hi, i);
            at(rmsh, i) = at(msh, i);
        }
    };
    double* const first = scr;          // basrul: centre; differ: z
    double* const second = scr + nvar;  // basrul: z;      differ: dif

    inform = 2;
    if (nvar < 1 || maxrgn < 1 || nrpts < 1 || ngen != rule_generators(nvar) ||
        (minevl < 0 && nrgn < 1)) {
        minevl = saturated(rule_points(nvar));
        return;
    }
    engine_detail::Evaluator<Integrand> f(fcn, nvar, batch);
    bsinit(nvar, wts, ngen, gens);
    int axis = 0;
    std::int64_t ndifev = 0;

    if (minevl >= 0) {
        totals.start(maxrgn, rgnerr);
        // Initial mesh on the whole cube: refine along the chosen axes while
        // the requested minimum of evaluations allows.
        nrgn = 0;
        for (int i = 1; i <= nvar; ++i) {
            at(lo, i) = 0.0;
            at(hi, i) = 1.0;
            at(hwid, i) = 0.5;
            at(msh, i) = 1.0;
        }
        std::int64_t ncells = 1;
        std::int64_t rgncost = nrpts;
        std::int64_t difspent = 0;
        for (;;) {
            f.guard(nvar, hwid, msh);
            engine_detail::differ_cells(nvar, lo, hi, hwid, first, second, f, axis, ndifev);
            difspent = difspent + ndifev;
            const int d = axis;
            const double m = at(msh, d);
            const double grown = static_cast<double>(rgncost) * (m + 1) / m;
            if (static_cast<double>(minevl) >= grown + static_cast<double>(difspent)) {
                rgncost = truncated_cost(grown);
                ncells = truncated_cost(static_cast<double>(ncells) * (m + 1) / m);
                at(msh, d) = m + 1;
                at(hwid, d) = 1 / (2 * (m + 1));
            } else {
                break;
            }
        }

        // Initial regions: one per cell when there is room, else the whole
        // cube as one region keeping the mesh.
        if (std::int64_t{maxrgn} >= ncells) {
            for (int i = 1; i <= nvar; ++i) {
                at(msh, i) = 1.0;
                at(hi, i) = at(lo, i) + 2 * at(hwid, i);
            }
        }
        for (;;) {
            nrgn = nrgn + 1;
            f.guard(nvar, hwid, msh);
            engine_detail::basrul_cells(nvar, lo, hi, hwid, f, wts, ngen, gens, first, second,
                                        at(rgnerr, nrgn), at(rgnval, nrgn));
            totals.stored(nrgn, at(rgnval, nrgn), at(rgnerr, nrgn));
            trestr(nrgn, nrgn, heap, rgnerr);
            store_region(nrgn);
            int i = 1;
            for (; i <= nvar; ++i) {
                at(lo, i) = at(hi, i);
                at(hi, i) = at(hi, i) + 2 * at(hwid, i);
                if (at(lo, i) + at(hwid, i) < 1) break;
                at(lo, i) = 0.0;
                at(hi, i) = 2 * at(hwid, i);
            }
            if (i > nvar || nrgn >= maxrgn) break;
        }

    } else {
        nrgn = static_cast<int>(engine_detail::stored_count(nrgn, maxrgn));
        if (!totals.follows(rgnerr, nrgn)) {
            totals.start(maxrgn, rgnerr);
            for (int k = 1; k <= nrgn; ++k) totals.stored(k, at(rgnval, k), at(rgnerr, k));
        }
    }

    // Main loop; count is the evaluations made by this call.
    for (;;) {
        const std::int64_t count = f.calls;
        double sumval = 0.0;
        double sumerr = 0.0;
        totals.totals(rgnval, rgnerr, nrgn, sumval, sumerr);
        result = sumval;
        errest = sumerr;
        if (meets_tolerance(errest, tolerance(abstol, reltol, result)) && count >= minevl) {
            inform = 0;
            minevl = saturated(count);
            totals.end(nrgn);
            return;
        }

        // The region of largest error, as the working region.
        const std::int64_t top = engine_detail::region_number(at(heap, 1), nrgn);
        double* tlo = column(rgnlo, top);
        double* thi = column(rgnhi, top);
        double* tmsh = column(rgnmsh, top);
        std::int64_t rgncost = nrpts;
        for (int i = 1; i <= nvar; ++i) {
            at(lo, i) = at(tlo, i);
            at(hi, i) = at(thi, i);
            at(msh, i) = at(tmsh, i);
            at(hwid, i) = (at(hi, i) - at(lo, i)) / (at(msh, i) + at(msh, i));
        }
        for (int i = 1; i <= nvar; ++i) {
            rgncost = truncated_cost(static_cast<double>(rgncost) * at(msh, i));
        }

        f.guard(nvar, hwid, msh);
        engine_detail::differ_cells(nvar, lo, hi, hwid, first, second, f, axis, ndifev);
        const int d = axis;
        const double m = at(msh, d);
        const std::int64_t stepcost = truncated_cost(static_cast<double>(rgncost) * (m + 1) / m);

        // Budget: the step is taken in full or not at all.
        if (count + ndifev + stepcost > std::int64_t{maxevl}) {
            inform = 1;
            minevl = saturated(f.calls);
            totals.end(nrgn);
            return;
        }

        const bool cut = nrgn < maxrgn;
        const std::int64_t q = std::int64_t{nrgn} + 1;
        if (cut) {
            at(hwid, d) = at(hwid, d) / 2;
            store_region(q);
            const double c = 2 * at(hwid, d) + at(lo, d);
            at(thi, d) = c;
            at(column(rgnlo, q), d) = c;
        } else {
            at(hwid, d) = m * at(hwid, d) / (m + 1);
            at(tmsh, d) = m + 1;
        }
        // Both halves (or the refined region) in one pass: the heap updates
        // read only the errors of regions already in the heap, so they can
        // follow both rule applications.
        f.guard(nvar, hwid, tmsh);
        engine_detail::RuleSums sums(nvar, hwid, wts, ngen);
        sums.target(at(rgnerr, top), at(rgnval, top));
        if (cut) sums.target(at(rgnerr, q), at(rgnval, q));
        f.pass(nvar, sums, [&](auto& sink) {
            engine_detail::walk_rule_region(nvar, tlo, thi, hwid, ngen, gens, first, second, sink);
            if (cut) {
                engine_detail::walk_rule_region(nvar, column(rgnlo, q), column(rgnhi, q), hwid,
                                                ngen, gens, first, second, sink);
            }
        });
        totals.stored(top, at(rgnval, top), at(rgnerr, top));
        if (cut) totals.stored(q, at(rgnval, q), at(rgnerr, q));
        trestr(static_cast<int>(top), nrgn, heap, rgnerr);
        if (cut) {
            trestr(static_cast<int>(q), static_cast<int>(q), heap, rgnerr);
            nrgn = static_cast<int>(q);
        }
    }
}

// The classic engine: int counts, the region totals added afresh at every
// step.
template <class Integrand>
void adbase(int nvar, int& minevl, int maxevl, Integrand& fcn, double abstol, double reltol,
            double& errest, double& result, int& nrgn, int maxrgn, int nrpts, int ngen,
            double* rgnerr, double* rgnval, double* heap, double* rgnlo, double* rgnhi,
            double* rgnmsh, double* wts, double* gens, double* lo, double* hi, double* hwid,
            double* msh, double* scr, int& inform, const BatchBuffer* batch = nullptr) {
    ResummedTotals totals;
    adbase_with<int>(nvar, minevl, maxevl, fcn, abstol, reltol, errest, result, nrgn, maxrgn,
                     nrpts, ngen, rgnerr, rgnval, heap, rgnlo, rgnhi, rgnmsh, wts, gens, lo, hi,
                     hwid, msh, scr, inform, totals, batch);
}

// Integrates fcn over the unit cube [0, 1]^nvar to max(abstol, reltol*|result|)
// within maxevl evaluations, keeping its regions in work (lwork doubles).
// minevl >= 0: fresh integration making at least minevl evaluations;
// minevl < 0: continuation of the integration stored in work. On return
// minevl holds this call's evaluations and inform the status:
//   0  errest meets the tolerance;
//   1  the next step would exceed maxevl (stored regions unchanged);
//   2  rejected: lwork too short, maxevl below one rule application or below
//      minevl, or a continuation of a work array that holds no region (its
//      stored count below 1, as in a cleared array); minevl then holds the
//      rule size (saturated at INT_MAX), or 0 for nvar < 1. Only minevl is
//      written, and nothing is evaluated.
// batch: storage for evaluating the points of each step as batches (see
// adbase); without it every point is evaluated on its own, with the same bits.
//
// adapt_with: the same with the counts of type Count and the totals kept by
// Totals (see adbase_with).
template <class Count, class Totals, class Integrand>
void adapt_with(int nvar, Count& minevl, Count maxevl, Integrand& fcn, double abstol,
                double reltol, int lwork, double* work, double& errest, double& result,
                int& inform, Totals& totals, const BatchBuffer* batch = nullptr) {
    if (nvar < 1) {
        inform = 2;
        minevl = 0;
        return;
    }
    const std::int64_t n = nvar;
    const int ngen = rule_generators(nvar);
    const std::int64_t nrpts = rule_points(nvar);
    if (std::int64_t{lwork} <= (n + 4) * ngen + 10 * n + 2 || std::int64_t{maxevl} < nrpts ||
        maxevl < minevl) {
        inform = 2;
        minevl = engine_detail::counted<Count>(nrpts);
        return;
    }

    const std::int64_t maxrgn = (std::int64_t{lwork} - (n + 4) * ngen - 7 * n) / (3 * n + 3);
    const std::int64_t m = maxrgn;
    const std::int64_t p = (3 * n + 3) * m + (n + 4) * ngen;
    // The part of work that starts at position pos (counted from 1).
    auto at = [work](std::int64_t pos) { return work + (pos - 1); };
    int nrgn = 0;
    if (minevl < 0) {
        nrgn = static_cast<int>(engine_detail::stored_count(*at(lwork), m));
        if (nrgn < 1) {
            inform = 2;
            minevl = engine_detail::counted<Count>(nrpts);
            return;
        }
    }
    adbase_with<Count>(nvar, minevl, maxevl, fcn, abstol, reltol, errest, result, nrgn,
           static_cast<int>(maxrgn), static_cast<int>(nrpts), ngen, at(1), at(m + 1),
           at(2 * m + 1), at(3 * m + 1), at((n + 3) * m + 1), at((2 * n + 3) * m + 1),
           at((3 * n + 3) * m + 1), at((3 * n + 3) * m + 4 * ngen + 1), at(p + 1), at(p + n + 1),
           at(p + 2 * n + 1), at(p + 3 * n + 1), at(p + 4 * n + 1), inform, totals, batch);
    *at(lwork) = nrgn;
}

template <class Integrand>
void adapt(int nvar, int& minevl, int maxevl, Integrand& fcn, double abstol, double reltol,
           int lwork, double* work, double& errest, double& result, int& inform,
           const BatchBuffer* batch = nullptr) {
    ResummedTotals totals;
    adapt_with<int>(nvar, minevl, maxevl, fcn, abstol, reltol, lwork, work, errest, result,
                    inform, totals, batch);
}

}  // namespace mvprob
