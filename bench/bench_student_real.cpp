// The Student t functions of real degrees of freedom against the baseline of
// the same run: the integer-df distribution function studnt at df = 5 (the
// classic routine's core). Arguments as in bench_univariate: t uniform on
// [-6, 6], p uniform on (0, 1), plus a far-tail table (t = -10^k, k uniform on
// [1, 100]). Per-call ratios: time / time(BM_studnt_baseline) of the same run.
//
// BM_t_problem: the problem, P(X <= 1) for five equicorrelated (0.5)
// Student t variables to 1e-5 on one thread, at df = 5 (the integer-df
// methods), 2.5, 1e5 and 1e8 (the chi form); the ratio of interest is
// time(df = 1e5) / time(df = 5). These five variables have one factor, so
// that every df takes the one-factor quadrature over the chi scale;
// BM_t_problem_ar1 has correlations of no such structure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

#include "mvprob.hpp"
#include "univariate/student_t.hpp"
#include "univariate/student_t_real.hpp"
#include "sweep.hpp"

namespace {

using mvprob::bench::sweep;

constexpr std::size_t kCount = 4096;

std::vector<double> table(unsigned seed, double lo, double hi, bool exponent) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> out(kCount);
    for (double& x : out) {
        do x = u(gen);
        while (x == 0.0);
        if (exponent) x = -std::pow(10.0, x);
    }
    return out;
}

const std::vector<double>& abscissae() {
    static const std::vector<double> v = table(20261222, -6.0, 6.0, false);
    return v;
}
const std::vector<double>& far_abscissae() {
    static const std::vector<double> v = table(20261223, 1.0, 100.0, true);
    return v;
}
const std::vector<double>& probabilities() {
    static const std::vector<double> v = table(19971231, 0.0, 1.0, false);
    return v;
}

// df as the benchmark argument in thousandths (5000 = 5, 2500 = 2.5).
double df_of(const benchmark::State& s) { return static_cast<double>(s.range(0)) / 1000.0; }

void real_degrees(benchmark::internal::Benchmark* b) {
    for (std::int64_t df : {500, 2500, 5000, 30200, 100000000}) b->Arg(df);
}

void BM_studnt_baseline(benchmark::State& s) {
    sweep(s, abscissae(), [](double t) { return mvprob::studnt(5, t); });
}
void BM_student_cdf(benchmark::State& s) {
    const double df = df_of(s);
    sweep(s, abscissae(), [df](double t) { return mvprob::student_cdf(df, t); });
}
void BM_student_cdf_far(benchmark::State& s) {
    const double df = df_of(s);
    sweep(s, far_abscissae(), [df](double t) { return mvprob::student_cdf(df, t); });
}
void BM_student_log_cdf_far(benchmark::State& s) {
    const double df = df_of(s);
    sweep(s, far_abscissae(), [df](double t) { return mvprob::student_log_cdf(df, t); });
}
void BM_student_quantile(benchmark::State& s) {
    const double df = df_of(s);
    sweep(s, probabilities(), [df](double p) { return mvprob::student_quantile(df, p); });
}
void BM_student_pdf(benchmark::State& s) {
    const double df = df_of(s);
    sweep(s, abscissae(), [df](double t) { return mvprob::student_pdf(df, t); });
}

void BM_t_problem(benchmark::State& s) {
    const double df = df_of(s);
    const int n = 5;
    std::vector<double> lower(n, -HUGE_VAL), upper(n, 1.0), scale(n * n, 0.5);
    for (int i = 0; i < n; ++i) scale[i * n + i] = 1.0;
    mvprob::Options o;
    o.abs_tol = 1e-5;
    o.threads = 1;
    std::int64_t evaluations = 0;
    for (auto _ : s) {
        const mvprob::Result r = mvprob::t_probability(lower, upper, scale, df, {}, o);
        benchmark::DoNotOptimize(r.value);
        evaluations = r.evaluations;
    }
    s.counters["evaluations"] = static_cast<double>(evaluations);
}

// The same limits with correlations 0.5^|i-j| (not of one factor): the
// integer-df t form at df = 5, the chi form at df = 2.5 and 1e5.
void BM_t_problem_ar1(benchmark::State& s) {
    const double df = df_of(s);
    const int n = 5;
    std::vector<double> lower(n, -HUGE_VAL), upper(n, 1.0), scale(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) scale[i * n + j] = std::pow(0.5, std::abs(i - j));
    mvprob::Options o;
    o.abs_tol = 1e-5;
    o.threads = 1;
    std::int64_t evaluations = 0;
    for (auto _ : s) {
        const mvprob::Result r = mvprob::t_probability(lower, upper, scale, df, {}, o);
        benchmark::DoNotOptimize(r.value);
        evaluations = r.evaluations;
    }
    s.counters["evaluations"] = static_cast<double>(evaluations);
}

}  // namespace

BENCHMARK(BM_t_problem_ar1)->Arg(5000)->Arg(2500)->Arg(100000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_t_problem)->Arg(5000)->Arg(2500)->Arg(100000000)->Arg(100000000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_studnt_baseline);
BENCHMARK(BM_student_cdf)->Apply(real_degrees);
BENCHMARK(BM_student_cdf_far)->Apply(real_degrees);
BENCHMARK(BM_student_log_cdf_far)->Apply(real_degrees);
BENCHMARK(BM_student_quantile)->Apply(real_degrees);
BENCHMARK(BM_student_pdf)->Apply(real_degrees);

BENCHMARK_MAIN();
