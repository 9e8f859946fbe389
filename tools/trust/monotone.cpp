// The smoothness check: a fixed matrix's probabilities are integrated with the
// same random shifts whatever the limits, so P(-c <= X <= c) is a monotone
// function of c also between points closer than its error bound. For each
// matrix: its 0.95 point c0 (the equicoordinate quantile, both tails, at the
// default options), then P at c0 + (k - points/2) spacing for k < points at
// the default options, one thread per problem; a value below its
// predecessor is a failure.
#include "monotone.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mvprob.hpp"

namespace trust {

namespace {

// Deduplicates the matrices, samples them by family and scans each one on its own thread-safe
// record, then reports by family. Worker threads claim records through an atomic counter, largest
// problems first, and run_one fills a record with its quantile, its count of decreases and its
// timing. The records hold pointers into the caller's matrices, so that vector must stay alive and
// unmoved until the report is printed. The tables are built only after the workers have been
// joined, so they read the records without locks.
struct Check {
    const MonotoneMatrix* m = nullptr;
    double c0 = 0.0;
    mvprob::Status quantile_status = mvprob::Status::invalid_input;
    int decreases = 0;
    double worst_drop = 0.0;  // the largest P(c_k) - P(c_{k+1}) > 0
    double at = 0.0;          // the c where it happened
    double rise = 0.0;        // P(last) - P(first)
    int not_converged = 0;
    double seconds = 0.0;
    std::string failure;      // an exception's text
};

// Writes its outcome into k alone, which lets several threads run it at once on different records.
// Exceptions derived from std::exception end up as text in k.failure, because one that escaped a
// thread function would terminate the program.
void run_one(Check& k, const MonotoneOptions& o) {
    const auto start = std::chrono::steady_clock::now();
    const MonotoneMatrix& m = *k.m;
    mvprob::Options options;
    options.threads = 1;
    try {
        // The quantile only places the scan. If it stops short of convergence its value still
        // serves as the centre, and the status is kept for the report.
        const mvprob::QuantileResult q =
            m.nu == 0 ? mvprob::normal_quantile(o.p, m.cov, m.mean, mvprob::Tail::both, options)
                      : mvprob::t_quantile(o.p, m.cov, m.nu, m.mean, mvprob::Tail::both, options);
        k.quantile_status = q.status;
        k.c0 = q.value;
        std::vector<double> lower(m.n), upper(m.n);
        // Starting at -1, below any probability, keeps the first point from counting as a
        // decrease.
        double previous = -1.0, first = 0.0;
        for (int j = 0; j < o.points; ++j) {
            // The integer division puts c0 at index points / 2. With 200 points and a spacing of
            // 1e-5, j = 0 gives c0 - 0.001, j = 100 gives c0 and j = 199 gives c0 + 0.00099.
            const double c = k.c0 + (j - o.points / 2) * o.spacing;
            std::fill(lower.begin(), lower.end(), -c);
            std::fill(upper.begin(), upper.end(), c);
            const mvprob::Result r =
                m.nu == 0 ? mvprob::normal_probability(lower, upper, m.cov, m.mean, options)
                          : mvprob::t_probability(lower, upper, m.cov, m.nu, m.mean, options);
            // A value that did not converge is counted here but still takes part in the comparison
            // below.
            if (r.status != mvprob::Status::converged) ++k.not_converged;
            if (j == 0) first = r.value;
            // The comparison is strict and has no tolerance: equal neighbours pass, while a drop
            // in the last bit counts.
            if (r.value < previous) {
                ++k.decreases;
                if (previous - r.value > k.worst_drop) {
                    k.worst_drop = previous - r.value;
                    k.at = c;
                }
            }
            // The reference is the immediate predecessor, not the highest value so far. The values
            // 0.5, 0.4, 0.45 therefore give one decrease, although the third is still below the
            // first.
            previous = r.value;
        }
        // After the loop previous holds the last value, so this is the net change over the scan, a
        // scale against which to read worst_drop.
        k.rise = previous - first;
    } catch (const std::exception& e) {
        k.failure = e.what();
    }
    k.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int run_monotone(const std::vector<MonotoneMatrix>& matrices, const MonotoneOptions& o) {
    // The distinct matrices, by family, then every sample-th of each.
    std::set<std::tuple<std::string, double, std::vector<double>, std::vector<double>>> seen;
    std::map<std::string, int> index;
    std::vector<Check> checks;
    for (const MonotoneMatrix& m : matrices) {
        // The family is part of the key, so a matrix shared by two families is checked once in
        // each. The id is not, so the first problem with a given matrix lends its id to the
        // report.
        if (!seen.insert({m.family, m.nu, m.cov, m.mean}).second) continue;
        // The counter advances for distinct matrices only, as duplicates have left the loop
        // already. With sample = 3 a family keeps its matrices 0, 3, 6 and so on.
        if (index[m.family]++ % std::max(1, o.sample) != 0) continue;
        Check k;
        k.m = &m;
        checks.push_back(k);
    }
    if (checks.empty()) {
        std::fprintf(stderr, "trust --monotone: no matrices selected\n");
        return 2;
    }
    // The largest problems first, so that no job is left with one at the end.
    std::vector<std::size_t> order(checks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Only the indices are sorted. The records stay in input order, so the failure list below does
    // not depend on problem size or thread timing.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return checks[a].m->n > checks[b].m->n; });
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < std::max(1, o.jobs); ++t) {
        workers.emplace_back([&]() {
            // The atomic increment hands each index to exactly one worker, and the vector is not
            // resized while they run, so the records need no lock.
            for (std::size_t k; (k = next++) < order.size();) {
                Check& c = checks[order[k]];
                if (o.progress) std::fprintf(stderr, "start %s\n", c.m->id.c_str());
                run_one(c, o);
                if (o.progress) {
                    std::fprintf(stderr, "%s n %d df %g: c0 %.8g, %d decreases, %.2f s\n",
                                 c.m->id.c_str(), c.m->n, c.m->nu, c.c0, c.decreases, c.seconds);
                }
            }
        });
    }
    for (std::thread& w : workers) w.join();

    struct Row {
        int matrices = 0, failed = 0, errors = 0, quantile_short = 0, not_converged = 0;
        // min_n starts above any expected size so that the first matrix of the family replaces it.
        int min_n = 1 << 30, max_n = 0;
        double seconds = 0.0, slowest = 0.0;
    };
    std::map<std::string, Row> rows;
    for (const Check& k : checks) {
        Row& r = rows[k.m->family];
        ++r.matrices;
        r.min_n = std::min(r.min_n, k.m->n);
        r.max_n = std::max(r.max_n, k.m->n);
        r.seconds += k.seconds;
        r.slowest = std::max(r.slowest, k.seconds);
        if (!k.failure.empty()) ++r.errors;
        if (k.decreases > 0) ++r.failed;
        // This is reported but does not affect the exit status. A record whose quantile call threw
        // still has its initial invalid_input and is counted here too.
        if (k.quantile_status != mvprob::Status::converged) ++r.quantile_short;
        r.not_converged += k.not_converged;
    }
    std::printf("P(-c <= X <= c) on %d values of c %.0e apart around the %.2f point, default "
                "options, one thread each\n\n",
                o.points, o.spacing, o.p);
    std::printf("| family       | n        | matrices | decreasing | errors | quantile not conv | "
                "P not conv | seconds (max) |\n");
    std::printf("|--------------|----------|----------|------------|--------|-------------------|"
                "------------|---------------|\n");
    int failed = 0;
    for (const auto& [family, r] : rows) {
        const std::string ns = std::to_string(r.min_n) + ".." + std::to_string(r.max_n);
        std::printf("| %-12s | %-8s | %8d | %10d | %6d | %17d | %10d | %6.1f (%5.2f) |\n",
                    family.c_str(), ns.c_str(), r.matrices, r.failed, r.errors, r.quantile_short,
                    r.not_converged, r.seconds, r.slowest);
        failed += r.failed + r.errors;
    }
    for (const Check& k : checks) {
        if (!k.failure.empty()) {
            std::printf("error %s (n %d, df %g): %s\n", k.m->id.c_str(), k.m->n, k.m->nu,
                        k.failure.c_str());
        } else if (k.decreases > 0) {
            std::printf("decreasing %s (n %d, df %g): c0 %.10g, %d decreases, the largest %.3g at "
                        "c = %.10g (rise over the range %.3g)\n",
                        k.m->id.c_str(), k.m->n, k.m->nu, k.c0, k.decreases, k.worst_drop, k.at,
                        k.rise);
        }
    }
    std::printf("\n%s: %d of %zu matrices\n", failed == 0 ? "monotone" : "NOT monotone",
                failed, checks.size());
    // Status 1 means a decrease or an exception; 2 is kept for an empty selection.
    return failed == 0 ? 0 : 1;
}

}  // namespace trust
