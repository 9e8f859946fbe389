// The point sets of the lattice method: an embedded rank-1 lattice sequence in
// base 2 (the library's own generating vector) or, for comparison, the
// Kronecker sequence of the fractional parts of the square roots of the primes;
// randomised by shifts modulo 1 and periodised by the tent transform.
//
// Coordinates are kept as 64-bit fixed-point fractions (a word u stands for
// u/2^64), so that multiples of the generating vector, the shift and the
// reduction modulo 1 are exact integer operations, the same on every platform.
#pragma once

#include <cstdint>

#include "lattice/generator_table.hpp"
#include "lattice/random.hpp"

namespace mvprob {

// The largest number of integration variables (a Student t problem of 1000
// restricted variables on the tilted integrand: one radial coordinate and
// 999 conditioned ones; the last variable is integrated analytically).
constexpr int kLatticeMaxDimension = 1000;
static_assert(kLatticeGeneratorDimension >= kLatticeMaxDimension);

enum class LatticeSequence {
    // Point k: frac(phi2(k) z), phi2(k) the base-2 radical inverse of k (its
    // binary digits mirrored about the binary point) and z the integer
    // generating vector of the table: the first 2^m points are the rank-1
    // lattice {j z / 2^m : j = 0 .. 2^m - 1}, so each doubling of the point
    // set keeps the points already used.
    embedded_lattice,
    // Point k: frac(k alpha), alpha(i) = frac(sqrt(p(i))), p(i) the i-th prime.
    sqrt_primes,
};

// The most shifts a point set keeps.
constexpr int kLatticeMaxShifts = 64;

// One randomised point set: per coordinate the step of the sequence, and per
// shift its vector, all as fixed-point fractions.
struct LatticePoints {
    LatticeSequence sequence;
    int nvar;
    int shifts;
    std::uint64_t step[kLatticeMaxDimension];
    std::uint64_t shift[kLatticeMaxShifts][kLatticeMaxDimension];
};

// The largest point index a sequence supports plus one: 2^kLatticeLog2Points
// for the lattice (beyond it the radical inverse needs more digits than the
// generating vector was built for).
constexpr std::int64_t kLatticeMaxPoints = std::int64_t{1} << kLatticeLog2Points;

// Fills points for nvar (1 .. kLatticeMaxDimension) coordinates and `shifts`
// (1 .. kLatticeMaxShifts) shifts drawn from xoshiro256** seeded with seed:
// shift r takes draws r*nvar .. r*nvar + nvar - 1, one 64-bit word (a fraction
// of 2^64) per coordinate in order, so the shifts do not depend on how many
// are used. Arguments out of range are clamped into it.
void prepare_lattice_points(LatticeSequence sequence, int nvar, int shifts, std::uint64_t seed,
                            LatticePoints& points);

// The tent (baker's) transform of the fraction u: 2u for u < 1/2, 2 - 2u
// otherwise, rounded to the grid of the odd multiples of 2^-53 so that the
// coordinate lies strictly inside (0, 1).
inline double tent(std::uint64_t u) {
    const std::uint64_t doubled = (u >> 63) != 0 ? ~(u << 1) : (u << 1);
    return (static_cast<double>(doubled >> 12) + 0.5) * 0x1p-52;
}

// Reverses the low kLatticeLog2Points bits of k: the numerator of the
// base-2 radical inverse of k over 2^kLatticeLog2Points.
inline std::uint64_t radical_inverse_numerator(std::uint64_t k) {
    std::uint64_t r = 0;
    for (int bit = 0; bit < kLatticeLog2Points; ++bit) {
        r = (r << 1) | (k & 1u);
        k >>= 1;
    }
    return r;
}

// The fixed-point phase of point k before the shift: j*step(i) modulo 2^64,
// with j the radical-inverse numerator (lattice) or k itself (Kronecker).
inline std::uint64_t lattice_multiplier(const LatticePoints& points, std::uint64_t k) {
    return points.sequence == LatticeSequence::embedded_lattice ? radical_inverse_numerator(k)
                                                                : k;
}

// Point k of shift r, tent-transformed: x(i) = tent(frac(phase(i) + shift(r, i))).
inline void lattice_point(const LatticePoints& points, int r, std::uint64_t k, double* x) {
    const std::uint64_t j = lattice_multiplier(points, k);
    const std::uint64_t* shift = points.shift[r];
    for (int i = 0; i < points.nvar; ++i) x[i] = tent(j * points.step[i] + shift[i]);
}

}  // namespace mvprob
