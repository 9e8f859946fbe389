// Multivariate normal probabilities through the C interface.
//
// sadmvn_ is timed on product-correlation problems of n = 3, 5, 8, 12 and 20
// variables at budgets of 10^4 and 10^5 evaluations. Each run also reports, as
// counters, the evaluations the integration made (counted once on the core
// loop that sadmvn_ runs), the true error against the exact one-dimensional
// form of a product-correlation probability, the reported error and the status.
//
// mvnfnc_ is timed per call beside its parts: nvar quantiles phinv_ and, per
// coordinate, the two phi_ of a two-sided interval. The ratio of the two
// times is the integrand's overhead over the normal routines it calls.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "cubature/continuation.hpp"
#include "mvn/driver.hpp"
#include "mvn/integrand.hpp"
#include "mvprob.h"
#include "product_problem.hpp"

namespace {

using mvprob::bench::normal_cdf;
using mvprob::bench::Problem;
using mvprob::bench::product_problem;

// X(i) = lambda(i) Z + sqrt(1 - lambda(i)^2) E(i) with independent standard
// normals: P = integral of phi(z) * prod_i P(interval i | z) dz, here by the
// trapezoidal rule on [-12, 12] (spectrally accurate for this smooth,
// Gaussian-weighted integrand; step 1/256 gives about 1e-15).
double product_truth(const Problem& p) {
    const double h = 1.0 / 256;
    double sum = 0.0;
    for (int k = -12 * 256; k <= 12 * 256; ++k) {
        const double z = k * h;
        double f = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
        for (int i = 0; i < p.n; ++i) {
            const double s = std::sqrt(1.0 - p.lambda[i] * p.lambda[i]);
            const double up = normal_cdf((p.upper[i] - p.lambda[i] * z) / s);
            const double lo =
                p.infin[i] == 0 ? 0.0 : normal_cdf((p.lower[i] - p.lambda[i] * z) / s);
            f *= up - lo;
        }
        sum += f;
    }
    return sum * h;
}

// Evaluations made by the driver's integration for this problem and budget.
std::int64_t evaluations(const Problem& p, int maxpts, double abseps) {
    auto ws = std::make_unique<mvprob::NormalWorkspace>();
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvnnit(p.n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), infis,
                   d, e, ws->integrand);
    if (p.n - infis <= 1) return 0;
    return mvprob::bench::continuation_evaluations(p.n - infis - 1, ws->integrand, maxpts, abseps,
                                                   mvprob::NormalWorkspace::lwork, ws->work);
}

constexpr double kAbseps = 1e-6;

void sadmvn_product(benchmark::State& state) {
    const Problem p = product_problem(static_cast<int>(state.range(0)));
    const int maxpts = static_cast<int>(state.range(1));
    const double abseps = kAbseps, releps = 0.0;
    double error = 0, value = 0;
    int inform = 0;
    for (auto _ : state) {
        sadmvn_(&p.n, p.lower.data(), p.upper.data(), p.infin.data(), p.correl.data(), &maxpts,
                &abseps, &releps, &error, &value, &inform);
        benchmark::DoNotOptimize(value);
    }
    state.counters["evals"] = static_cast<double>(evaluations(p, maxpts, abseps));
    state.counters["true_err"] = std::fabs(value - product_truth(p));
    state.counters["est_err"] = error;
    state.counters["inform"] = inform;
    state.counters["value"] = value;
}
BENCHMARK(sadmvn_product)
    ->ArgsProduct({{3, 5, 8, 12, 20}, {10000, 100000}})
    ->ArgNames({"n", "maxpts"})
    ->Unit(benchmark::kMicrosecond);

using mvprob::bench::points;
constexpr int kPointCount = 64;

void mvnfnc(benchmark::State& state) {
    // All codes 2: two phi_ per coordinate.
    const int n = static_cast<int>(state.range(0));
    Problem p = product_problem(n);
    for (int& c : p.infin) c = 2;
    int infis = 0;
    double d = 0, e = 0;
    mvnnit_(&p.n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), &infis, &d, &e);
    const int nvar = n - infis - 1;
    const std::vector<double> w = points(nvar, kPointCount);
    int k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mvnfnc_(&nvar, w.data() + k * nvar));
        k = k + 1 == kPointCount ? 0 : k + 1;
    }
    state.counters["nvar"] = nvar;
}
BENCHMARK(mvnfnc)->Arg(5)->Arg(12)->Arg(20)->ArgName("n");

// The parts alone: nvar x (phinv_ + two phi_) on the same kind of arguments.
void mvnfnc_parts(benchmark::State& state) {
    const int nvar = static_cast<int>(state.range(0)) - 1;
    const std::vector<double> w = points(nvar, kPointCount);
    int k = 0;
    for (auto _ : state) {
        double acc = 1.0;
        for (int i = 0; i < nvar; ++i) {
            const double p = 0.1 + 0.8 * w[k * nvar + i];
            const double y = phinv_(&p);
            const double lo = -1.0 - 0.3 * y, up = 1.0 - 0.3 * y;
            acc *= phi_(&up) - phi_(&lo);
        }
        benchmark::DoNotOptimize(acc);
        k = k + 1 == kPointCount ? 0 : k + 1;
    }
    state.counters["nvar"] = nvar;
}
BENCHMARK(mvnfnc_parts)->Arg(5)->Arg(12)->Arg(20)->ArgName("n");

}  // namespace

BENCHMARK_MAIN();
