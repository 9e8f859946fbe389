// The tool's batch command against the library's batch on the same problems.
//
// 10^5 three-variable normal problems (a random covariance and mean per
// problem, finite random limits) are written once, with the shortest text that
// reads back to each double, as JSON lines; and the same limits as CSV with
// one covariance and mean for all. Each iteration times the library's batch
// on the problems in memory, then `mvprob batch` on the file (results to
// /dev/null, no progress line), on the same number of threads (0: all cores):
// the JSON lines against the batch of problem records, the CSV against the
// batch of limit vectors with one matrix. Counters, from the fastest of the
// iterations of each: library_s and tool_s (wall), overhead = tool_s /
// library_s - 1 (the throughput lost to reading, parsing and writing), and
// cpu_overhead, the same for the CPU time of the two (the tool's parsing and
// formatting cost as a fraction of the computation, whatever the thread
// count hides). Note the load of the machine (uptime) with the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mvprob.hpp"

extern char** environ;

namespace {

constexpr std::size_t kProblems = 100000;
constexpr int kN = 3;

struct Problems {
    std::vector<double> lower, upper, cov, mean;  // kProblems rows (cov: 9 per problem)
    std::vector<double> one_cov{2.0, 0.6, -0.3, 0.6, 1.0, 0.25, -0.3, 0.25, 0.5};
    std::vector<double> one_mean{0.1, -0.2, 0.3};
    std::string dir, jsonl, csv, cov_file;
};

std::string text(double x) {
    char b[32];
    return std::string(b, std::to_chars(b, b + sizeof b, x).ptr);
}

const Problems& problems() {
    static const Problems p = [] {
        Problems q;
        std::mt19937_64 rng(20240611);
        std::uniform_real_distribution<double> lo(-2.0, 0.0), up(0.1, 2.0), r(-0.3, 0.5),
            var(0.5, 2.0), mu(-0.3, 0.3);
        for (std::size_t k = 0; k < kProblems; ++k) {
            double s[kN], c[kN][kN];
            for (int i = 0; i < kN; ++i) s[i] = std::sqrt(var(rng));
            c[1][0] = r(rng);
            c[2][0] = r(rng);
            c[2][1] = r(rng);
            for (int i = 0; i < kN; ++i) {
                c[i][i] = 1.0;
                for (int j = 0; j < i; ++j) c[j][i] = c[i][j];
            }
            for (int i = 0; i < kN; ++i) {
                q.lower.push_back(lo(rng));
                q.upper.push_back(up(rng));
                q.mean.push_back(mu(rng));
                for (int j = 0; j < kN; ++j) q.cov.push_back(c[i][j] * s[i] * s[j]);
            }
        }
        char tmpl[] = "/tmp/mvprob_bench_cli_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
        q.dir = tmpl;
        q.jsonl = q.dir + "/problems.jsonl";
        q.csv = q.dir + "/limits.csv";
        q.cov_file = q.dir + "/cov.txt";
        std::ofstream j(q.jsonl), c(q.csv), m(q.cov_file);
        c << "lower_1,lower_2,lower_3,upper_1,upper_2,upper_3\n";
        auto list = [](const double* v, int n) {
            std::string s = "[";
            for (int i = 0; i < n; ++i) s += (i ? "," : "") + text(v[i]);
            return s + "]";
        };
        for (std::size_t k = 0; k < kProblems; ++k) {
            const double* l = &q.lower[k * kN];
            const double* u = &q.upper[k * kN];
            const double* cv = &q.cov[k * kN * kN];
            j << "{\"id\":" << k << ",\"lower\":" << list(l, kN) << ",\"upper\":" << list(u, kN)
              << ",\"cov\":[" << list(cv, 3) << "," << list(cv + 3, 3) << "," << list(cv + 6, 3)
              << "],\"mean\":" << list(&q.mean[k * kN], kN) << "}\n";
            c << text(l[0]) << ',' << text(l[1]) << ',' << text(l[2]) << ',' << text(u[0]) << ','
              << text(u[1]) << ',' << text(u[2]) << '\n';
        }
        for (int i = 0; i < kN; ++i) {
            m << text(q.one_cov[i * 3]) << ',' << text(q.one_cov[i * 3 + 1]) << ','
              << text(q.one_cov[i * 3 + 2]) << '\n';
        }
        return q;
    }();
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs the tool; returns its wall time and sets its CPU time.
double run_tool(const std::vector<std::string>& args, double& cpu) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot run " + args[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the tool failed");
    cpu = cpu_seconds(usage);
    return wall;
}

double self_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_seconds(u);
}

// The fastest of the iterations of each (the least disturbed by other load
// on the machine).
struct Best {
    double wall = 1e300, cpu = 1e300;
    void add(double w, double c) {
        wall = std::min(wall, w);
        cpu = std::min(cpu, c);
    }
};

// Times the library's batch in this process.
template <class F>
void time_library(Best& best, F&& batch) {
    const double c0 = self_cpu();
    const auto t0 = std::chrono::steady_clock::now();
    auto results = batch();
    const double wall = seconds_since(t0);
    best.add(wall, self_cpu() - c0);
    benchmark::DoNotOptimize(results.data());
}

void report(benchmark::State& state, const Best& lib, const Best& tool) {
    state.counters["library_s"] = lib.wall;
    state.counters["tool_s"] = tool.wall;
    state.counters["overhead"] = tool.wall / lib.wall - 1.0;
    state.counters["cpu_overhead"] = tool.cpu / lib.cpu - 1.0;
    state.counters["problems_per_s"] = static_cast<double>(kProblems) / tool.wall;
}

std::vector<mvprob::NormalProblem> records(const Problems& p, bool one_matrix) {
    std::vector<mvprob::NormalProblem> r(kProblems);
    for (std::size_t k = 0; k < kProblems; ++k) {
        r[k] = {std::span(p.lower).subspan(k * kN, kN), std::span(p.upper).subspan(k * kN, kN),
                one_matrix ? std::span(p.one_cov) : std::span(p.cov).subspan(k * kN * kN, kN * kN),
                one_matrix ? std::span(p.one_mean) : std::span(p.mean).subspan(k * kN, kN),
                nullptr};
    }
    return r;
}

void BM_ToolJsonLines(benchmark::State& state) {
    const Problems& p = problems();
    const int threads = static_cast<int>(state.range(0));
    const std::vector<mvprob::NormalProblem> problems = records(p, false);
    mvprob::Options options;
    options.threads = threads;
    Best lib, tool;
    for (auto _ : state) {
        time_library(lib, [&] { return mvprob::normal_probabilities(problems, options); });
        double cpu = 0;
        const double w = run_tool({MVPROB_TOOL_PATH, "batch", p.jsonl, "-q", "-j",
                                   std::to_string(threads)},
                                  cpu);
        tool.add(w, cpu);
        state.SetIterationTime(w);
    }
    report(state, lib, tool);
}

// Against the batch of limit vectors with one matrix; record_overhead is the
// overhead against the batch of problem records that the tool calls (which
// checks the shared matrix once per problem).
void BM_ToolCsv(benchmark::State& state) {
    const Problems& p = problems();
    const int threads = static_cast<int>(state.range(0));
    const std::vector<mvprob::NormalProblem> problems = records(p, true);
    mvprob::Options options;
    options.threads = threads;
    std::string mean;
    for (int i = 0; i < kN; ++i) mean += (i ? "," : "") + text(p.one_mean[i]);
    Best lib, lib_records, tool;
    for (auto _ : state) {
        time_library(lib, [&] {
            return mvprob::normal_probabilities(p.lower, p.upper, p.one_cov, p.one_mean, options);
        });
        time_library(lib_records, [&] { return mvprob::normal_probabilities(problems, options); });
        double cpu = 0;
        const double w = run_tool({MVPROB_TOOL_PATH, "batch", p.csv, "--cov-file", p.cov_file,
                                   "--mean", mean, "-q", "-j", std::to_string(threads)},
                                  cpu);
        tool.add(w, cpu);
        state.SetIterationTime(w);
    }
    report(state, lib, tool);
    state.counters["record_overhead"] = tool.wall / lib_records.wall - 1.0;
    state.counters["record_cpu_overhead"] = tool.cpu / lib_records.cpu - 1.0;
}

BENCHMARK(BM_ToolJsonLines)->Arg(1)->Arg(4)->Arg(0)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolCsv)->Arg(1)->Arg(4)->Arg(0)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Problems& p = problems();
    std::remove(p.jsonl.c_str());
    std::remove(p.csv.c_str());
    std::remove(p.cov_file.c_str());
    rmdir(p.dir.c_str());
    return 0;
}
