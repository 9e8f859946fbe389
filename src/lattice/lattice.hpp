// The randomised lattice method: a rank-1 lattice sequence (or a Kronecker
// sequence) with S random shifts, the tent transform, an error bound from the
// spread of the S shifted estimates, and a point set that doubles until the
// bound meets the tolerance or the budget is spent.
//
// Reproducible to the bit: the shifts come from a seed that the caller derives
// from the problem (problem_seed), every integrand value is summed in a fixed
// order, and the order does not depend on how the points are split into blocks
// or over threads. The work of each doubling is a list of items (one shift,
// one chunk of consecutive point indices); a runner computes the items' sums
// in any order or concurrently, and the driver adds them up in item order.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "cubature/batch.hpp"
#include "cubature/tolerance.hpp"
#include "lattice/points.hpp"

namespace mvprob {

// Chunks of point indices, the unit of every sum: [0, 1), [1, 2), [2, 4), ...,
// [128, 256), then [256c, 256c + 256) for c = 1, 2, ... Each doubling of the
// point set, from any size on, is a whole number of chunks.
constexpr std::int64_t kLatticeChunk = 256;

// The end of the chunk that starts at index lo.
constexpr std::int64_t lattice_chunk_end(std::int64_t lo) {
    return lo == 0 ? 1 : (lo < kLatticeChunk ? 2 * lo : lo + kLatticeChunk);
}

// The method's constants. The defaults are the library's method; the others
// exist for measurements and tests.
struct LatticeSettings {
    LatticeSequence sequence = LatticeSequence::embedded_lattice;
    // Number of random shifts S (2 .. kLatticeMaxShifts).
    int shifts = 16;
    // error_bound = multiple * (standard error over the shifts) + rounding.
    // For S = 16 normal estimates, P(|t_15| > 4) = 0.12 %; measured with the
    // stopping rule on normal problems of 5 .. 100 variables, the bound missed
    // the true error in about 0.4 % of the results.
    double multiple = 4.0;
    // First point set: 2^first_log2 points per shift (less if the budget is smaller).
    int first_log2 = 7;
    // Points per evaluate_batch call (1 .. LatticeBlock::capacity). The bits do
    // not depend on it.
    int block = 32;
};

struct LatticeResult {
    double value = 0.0;        // mean of the S shifted estimates
    double error = 0.0;        // their standard error
    double error_bound = 0.0;  // multiple * error + rounding allowance
    std::int64_t evaluations = 0;  // integrand evaluations: S * points
    std::int64_t points = 0;       // points per shift
    bool converged = false;        // error_bound meets max(abs_tol, rel_tol*|value|)
};

// The points and values of one evaluate_batch call. One per concurrent worker.
struct LatticeBlock {
    static constexpr int capacity = 64;
    double x[capacity * kLatticeMaxDimension];
    double values[capacity];
};

// Everything one integration writes; the caller owns it (about 110 kB), and
// nothing is allocated while integrating.
struct LatticeWorkspace {
    static constexpr int round_capacity = 1024;

    LatticePoints points;
    LatticeBlock block;
    double item_sums[round_capacity];
    double sum[kLatticeMaxShifts];           // per shift: sum of its values so far
    double compensation[kLatticeMaxShifts];  // and the rounding error of that sum
};

// The plain sum, in index order, of the integrand's values at points lo .. hi - 1
// of shift r, evaluated block_points at a time through evaluate_batch.
template <class Integrand>
double lattice_chunk_sum(Integrand& fcn, const LatticePoints& points, int r, std::int64_t lo,
                         std::int64_t hi, LatticeBlock& block, int block_points) {
    const int nvar = points.nvar;
    double sum = 0.0;
    for (std::int64_t k = lo; k < hi;) {
        const int count = static_cast<int>(hi - k < block_points ? hi - k : block_points);
        for (int c = 0; c < count; ++c)
            lattice_point(points, r, static_cast<std::uint64_t>(k + c), block.x + c * nvar);
        evaluate_batch(fcn, nvar, count, block.x, block.values);
        for (int c = 0; c < count; ++c) sum = sum + block.values[c];
        k += count;
    }
    return sum;
}

// A run of consecutive items of one doubling, the new indices [begin, end):
// item t of the doubling is shift t / chunks_per_shift and its chunk
// t % chunks_per_shift. A runner writes sums[t - first] for the count items
// from first on; it may compute them in any order and on any threads, each
// worker with its own block (and its own integrand where evaluating changes
// the integrand's state).
struct LatticeRound {
    const LatticePoints* points;
    std::int64_t begin;
    std::int64_t end;
    std::int64_t chunks_per_shift;
    std::int64_t first;
    int count;
    int block_points;

    // The shift and the index range of item first + t.
    void item(int t, int& r, std::int64_t& lo, std::int64_t& hi) const {
        const std::int64_t id = first + t;
        r = static_cast<int>(id / chunks_per_shift);
        std::int64_t c = id % chunks_per_shift;
        lo = begin;
        if (begin >= kLatticeChunk) {
            lo = begin + c * kLatticeChunk;
        } else {
            for (; c > 0; --c) lo = lattice_chunk_end(lo);
        }
        hi = lattice_chunk_end(lo);
    }

    // The sum of item first + t.
    template <class Integrand>
    double sum(Integrand& fcn, int t, LatticeBlock& block) const {
        int r = 0;
        std::int64_t lo = 0, hi = 0;
        item(t, r, lo, hi);
        return lattice_chunk_sum(fcn, *points, r, lo, hi, block, block_points);
    }
};

// The runner of one thread: the items in order, on one integrand and block.
template <class Integrand>
struct SerialLatticeRunner {
    Integrand& fcn;
    LatticeBlock& block;

    void operator()(const LatticeRound& round, double* sums) {
        for (int t = 0; t < round.count; ++t) sums[t] = round.sum(fcn, t, block);
    }
};

namespace lattice_detail {

inline int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Chunks of one shift in the doubling [begin, end).
inline std::int64_t chunks_between(std::int64_t begin, std::int64_t end) {
    if (begin >= kLatticeChunk) return (end - begin) / kLatticeChunk;
    std::int64_t n = 0;
    for (std::int64_t lo = begin; lo < end; lo = lattice_chunk_end(lo)) ++n;
    return n;
}

// s + c += v, Neumaier's compensated summation.
inline void add_compensated(double& s, double& c, double v) {
    const double t = s + v;
    if (std::fabs(s) >= std::fabs(v)) {
        c = c + ((s - t) + v);
    } else {
        c = c + ((v - t) + s);
    }
    s = t;
}

// The estimate after `points` points per shift: mean, standard error, bound.
inline void estimate(const LatticeWorkspace& ws, int shifts, std::int64_t points, int nvar,
                     double multiple, LatticeResult& result) {
    const double n = static_cast<double>(points);
    double mean = 0.0;
    for (int r = 0; r < shifts; ++r) mean = mean + (ws.sum[r] + ws.compensation[r]) / n;
    mean = mean / shifts;
    double squares = 0.0, largest = 0.0;
    for (int r = 0; r < shifts; ++r) {
        const double d = (ws.sum[r] + ws.compensation[r]) / n - mean;
        squares = squares + d * d;
        largest = std::fmax(largest, std::fabs(d));
    }
    // Deviations below 2^-480 (a value far in a tail) have squares that
    // underflow: a spread of 0 for shifts that differ. Those are summed
    // scaled by the largest of them.
    double scale = 1.0;
    if (largest > 0.0 && largest < 0x1p-480) {
        scale = largest;
        squares = 0.0;
        for (int r = 0; r < shifts; ++r) {
            const double d = ((ws.sum[r] + ws.compensation[r]) / n - mean) / scale;
            squares = squares + d * d;
        }
    }
    result.value = mean;
    result.error = scale * std::sqrt(squares / (static_cast<double>(shifts) * (shifts - 1)));
    // Rounding of the value itself: a product of nvar + 1 factors and its sums.
    const double rounding = 8.0 * (nvar + 1) * DBL_EPSILON * std::fabs(mean);
    result.error_bound = multiple * result.error + rounding;
}

}  // namespace lattice_detail

// Integrates over (0, 1)^nvar (nvar = 1 .. kLatticeMaxDimension) with the
// items of every doubling computed by run (see LatticeRound). The point set
// starts at 2^settings.first_log2 points per shift (fewer when the budget
// allows no more, but at least one) and doubles while the error bound misses
// max(abs_tol, rel_tol*|value|) and the doubled set fits in max_evaluations
// and in kLatticeMaxPoints; when the budget allows no doubling, a last round
// takes the point set to as many whole chunks as the budget pays for. A value that is not finite ends the integration
// (not converged).
template <class Runner>
LatticeResult integrate_lattice_with(int nvar, Runner& run, std::uint64_t seed,
                                     std::int64_t max_evaluations, double abs_tol,
                                     double rel_tol, LatticeWorkspace& ws,
                                     const LatticeSettings& settings = {}) {
    using namespace lattice_detail;
    const int shifts = clamp(settings.shifts, 2, kLatticeMaxShifts);
    prepare_lattice_points(settings.sequence, nvar, shifts, seed, ws.points);
    nvar = ws.points.nvar;
    const int block_points = clamp(settings.block, 1, LatticeBlock::capacity);

    int log2 = clamp(settings.first_log2, 0, kLatticeLog2Points);
    while (log2 > 0 && (std::int64_t{shifts} << log2) > max_evaluations) --log2;
    for (int r = 0; r < shifts; ++r) {
        ws.sum[r] = 0.0;
        ws.compensation[r] = 0.0;
    }

    LatticeResult result;
    std::int64_t begin = 0;
    std::int64_t end = std::int64_t{1} << log2;
    for (;;) {
        LatticeRound round{&ws.points, begin, end, chunks_between(begin, end), 0, 0,
                           block_points};
        const std::int64_t items = shifts * round.chunks_per_shift;
        for (std::int64_t first = 0; first < items; first += LatticeWorkspace::round_capacity) {
            round.first = first;
            round.count = static_cast<int>(
                items - first < LatticeWorkspace::round_capacity ? items - first
                                                                 : LatticeWorkspace::round_capacity);
            run(static_cast<const LatticeRound&>(round), ws.item_sums);
            for (int t = 0; t < round.count; ++t) {
                const int r = static_cast<int>((first + t) / round.chunks_per_shift);
                add_compensated(ws.sum[r], ws.compensation[r], ws.item_sums[t]);
            }
        }

        result.points = end;
        result.evaluations = shifts * end;
        estimate(ws, shifts, end, nvar, settings.multiple, result);
        if (!std::isfinite(result.value) || !std::isfinite(result.error_bound)) {
            result.converged = false;
            return result;
        }
        if (meets_tolerance(result.error_bound, tolerance(abs_tol, rel_tol, result.value))) {
            result.converged = true;
            return result;
        }
        if (end >= kLatticeMaxPoints || shifts * end >= max_evaluations) return result;
        begin = end;
        if (2 * shifts * end <= max_evaluations) {
            end = 2 * end;
        } else {
            // The budget allows no doubling: a last round over as many more
            // whole chunks as it pays for. The shifted estimates stay
            // unbiased, and their spread stays an honest error estimate.
            const std::int64_t more =
                (max_evaluations / shifts - end) / kLatticeChunk * kLatticeChunk;
            if (end < kLatticeChunk || more <= 0) return result;
            end = end + more < kLatticeMaxPoints ? end + more : kLatticeMaxPoints;
        }
    }
}

// The same on one thread, evaluating fcn on the workspace's block.
template <class Integrand>
LatticeResult integrate_lattice(int nvar, Integrand& fcn, std::uint64_t seed,
                                std::int64_t max_evaluations, double abs_tol, double rel_tol,
                                LatticeWorkspace& ws, const LatticeSettings& settings = {}) {
    SerialLatticeRunner<Integrand> run{fcn, ws.block};
    return integrate_lattice_with(nvar, run, seed, max_evaluations, abs_tol, rel_tol, ws,
                                  settings);
}

}  // namespace mvprob
