// Vector special functions: accuracy in ulp against the high-precision
// tables, and the same bits from the scalar, two-lane and four-lane paths.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reference.hpp"
#include "vecmath/vecmath.hpp"

namespace vm = mvprob::vecmath;
using mvprob::test::load_reference;

namespace {

// |y - truth| in units of the spacing of doubles at the truth (the spacing
// at DBL_MIN below it, where results are subnormal).
double ulps(double y, double truth) {
  if (y == truth) return 0.0;
  if (std::isinf(truth) || std::isnan(y)) return HUGE_VAL;
  double a = std::fabs(truth) < DBL_MIN ? DBL_MIN : std::fabs(truth);
  int e;
  std::frexp(a, &e);
  return std::fabs(y - truth) / std::ldexp(1.0, e - 53);
}

struct Stat {
  double max = 0, sum = 0;
  int n = 0;
  void add(double u) { max = u > max ? u : max; sum += u; ++n; }
};

void all_paths(void (*f)(vm::Path, const double*, double*, std::size_t),
               const std::vector<double>& x, std::vector<double> out[3]) {
  const vm::Path paths[3] = {vm::Path::scalar, vm::Path::sse2, vm::Path::avx2};
  for (int k = 0; k < 3; ++k) {
    out[k].assign(x.size(), 0.0);
    f(paths[k], x.data(), out[k].data(), x.size());
  }
}

void expect_same_bits(const std::vector<double> out[3], const std::vector<double>& x,
                      const char* what) {
  for (std::size_t i = 0; i < x.size(); ++i)
    for (int k = 1; k < 3; ++k)
      ASSERT_EQ(std::memcmp(&out[0][i], &out[k][i], 8), 0)
          << what << " path " << k << " at x = " << x[i] << ": " << out[0][i] << " vs " << out[k][i];
}

struct Case {
  const char* name;
  void (*f)(vm::Path, const double*, double*, std::size_t);
  const char* file;
  const char* in;
  const char* out;
  const char* fn;  // row filter on column "fn", or nullptr
  double max_ulp;
};

}  // namespace

// Every table row, every path; the error in ulp of the true value, with the
// measured maximum quoted in docs/reproducibility.md.
TEST(Vecmath, AccurateAgainstTablesOnEveryPath) {
  const Case cases[] = {
      {"exp", vm::exp, "exp_log.csv", "x", "y", "exp", 2.0},
      {"log", vm::log, "exp_log.csv", "x", "y", "log", 3.0},
      {"cdf", vm::normal_cdf, "normal_cdf.csv", "z", "cdf", nullptr, 4.0},
      {"ccdf", vm::normal_ccdf, "normal_cdf.csv", "z", "ccdf", nullptr, 4.0},
      {"quantile", vm::normal_quantile, "normal_quantile.csv", "p", "x", nullptr, 4.0},
      {"quantile+", vm::normal_quantile, "exp_log.csv", "x", "y", "quantile", 4.0},
      {"centre", vm::normal_centre, "exp_log.csv", "x", "y", "centre", 4.0},
  };
  for (const Case& c : cases) {
    auto t = load_reference(c.file);
    std::vector<double> x, truth;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      if (c.fn && t.text(r, "fn") != c.fn) continue;
      x.push_back(t.number(r, c.in));
      truth.push_back(t.number(r, c.out));
    }
    ASSERT_GT(x.size(), 50u) << c.name;
    std::vector<double> out[3];
    all_paths(c.f, x, out);
    expect_same_bits(out, x, c.name);
    Stat s;
    double worst_x = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      double u = ulps(out[0][i], truth[i]);
      if (u > s.max) worst_x = x[i];
      s.add(u);
      EXPECT_LE(u, c.max_ulp) << c.name << " at " << x[i] << ": " << out[0][i] << " vs " << truth[i];
    }
    std::printf("%-9s rows %5d  max %.2f ulp (at %.17g)  mean %.3f ulp\n", c.name, s.n, s.max,
                worst_x, s.sum / s.n);
  }
}

// Random inputs over each function's whole domain, plus the special values:
// the three paths agree bit for bit, also in the remainder of a short array.
TEST(Vecmath, SameBitsOnEveryPath) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> wide, pos, prob;
  for (int i = 0; i < 20000; ++i) {
    wide.push_back(-800.0 + 1600.0 * u(rng));
    pos.push_back(std::pow(10.0, -323.0 + 630.0 * u(rng)));
    prob.push_back(std::pow(10.0, -310.0 * u(rng)) * (i % 2 ? 1.0 : -1.0) + (i % 2 ? 0.0 : 1.0));
  }
  const double special[] = {0.0, -0.0, 1.0, -1.0, 0.5, HUGE_VAL, -HUGE_VAL, NAN, DBL_MIN,
                            4.9e-324, 1e-300, 38.0, -38.0, 40.0, 12.0, 12.0625, 0.25, 0.75};
  for (double v : special) {
    wide.push_back(v);
    pos.push_back(v);
    prob.push_back(v);
  }
  for (int k = 0; k < 40000; ++k) wide.push_back(-40.0 + 80.0 * u(rng));
  wide.push_back(3.0);  // an odd length: the padded remainder
  std::vector<double> out[3];
  all_paths(vm::exp, wide, out);
  expect_same_bits(out, wide, "exp");
  all_paths(vm::log, pos, out);
  expect_same_bits(out, pos, "log");
  all_paths(vm::normal_cdf, wide, out);
  expect_same_bits(out, wide, "cdf");
  all_paths(vm::normal_ccdf, wide, out);
  expect_same_bits(out, wide, "ccdf");
  all_paths(vm::normal_quantile, prob, out);
  expect_same_bits(out, prob, "quantile");
  std::vector<double> centre;
  for (int k = 0; k < 20000; ++k) centre.push_back(-1.0 + 2.0 * u(rng));
  for (double v : {0.0, -0.0, 1.0, -1.0, 1e-300, -4.9e-324}) centre.push_back(v);
  all_paths(vm::normal_centre, centre, out);
  expect_same_bits(out, centre, "centre");
}

// The edges of each domain.
TEST(Vecmath, SpecialValues) {
  struct Row { void (*f)(vm::Path, const double*, double*, std::size_t); double x, y; };
  const Row rows[] = {
      {vm::exp, 0.0, 1.0},          {vm::exp, -HUGE_VAL, 0.0},      {vm::exp, HUGE_VAL, HUGE_VAL},
      {vm::exp, 710.0, HUGE_VAL},   {vm::exp, -746.0, 0.0},         {vm::log, 1.0, 0.0},
      {vm::log, 0.0, -HUGE_VAL},    {vm::log, HUGE_VAL, HUGE_VAL},  {vm::normal_cdf, -HUGE_VAL, 0.0},
      {vm::normal_cdf, HUGE_VAL, 1.0}, {vm::normal_ccdf, -HUGE_VAL, 1.0}, {vm::normal_ccdf, 0.0, 0.5},
      {vm::normal_quantile, 0.0, -HUGE_VAL}, {vm::normal_quantile, 1.0, HUGE_VAL},
      {vm::normal_quantile, 0.5, 0.0},
  };
  for (const Row& r : rows) {
    double y;
    r.f(vm::choose_path(), &r.x, &y, 1);
    EXPECT_EQ(y, r.y) << r.x;
  }
  const double nan_in[] = {NAN, -0.5, 1.5};
  for (double x : nan_in) {
    double y;
    vm::normal_quantile(vm::choose_path(), &x, &y, 1);
    EXPECT_TRUE(std::isnan(y)) << x;
  }
  double x = -1.0, y;
  vm::log(vm::Path::scalar, &x, &y, 1);
  EXPECT_TRUE(std::isnan(y));
}

// MVPROB_SIMD forces a path; an unknown or unavailable request falls back to
// the widest path the processor has.
TEST(Vecmath, EnvironmentChoosesThePath) {
  unsetenv("MVPROB_SIMD");
  vm::Path best = vm::choose_path();
  EXPECT_TRUE(vm::path_available(best));
  setenv("MVPROB_SIMD", "scalar", 1);
  EXPECT_EQ(vm::choose_path(), vm::Path::scalar);
  setenv("MVPROB_SIMD", "sse2", 1);
  EXPECT_EQ(vm::choose_path(), vm::path_available(vm::Path::sse2) ? vm::Path::sse2 : best);
  setenv("MVPROB_SIMD", "avx2", 1);
  EXPECT_EQ(vm::choose_path(), vm::path_available(vm::Path::avx2) ? vm::Path::avx2 : best);
  setenv("MVPROB_SIMD", "bogus", 1);
  EXPECT_EQ(vm::choose_path(), best);
  unsetenv("MVPROB_SIMD");
}
