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

// The axis choice over the cells of a region, as the engine runs it (no check
// of the region: see differ).
template <class Integrand>
void differ_cells(int nvar, const double* a, const double* b, const double* hwid, double* z,
                  double* dif, Integrand& fcn, int& axis, std::int64_t& ndifev) {
    auto at = [](auto* v, int i) -> auto& { return v[i - 1]; };
    ndifev = 0;
    if (nvar < 1) return;
    axis = next_axis(axis, nvar);
    if (nvar < 2) return;

    for (int i = 1; i <= nvar; ++i) {
        at(dif, i) = 0.0;
        at(z, i) = at(a, i) + at(hwid, i);
    }
    const std::int64_t per_cell = 4 * std::int64_t{nvar} + 1;
    for (;;) {
        const double f0 = fcn(nvar, z);
        for (int i = 1; i <= nvar; ++i) {
            const double h = at(hwid, i) / 5;
            double& zi = at(z, i);
            zi = zi - 4 * h;
            const double f1 = fcn(nvar, z);
            zi = zi + 2 * h;
            const double f2 = fcn(nvar, z);
            zi = zi + 4 * h;
            const double f3 = fcn(nvar, z);
            zi = zi + 2 * h;
            const double f4 = fcn(nvar, z);
            const double fourth = (((6 * f0 + f1) - 4 * f2) - 4 * f3) + f4;
            if (!(f0 + fourth / 8 == f0)) at(dif, i) = at(dif, i) + std::fabs(fourth) * at(hwid, i);
            zi = zi - 4 * h;
        }
        ndifev = ndifev + per_cell;

        if (!next_cell(nvar, a, b, hwid, z)) break;
    }

    double best = at(dif, axis);
    for (int i = 1; i <= nvar; ++i) {
        if (at(dif, i) > best) {
            best = at(dif, i);
            axis = i;
        }
    }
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
    engine_detail::differ_cells(nvar, a, b, hwid, z, dif, fcn, axis, ndifev);
}

}  // namespace mvprob
