// The measurements behind docs/performance.md: CSV on standard output, read
// by docs/plots.py. One argument names the measurement:
//
//   accuracy  true error and error bound against the budget, n = 5, 10, 20,
//             normal and Student t (5 degrees of freedom), the adaptive and
//             the lattice method: the orthant of an equicorrelated vector with
//             correlation 1/2, whose probability is exactly 1/(n + 1) for both
//             distributions
//   time      time per call on one thread against n, default options (the
//             method chosen automatically)
//   threads   batch throughput against the number of threads
//
// A second argument names a file to write instead of standard output. Lines
// starting with '#' describe the machine and its load.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <mvprob.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kDegreesOfFreedom = 5;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

void describe_machine() {
    std::printf("# mvprob %s, %u hardware threads, load average %s\n", mvprob::version(),
                std::thread::hardware_concurrency(), load_average().c_str());
}

std::vector<double> equicorrelated(int n, double rho) {
    std::vector<double> m(static_cast<std::size_t>(n) * n, rho);
    for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i) * n + i] = 1.0;
    return m;
}

mvprob::Result solve(bool student, std::span<const double> lower, std::span<const double> upper,
                     std::span<const double> matrix, const mvprob::Options& options) {
    return student ? mvprob::t_probability(lower, upper, matrix, kDegreesOfFreedom, {}, options)
                   : mvprob::normal_probability(lower, upper, matrix, {}, options);
}

const char* name(bool student) { return student ? "t5" : "normal"; }

// Nothing converges (tolerances 0): every budget is spent, and the value,
// the error estimate and the bound are those of that budget.
void accuracy() {
    describe_machine();
    std::printf(
        "method,distribution,n,budget,evaluations,value,exact,true_error,error,error_bound,"
        "status\n");
    const std::int64_t budgets[] = {2000,   5000,   10000,   20000,   50000,  100000,
                                    200000, 500000, 1000000, 2000000, 5000000};
    for (mvprob::Method method : {mvprob::Method::adaptive, mvprob::Method::lattice}) {
        for (bool student : {false, true}) {
            for (int n : {5, 10, 20}) {
                const std::vector<double> lower(n, 0.0), upper(n, kInf);
                const std::vector<double> corr = equicorrelated(n, 0.5);
                const double exact = 1.0 / (n + 1);
                for (std::int64_t budget : budgets) {
                    mvprob::Options o;
                    o.max_evaluations = budget;
                    o.abs_tol = 0.0;
                    o.rel_tol = 0.0;
                    o.method = method;
                    const mvprob::Result r = solve(student, lower, upper, corr, o);
                    if (r.status == mvprob::Status::invalid_input) continue;  // below one rule
                    std::printf("%s,%s,%d,%lld,%lld,%.17g,%.17g,%.6e,%.6e,%.6e,%s\n",
                                mvprob::method_name(method), name(student), n,
                                static_cast<long long>(budget),
                                static_cast<long long>(r.evaluations), r.value, exact,
                                std::fabs(r.value - exact), r.error, r.error_bound,
                                mvprob::status_name(r.status));
                    std::fflush(stdout);
                }
            }
        }
    }
}

// A box with both limits finite in every variable, correlation 1/2, the
// default options (absolute accuracy 1e-5, a budget of 10^6, the method
// chosen by the number of variables), one thread; n up to the most
// variables the distribution's method takes.
void timing() {
    describe_machine();
    std::printf("distribution,n,method,calls,seconds_per_call,evaluations,error_bound,status\n");
    std::vector<int> sizes;
    for (int n = 1; n <= 20; ++n) sizes.push_back(n);
    for (int n : {25, 30, 40, 50, 60, 70, 80, 90, 100}) sizes.push_back(n);
    for (bool student : {false, true}) {
        for (int n : sizes) {
            const std::vector<double> lower(n, -1.0), upper(n, 2.0);
            const std::vector<double> corr = equicorrelated(n, 0.5);
            mvprob::Options o;
            o.threads = 1;
            mvprob::Result r;
            int calls = 0;
            const auto start = Clock::now();
            double elapsed = 0.0;
            // At least 3 calls and 0.2 s, unless the calls take more than 10 s.
            bool taken = true;
            while (calls < 3 || (elapsed < 0.2 && calls < 100000)) {
                try {
                    r = solve(student, lower, upper, corr, o);
                } catch (const std::invalid_argument&) {
                    taken = false;  // more variables than the method takes
                    break;
                }
                ++calls;
                elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                if (elapsed > 10.0) break;
            }
            if (!taken) break;
            std::printf("%s,%d,%s,%d,%.6e,%lld,%.3e,%s\n", name(student), n,
                        mvprob::method_name(r.method), calls, elapsed / calls,
                        static_cast<long long>(r.evaluations), r.error_bound,
                        mvprob::status_name(r.status));
            std::fflush(stdout);
        }
    }
}

// A batch of 128 normal problems of 5 variables with one matrix (correlation
// 1/2) and pseudo-random limits, default options, on 1, 2, 4, ... threads and
// on all hardware threads; the best of three runs for each thread count.
void threads() {
    describe_machine();
    std::printf("threads,problems,seconds,problems_per_second\n");
    const int n = 5, count = 128;
    std::vector<double> lower(static_cast<std::size_t>(n) * count);
    std::vector<double> upper(lower.size());
    std::uint64_t state = 12345;
    auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < lower.size(); ++i) {
        lower[i] = -0.5 - 2.0 * uniform();
        upper[i] = 0.5 + 2.0 * uniform();
    }
    const std::vector<double> corr = equicorrelated(n, 0.5);
    const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts;
    for (int t = 1; t < hardware; t *= 2) counts.push_back(t);
    counts.push_back(hardware);
    for (int t : counts) {
        mvprob::Options o;
        o.threads = t;
        double best = kInf;
        for (int run = 0; run < 3; ++run) {
            const auto start = Clock::now();
            const std::vector<mvprob::Result> rs = mvprob::normal_probabilities(lower, upper, corr, {}, o);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            if (rs.size() != static_cast<std::size_t>(count)) std::abort();
        }
        std::printf("%d,%d,%.6e,%.6e\n", t, count, best, count / best);
        std::fflush(stdout);
    }
    std::printf("# load average at the end %s\n", load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (argc > 2 && std::freopen(argv[2], "w", stdout) == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    if (what == "accuracy") {
        accuracy();
    } else if (what == "time") {
        timing();
    } else if (what == "threads") {
        threads();
    } else {
        std::fprintf(stderr, "usage: %s accuracy|time|threads [file.csv]\n",
                     argv[0]);
        return 2;
    }
    return 0;
}
