// Component-by-component construction of an embedded (extensible) rank-1
// lattice sequence in base 2, the generating vector of the lattice method.
//
// The generating vector z is chosen one component at a time. For a lattice of
// 2^m points, the shift-averaged worst-case error of the randomly shifted rule
// in the weighted Korobov space of smoothness 2 with product weights gamma(j)
// (which is also the worst-case error of the tent-transformed rule in the
// half-period cosine space of the same smoothness, up to the weights) is
//
//   E_m(z) = -1 + 2^-m sum_{k < 2^m} prod_j (1 + gamma(j) omega({k z(j) / 2^m})),
//   omega(x) = 2 pi^2 (x^2 - x + 1/6).
//
// The first 2^m points of the sequence are the lattice of 2^m points with
// z mod 2^m, so every level m_min .. m_max is judged: component s takes the
// odd z(s) < 2^m_max that minimises max_m E_m(z) / E*_m, where E*_m is the
// smallest E_m over the candidates for that component (each level within the
// smallest factor of its own best). z(1) = 1.
//
// Fast evaluation over all candidates (Nuyens and Cools' idea for 2^m
// points): split k = 2^v u by its power of 2; the odd u form the group of
// units modulo 2^r (r = m_max - v), which is {+-5^a}, and omega is symmetric,
// so the sum over u for every candidate is one cyclic correlation over
// a = 0 .. 2^(r-2) - 1, done by FFT. Candidates are z = 5^b mod 2^m_max
// (z and -z give the same errors); the reported component is the smaller of
// 5^b and 2^m_max - 5^b.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace mvprob::tools {

struct CbcProblem {
    int log2_max = 22;  // m_max: the sequence has 2^m_max points
    int log2_min = 6;   // m_min: the smallest level judged
    int dimension = 99;
    std::function<double(int)> weight;  // gamma(j), j = 1 .. dimension
};

struct CbcResult {
    std::vector<std::uint32_t> z;
    // worst ratio E_m(z)/E*_m of each chosen component
    std::vector<double> ratio;
    // E_m of the vector's first s components, [s - 1][m - log2_min]
    std::vector<std::vector<double>> error;
};

// The construction of the first `components` components (all when 0).
CbcResult construct_embedded_lattice(const CbcProblem& problem, int components = 0);

// E_m(z) for the first s components of z by its definition (a sum over the
// 2^m points): the check of the fast evaluation.
double lattice_error(const CbcProblem& problem, const std::vector<std::uint32_t>& z, int s,
                     int m);

}  // namespace mvprob::tools
