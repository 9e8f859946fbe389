// Multivariate Student t probabilities through the C interface.
//
// sadmvt_ is timed on product-correlation problems of n = 3, 5, 8 and 12
// variables with nu = 3 and 10 degrees of freedom, at budgets of 10^4 and 10^5
// evaluations. Each run also reports, as counters, the evaluations the
// integration made (counted once on the core loop that sadmvt_ runs), the true
// error against a two-dimensional form of a product-correlation t probability,
// the reported error and the status.
//
// Where libcubature is available, hcubature integrates the same integrand with
// the same budget and tolerance as a baseline engine.
//
// fncmvt_ is timed per call beside its parts: per coordinate one quantile
// stdinv_ with that coordinate's degrees of freedom and the two studnt_ of a
// two-sided interval. The ratio of the two times is the integrand's overhead
// over the Student t routines it calls.
#include <benchmark/benchmark.h>

#if defined(MVPROB_HAVE_CUBATURE)
#include <cubature.h>
#endif

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "cubature/continuation.hpp"
#include "mvprob.h"
#include "product_problem.hpp"
#include "mvt/driver.hpp"
#include "mvt/integrand.hpp"
#include "univariate/student_t.hpp"

namespace {

using mvprob::bench::normal_cdf;
using mvprob::bench::Problem;
using mvprob::bench::product_problem;

// T = X/S with X(i) = lambda(i) Z + sqrt(1 - lambda(i)^2) E(i) (independent
// standard normals) and S = sqrt(W/nu), W chi-squared with nu degrees of
// freedom: P = integral over s of g(s) * integral over z of phi(z) *
// prod_i P(a(i) s <= X(i) <= b(i) s | z), with g the density of S. Both
// integrals by the trapezoidal rule, spectrally accurate for these smooth,
// rapidly decaying integrands: z on [-12, 12] with step 1/128, and s = e^u
// with step 1/64 in u wherever the weight exceeds e^-45 (agrees with the
// reference values of the tests to 1e-15).
double product_truth(const Problem& p) {
    const double nu = p.nu;
    const double log_norm = std::log(2.0) + 0.5 * nu * std::log(0.5 * nu) - std::lgamma(0.5 * nu);
    const double hu = 1.0 / 64, hz = 1.0 / 128;
    // g(s) ds = g(e^u) e^u du, in logarithms.
    auto log_weight = [&](double u) { return log_norm + nu * u - 0.5 * nu * std::exp(2.0 * u); };
    auto inner = [&](double s) {
        double sum = 0.0;
        for (int k = -12 * 128; k <= 12 * 128; ++k) {
            const double z = k * hz;
            double f = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
            for (int i = 0; i < p.n; ++i) {
                const double sd = std::sqrt(1.0 - p.lambda[i] * p.lambda[i]);
                if (p.infin[i] < 0) continue;
                const double up = p.infin[i] == 1
                                      ? 1.0
                                      : normal_cdf((p.upper[i] * s - p.lambda[i] * z) / sd);
                const double lo = p.infin[i] == 0
                                      ? 0.0
                                      : normal_cdf((p.lower[i] * s - p.lambda[i] * z) / sd);
                f *= up - lo;
            }
            sum += f;
        }
        return sum * hz;
    };
    // From the mode of the weight (u = 0) outwards until the weight is below e^-45.
    double total = 0.0;
    for (int k = 0;; ++k) {
        const double u = k * hu;
        if (log_weight(u) < -45.0) break;
        total += std::exp(log_weight(u)) * inner(std::exp(u));
    }
    for (int k = -1;; --k) {
        const double u = k * hu;
        if (log_weight(u) < -45.0) break;
        total += std::exp(log_weight(u)) * inner(std::exp(u));
    }
    return total * hu;
}

// The truth of each (n, nu), computed once.
double cached_truth(const Problem& p) {
    static std::map<std::pair<int, int>, double> cache;
    const auto key = std::make_pair(p.n, p.nu);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, product_truth(p)).first;
    return it->second;
}

// Evaluations made by the driver's integration for this problem and budget.
std::int64_t evaluations(const Problem& p, int maxpts, double abseps) {
    auto ws = std::make_unique<mvprob::StudentWorkspace>();
    mvprob::DensityCache cache;
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvtnit(p.n, p.nu, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(),
                   infis, d, e, ws->integrand);
    if (p.n - infis <= 1) return 0;
    const mvprob::StudentEvaluation f{ws->integrand, cache};
    return mvprob::bench::continuation_evaluations(p.n - infis - 1, f, maxpts, abseps,
                                                   mvprob::StudentWorkspace::lwork, ws->work);
}

constexpr double kAbseps = 1e-6;

void sadmvt_product(benchmark::State& state) {
    const Problem p =
        product_problem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int maxpts = static_cast<int>(state.range(2));
    const double abseps = kAbseps, releps = 0.0;
    double error = 0, value = 0;
    int inform = 0;
    for (auto _ : state) {
        sadmvt_(&p.n, &p.nu, p.lower.data(), p.upper.data(), p.infin.data(), p.correl.data(),
                &maxpts, &abseps, &releps, &error, &value, &inform);
        benchmark::DoNotOptimize(value);
    }
    state.counters["evals"] = static_cast<double>(evaluations(p, maxpts, abseps));
    state.counters["true_err"] = std::fabs(value - cached_truth(p));
    state.counters["est_err"] = error;
    state.counters["inform"] = inform;
    state.counters["value"] = value;
}
BENCHMARK(sadmvt_product)
    ->ArgsProduct({{3, 5, 8, 12}, {3, 10}, {10000, 100000}})
    ->ArgNames({"n", "nu", "maxpts"})
    ->Unit(benchmark::kMicrosecond);

#if defined(MVPROB_HAVE_CUBATURE)
// Baseline engine: the same integrand (fncmvt on the same reordered problem)
// integrated by libcubature's h-adaptive hcubature, with the same budget and
// absolute tolerance as sadmvt_.
struct Hcubature {
    mvprob::StudentEvaluation f;
    std::int64_t calls = 0;

    static int call(unsigned ndim, const double* x, void* data, unsigned, double* value) {
        auto* self = static_cast<Hcubature*>(data);
        ++self->calls;
        *value = self->f(static_cast<int>(ndim), x);
        return 0;
    }
};

void hcubature_product(benchmark::State& state) {
    const Problem p =
        product_problem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int maxpts = static_cast<int>(state.range(2));
    auto ws = std::make_unique<mvprob::StudentWorkspace>();
    mvprob::DensityCache cache;
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvtnit(p.n, p.nu, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(),
                   infis, d, e, ws->integrand);
    const int nvar = p.n - infis - 1;
    const std::vector<double> lo(nvar, 0.0), hi(nvar, 1.0);
    double value = 0, error = 0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        Hcubature h{{ws->integrand, cache}};
        hcubature(1, &Hcubature::call, &h, nvar, lo.data(), hi.data(), maxpts, kAbseps, 0.0,
                  ERROR_INDIVIDUAL, &value, &error);
        calls = h.calls;
        benchmark::DoNotOptimize(value);
    }
    state.counters["evals"] = static_cast<double>(calls);
    state.counters["true_err"] = std::fabs(value - cached_truth(p));
    state.counters["est_err"] = error;
    state.counters["value"] = value;
}
BENCHMARK(hcubature_product)
    ->ArgsProduct({{3, 5, 8, 12}, {3, 10}, {10000, 100000}})
    ->ArgNames({"n", "nu", "maxpts"})
    ->Unit(benchmark::kMicrosecond);
#endif

using mvprob::bench::points;
constexpr int kPointCount = 64;

void fncmvt(benchmark::State& state) {
    // All codes 2: two studnt_ per coordinate.
    Problem p = product_problem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (int& c : p.infin) c = 2;
    int infis = 0;
    double d = 0, e = 0;
    mvtnit_(&p.n, &p.nu, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), &infis,
            &d, &e);
    const int nvar = p.n - infis - 1;
    const std::vector<double> w = points(nvar, kPointCount);
    int k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fncmvt_(&nvar, w.data() + k * nvar));
        k = k + 1 == kPointCount ? 0 : k + 1;
    }
    state.counters["nvar"] = nvar;
}
BENCHMARK(fncmvt)->ArgsProduct({{5, 12, 20}, {3, 10}})->ArgNames({"n", "nu"});

// The parts alone: per coordinate k, stdinv_ with nu + k - 1 degrees of
// freedom and two studnt_ with nu + k, on the same kind of arguments.
void fncmvt_parts(benchmark::State& state) {
    const int nvar = static_cast<int>(state.range(0)) - 1;
    const int nu = static_cast<int>(state.range(1));
    const std::vector<double> w = points(nvar, kPointCount);
    int k = 0;
    for (auto _ : state) {
        double acc = 1.0;
        for (int i = 0; i < nvar; ++i) {
            const int m = nu + i;
            const int m1 = m + 1;
            const double p = 0.1 + 0.8 * w[k * nvar + i];
            const double y = stdinv_(&m, &p);
            const double lo = -1.0 - 0.3 * y, up = 1.0 - 0.3 * y;
            acc *= studnt_(&m1, &up) - studnt_(&m1, &lo);
        }
        benchmark::DoNotOptimize(acc);
        k = k + 1 == kPointCount ? 0 : k + 1;
    }
    state.counters["nvar"] = nvar;
}
BENCHMARK(fncmvt_parts)->ArgsProduct({{5, 12, 20}, {3, 10}})->ArgNames({"n", "nu"});

}  // namespace

BENCHMARK_MAIN();
