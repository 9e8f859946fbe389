// The lattice method against the adaptive method, on the same normal
// integrand, and its own generating vector against the square roots of the
// primes.
//
// Families: equicorrelated problems, correlation rho ~ U[0, 1], upper limits
// ~ U[0, sqrt(n)], no lower limits, from a fixed generator; truth by the
// one-dimensional integral (X(i) = sqrt(rho) Z + sqrt(1 - rho) E(i)).
//
//   Reach/<method>/n         evaluations until the true error first falls to
//                            1e-5 (median and 90 % point over the family), and
//                            the median true error after about 1e4, 1e5 and 1e6
//                            evaluations. The adaptive method is the drivers'
//                            integration (a fresh engine call and continuations
//                            growing by half) on a large work array.
//   Time/<method>/n/tol      one problem (rho = 0.5, upper limits 1.5 .. 2) to
//                            an absolute tolerance; counters: evaluations, true
//                            error, bound. Integrand/n evaluates the integrand
//                            at the same number of points (the baseline: the
//                            ratio is the method's own overhead).
//   Trust/n                  the method with its defaults at absolute tolerances
//                            1e-3 .. 1e-6 (budget 4e6) on the equicorrelated
//                            family and on a product-correlation family
//                            (lambda(i) ~ U(-0.95, 0.95), mixed one- and
//                            two-sided limits): the share of results whose
//                            error_bound covers the true error, the converged
//                            results off by more than the tolerance, and the
//                            median evaluations.
// Counters are family statistics; these runs use one iteration each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "cubature/adapt.hpp"
#include "cubature/continuation.hpp"
#include "lattice/lattice.hpp"
#include "lattice/seed.hpp"
#include "mvn/integrand.hpp"
#include "product_problem.hpp"

namespace {

constexpr double kTarget = 1e-5;

struct Problem {
    int n;
    double rho;
    std::vector<double> lower, upper, correl;
    std::vector<int> infin;
    double truth;
};

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// The integral of phi(z) c(z) dz over the common factor z, c(z) the box's
// probability given z, by the trapezoidal rule on [-12, 12] with a step of at
// most h (chosen to resolve the steepest factor).
template <class Conditional>
double one_factor_integral(double h, Conditional conditional) {
    const long steps = static_cast<long>(std::ceil(24.0 / h));
    h = 24.0 / static_cast<double>(steps);
    double sum = 0.0;
    for (long k = 0; k <= steps; ++k) {
        const double z = -12.0 + static_cast<double>(k) * h;
        const double f = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI) * conditional(z);
        sum += (k == 0 || k == steps) ? 0.5 * f : f;
    }
    return sum * h;
}

// prod_i Phi((b_i - sqrt(rho) z)/sqrt(1 - rho)) given z.
double equicorrelated_truth(const Problem& p) {
    const double l = std::sqrt(p.rho), s = std::sqrt(1.0 - p.rho);
    return one_factor_integral(std::min(1.0 / 64, s / l / 16.0), [&](double z) {
        double f = 1.0;
        for (int i = 0; i < p.n; ++i) f *= normal_cdf((p.upper[i] - l * z) / s);
        return f;
    });
}

Problem equicorrelated(int n, double rho, const std::vector<double>& upper) {
    Problem p{n, rho, std::vector<double>(n, -INFINITY), upper, {}, std::vector<int>(n, 0), 0.0};
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) p.correl.push_back(rho);
    p.truth = equicorrelated_truth(p);
    return p;
}

// Product correlations lambda(i) lambda(j), lambda(i) ~ U(-0.95, 0.95) in steps
// of 1/1024, and for each variable an upper, a lower or two limits.
Problem product(int n, std::mt19937_64& g) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Problem p{n, 0.0, {}, {}, {}, {}, 0.0};
    std::vector<double> lambda(n);
    const double spread = std::sqrt(std::log(static_cast<double>(n)) + 1.0);
    for (int i = 0; i < n; ++i) {
        lambda[i] = std::round((u(g) * 1.9 - 0.95) * 1024.0) / 1024.0;
        const int kind = static_cast<int>(u(g) * 3.0);
        const double a = -2.5 + 3.0 * u(g), b = a + 0.5 + 3.0 * u(g) * spread;
        p.infin.push_back(kind);
        p.lower.push_back(kind == 0 ? -INFINITY : (kind == 1 ? a - 1.0 : a));
        p.upper.push_back(kind == 1 ? INFINITY : b);
    }
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) p.correl.push_back(lambda[i] * lambda[j]);
    // prod_i P(limits of i | z) given z.
    double h = 1.0 / 64;
    for (double l : lambda)
        if (std::fabs(l) > 1e-3) h = std::min(h, std::sqrt(1.0 - l * l) / std::fabs(l) / 16.0);
    p.truth = one_factor_integral(h, [&](double z) {
        double f = 1.0;
        for (int i = 0; i < n; ++i) {
            const double s = std::sqrt(1.0 - lambda[i] * lambda[i]);
            const double up = p.infin[i] == 1 ? 1.0 : normal_cdf((p.upper[i] - lambda[i] * z) / s);
            const double lo = p.infin[i] == 0 ? 0.0 : normal_cdf((p.lower[i] - lambda[i] * z) / s);
            f *= up - lo;
        }
        return f;
    });
    return p;
}

std::vector<Problem> family(int n, int count) {
    std::mt19937_64 g(20260101u + static_cast<unsigned>(n));
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Problem> out;
    for (int c = 0; c < count; ++c) {
        const double rho = u(g);
        std::vector<double> upper(n);
        for (double& b : upper) b = u(g) * std::sqrt(static_cast<double>(n));
        out.push_back(equicorrelated(n, rho, upper));
    }
    return out;
}

// The prepared integrand of a problem.
struct Prepared {
    std::unique_ptr<mvprob::NormalIntegrand> f = std::make_unique<mvprob::NormalIntegrand>();
    int nvar = 0;
    std::uint64_t seed = 0;
};

Prepared prepare(const Problem& p) {
    Prepared out;
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvnnit(p.n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), infis,
                   d, e, *out.f);
    out.nvar = p.n - infis - 1;
    out.seed = mvprob::problem_seed(p.n, p.lower.data(), p.upper.data(), p.infin.data(),
                                    p.correl.data(), 0);
    return out;
}

// (evaluations, true error) after each step of a method.
using Trajectory = std::vector<std::pair<std::int64_t, double>>;

// The statistics below need the steps up to 1.5e6 evaluations and up to the
// first true error of at most kTarget.
constexpr std::int64_t kLongest = 1500000;
bool done(const Trajectory& t) {
    if (t.back().first < kLongest) return false;
    for (const auto& step : t)
        if (step.second <= kTarget) return true;
    return false;
}

Trajectory lattice_trajectory(const Problem& p, mvprob::LatticeSequence sequence,
                              std::int64_t cap) {
    const Prepared prep = prepare(p);
    auto ws = std::make_unique<mvprob::LatticeWorkspace>();
    mvprob::LatticeSettings settings;
    settings.sequence = sequence;
    Trajectory t;
    for (std::int64_t budget = std::int64_t{settings.shifts} << settings.first_log2;
         budget <= cap; budget *= 2) {
        // Each budget repeats the smaller ones' points first, so this is the
        // sequence of estimates of one growing integration.
        const mvprob::LatticeResult r =
            mvprob::integrate_lattice(prep.nvar, *prep.f, prep.seed, budget, 0.0, 0.0, *ws,
                                      settings);
        t.emplace_back(r.evaluations, std::fabs(r.value - p.truth));
        if (done(t)) break;
    }
    return t;
}

// The drivers' integration, step by step: a fresh call of 10 rule
// applications, then continuations growing by half.
Trajectory adaptive_trajectory(const Problem& p, std::int64_t cap) {
    const Prepared prep = prepare(p);
    constexpr int lwork = 4000000;
    std::vector<double> work(lwork, 0.0);
    const mvprob::NormalIntegrand& f = *prep.f;
    int minevl = 1, inform = 0;
    double error = 0, value = 0;
    mvprob::adapt(prep.nvar, minevl, 0, f, 0.0, 0.0, lwork, work.data(), error, value, inform);
    const std::int64_t nrpts = minevl;
    std::int64_t maxevl = 10 * nrpts, used = 0;
    Trajectory t;
    minevl = 0;
    while (used + maxevl <= cap) {
        mvprob::adapt(prep.nvar, minevl, static_cast<int>(maxevl), f, 0.0, 0.0, lwork,
                      work.data(), error, value, inform);
        if (minevl <= 0) break;
        used += minevl;
        t.emplace_back(used, std::fabs(value - p.truth));
        if (done(t)) break;
        maxevl = std::max<std::int64_t>(2 * nrpts, (3 * maxevl) / 2);
        minevl = -1;
    }
    return t;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The true error of the last step within `budget` evaluations.
double error_at(const Trajectory& t, std::int64_t budget) {
    double e = NAN;
    for (const auto& [evals, err] : t)
        if (evals <= budget) e = err;
    return e;
}

// Evaluations of the first step with a true error of at most kTarget
// (infinite when the trajectory never gets there).
double reach(const Trajectory& t) {
    for (const auto& [evals, err] : t)
        if (err <= kTarget) return static_cast<double>(evals);
    return INFINITY;
}

enum Method { kAdaptive, kLattice, kSqrtPrimes };

void report_family(benchmark::State& state, Method method, int n, int count,
                   std::int64_t cap) {
    const std::vector<Problem> problems = family(n, count);
    std::vector<Trajectory> t(problems.size());
    for (auto _ : state) {
        std::vector<std::thread> workers;
        const unsigned threads = 4;
        for (unsigned w = 0; w < threads; ++w)
            workers.emplace_back([&, w] {
                for (std::size_t i = w; i < problems.size(); i += threads)
                    t[i] = method == kAdaptive
                               ? adaptive_trajectory(problems[i], cap)
                               : lattice_trajectory(problems[i],
                                                    method == kLattice
                                                        ? mvprob::LatticeSequence::embedded_lattice
                                                        : mvprob::LatticeSequence::sqrt_primes,
                                                    cap);
            });
        for (auto& w : workers) w.join();
    }
    std::vector<double> reached, e4, e5, e6;
    for (const Trajectory& x : t) {
        reached.push_back(reach(x));
        e4.push_back(error_at(x, 15000));
        e5.push_back(error_at(x, 150000));
        e6.push_back(error_at(x, kLongest));
    }
    state.counters["reach_1e-5_median"] = quantile(reached, 0.5);
    state.counters["reach_1e-5_q90"] = quantile(reached, 0.9);
    state.counters["err_at_1e4"] = quantile(e4, 0.5);
    state.counters["err_at_1e5"] = quantile(e5, 0.5);
    state.counters["err_at_1e6"] = quantile(e6, 0.5);
}

void Reach(benchmark::State& state) {
    const Method method = static_cast<Method>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    report_family(state, method, n, n <= 20 ? 40 : 20, n <= 20 ? 20000000 : 4000000);
}
BENCHMARK(Reach)
    ->ArgNames({"method", "n"})
    ->ArgsProduct({{kAdaptive, kLattice, kSqrtPrimes}, {5, 6, 7, 8, 10, 12, 20}})
    ->Args({kLattice, 50})
    ->Args({kSqrtPrimes, 50})
    ->Args({kLattice, 100})
    ->Args({kSqrtPrimes, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void Trust(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int count = 30;
    std::vector<Problem> problems = family(n, count);
    std::mt19937_64 g(777u + static_cast<unsigned>(n));
    for (int c = 0; c < count; ++c) problems.push_back(product(n, g));
    const double tolerances[] = {1e-3, 1e-4, 1e-5, 1e-6};
    struct Run {
        double miss, bound, tol;
        bool converged;
        std::int64_t evaluations;
    };
    std::vector<Run> runs(problems.size() * 4);
    for (auto _ : state) {
        std::vector<std::thread> workers;
        const unsigned threads = 4;
        for (unsigned w = 0; w < threads; ++w)
            workers.emplace_back([&, w] {
                auto ws = std::make_unique<mvprob::LatticeWorkspace>();
                for (std::size_t i = w; i < runs.size(); i += threads) {
                    const Problem& p = problems[i / 4];
                    const double tol = tolerances[i % 4];
                    const Prepared prep = prepare(p);
                    mvprob::LatticeResult r;
                    if (prep.nvar <= 0) {
                        r.value = p.truth;  // answered directly: not the method's result
                        r.converged = true;
                    } else {
                        r = mvprob::integrate_lattice(prep.nvar, *prep.f, prep.seed, 4000000, tol,
                                                      0.0, *ws);
                    }
                    runs[i] = {std::fabs(r.value - p.truth), r.error_bound, tol, r.converged,
                               r.evaluations};
                }
            });
        for (auto& w : workers) w.join();
    }
    double covered = 0, converged = 0, off = 0;
    std::vector<double> evaluations;
    for (const Run& r : runs) {
        covered += r.miss <= r.bound ? 1 : 0;
        converged += r.converged ? 1 : 0;
        off += r.converged && r.miss > r.tol ? 1 : 0;
        evaluations.push_back(static_cast<double>(r.evaluations));
    }
    state.counters["runs"] = static_cast<double>(runs.size());
    state.counters["bound_covers_pct"] = 100.0 * covered / static_cast<double>(runs.size());
    state.counters["converged"] = converged;
    state.counters["converged_off_tol"] = off;
    state.counters["median_evaluations"] = quantile(evaluations, 0.5);
}
BENCHMARK(Trust)
    ->ArgName("n")
    ->Arg(5)
    ->Arg(8)
    ->Arg(12)
    ->Arg(20)
    ->Arg(30)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One fixed problem per size for the timings.
Problem timed_problem(int n) {
    std::vector<double> upper(n);
    for (int i = 0; i < n; ++i) upper[i] = 1.5 + 0.5 * ((i * 37) % 11) / 11.0;
    return equicorrelated(n, 0.5, upper);
}

void Time(benchmark::State& state) {
    const bool lattice = state.range(0) == kLattice;
    const int n = static_cast<int>(state.range(1));
    const double tol = std::pow(10.0, -static_cast<double>(state.range(2)));
    const Problem p = timed_problem(n);
    const Prepared prep = prepare(p);
    auto ws = std::make_unique<mvprob::LatticeWorkspace>();
    constexpr int lwork = 4000000;
    std::vector<double> work(lwork);
    double value = 0, bound = 0, evaluations = 0;
    for (auto _ : state) {
        if (lattice) {
            const mvprob::LatticeResult r = mvprob::integrate_lattice(
                prep.nvar, *prep.f, prep.seed, std::int64_t{1} << 26, tol, 0.0, *ws);
            value = r.value;
            bound = r.error_bound;
            evaluations = static_cast<double>(r.evaluations);
        } else {
            mvprob::bench::Counted<mvprob::NormalIntegrand> counted{*prep.f};
            double error = 0;
            int inform = 0;
            std::fill(work.begin(), work.end(), 0.0);
            mvprob::integrate_with_continuation(prep.nvar, counted, 1 << 30, tol, 0.0, lwork,
                                                work.data(), error, value, inform);
            bound = error;
            evaluations = static_cast<double>(counted.calls);
        }
        benchmark::DoNotOptimize(value);
    }
    state.counters["evaluations"] = evaluations;
    state.counters["true_error"] = std::fabs(value - p.truth);
    state.counters["bound"] = bound;
}
BENCHMARK(Time)
    ->ArgNames({"method", "n", "tol"})
    ->Args({kAdaptive, 20, 4})
    ->Args({kLattice, 20, 4})
    ->Args({kLattice, 20, 5})
    ->Args({kLattice, 50, 4})
    ->Args({kLattice, 100, 4})
    ->Args({kLattice, 100, 3})
    ->Unit(benchmark::kMillisecond);

// The integrand alone at as many points as the lattice method used for Time
// at the same n and tolerance 1e-4: the ratio of the two times is the method's
// overhead (points, shifts, sums).
void Integrand(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Prepared prep = prepare(timed_problem(n));
    auto ws = std::make_unique<mvprob::LatticeWorkspace>();
    const std::int64_t evaluations =
        mvprob::integrate_lattice(prep.nvar, *prep.f, prep.seed, std::int64_t{1} << 26, 1e-4,
                                  0.0, *ws)
            .evaluations;
    std::vector<double> x(64 * prep.nvar);
    std::mt19937_64 g(7);
    for (double& v : x) v = (static_cast<double>(g() >> 11) + 0.5) * 0x1p-53;
    for (auto _ : state) {
        double sum = 0;
        for (std::int64_t k = 0; k < evaluations; ++k)
            sum += (*prep.f)(prep.nvar, x.data() + (k % 64) * prep.nvar);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["evaluations"] = static_cast<double>(evaluations);
}
BENCHMARK(Integrand)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
