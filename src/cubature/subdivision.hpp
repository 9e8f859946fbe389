// Choice of the axis along which a region is refined, by fourth differences.
#pragma once

#include <cmath>
#include <cstdint>

#include "cubature/basic_rule.hpp"

namespace mvprob {

namespace engine_detail {

// The axis after the last choice, 1..nvar; a negative entry is taken modulo nvar.
inline int next_axis(int axis, int nvar) {
    int r = axis % nvar;
    if (r < 0) r += nvar;
    return r + 1;
}

// Walks the points of the fourth-difference probe over every cell of the
// region [a, b] with cell half-widths hwid, in z (scratch): per cell its
// centre, then along each axis i in turn the points centre - 4h, - 2h, + 2h,
// + 4h with h = hwid(i)/5, reached by moving coordinate i in place (so it
// comes back to the centre only up to rounding, and the next axis and cell
// start from there).
template <class Sink>
void walk_difference_points(int nvar, const double* a, const double* b, const double* hwid,
                            double* z, Sink& sink) {
    for (int i = 0; i < nvar; ++i) z[i] = a[i] + hwid[i];
    const double* point = z;
    for (;;) {
        sink.point(point);
        for (int i = 0; i < nvar; ++i) {
            const double h = hwid[i] / 5;
            double& zi = z[i];
            zi = zi - 4 * h;
            sink.point(point);
            zi = zi + 2 * h;
            sink.point(point);
            zi = zi + 4 * h;
            sink.point(point);
            zi = zi + 2 * h;
            sink.point(point);
            zi = zi - 4 * h;
        }
        if (!next_cell(nvar, a, b, hwid, z)) break;
    }
}

// The sums of the probe, taking the values in the walk's order: per cell and
// axis the fourth difference with coefficients 1, -4, 6, -4, 1; when it is
// significant against the centre value, |fourth| hwid(i) is added to dif(i)
// (set to 0 first). ndifev counts the evaluations, 4 nvar + 1 per cell.
struct DifferenceSums {
    int nvar;
    const double* hwid;
    double* dif;
    std::int64_t ndifev = 0;
    std::int64_t pos = 0;
    double f0 = 0.0, f1 = 0.0, f2 = 0.0, f3 = 0.0;

    DifferenceSums(int n, const double* h, double* d) : nvar(n), hwid(h), dif(d) {
        for (int i = 0; i < nvar; ++i) dif[i] = 0.0;
    }
    void value(double f) {
        if (pos == 0) {
            f0 = f;
        } else {
            const std::int64_t k = pos - 1;
            switch (k % 4) {
                case 0: f1 = f; break;
                case 1: f2 = f; break;
                case 2: f3 = f; break;
                default: {
                    const std::int64_t i = k / 4;
                    const double fourth = (((6 * f0 + f1) - 4 * f2) - 4 * f3) + f;
                    if (!(f0 + fourth / 8 == f0)) dif[i] = dif[i] + std::fabs(fourth) * hwid[i];
                }
            }
        }
        if (++pos == 4 * std::int64_t{nvar} + 1) {
            pos = 0;
            ndifev = ndifev + 4 * std::int64_t{nvar} + 1;
        }
    }
    void close(int) {}
};

// The largest of dif(1..nvar), starting from the candidate axis (which keeps
// ties); otherwise the lowest axis with the largest sum.
inline void choose_axis(int nvar, const double* dif, int& axis) {
    double best = dif[axis - 1];
    for (int i = 1; i <= nvar; ++i) {
        if (dif[i - 1] > best) {
            best = dif[i - 1];
            axis = i;
        }
    }
}

// The axis choice over the cells of a region, as the engine runs it (no check
// of the region: see differ), with the evaluation strategy of passes.
template <class Passes>
void differ_cells(int nvar, const double* a, const double* b, const double* hwid, double* z,
                  double* dif, Passes& passes, int& axis, std::int64_t& ndifev) {
    ndifev = 0;
    if (nvar < 1) return;
    axis = next_axis(axis, nvar);
    if (nvar < 2) return;
    DifferenceSums sums(nvar, hwid, dif);
    passes.pass(nvar, sums, [&](auto& sink) { walk_difference_points(nvar, a, b, hwid, z, sink); });
    ndifev = sums.ndifev;
    choose_axis(nvar, dif, axis);
}

}  // namespace engine_detail

// Samples fcn along every axis through the centre of every cell of the region
// [a, b] with cell half-widths hwid and accumulates in dif(i) the significant
// |fourth differences| times hwid(i). axis holds the axis chosen last (0 at
// first) and receives the choice: the largest sum, the axis after the last
// choice keeping ties, the lowest axis otherwise. z is scratch; ndifev
// receives the evaluations made ((4 nvar + 1) per cell, none for nvar = 1).
// nvar < 1 makes no evaluation and leaves axis and dif unchanged. A region
// that usable_region rejects (a negative, zero or non-finite half-width, a
// corner that is not finite) evaluates nothing: dif = 0, ndifev = 0, and axis
// is the axis after the last choice, as for sums that are all 0.
template <class Integrand>
void differ(int nvar, const double* a, const double* b, const double* hwid, double* z,
            double* dif, Integrand& fcn, int& axis, std::int64_t& ndifev) {
    if (nvar >= 2 && !usable_region(nvar, a, b, hwid)) {
        ndifev = 0;
        axis = engine_detail::next_axis(axis, nvar);
        for (int i = 0; i < nvar; ++i) dif[i] = 0.0;
        return;
    }
    engine_detail::DirectPasses<Integrand> passes{fcn};
    engine_detail::differ_cells(nvar, a, b, hwid, z, dif, passes, axis, ndifev);
}

}  // namespace mvprob
