#include "lattice/points.hpp"

#include <cmath>
#include <cstdint>

namespace mvprob {

namespace {

// p is prime (p >= 2), by trial division.
bool is_prime(int p) {
    for (int d = 2; d * d <= p; ++d)
        if (p % d == 0) return false;
    return true;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void prepare_lattice_points(LatticeSequence sequence, int nvar, int shifts, std::uint64_t seed,
                            LatticePoints& points) {
    nvar = clamp(nvar, 1, kLatticeMaxDimension);
    shifts = clamp(shifts, 1, kLatticeMaxShifts);
    points.sequence = sequence;
    points.nvar = nvar;
    points.shifts = shifts;

    if (sequence == LatticeSequence::embedded_lattice) {
        for (int i = 0; i < nvar; ++i)
            points.step[i] = std::uint64_t{kLatticeGenerator[i]} << (64 - kLatticeLog2Points);
    } else {
        // frac(sqrt(p)) for the successive primes, as a fraction of 2^64
        // (sqrt is correctly rounded, so this is the same on every platform).
        int p = 1;
        for (int i = 0; i < nvar; ++i) {
            do ++p;
            while (!is_prime(p));
            const double root = std::sqrt(static_cast<double>(p));
            points.step[i] = static_cast<std::uint64_t>(std::ldexp(root - std::floor(root), 64));
        }
    }

    Xoshiro256StarStar random = Xoshiro256StarStar::from_seed(seed);
    for (int r = 0; r < shifts; ++r)
        for (int i = 0; i < nvar; ++i) points.shift[r][i] = random.next();
}

}  // namespace mvprob
