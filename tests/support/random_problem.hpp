// Random rectangle problems for the lockstep tests of the integrands.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace mvprob::test {

struct RandomProblem {
    int n = 0;
    std::vector<double> lower, upper, correl;  // correl: the packed lower triangle
    std::vector<int> infin;
};

// 3 to 40 variables, limits of every code (-1 to 3) and a one-factor
// correlation; every third problem (by rep) has perfectly correlated pairs.
inline RandomProblem random_problem(std::mt19937_64& gen, int rep) {
    auto uniform = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    RandomProblem p;
    p.n = 3 + static_cast<int>(gen() % 38);
    const auto m = static_cast<std::size_t>(p.n);
    p.lower.resize(m);
    p.upper.resize(m);
    p.infin.resize(m);
    std::vector<double> load(m);
    for (std::size_t i = 0; i < m; ++i) {
        p.lower[i] = -2.5 + 2 * uniform();
        p.upper[i] = p.lower[i] + 3 * uniform();
        p.infin[i] = static_cast<int>(gen() % 5) - 1;
        load[i] = -1 + 2 * uniform();
    }
    for (std::size_t i = 1; i < m; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const bool twin = rep % 3 == 0 && i == j + 1 && i % 4 == 1;
            p.correl.push_back(twin ? 1.0 : 0.9 * load[i] * load[j]);
        }
    }
    return p;
}

}  // namespace mvprob::test
