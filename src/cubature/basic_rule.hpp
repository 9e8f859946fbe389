// The basic rule with its error estimate over one region divided into cells.
#pragma once

#include <cmath>
#include <cstdint>

namespace mvprob {

// Integrand: any callable double(int nvar, const double* x).
//
// The rule's points are produced by walks that hand each point to a sink
// (sink.point(x), with x valid only during the call) and tell it where the
// sums close (sink.close(level)); the sums themselves (RuleSums, SetSum) take
// the values in the walk's order. A direct sink evaluates every point at once;
// the engine's buffered sink collects the points of a step, evaluates them as
// one batch and then feeds the same sums in the same order, so both give the
// same bits.

// Whether the cells of the region [a, b] with half-widths hwid can be walked:
// every corner finite and every half-width positive and finite. With a
// negative half-width the cell centres would move away from b without end, and
// a zero or non-finite one describes no cell. The engine itself never passes
// such a region to basrul or differ below (a region it has cut down to rounding
// level may have a zero width, and it integrates that one cell as usual
// through its own passes).
inline bool usable_region(int nvar, const double* a, const double* b, const double* hwid) {
    for (int i = 0; i < nvar; ++i) {
        if (!(std::isfinite(a[i]) && std::isfinite(b[i]) && hwid[i] > 0.0 &&
              std::isfinite(hwid[i]))) {
            return false;
        }
    }
    return true;
}

// Moves centre to the centre of the next cell of the region [a, b] with cell
// half-widths hwid, odometer style with axis 1 fastest: an axis advances by
// 2 hwid while its centre stays below b, otherwise it goes back to its first
// cell and the next axis advances. An axis whose centre no longer moves when
// 2 hwid is added (a region cut down to rounding level) has no further cell.
// Returns false, with centre back at the first cell, after the last cell.
inline bool next_cell(int nvar, const double* a, const double* b, const double* hwid,
                      double* centre) {
    for (int i = 0; i < nvar; ++i) {
        const double next = centre[i] + 2 * hwid[i];
        const bool moved = next != centre[i];
        centre[i] = next;
        if (moved && next < b[i]) return true;
        centre[i] = a[i] + hwid[i];
    }
    return false;
}

namespace engine_detail {

// What a point closes in the sums of the basic rule, innermost first: its
// permutation's sign patterns, its generator's set, its cell, its region.
// Each level closes only after every level inside it has closed.
enum SumLevel : unsigned char {
    kOpen = 0,
    kPermutation = 1,
    kGenerator = 2,
    kCell = 3,
    kRegion = 4,
};

// A sink that evaluates every point when the walk reaches it.
template <class Integrand, class Sums>
struct DirectSink {
    Integrand& fcn;
    Sums& sums;
    int nvar;

    void point(const double* x) { sums.value(fcn(nvar, x)); }
    void close(int level) { sums.close(level); }
};

// Runs walks through direct sinks: the evaluation strategy of the routines
// below when they are called on their own.
template <class Integrand>
struct DirectPasses {
    Integrand& fcn;

    template <class Sums, class Walk>
    void pass(int nvar, Sums& sums, Walk&& walk) {
        DirectSink<Integrand, Sums> sink{fcn, sums, nvar};
        walk(sink);
    }
};

// Walks the fully symmetric set of generator g (non-negative coordinates in
// non-increasing order) mapped onto the cell with the given centre and
// half-widths: every permutation and every sign pattern of the non-zero
// coordinates, each point once, in x (scratch). Closes kPermutation after the
// last sign pattern of each permutation. g is permuted and negated in place
// and restored at the end, where zero coordinates may come back as negative
// zeros.
template <class Sink>
void walk_symmetric_set(int nvar, const double* centre, const double* hwid, double* x, double* g,
                        Sink& sink) {
    // Positions from 1.
    auto at = [](auto* v, int i) -> auto& { return v[i - 1]; };
    for (;;) {
        // One permutation: all sign patterns.
        for (int i = 1; i <= nvar; ++i) at(x, i) = at(g, i) * at(hwid, i) + at(centre, i);
        for (;;) {
            sink.point(static_cast<const double*>(x));
            int i = 1;
            for (; i <= nvar; ++i) {
                at(g, i) = -at(g, i);
                at(x, i) = at(hwid, i) * at(g, i) + at(centre, i);
                if (at(g, i) < 0.0) break;
            }
            if (i > nvar) break;
        }
        sink.close(kPermutation);

        // Next permutation of the multiset of coordinates.
        if (nvar == 1) break;
        int i = 2;
        while (i <= nvar && !(at(g, i - 1) > at(g, i))) ++i;
        if (i > nvar) break;
        const double v = at(g, i);
        int r = i - 1;
        int s = 1;
        for (int l = 1; l <= (i - 1) / 2; ++l) {
            const double u = at(g, l);
            if (u <= v) --r;
            at(g, l) = at(g, i - l);
            at(g, i - l) = u;
            if (at(g, l) > v) s = l;
        }
        if (at(g, r) <= v) r = s;
        at(g, i) = at(g, r);
        at(g, r) = v;
    }

    // Back from the non-decreasing order the walk ends in.
    for (int j = 1; j <= nvar / 2; ++j) {
        const double t = at(g, j);
        at(g, j) = at(g, nvar + 1 - j);
        at(g, nvar + 1 - j) = t;
    }
}

// Walks the points of the basic rule over every cell of the region [a, b]
// with cell half-widths hwid: cells odometer style with axis 1 fastest, in
// each cell the sets of the ngen generators (columns of gens) in order.
// Closes kGenerator after each set, kCell after each cell, kRegion at the end.
// centre and z are scratch of nvar each.
template <class Sink>
void walk_rule_region(int nvar, const double* a, const double* b, const double* hwid, int ngen,
                      double* gens, double* centre, double* z, Sink& sink) {
    for (int i = 0; i < nvar; ++i) centre[i] = a[i] + hwid[i];
    for (;;) {
        for (int j = 0; j < ngen; ++j) {
            walk_symmetric_set(nvar, centre, hwid, z, gens + static_cast<std::int64_t>(j) * nvar,
                               sink);
            sink.close(kGenerator);
        }
        sink.close(kCell);
        if (!next_cell(nvar, a, b, hwid, centre)) break;
    }
    sink.close(kRegion);
}

// The sum over one fully symmetric set: partial sums over the sign patterns
// of each permutation, added permutation by permutation.
struct SetSum {
    double partial = 0.0;
    double total = 0.0;

    void value(double f) { partial = f + partial; }
    void close(int level) {
        if (level == kPermutation) {
            total = partial + total;
            partial = 0.0;
        }
    }
};

// The sums of the basic rule over the regions of one pass, all with the same
// cell half-widths hwid: per cell the four rules over the generators' set sums
// and the cell error from the null rules, added cell by cell, weighted by the
// cell volume, into the error and estimate of the region (the next of up to
// two targets, each set to 0 when it is named).
struct RuleSums {
    const double* wts;
    int ngen;
    double volume = 1.0;
    double* err_out[2] = {nullptr, nullptr};
    double* est_out[2] = {nullptr, nullptr};
    int targets = 0;
    int region = 0;
    int j = 0;
    SetSum set;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;

    RuleSums(int nvar, const double* hwid, const double* weights, int generators)
        : wts(weights), ngen(generators) {
        for (int i = 0; i < nvar; ++i) volume = (2 * volume) * hwid[i];
    }
    // The next region's error and estimate go to (err, est), from 0.
    void target(double& err, double& est) {
        if (targets == 2) return;
        err_out[targets] = &err;
        est_out[targets] = &est;
        ++targets;
        err = 0.0;
        est = 0.0;
    }

    double wt(int k) const { return wts[static_cast<std::int64_t>(k - 1) * ngen + j]; }
    void value(double f) { set.value(f); }
    void close(int level) {
        switch (level) {
            case kPermutation:
                set.close(level);
                break;
            case kGenerator: {
                const double f = set.total;
                s1 = wt(1) * f + s1;
                s2 = wt(2) * f + s2;
                s3 = wt(3) * f + s3;
                s4 = wt(4) * f + s4;
                set = SetSum{};
                ++j;
                break;
            }
            case kCell: {
                // Error of the cell from the null rules of columns 2, 3 and 3, 4.
                const double e12 = std::sqrt(s2 * s2 + s3 * s3);
                const double e23 = std::sqrt(s3 * s3 + s4 * s4);
                double e = e12;
                if (e23 > 4 * e) e = e / 2;
                if (2 * e > e23) e = e > e23 ? e : e23;
                if (region < targets) {
                    double& err = *err_out[region];
                    double& est = *est_out[region];
                    err = err + volume * e;
                    est = est + volume * s1;
                }
                s1 = s2 = s3 = s4 = 0.0;
                j = 0;
                break;
            }
            case kRegion:
                ++region;
                break;
            default:
                break;
        }
    }
};

// The basic rule over the cells of a region, as the engine runs it (no check
// of the region: see basrul), with the evaluation strategy of passes.
template <class Passes>
void basrul_cells(int nvar, const double* a, const double* b, const double* hwid, Passes& passes,
                  const double* wts, int ngen, double* gens, double* centre, double* z,
                  double& err, double& est) {
    RuleSums sums(nvar, hwid, wts, ngen);
    sums.target(err, est);
    passes.pass(nvar, sums, [&](auto& sink) {
        walk_rule_region(nvar, a, b, hwid, ngen, gens, centre, z, sink);
    });
}

}  // namespace engine_detail

// Sum of fcn over the fully symmetric set of generator g (non-negative
// coordinates in non-increasing order) mapped onto the cell with the given
// centre and half-widths: every permutation and every sign pattern of the
// non-zero coordinates, each point once. x is the evaluation point (scratch);
// g is permuted and negated in place and restored at the end, where zero
// coordinates may come back as negative zeros.
template <class Integrand>
double fulsum(int nvar, const double* centre, const double* hwid, double* x, double* g,
              Integrand& fcn) {
    engine_detail::SetSum sum;
    engine_detail::DirectSink<Integrand, engine_detail::SetSum> sink{fcn, sum, nvar};
    engine_detail::walk_symmetric_set(nvar, centre, hwid, x, g, sink);
    return sum.total;
}

// Basic rule over the region [a, b] divided into cells of half-widths hwid
// (cells tile the region; cell centres advance by 2 hwid along each axis,
// axis 1 fastest, while below b). wts and gens are the tables of bsinit;
// centre and z are scratch of nvar each. Writes the integral estimate est and
// the error estimate err, summed over the cells. A region that usable_region
// rejects (a negative, zero or non-finite half-width, a corner that is not
// finite) evaluates nothing and gives err = est = 0.
template <class Integrand>
void basrul(int nvar, const double* a, const double* b, const double* hwid, Integrand& fcn,
            const double* wts, int ngen, double* gens, double* centre, double* z, double& err,
            double& est) {
    if (!usable_region(nvar, a, b, hwid)) {
        err = 0.0;
        est = 0.0;
        return;
    }
    engine_detail::DirectPasses<Integrand> passes{fcn};
    engine_detail::basrul_cells(nvar, a, b, hwid, passes, wts, ngen, gens, centre, z, err, est);
}

}  // namespace mvprob
