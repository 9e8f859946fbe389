// Critical values and gradients.
//
// Quantile/<family>: the many-to-one critical values (equicorrelated 0.5,
// n = 2..20, normal and t with df 10 and 20, two- and one-sided, 0.95 and
// 0.99), single-threaded, each against its high-precision value
// (tests/data/quantile_truth.csv): the counters are the error |c - truth|,
// the bound and whether the error is within 1e-4. The baseline in the same
// run: one probability of the same matrix at the critical value.
//
// Gradient/limits10: the limits' gradient of a 10-variable normal problem
// against Gradient/separate10, the n conditional (n - 1)-variable
// probabilities computed one by one through the API (their ratio is the
// target: at most 1.5), each at the gradient's tolerance for its entry.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "mvprob.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct Case {
    int n;
    double df;  // 0: normal
    bool both;
    double p;
    double truth;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    std::ifstream in(std::string(MVPROB_TEST_DATA) + "/quantile_truth.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) f.push_back(cell);
        if (f.size() < 7 || f[0] != "equicorrelated") continue;
        out.push_back({std::stoi(f[1]), std::stod(f[3]), f[4] == "both", std::stod(f[5]),
                       std::stod(f[6])});
    }
    return out;
}

std::vector<double> equi(int n, double rho) {
    std::vector<double> m(static_cast<std::size_t>(n) * n, rho);
    for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i) * n + i] = 1.0;
    return m;
}

mvprob::Options single(double abs_tol) {
    mvprob::Options o;
    o.threads = 1;
    o.abs_tol = abs_tol;
    return o;
}

void quantile(benchmark::State& state, Case c) {
    const std::vector<double> s = equi(c.n, 0.5);
    const mvprob::Options o = single(1e-5);
    const mvprob::Tail tail = c.both ? mvprob::Tail::both : mvprob::Tail::lower;
    mvprob::QuantileResult q;
    for (auto _ : state) {
        q = c.df == 0 ? mvprob::normal_quantile(c.p, s, {}, tail, o)
                      : mvprob::t_quantile(c.p, s, c.df, {}, tail, o);
        benchmark::DoNotOptimize(q.iterations);
    }
    const double error = std::fabs(q.value - c.truth);
    state.counters["error"] = error;
    state.counters["bound"] = q.error_bound;
    state.counters["within_1e-4"] = error <= 1e-4 ? 1 : 0;
    state.counters["bound_holds"] = error <= q.error_bound ? 1 : 0;
    state.counters["converged"] = q.status == mvprob::Status::converged ? 1 : 0;
}

// The baseline: one probability of the box at the critical value.
void probability(benchmark::State& state, Case c) {
    const std::vector<double> s = equi(c.n, 0.5);
    const std::vector<double> lo(c.n, c.both ? -c.truth : -inf), up(c.n, c.truth);
    const mvprob::Options o = single(1e-5);
    for (auto _ : state) {
        const mvprob::Result r = c.df == 0 ? mvprob::normal_probability(lo, up, s, {}, o)
                                           : mvprob::t_probability(lo, up, s, static_cast<int>(c.df), {}, o);
        benchmark::DoNotOptimize(r.evaluations);
    }
}

// A 10-variable problem with a general correlation matrix.
struct Problem10 {
    std::vector<double> cov, lower, upper;
    Problem10() : cov(100), lower(10), upper(10) {
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j < 10; ++j) {
                cov[i * 10 + j] = std::pow(0.5, std::abs(i - j));  // AR(1)
            }
            lower[i] = -inf;
            upper[i] = 1.0 + 0.1 * i;
        }
    }
};

void gradient_limits(benchmark::State& state) {
    const Problem10 p;
    const mvprob::Options o = single(1e-5);
    for (auto _ : state) {
        const mvprob::GradientResult g =
            mvprob::normal_probability_gradient(p.lower, p.upper, p.cov, {}, false, o);
        benchmark::DoNotOptimize(g.d_upper.data());
    }
}

// The conditional (n - 1)-variable problems of the gradient, one by one.
void gradient_separate(benchmark::State& state) {
    const Problem10 p;
    const mvprob::Options o = single(1e-5);
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            std::vector<double> cov, mean, lo, up;
            const double x = p.upper[i];
            for (int r = 0; r < 10; ++r) {
                if (r == i) continue;
                mean.push_back(p.cov[r * 10 + i] * x);
                lo.push_back(p.lower[r]);
                up.push_back(p.upper[r]);
                for (int t = 0; t < 10; ++t) {
                    if (t == i) continue;
                    cov.push_back(p.cov[r * 10 + t] - p.cov[r * 10 + i] * p.cov[i * 10 + t]);
                }
            }
            // At the gradient's tolerance for this entry: abs_tol over the density.
            mvprob::Options oi = o;
            oi.abs_tol = std::fmin(1.0, o.abs_tol / (std::exp(-0.5 * x * x) * 0.3989422804014327));
            const mvprob::Result r = mvprob::normal_probability(lo, up, cov, mean, oi);
            benchmark::DoNotOptimize(r.evaluations);
        }
    }
}

const bool registered = [] {
    for (const Case& c : cases()) {
        const std::string name = std::string(c.df == 0 ? "normal" : "t" + std::to_string(static_cast<int>(c.df))) +
                                 "/n" + std::to_string(c.n) + (c.both ? "/both" : "/lower") +
                                 "/p" + std::to_string(c.p).substr(0, 4);
        benchmark::RegisterBenchmark(("Quantile/" + name).c_str(), quantile, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Probability/" + name).c_str(), probability, c)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Gradient/limits10", gradient_limits)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Gradient/separate10", gradient_separate)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
