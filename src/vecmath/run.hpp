// The loop shared by the array entry points: whole lane groups, then the
// remainder through a padded group (lane-wise functions, so the padding
// does not touch the real elements' bits).
#pragma once

#include <cstddef>

#include "vecmath/normal.hpp"
#include "vecmath/vecmath.hpp"

namespace mvprob::vecmath::detail {

template <class L>
typename L::V apply(Fn f, typename L::V v) {
  switch (f) {
    case Fn::exp: return vexp<L>(v);
    case Fn::log: return vlog<L>(v);
    case Fn::cdf: return normal_cdf<L>(v);
    case Fn::ccdf: return normal_ccdf<L>(v);
    case Fn::quantile: return normal_quantile<L>(v);
    case Fn::centre: return normal_centre<L>(v);
  }
  return v;
}

template <class L>
void run(Fn f, const double* x, double* y, std::size_t n) {
  constexpr std::size_t w = L::kWidth;
  std::size_t i = 0;
  for (; i + w <= n; i += w) L::store(y + i, apply<L>(f, L::load(x + i)));
  if (i < n) {
    double in[w], out[w];
    for (std::size_t k = 0; k < w; ++k) in[k] = x[i + (k < n - i ? k : 0)];
    L::store(out, apply<L>(f, L::load(in)));
    for (std::size_t k = 0; i + k < n; ++k) y[i + k] = out[k];
  }
}

}  // namespace mvprob::vecmath::detail
