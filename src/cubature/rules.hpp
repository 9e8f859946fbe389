// Rule tables of the cubature engine: a fully symmetric degree-7 rule on the
// reference cube [-1, 1]^nvar with three null rules on the same points.
#pragma once

#include <cstdint>

namespace mvprob {

// Number of generator types for nvar variables: 5 for one variable, 6 otherwise.
constexpr int rule_generators(int nvar) { return nvar == 1 ? 5 : 6; }

// Points of one application of the basic rule (sum of the set sizes), in 64
// bits: 9 for nvar = 1, 2^nvar + 2 nvar (nvar + 2) + 1 up to nvar = 11 and
// 2 nvar (2 nvar + 1) + 1 from 12 on. Values above 2^40 are reported as 2^40
// (only ever compared with 32-bit budgets); nvar < 1 gives 0.
constexpr std::int64_t rule_points(int nvar) {
    if (nvar < 1) return 0;
    if (nvar == 1) return 9;
    const std::int64_t n = nvar;
    if (n <= 11) return (std::int64_t{1} << n) + 2 * n * (n + 2) + 1;
    if (n > 500000) return std::int64_t{1} << 40;
    return 2 * n * (2 * n + 1) + 1;
}

// Fills wts (ngen rows by 4 columns: basic rule, three null rules) and gens
// (nvar rows by ngen columns, one generator per column) for nvar variables;
// ngen must be rule_generators(nvar). Any other pair of nvar and ngen (for
// example ngen = 5 with nvar >= 2, whose sixth set has no column), and an nvar
// below 1, only clears the tables: 4 ngen weights and nvar ngen generator
// entries, nothing beyond.
void bsinit(int nvar, double* wts, int ngen, double* gens);

// Makes weight columns 2..nrule orthogonal to each other (modified
// Gram-Schmidt in the inner product weighted by the set sizes genpts), with
// the norm of column 1, after subtracting column 1 from each, then divides
// them by rscale. nrule <= 1 reads and writes nothing (wts then has at most
// the basic rule's column, or none).
void rulnrm(int ngen, int nrule, const int* genpts, double* wts, double rscale);
void rulnrm(int ngen, int nrule, const std::int64_t* genpts, double* wts, double rscale);

}  // namespace mvprob
