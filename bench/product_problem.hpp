// The benchmark problems of the multivariate drivers: product correlations
// R(i, j) = lambda(i)*lambda(j), whose probabilities have exact low-dimensional
// forms, so every run can report its true error.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "cubature/continuation.hpp"

namespace mvprob::bench {

// Mixed-sign lambdas and limits: two-sided intervals, with every third
// variable upper-limited only. nu is the degrees of freedom of a Student t
// problem (unused by the normal benchmarks).
struct Problem {
    int n;
    int nu;
    std::vector<double> lower, upper, lambda, correl;
    std::vector<int> infin;
};

inline Problem product_problem(int n, int nu = 0) {
    Problem p{n, nu, {}, {}, {}, {}, {}};
    for (int i = 0; i < n; ++i) {
        p.lambda.push_back((i % 2 == 0 ? 0.75 : -0.55) + 0.02 * (i % 5));
        p.lower.push_back(-1.5 + 0.1 * (i % 5));
        p.upper.push_back(1.0 + 0.2 * (i % 3));
        p.infin.push_back(i % 3 == 2 ? 0 : 2);
    }
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) p.correl.push_back(p.lambda[i] * p.lambda[j]);
    return p;
}

// An integrand that counts its calls (the classic drivers report no
// evaluations).
template <class Integrand>
struct Counted {
    const Integrand& f;
    std::int64_t calls = 0;
    double operator()(int nvar, const double* w) {
        ++calls;
        return f(nvar, w);
    }
};

// The evaluations of f (nvar coordinates) that the classic drivers'
// integration makes at this budget and absolute tolerance, in work (lwork
// doubles).
template <class Integrand>
std::int64_t continuation_evaluations(int nvar, const Integrand& f, int maxpts, double abseps,
                                      int lwork, double* work) {
    Counted<Integrand> counted{f};
    double error = 0, value = 0;
    int inform = 0;
    integrate_with_continuation(nvar, counted, maxpts, abseps, 0.0, lwork, work, error, value,
                                inform);
    return counted.calls;
}

// Phi(z) by the standard library, for the exact forms.
inline double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// count points of nvar coordinates inside the unit cube, from a fixed
// linear congruential sequence, for the integrand benchmarks.
inline std::vector<double> points(int nvar, int count) {
    std::vector<double> w;
    std::uint32_t x = 12345;
    for (int k = 0; k < nvar * count; ++k) {
        x = x * 1664525u + 1013904223u;
        w.push_back((static_cast<double>(x >> 8) + 0.5) / 16777216.0);
    }
    return w;
}

}  // namespace mvprob::bench
