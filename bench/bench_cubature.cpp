// The adaptive cubature engine, with baselines in the same program.
//
// Overhead: adapt on a trivial integrand (nvar = 2, 5, 10, 15) against the same
// number of direct calls of that integrand; both report items per second =
// evaluations.
//
// Cost per evaluation against the budget: the engine spending budgets of
// 1e5, 1e6 and 1e7 evaluations of a six-variable normal integrand (five
// integration variables, the product problem of the drivers' benchmarks) in
// one call, with the classic totals (every region added at every step) and
// with the API's running totals. counter ns_per_eval; the flat target is the
// 1e7 figure within 1.15x of the 1e5 one.
//
// Accuracy: four standard test integrands with closed-form integrals (product
// peak, Gaussian, oscillatory, corner peak; fixed parameters in 3 and 6
// variables). "Budget" runs spend a fixed number of evaluations and report
// the true error reached; "Target" runs stop on an absolute error of 1e-4 or
// 1e-7 and report the evaluations used and the true error. Peers at the same
// budgets and tolerances, when found by CMake: hcubature (libcubature, a
// degree-7 h-adaptive rule of the same family) and GSL's VEGAS.
#include <benchmark/benchmark.h>

#include <cmath>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/adaptive.hpp"
#include "cubature/adapt.hpp"
#include "mvn/integrand.hpp"
#include "mvprob.h"
#include "product_problem.hpp"

#ifdef MVPROB_HAVE_CUBATURE
#include <cubature.h>
#endif
#ifdef MVPROB_HAVE_GSL
#include <gsl/gsl_monte_vegas.h>
#include <gsl/gsl_rng.h>
#endif

namespace {

constexpr int kLwork = 8000;

// ---------------------------------------------------------------------------
// Cost per evaluation against the budget

template <class Totals>
void BM_EngineBudget(benchmark::State& state) {
    const std::int64_t budget = state.range(0);
    const mvprob::bench::Problem p = mvprob::bench::product_problem(6);
    auto f = std::make_unique<mvprob::NormalIntegrand>();
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvnnit(p.n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), infis,
                   d, e, *f);
    const int nvar = p.n - infis - 1;
    const std::int64_t lwork = mvprob::api::adaptive_work_length(nvar, budget);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    Totals totals;
    std::int64_t evals = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        std::int64_t minevl = 0;
        std::int64_t maxevl = budget;
        int inform = 0;
        double errest = 0, result = 0;
        const auto start = std::chrono::steady_clock::now();
        // A negative tolerance is never met: the call spends its budget.
        mvprob::adapt_with(nvar, minevl, maxevl, *f, -1.0, -1.0, static_cast<int>(lwork),
                           work.data(), errest, result, inform, totals);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(result);
        evals += minevl;
    }
    state.SetItemsProcessed(evals);
    state.counters["ns_per_eval"] = 1e9 * seconds / static_cast<double>(evals);
}
BENCHMARK_TEMPLATE(BM_EngineBudget, mvprob::ResummedTotals)
    ->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_EngineBudget, mvprob::RegionTotals)
    ->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Engine overhead per evaluation

struct Trivial {
    double operator()(int, const double* x) const { return x[0] + 0.5; }
};

void BM_AdaptTrivial(benchmark::State& state) {
    const int nvar = static_cast<int>(state.range(0));
    const int maxevl = 200000;
    std::vector<double> work(kLwork);
    Trivial f;
    std::int64_t evals = 0;
    for (auto _ : state) {
        int minevl = 0, inform = 0;
        double errest = 0, result = 0;
        // A negative tolerance is never met: the call spends its budget.
        mvprob::adapt(nvar, minevl, maxevl, f, -1.0, -1.0, kLwork, work.data(), errest, result,
                      inform);
        benchmark::DoNotOptimize(result);
        evals += minevl;
    }
    state.SetItemsProcessed(evals);
}
BENCHMARK(BM_AdaptTrivial)->Arg(2)->Arg(5)->Arg(10)->Arg(15);

// The same integrand called directly, one coordinate changing per call (as
// between most of the engine's evaluations).
void BM_DirectTrivial(benchmark::State& state) {
    const int nvar = static_cast<int>(state.range(0));
    const int calls = 200000;
    std::vector<double> x(nvar, 0.5);
    Trivial f;
    std::int64_t evals = 0;
    for (auto _ : state) {
        double sum = 0;
        for (int k = 0; k < calls; ++k) {
            x[k % nvar] = 0.25 + 1e-6 * (k & 1023);
            benchmark::DoNotOptimize(x.data());
            sum += f(nvar, x.data());
        }
        benchmark::DoNotOptimize(sum);
        evals += calls;
    }
    state.SetItemsProcessed(evals);
}
BENCHMARK(BM_DirectTrivial)->Arg(2)->Arg(5)->Arg(10)->Arg(15);

// The exported routine with a host function pointer, against direct calls of it.
double host_trivial(const int*, const double* x) { return x[0] + 0.5; }

void BM_AdaptExported(benchmark::State& state) {
    const int nvar = static_cast<int>(state.range(0));
    const int maxevl = 200000, lwork = kLwork;
    const double tol = -1.0;
    std::vector<double> work(kLwork);
    std::int64_t evals = 0;
    for (auto _ : state) {
        int minevl = 0, inform = 0;
        double errest = 0, result = 0;
        adapt_(&nvar, &minevl, &maxevl, host_trivial, &tol, &tol, &lwork, work.data(), &errest,
               &result, &inform);
        benchmark::DoNotOptimize(result);
        evals += minevl;
    }
    state.SetItemsProcessed(evals);
}
BENCHMARK(BM_AdaptExported)->Arg(5);

void BM_DirectExported(benchmark::State& state) {
    const int nvar = static_cast<int>(state.range(0));
    const int calls = 200000;
    std::vector<double> x(nvar, 0.5);
    double (*volatile fp)(const int*, const double*) = host_trivial;
    std::int64_t evals = 0;
    for (auto _ : state) {
        double sum = 0;
        for (int k = 0; k < calls; ++k) {
            x[k % nvar] = 0.25 + 1e-6 * (k & 1023);
            sum += fp(&nvar, x.data());
        }
        benchmark::DoNotOptimize(sum);
        evals += calls;
    }
    state.SetItemsProcessed(evals);
}
BENCHMARK(BM_DirectExported)->Arg(5);

// ---------------------------------------------------------------------------
// Test integrands with known integrals

enum Family { kProductPeak, kGaussian, kOscillatory, kCornerPeak };

struct Problem {
    Family family;
    int nvar;
    double a[8] = {}, u[8] = {};
    std::int64_t calls = 0;

    Problem(Family fam, int n) : family(fam), nvar(n) {
        for (int i = 0; i < n; ++i) {
            u[i] = 0.2 + 0.6 * std::fmod(0.618033988749895 * (i + 1), 1.0);
            const double w = 1.0 + 0.5 * std::fmod(0.414213562373095 * (i + 1), 1.0);
            switch (fam) {
                case kProductPeak: a[i] = 3.0 * w; break;
                case kGaussian: a[i] = 2.5 * w; break;
                case kOscillatory: a[i] = 2.0 * w; break;
                case kCornerPeak: a[i] = 0.8 * w; break;
            }
        }
    }

    double operator()(int n, const double* x) {
        ++calls;
        switch (family) {
            case kProductPeak: {
                double v = 1;
                for (int i = 0; i < n; ++i) v /= 1 / (a[i] * a[i]) + (x[i] - u[i]) * (x[i] - u[i]);
                return v;
            }
            case kGaussian: {
                double s = 0;
                for (int i = 0; i < n; ++i) s += a[i] * a[i] * (x[i] - u[i]) * (x[i] - u[i]);
                return std::exp(-s);
            }
            case kOscillatory: {
                double s = 2 * M_PI * u[0];
                for (int i = 0; i < n; ++i) s += a[i] * x[i];
                return std::cos(s);
            }
            case kCornerPeak: {
                double s = 1;
                for (int i = 0; i < n; ++i) s += a[i] * x[i];
                return std::pow(s, -(n + 1));
            }
        }
        return 0;
    }

    double exact() const {
        double v = 1;
        switch (family) {
            case kProductPeak:
                for (int i = 0; i < nvar; ++i)
                    v *= a[i] * (std::atan(a[i] * (1 - u[i])) + std::atan(a[i] * u[i]));
                return v;
            case kGaussian:
                for (int i = 0; i < nvar; ++i)
                    v *= std::sqrt(M_PI) / (2 * a[i]) *
                         (std::erf(a[i] * (1 - u[i])) + std::erf(a[i] * u[i]));
                return v;
            case kOscillatory: {
                double re = std::cos(2 * M_PI * u[0]), im = std::sin(2 * M_PI * u[0]);
                for (int i = 0; i < nvar; ++i) {
                    const double fr = std::sin(a[i]) / a[i], fi = (1 - std::cos(a[i])) / a[i];
                    const double r = re * fr - im * fi;
                    im = re * fi + im * fr;
                    re = r;
                }
                return re;
            }
            case kCornerPeak: {
                double prod = 1, fact = 1, sum = 0;
                for (int i = 0; i < nvar; ++i) prod *= a[i], fact *= i + 1;
                for (int s = 0; s < (1 << nvar); ++s) {
                    double dot = 1;
                    int bits = 0;
                    for (int i = 0; i < nvar; ++i)
                        if (s >> i & 1) dot += a[i], ++bits;
                    sum += (bits % 2 ? -1.0 : 1.0) / dot;
                }
                return sum / (fact * prod);
            }
        }
        return 0;
    }
};

struct Answer {
    double value, error;
    std::int64_t evals;
};

// The engine: a fresh call, then continuations until the tolerance is met or
// the budget is spent (the engine's whole work array holds 8000 doubles).
Answer run_adapt(Problem& p, std::int64_t budget, double abstol) {
    std::vector<double> work(kLwork);
    p.calls = 0;
    int minevl = 0, inform = 1;
    double errest = 0, result = 0;
    const double tol = abstol > 0 ? abstol : -1.0;
    mvprob::adapt(p.nvar, minevl, static_cast<int>(budget), p, tol, 0.0, kLwork, work.data(),
                  errest, result, inform);
    return {result, errest, p.calls};
}

#ifdef MVPROB_HAVE_CUBATURE
int hcubature_integrand(unsigned ndim, const double* x, void* data, unsigned, double* fval) {
    fval[0] = (*static_cast<Problem*>(data))(static_cast<int>(ndim), x);
    return 0;
}
Answer run_hcubature(Problem& p, std::int64_t budget, double abstol) {
    std::vector<double> lo(p.nvar, 0.0), hi(p.nvar, 1.0);
    p.calls = 0;
    double val = 0, err = 0;
    hcubature(1, hcubature_integrand, &p, static_cast<unsigned>(p.nvar), lo.data(), hi.data(),
              static_cast<std::size_t>(budget), abstol, 0.0, ERROR_INDIVIDUAL, &val, &err);
    return {val, err, p.calls};
}
#endif

#ifdef MVPROB_HAVE_GSL
double vegas_integrand(double* x, std::size_t dim, void* data) {
    return (*static_cast<Problem*>(data))(static_cast<int>(dim), x);
}
// Budget runs: a warm-up of a tenth of the budget to adapt the grid, then one
// iteration with the rest. Target runs: a warm-up of 1000 points, then
// iterations of doubling size until the reported error meets the target or
// the budget is spent. The answer is that of the last iteration.
Answer run_vegas(Problem& p, std::int64_t budget, double abstol) {
    std::vector<double> lo(p.nvar, 0.0), hi(p.nvar, 1.0);
    gsl_monte_function g{vegas_integrand, static_cast<std::size_t>(p.nvar), &p};
    gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_monte_vegas_state* s = gsl_monte_vegas_alloc(p.nvar);
    gsl_monte_vegas_params params;
    gsl_monte_vegas_params_get(s, &params);
    params.iterations = 1;  // one grid iteration per call, so the budget is kept exactly
    gsl_monte_vegas_params_set(s, &params);
    p.calls = 0;
    std::int64_t chunk = abstol > 0 ? 1000 : budget / 10;
    double res = 0, err = 0;
    gsl_monte_vegas_integrate(&g, lo.data(), hi.data(), p.nvar, chunk, rng, s, &res, &err);
    for (;;) {
        chunk = abstol > 0 ? 2 * chunk : budget - p.calls;
        if (chunk < 100 || p.calls + chunk > budget) break;
        gsl_monte_vegas_integrate(&g, lo.data(), hi.data(), p.nvar, chunk, rng, s, &res, &err);
        if (abstol <= 0 || err <= abstol) break;
    }
    gsl_monte_vegas_free(s);
    gsl_rng_free(rng);
    return {res, err, p.calls};
}
#endif

template <Answer (*Method)(Problem&, std::int64_t, double)>
void accuracy(benchmark::State& state, std::int64_t budget, double abstol) {
    Problem p(static_cast<Family>(state.range(0)), static_cast<int>(state.range(1)));
    const double exact = p.exact();
    Answer a{};
    for (auto _ : state) {
        a = Method(p, budget, abstol);
        benchmark::DoNotOptimize(a.value);
    }
    state.counters["evals"] = static_cast<double>(a.evals);
    state.counters["true_err"] = std::fabs(a.value - exact);
    state.counters["est_err"] = a.error;
}

template <Answer (*Method)(Problem&, std::int64_t, double)>
void BM_Budget(benchmark::State& state) {
    accuracy<Method>(state, state.range(2), 0.0);
}
template <Answer (*Method)(Problem&, std::int64_t, double)>
void BM_Target(benchmark::State& state) {
    accuracy<Method>(state, 20000000, std::pow(10.0, -static_cast<double>(state.range(2))));
}

void budget_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"family", "nvar", "budget"});
    for (int fam = 0; fam < 4; ++fam)
        for (int n : {3, 6})
            for (int budget : {1000, 10000, 100000, 1000000}) b->Args({fam, n, budget});
    b->Unit(benchmark::kMillisecond);
}
void target_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"family", "nvar", "digits"});
    for (int fam = 0; fam < 4; ++fam)
        for (int n : {3, 6})
            for (int digits : {4, 7}) b->Args({fam, n, digits});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_Budget, run_adapt)->Apply(budget_args);
BENCHMARK_TEMPLATE(BM_Target, run_adapt)->Apply(target_args);
#ifdef MVPROB_HAVE_CUBATURE
BENCHMARK_TEMPLATE(BM_Budget, run_hcubature)->Apply(budget_args);
BENCHMARK_TEMPLATE(BM_Target, run_hcubature)->Apply(target_args);
#endif
#ifdef MVPROB_HAVE_GSL
BENCHMARK_TEMPLATE(BM_Budget, run_vegas)->Apply(budget_args);
BENCHMARK_TEMPLATE(BM_Target, run_vegas)->Apply(target_args);
#endif

}  // namespace

BENCHMARK_MAIN();
