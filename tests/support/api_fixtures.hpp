// Small pieces the API's tests share: matrices, options and the truth files'
// rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mvprob.hpp"

namespace mvprob::test {

// The API's names the tests use most, for `using namespace mvprob::test`.
using mvprob::Method;
using mvprob::Options;
using mvprob::Result;
using mvprob::Status;
using Vec = std::vector<double>;

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The n x n matrix with `scale` on the diagonal and rho * scale elsewhere.
inline Vec equicorrelated(int n, double rho, double scale = 1.0) {
    Vec c(static_cast<std::size_t>(n) * n, rho * scale);
    for (int i = 0; i < n; ++i) c[static_cast<std::size_t>(i) * n + i] = scale;
    return c;
}

// Options on one thread (so that a test does not depend on the machine) with
// an absolute tolerance, no relative one, a method and a budget.
inline Options one_thread(double abs_tol, Method method = Method::automatic,
                          std::int64_t budget = 1'000'000) {
    Options o;
    o.abs_tol = abs_tol;
    o.rel_tol = 0.0;
    o.max_evaluations = budget;
    o.method = method;
    o.threads = 1;
    return o;
}

// Two results with the same bits in value, error and bound, and the same
// evaluations, status and method.
inline bool same_bits(const Result& a, const Result& b) {
    return std::memcmp(&a.value, &b.value, sizeof(double)) == 0 &&
           std::memcmp(&a.error, &b.error, sizeof(double)) == 0 &&
           std::memcmp(&a.error_bound, &b.error_bound, sizeof(double)) == 0 &&
           a.evaluations == b.evaluations && a.status == b.status && a.method == b.method;
}

}  // namespace mvprob::test
