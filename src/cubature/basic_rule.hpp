// The basic rule with its error estimate over one region divided into cells.
#pragma once

#include <cmath>

namespace mvprob {

// Integrand: any callable double(int nvar, const double* x).

// Whether the cells of the region [a, b] with half-widths hwid can be walked:
// every corner finite and every half-width positive and finite. With a
// negative half-width the cell centres would move away from b without end, and
// a zero or non-finite one describes no cell. The engine itself never passes
// such a region to basrul or differ below (a region it has cut down to rounding
// level may have a zero width, and it integrates that one cell as usual
// through its own passes).
inline bool usable_region(int nvar, const double* a, const double* b, const double* hwid) {
    bool usable = true;
    for (int i = 0; i < nvar; ++i) {
        usable = usable & std::isfinite(a[i]) & std::isfinite(b[i]) & (hwid[i] > 0.0) &
                 std::isfinite(hwid[i]);
    }
    return usable;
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

// Sum of fcn over the fully symmetric set of generator g (non-negative
// coordinates in non-increasing order) mapped onto the cell with the given
// centre and half-widths: every permutation and every sign pattern of the
// non-zero coordinates, each point once. x is the evaluation point (scratch);
// g is permuted and negated in place and restored at the end, where zero
// coordinates may come back as negative zeros.
template <class Integrand>
double fulsum(int nvar, const double* centre, const double* hwid, double* x, double* g,
              Integrand& fcn) {
    // Positions from 1.
    auto at = [](auto* v, int i) -> auto& { return v[i - 1]; };
    double total = 0.0;
    for (;;) {
        // One permutation: all sign patterns.
        for (int i = 1; i <= nvar; ++i) at(x, i) = at(g, i) * at(hwid, i) + at(centre, i);
        double partial = 0.0;
        for (;;) {
            const double f = fcn(nvar, x);
            partial = f + partial;
            int i = 1;
            for (; i <= nvar; ++i) {
                at(g, i) = -at(g, i);
                at(x, i) = at(hwid, i) * at(g, i) + at(centre, i);
                if (at(g, i) < 0.0) break;
            }
            if (i > nvar) break;
        }
        total = partial + total;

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
    return total;
}

namespace engine_detail {

// The basic rule over the cells of a region, as the engine runs it (no check
// of the region: see basrul).
template <class Integrand>
void basrul_cells(int nvar, const double* a, const double* b, const double* hwid,
                  Integrand& fcn, const double* wts, int ngen, double* gens, double* centre,
                  double* z, double& err, double& est) {
    auto at = [](auto* v, int i) -> auto& { return v[i - 1]; };
    auto wt = [&](int j, int k) { return wts[static_cast<long long>(k - 1) * ngen + (j - 1)]; };

    for (int i = 1; i <= nvar; ++i) at(centre, i) = at(a, i) + at(hwid, i);
    double volume = 1.0;
    for (int i = 1; i <= nvar; ++i) volume = (2 * volume) * at(hwid, i);
    err = 0.0;
    est = 0.0;

    for (;;) {
        double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
        for (int j = 1; j <= ngen; ++j) {
            const double f = fulsum(nvar, centre, hwid, z,
                                    gens + static_cast<long long>(j - 1) * nvar, fcn);
            s1 = wt(j, 1) * f + s1;
            s2 = wt(j, 2) * f + s2;
            s3 = wt(j, 3) * f + s3;
            s4 = wt(j, 4) * f + s4;
        }
        // Error of the cell from the null rules of columns 2, 3 and 3, 4.
        const double e12 = std::sqrt(s2 * s2 + s3 * s3);
        const double e23 = std::sqrt(s3 * s3 + s4 * s4);
        double e = e12;
        if (e23 > 4 * e) e = e / 2;
        if (2 * e > e23) e = e > e23 ? e : e23;
        err = err + volume * e;
        est = est + volume * s1;

        if (!next_cell(nvar, a, b, hwid, centre)) return;
    }
}

}  // namespace engine_detail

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
    engine_detail::basrul_cells(nvar, a, b, hwid, fcn, wts, ngen, gens, centre, z, err, est);
}

}  // namespace mvprob
