// The pseudo-random sequence of the lattice method's shifts: xoshiro256**
// (Blackman and Vigna), its state filled from a 64-bit seed by splitmix64, as
// its authors define both. Integer operations only, so every platform draws
// the same numbers.
#pragma once

#include <cstdint>

namespace mvprob {

// splitmix64: a Weyl sequence of step 0x9e3779b97f4a7c15 passed through a
// bijective mixing of 64-bit words.
struct SplitMix64 {
    std::uint64_t state;

    // The mixing alone (the output function applied to a state).
    static constexpr std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }

    constexpr std::uint64_t next() {
        state += 0x9e3779b97f4a7c15u;
        return mix(state);
    }
};

// xoshiro256**: 256 bits of state, period 2^256 - 1.
struct Xoshiro256StarStar {
    std::uint64_t s[4];

    // The state as its authors recommend seeding it: four splitmix64 outputs.
    static constexpr Xoshiro256StarStar from_seed(std::uint64_t seed) {
        SplitMix64 sm{seed};
        Xoshiro256StarStar g{};
        for (std::uint64_t& w : g.s) w = sm.next();
        return g;
    }

    static constexpr std::uint64_t rotl(std::uint64_t x, int k) {
        return (x << k) | (x >> (64 - k));
    }

    constexpr std::uint64_t next() {
        const std::uint64_t result = rotl(s[1] * 5u, 7) * 9u;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

}  // namespace mvprob
