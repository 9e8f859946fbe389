// Throughput of the univariate routines, through the exported C interface, with
// baselines in the same program: the C++ standard library's erfc for the normal
// distribution function and, when available, Boost.Math's normal and Student t
// distributions (default policy, and a policy that keeps double precision inside).
//
// Each benchmark walks a fixed table of 4096 arguments drawn once from a fixed seed:
// z and t uniform on [-6, 6] (what the integrands see after conditioning), p uniform
// on (0, 1) (what a quantile sees from a cubature point). Items per second are calls.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "mvprob.h"
#include "sweep.hpp"

#ifdef MVPROB_HAVE_BOOST
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#endif

namespace {

using mvprob::bench::sweep;

constexpr std::size_t kCount = 4096;

const std::vector<double>& abscissae() {
    static const std::vector<double> v = [] {
        std::mt19937_64 gen(20261222);
        std::uniform_real_distribution<double> u(-6.0, 6.0);
        std::vector<double> out(kCount);
        for (double& x : out) x = u(gen);
        return out;
    }();
    return v;
}

const std::vector<double>& probabilities() {
    static const std::vector<double> v = [] {
        std::mt19937_64 gen(19971231);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<double> out(kCount);
        for (double& p : out) {
            do p = u(gen);
            while (p == 0.0);
        }
        return out;
    }();
    return v;
}

// Degrees of freedom of the Student t benchmarks.
void degrees(benchmark::internal::Benchmark* b) {
    for (int nu : {1, 2, 3, 5, 10, 30}) b->Arg(nu);
}

// ---- standard normal -------------------------------------------------------

void BM_phi(benchmark::State& s) {
    sweep(s, abscissae(), [](double z) { return phi_(&z); });
}
void BM_mvphi(benchmark::State& s) {
    sweep(s, abscissae(), [](double z) { return mvphi_(&z); });
}
void BM_erfc_baseline(benchmark::State& s) {
    sweep(s, abscissae(), [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); });
}
void BM_phinv(benchmark::State& s) {
    sweep(s, probabilities(), [](double p) { return phinv_(&p); });
}
BENCHMARK(BM_phi);
BENCHMARK(BM_mvphi);
BENCHMARK(BM_erfc_baseline);
BENCHMARK(BM_phinv);

// ---- Student t -------------------------------------------------------------

void BM_studnt(benchmark::State& s) {
    const int nu = static_cast<int>(s.range(0));
    sweep(s, abscissae(), [nu](double t) { return studnt_(&nu, &t); });
}
void BM_mvstdt(benchmark::State& s) {
    const int nu = static_cast<int>(s.range(0));
    sweep(s, abscissae(), [nu](double t) { return mvstdt_(&nu, &t); });
}
void BM_stdjac(benchmark::State& s) {
    const int nu = static_cast<int>(s.range(0));
    sweep(s, abscissae(), [nu](double t) { return stdjac_(&nu, &t); });
}
// Two degrees of freedom in turn: every call recomputes the density constant.
void BM_stdjac_alternating(benchmark::State& s) {
    const int nu = static_cast<int>(s.range(0));
    const int other = nu + 1;
    bool flip = false;
    sweep(s, abscissae(), [&](double t) {
        flip = !flip;
        return stdjac_(flip ? &nu : &other, &t);
    });
}
void BM_stdinv(benchmark::State& s) {
    const int nu = static_cast<int>(s.range(0));
    sweep(s, probabilities(), [nu](double p) { return stdinv_(&nu, &p); });
}
BENCHMARK(BM_studnt)->Apply(degrees);
BENCHMARK(BM_mvstdt)->Apply(degrees);
BENCHMARK(BM_stdjac)->Apply(degrees);
BENCHMARK(BM_stdjac_alternating)->Arg(3)->Arg(10)->Arg(30);
BENCHMARK(BM_stdinv)->Apply(degrees);

#ifdef MVPROB_HAVE_BOOST
namespace bm = boost::math;
using DoublePolicy = bm::policies::policy<bm::policies::promote_double<false>>;

template <class Policy>
void BM_boost_normal_cdf(benchmark::State& s) {
    const bm::normal_distribution<double, Policy> n;
    sweep(s, abscissae(), [&](double z) { return bm::cdf(n, z); });
}
template <class Policy>
void BM_boost_normal_quantile(benchmark::State& s) {
    const bm::normal_distribution<double, Policy> n;
    sweep(s, probabilities(), [&](double p) { return bm::quantile(n, p); });
}
template <class Policy>
void BM_boost_students_t_cdf(benchmark::State& s) {
    const bm::students_t_distribution<double, Policy> d(static_cast<double>(s.range(0)));
    sweep(s, abscissae(), [&](double t) { return bm::cdf(d, t); });
}
template <class Policy>
void BM_boost_students_t_pdf(benchmark::State& s) {
    const bm::students_t_distribution<double, Policy> d(static_cast<double>(s.range(0)));
    sweep(s, abscissae(), [&](double t) { return 1.0 / bm::pdf(d, t); });
}
template <class Policy>
void BM_boost_students_t_quantile(benchmark::State& s) {
    const bm::students_t_distribution<double, Policy> d(static_cast<double>(s.range(0)));
    sweep(s, probabilities(), [&](double p) { return bm::quantile(d, p); });
}
using DefaultPolicy = bm::policies::policy<>;
BENCHMARK_TEMPLATE(BM_boost_normal_cdf, DefaultPolicy);
BENCHMARK_TEMPLATE(BM_boost_normal_cdf, DoublePolicy);
BENCHMARK_TEMPLATE(BM_boost_normal_quantile, DefaultPolicy);
BENCHMARK_TEMPLATE(BM_boost_normal_quantile, DoublePolicy);
BENCHMARK_TEMPLATE(BM_boost_students_t_cdf, DefaultPolicy)->Apply(degrees);
BENCHMARK_TEMPLATE(BM_boost_students_t_cdf, DoublePolicy)->Apply(degrees);
BENCHMARK_TEMPLATE(BM_boost_students_t_pdf, DoublePolicy)->Apply(degrees);
BENCHMARK_TEMPLATE(BM_boost_students_t_quantile, DefaultPolicy)->Apply(degrees);
BENCHMARK_TEMPLATE(BM_boost_students_t_quantile, DoublePolicy)->Apply(degrees);
#endif

}  // namespace

BENCHMARK_MAIN();
