// Horner evaluation shared by the rational approximations.
#pragma once

#include <cstddef>

namespace mvprob {

// c[0] + c[1] x + ... + c[N-1] x^{N-1}, from the highest coefficient down:
// (...((c[N-1] x + c[N-2]) x + c[N-3]) ...) x + c[0].
template <std::size_t N>
constexpr double horner(const double (&c)[N], double x) {
    double s = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) s = s * x + c[i];
    return s;
}

}  // namespace mvprob
