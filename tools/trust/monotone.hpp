// The trust tool's smoothness check (monotone.cpp): for every matrix of the
// families, P(-c <= X_i <= c for all i) at the default options on 200 values
// of c spaced 1e-5 apart around its 0.95 point must not decrease.
#pragma once

#include <string>
#include <vector>

namespace trust {

struct MonotoneMatrix {
    std::string id, family;
    double nu = 0;  // 0: normal
    int n = 0;
    std::vector<double> cov, mean;
};

struct MonotoneOptions {
    int jobs = 6;
    int sample = 1;  // every sample-th matrix of each family
    int points = 200;
    double spacing = 1e-5;
    double p = 0.95;
    bool progress = false;  // a line on stderr per matrix
};

// Checks the distinct matrices of `matrices` (the first problem of each
// matrix, mean and df names it), prints a table by family and every failure;
// the exit status (1 when some probability decreased).
int run_monotone(const std::vector<MonotoneMatrix>& matrices, const MonotoneOptions& options);

}  // namespace trust
