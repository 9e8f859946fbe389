// Batched evaluation: the integrands' cost per point against the throughput of
// their parts, and the drivers' single-thread time with batched, interleaved
// evaluation against point by point.
//
// Integrands (all codes 2, so two distribution functions per coordinate), per
// point over a block of 512 points:
//   normal_point / student_point     one call per point (mvnfnc, fncmvt)
//   normal_lockstep / student_lockstep  the block through evaluate()
//   *_parts_quantile, *_parts_cdf, *_parts_dot   the parts alone, as throughput
//     loops over the very arguments the integrand meets at these points
//     (recorded by a replica of its loop): nvar quantiles, 2 nvar distribution
//     functions, the triangular dot products. Their sum is the throughput bound.
// Drivers (product-correlation problems of bench/product_problem.hpp):
//   sadmvn_point / sadmvt_point      the engine without a batch buffer, so the
//                                    integrand is called point by point (the
//                                    evaluation of the previous release)
//   sadmvn_batched / sadmvt_batched  the driver as it runs now
// Each driver benchmark checks that both give the same bits (counter same_bits).
// bench/ratios.py turns a JSON run with repetitions into the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cubature/continuation.hpp"
#include "mvn/driver.hpp"
#include "mvn/integrand.hpp"
#include "mvn/reorder.hpp"
#include "mvt/driver.hpp"
#include "mvt/integrand.hpp"
#include "mvt/reorder.hpp"
#include "product_problem.hpp"
#include "univariate/normal.hpp"
#include "univariate/student_t.hpp"

namespace {

using mvprob::bench::points;
using mvprob::bench::Problem;
using mvprob::bench::product_problem;

// Number of points in one block, shared by the point loops, the block evaluations and the parts.
// Every per_point figure of the integrand benchmarks divides by it, so point sets and recorded
// arguments must be built with this same count.
constexpr int kBlock = 512;

// ---------------------------------------------------------------------------
// Normal integrand

struct NormalCase {
    // Held by pointer, so a case can be returned by value while the integrand keeps its address.
    std::unique_ptr<mvprob::NormalIntegrand> state = std::make_unique<mvprob::NormalIntegrand>();
    int nvar = 0;
    // Points lie one after another, nvar coordinates each, so point k starts at k * nvar. y has
    // the same layout.
    std::vector<double> w;
    // The arguments the integrand meets: quantiles, distribution functions, and
    // the values y of each point for the dot products.
    std::vector<double> quantile_args, cdf_args, y;
    double check = 0.0;  // sum of the replica's values, equal to the integrand's
};

// nvar integration variables: nvar + 1 variables, all codes 2.
NormalCase normal_case(int nvar) {
    // Sets up the integrand once with mvnnit, then walks all points with a copy of the integrand's
    // loop, recording each argument on the way. The copy has to keep the integrand's operations
    // and their order, because normal_point compares the two sums exactly.
    NormalCase c;
    Problem p = product_problem(nvar + 1);
    // The codes are overwritten before mvnnit reads them. With every code 2 each coordinate costs
    // two distribution functions, which is what the 2 nvar count of the parts assumes.
    for (int& code : p.infin) code = 2;
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvnnit(p.n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(), infis,
                   d, e, *c.state);
    // The last variable only contributes its conditional probability and needs no coordinate of
    // its own, so n variables take n - 1. For nvar = 4 the problem has 5 variables and, with infis
    // = 0, this gives 4 again.
    c.nvar = p.n - infis - 1;
    c.w = points(c.nvar, kBlock);
    const mvprob::NormalIntegrand& s = *c.state;
    const double* cov = s.cov;
    for (int k = 0; k < kBlock; ++k) {
        const double* w = &c.w[static_cast<std::size_t>(k) * c.nvar];
        // The first variable depends on no other, so its limits are already probabilities, saved
        // by mvnnit, and every point starts from the same pair.
        double prob = s.saved_e - s.saved_d, dc = s.saved_d, ec = s.saved_e;
        std::vector<double> y(c.nvar);
        for (int i = 1; i <= c.nvar; ++i) {
            // The coordinate picks a probability between the current conditional limits: with dc =
            // 0.2, ec = 0.6 and w = 0.25 the argument is 0.3, and phinv turns it into y.
            const double arg = dc + w[i - 1] * (ec - dc);
            c.quantile_args.push_back(arg);
            y[i - 1] = mvprob::phinv(arg);
            double sum = 0.0;
            // Row i + 1 of the packed triangle against the y found so far. This makes the
            // coordinates sequential: the next argument cannot be formed before this sum and both
            // distribution functions are known.
            for (int j = 1; j <= i; ++j) sum = sum + cov[mvprob::tri(i + 1, j)] * y[j - 1];
            c.cdf_args.push_back(s.a[i] - sum);
            c.cdf_args.push_back(s.b[i] - sum);
            // Replaces dc and ec by the probabilities at the limits of variable i + 1, given the
            // earlier y. The product below and the next coordinate both use them.
            mvprob::limits(s.a[i] - sum, s.b[i] - sum, s.infi[i], dc, ec);
            prob = prob * (ec - dc);
        }
        c.y.insert(c.y.end(), y.begin(), y.end());
        // Added in point order from zero, as normal_point adds its values. Another order could
        // round differently and clear replica_ok.
        c.check += prob;
    }
    return c;
}

void set_per_point(benchmark::State& state, double points_per_iteration) {
    // The rate is points times iterations over time, and kInvert turns it into seconds per point.
    // For example, 1000 iterations of 512 points in 0.512 s give 1e-6.
    state.counters["per_point"] = benchmark::Counter(
        points_per_iteration, benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}

void normal_point(benchmark::State& state) {
    const NormalCase c = normal_case(static_cast<int>(state.range(0)));
    double sum = 0.0;
    for (auto _ : state) {
        // The sum restarts in each iteration, so after the loop it covers exactly one pass over
        // the block and can be compared with the replica's.
        sum = 0.0;
        for (int k = 0; k < kBlock; ++k) {
            sum += mvprob::mvnfnc(c.nvar, &c.w[static_cast<std::size_t>(k) * c.nvar], *c.state);
        }
        benchmark::DoNotOptimize(sum);
    }
    // Exact equality on purpose: 1 says that the recorded arguments lead to the same sum as
    // mvnfnc, so the parts are timed on representative input. A tolerance would hide a replica
    // that has drifted from the integrand.
    state.counters["replica_ok"] = sum == c.check;
    set_per_point(state, kBlock);
}

void normal_lockstep(benchmark::State& state) {
    const NormalCase c = normal_case(static_cast<int>(state.range(0)));
    std::vector<double> values(kBlock);
    for (auto _ : state) {
        // Takes the same points in the same layout as normal_point, so the two per_point figures
        // differ only by the way of evaluating.
        c.state->evaluate(c.nvar, kBlock, c.w.data(), values.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    set_per_point(state, kBlock);
}

// The throughput of f over all of args, per point of the block.
template <class F>
void throughput(benchmark::State& state, const std::vector<double>& args, F f) {
    std::vector<double> out(args.size());
    for (auto _ : state) {
        // Each call takes a recorded argument and none waits for the result of another, so the
        // calls can overlap in the processor. Inside the integrand the coordinates of a point form
        // a chain.
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = f(args[k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Divides by points and not by calls: with nvar = 4 there are 2048 quantile arguments, so the
    // figure is the cost of 4 quantiles, and for the 4096 distribution function arguments that of
    // 8.
    set_per_point(state, kBlock);
}

void normal_parts_quantile(benchmark::State& state) {
    const NormalCase c = normal_case(static_cast<int>(state.range(0)));
    throughput(state, c.quantile_args, [](double x) { return mvprob::phinv(x); });
}

void normal_parts_cdf(benchmark::State& state) {
    const NormalCase c = normal_case(static_cast<int>(state.range(0)));
    throughput(state, c.cdf_args, [](double x) { return mvprob::phi(x); });
}

// The triangular dot products of every point: sum over j <= i of L(i+1, j) y(j).
void dot_products(const double* cov, int nvar, const std::vector<double>& y,
                  std::vector<double>& out) {
    // Uses the same 1-based packed indexing and summation order as the replicas. out needs room
    // for nvar sums per point, the size of y.
    for (int k = 0; k < kBlock; ++k) {
        const double* yk = &y[static_cast<std::size_t>(k) * nvar];
        for (int i = 1; i <= nvar; ++i) {
            double sum = 0.0;
            for (int j = 1; j <= i; ++j) sum = sum + cov[mvprob::tri(i + 1, j)] * yk[j - 1];
            out[static_cast<std::size_t>(k) * nvar + (i - 1)] = sum;
        }
    }
}

// The dot products of a case (normal or t) as a throughput loop.
template <class Case>
void dot_throughput(benchmark::State& state, const Case& c) {
    std::vector<double> out(c.y.size());
    for (auto _ : state) {
        dot_products(c.state->cov, c.nvar, c.y, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_per_point(state, kBlock);
}

void normal_parts_dot(benchmark::State& state) {
    dot_throughput(state, normal_case(static_cast<int>(state.range(0))));
}

// ---------------------------------------------------------------------------
// Student t integrand

constexpr int kNu = 5;

// The t counterpart of NormalCase. Arguments are kept apart by coordinate because the degrees of
// freedom change with the coordinate, and a flat list would not tell which to use.
struct StudentCase {
    std::unique_ptr<mvprob::StudentIntegrand> state =
        std::make_unique<mvprob::StudentIntegrand>();
    int nvar = 0;
    std::vector<double> w;
    // Arguments by coordinate: quantile_args[i][k] and cdf_args[i][2k, 2k+1]
    // for point k, with nu + i and nu + i + 1 degrees of freedom.
    std::vector<std::vector<double>> quantile_args, cdf_args;
    std::vector<double> y;
    double check = 0.0;
};

// Same scheme as normal_case, with mvtnit for the setup and a running scale that carries the
// effect of the earlier coordinates on the later limits. student_point compares the sums exactly,
// so operations and order have to match fncmvt.
StudentCase student_case(int nvar) {
    StudentCase c;
    Problem p = product_problem(nvar + 1, kNu);
    for (int& code : p.infin) code = 2;
    int infis = 0;
    double d = 0, e = 0;
    mvprob::mvtnit(p.n, p.nu, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(),
                   infis, d, e, *c.state);
    c.nvar = p.n - infis - 1;
    c.w = points(c.nvar, kBlock);
    c.quantile_args.assign(c.nvar, {});
    c.cdf_args.assign(c.nvar, {});
    const mvprob::StudentIntegrand& s = *c.state;
    const mvprob::mvt::Packed<const double> L{s.cov};
    mvprob::DensityCache cache;
    for (int k = 0; k < kBlock; ++k) {
        const double* w = &c.w[static_cast<std::size_t>(k) * c.nvar];
        double prob = s.e - s.d, lower = s.d, width = s.e - s.d, scale = 1.0;
        std::vector<double> y(c.nvar);
        for (int i = 1; i <= c.nvar; ++i) {
            const double z = lower + w[i - 1] * width;
            c.quantile_args[i - 1].push_back(z);
            const double t = mvprob::stdinv(s.nu + i - 1, z, cache);
            // Divides by the scale of the earlier coordinates, so it must come before the update
            // on the next line.
            y[i - 1] = t / scale;
            // With nu = 5, i = 1 and t = 2 the root is of 1 + 3/6 = 1.5, so the scale falls from 1
            // to about 0.816. At |t| = 1 it stays as it is.
            scale = scale / std::sqrt(1.0 + (t * t - 1.0) / static_cast<double>(s.nu + i));
            double sum = 0.0;
            for (int j = 1; j <= i; ++j) sum = sum + L(i + 1, j) * y[j - 1];
            // The limits use the scale just updated, which belongs to nu + i degrees of freedom,
            // the same number that studnt gets below.
            const double alpha = (s.a[i] - sum) * scale, beta = (s.b[i] - sum) * scale;
            c.cdf_args[i - 1].push_back(alpha);
            c.cdf_args[i - 1].push_back(beta);
            const double lo = mvprob::studnt(s.nu + i, alpha), hi = mvprob::studnt(s.nu + i, beta);
            prob = prob * (hi - lo);
            // The next quantile starts from the lower probability and the width, where the normal
            // replica keeps both ends.
            lower = lo;
            width = hi - lo;
        }
        c.y.insert(c.y.end(), y.begin(), y.end());
        c.check += prob;
    }
    return c;
}

void student_point(benchmark::State& state) {
    const StudentCase c = student_case(static_cast<int>(state.range(0)));
    mvprob::DensityCache cache;
    double sum = 0.0;
    for (auto _ : state) {
        sum = 0.0;
        // Going point by point, the degrees of freedom change at every coordinate, so consecutive
        // quantiles do not share them.
        for (int k = 0; k < kBlock; ++k) {
            sum += mvprob::fncmvt(c.nvar, &c.w[static_cast<std::size_t>(k) * c.nvar], *c.state,
                                  cache);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["replica_ok"] = sum == c.check;
    set_per_point(state, kBlock);
}

void student_lockstep(benchmark::State& state) {
    const StudentCase c = student_case(static_cast<int>(state.range(0)));
    mvprob::DensityCache cache;
    const mvprob::StudentEvaluation f{*c.state, cache};
    std::vector<double> values(kBlock);
    for (auto _ : state) {
        f.evaluate(c.nvar, kBlock, c.w.data(), values.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    set_per_point(state, kBlock);
}

// Coordinate by coordinate, so that consecutive quantiles share their degrees
// of freedom (and the density constant) as they do in lockstep.
void student_parts_quantile(benchmark::State& state) {
    const StudentCase c = student_case(static_cast<int>(state.range(0)));
    mvprob::DensityCache cache;
    std::vector<double> out(kBlock);
    for (auto _ : state) {
        for (int i = 0; i < c.nvar; ++i) {
            const std::vector<double>& args = c.quantile_args[i];
            // The index is 0-based here and 1-based in the replica, so kNu + i equals its nu + i -
            // 1: 5 degrees of freedom for the first coordinate, 6 for the second.
            for (int k = 0; k < kBlock; ++k) out[k] = mvprob::stdinv(kNu + i, args[k], cache);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    set_per_point(state, kBlock);
}

void student_parts_cdf(benchmark::State& state) {
    const StudentCase c = student_case(static_cast<int>(state.range(0)));
    std::vector<double> out(2 * kBlock);
    for (auto _ : state) {
        for (int i = 0; i < c.nvar; ++i) {
            const std::vector<double>& args = c.cdf_args[i];
            // One degree of freedom more than the quantile of the same coordinate, and two
            // arguments per point, hence 2 * kBlock calls.
            for (int k = 0; k < 2 * kBlock; ++k) out[k] = mvprob::studnt(kNu + i + 1, args[k]);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    set_per_point(state, kBlock);
}

void student_parts_dot(benchmark::State& state) {
    dot_throughput(state, student_case(static_cast<int>(state.range(0))));
}

// The argument counts integration variables, so 19 means a problem of 20. The text continues the
// expression that BENCHMARK begins, and the semicolon comes from the use.
#define MVPROB_NVARS ->Arg(4)->Arg(8)->Arg(12)->Arg(19)->ArgName("nvar")
BENCHMARK(normal_point) MVPROB_NVARS;
BENCHMARK(normal_lockstep) MVPROB_NVARS;
BENCHMARK(normal_parts_quantile) MVPROB_NVARS;
BENCHMARK(normal_parts_cdf) MVPROB_NVARS;
BENCHMARK(normal_parts_dot) MVPROB_NVARS;
BENCHMARK(student_point) MVPROB_NVARS;
BENCHMARK(student_lockstep) MVPROB_NVARS;
BENCHMARK(student_parts_quantile) MVPROB_NVARS;
BENCHMARK(student_parts_cdf) MVPROB_NVARS;
BENCHMARK(student_parts_dot) MVPROB_NVARS;

// ---------------------------------------------------------------------------
// Drivers, one thread

constexpr double kAbseps = 1e-6;

struct DriverResult {
    double error = 0, value = 0;
    int inform = 0;
    bool operator==(const DriverResult& o) const {
        // Compares the bytes of the doubles: 0.0 and -0.0 count as different, and a NaN equals one
        // with the same bits, neither of which == would give.
        return std::memcmp(&error, &o.error, sizeof error) == 0 &&
               std::memcmp(&value, &o.value, sizeof value) == 0 && inform == o.inform;
    }
};

// sadmvn's steps with the engine evaluating point by point (no batch buffer).
DriverResult normal_point_by_point(const Problem& p, int maxpts, mvprob::NormalWorkspace& ws) {
    DriverResult r;
    // The workspace is reused by every iteration and by the batched run, so values left from an
    // earlier run are cleared first. This is part of the timed work.
    for (double& x : ws.work) x = 0.0;
    int infis = 0;
    double d = 0, e = 0;
    r.inform = static_cast<int>(mvprob::mvnnit(p.n, p.correl.data(), p.lower.data(),
                                               p.upper.data(), p.infin.data(), infis, d, e,
                                               ws.integrand));
    // The integrand, limits and tolerances must stay those of normal_batched, or same_bits
    // compares two different problems.
    mvprob::integrate_prepared(p.n - infis, d, e, ws.integrand, maxpts, kAbseps, 0.0,
                               mvprob::NormalWorkspace::lwork, ws.work, r.error, r.value,
                               r.inform);
    return r;
}

DriverResult normal_batched(const Problem& p, int maxpts, mvprob::NormalWorkspace& ws) {
    DriverResult r;
    mvprob::sadmvn(p.n, p.lower.data(), p.upper.data(), p.infin.data(), p.correl.data(), maxpts,
                   kAbseps, 0.0, r.error, r.value, r.inform, ws);
    return r;
}

// The function to time is a template argument, so both variants go through one and the same loop.
template <DriverResult (*Run)(const Problem&, int, mvprob::NormalWorkspace&)>
void normal_driver(benchmark::State& state) {
    const Problem p = product_problem(static_cast<int>(state.range(0)));
    const int maxpts = static_cast<int>(state.range(1));
    auto ws = std::make_unique<mvprob::NormalWorkspace>();
    DriverResult r;
    for (auto _ : state) {
        r = Run(p, maxpts, *ws);
        benchmark::DoNotOptimize(r);
    }
    // Worked out after the timed loop, so it adds nothing to the measured time. The two runs share
    // ws and their order is not fixed by the language, so neither may rely on what the other
    // leaves there.
    state.counters["same_bits"] =
        normal_point_by_point(p, maxpts, *ws) == normal_batched(p, maxpts, *ws);
    state.counters["inform"] = r.inform;
}

DriverResult student_point_by_point(const Problem& p, int maxpts, mvprob::StudentWorkspace& ws,
                                    mvprob::DensityCache& cache) {
    DriverResult r;
    for (double& x : ws.work) x = 0.0;
    int infis = 0;
    double d = 0, e = 0;
    r.inform = static_cast<int>(mvprob::mvtnit(p.n, p.nu, p.correl.data(), p.lower.data(),
                                               p.upper.data(), p.infin.data(), infis, d, e,
                                               ws.integrand));
    // Ties the integrand that mvtnit has just filled to the caller's cache, giving the engine a
    // single object to call.
    mvprob::StudentEvaluation fcn{ws.integrand, cache};
    mvprob::integrate_prepared(p.n - infis, d, e, fcn, maxpts, kAbseps, 0.0,
                               mvprob::StudentWorkspace::lwork, ws.work, r.error, r.value,
                               r.inform);
    return r;
}

DriverResult student_batched(const Problem& p, int maxpts, mvprob::StudentWorkspace& ws,
                             mvprob::DensityCache& cache) {
    DriverResult r;
    mvprob::sadmvt(p.n, p.nu, p.lower.data(), p.upper.data(), p.infin.data(), p.correl.data(),
                   maxpts, kAbseps, 0.0, r.error, r.value, r.inform, ws, cache);
    return r;
}

template <DriverResult (*Run)(const Problem&, int, mvprob::StudentWorkspace&,
                              mvprob::DensityCache&)>
void student_driver(benchmark::State& state) {
    const Problem p = product_problem(static_cast<int>(state.range(0)), kNu);
    const int maxpts = static_cast<int>(state.range(1));
    auto ws = std::make_unique<mvprob::StudentWorkspace>();
    // One cache serves all iterations, so later ones may find it already filled, and both runs of
    // the comparison use it too.
    mvprob::DensityCache cache;
    DriverResult r;
    for (auto _ : state) {
        r = Run(p, maxpts, *ws, cache);
        benchmark::DoNotOptimize(r);
    }
    state.counters["same_bits"] = student_point_by_point(p, maxpts, *ws, cache) ==
                                  student_batched(p, maxpts, *ws, cache);
    state.counters["inform"] = r.inform;
}

void sadmvn_point(benchmark::State& s) { normal_driver<normal_point_by_point>(s); }
void sadmvn_batched(benchmark::State& s) { normal_driver<normal_batched>(s); }
void sadmvt_point(benchmark::State& s) { student_driver<student_point_by_point>(s); }
void sadmvt_batched(benchmark::State& s) { student_driver<student_batched>(s); }

// Here the first argument is the number of variables n, not nvar as above, so n = 5 leaves at most
// 4 integration variables. The product gives 8 runs per driver, and the order of the lists must
// match range(0) and range(1) in the driver templates.
#define MVPROB_DRIVER_ARGS                                  \
    ->ArgsProduct({{5, 8, 12, 19}, {20000, 100000}})        \
        ->ArgNames({"n", "maxpts"})                         \
        ->Unit(benchmark::kMillisecond)
BENCHMARK(sadmvn_point) MVPROB_DRIVER_ARGS;
BENCHMARK(sadmvn_batched) MVPROB_DRIVER_ARGS;
BENCHMARK(sadmvt_point) MVPROB_DRIVER_ARGS;
BENCHMARK(sadmvt_batched) MVPROB_DRIVER_ARGS;

}  // namespace

BENCHMARK_MAIN();
