// The trust tool's tail families: one-factor problems in the tails
// (tests/data/tails_onefactor.csv, made by tools/truth/make_tails.py), asked
// for a relative tolerance alone (abs_tol = 0). Every error is relative and
// measured on the log scale, so that probabilities below the range of doubles
// count like any other.
#include "tails.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mvprob.hpp"

namespace trust {

namespace {

// Reads one-factor problems from a CSV file, solves them on a pool of threads and compares the log
// probabilities with the stored truth. read_tails expands each row into limits and a full matrix,
// run_tails filters the problems and gives each one a run slot, and the workers fill the slots
// through an atomic counter. After the join, add sorts each run into cells by size, by probability
// and in total, which print_cell prints. The runs point into the problem vector, so it must not
// change once they are set up. The optional check turns the total cell into the exit status.
struct TailProblem {
    std::string id, family;
    int df = 0;
    int n = 0;
    std::vector<double> lower, upper, cov;
    double log_prob = 0.0;
};

// Empty fields in the middle are kept, but getline yields nothing after a final separator: "a,,b"
// gives three parts, "a," gives one and an empty string gives none.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(part);
    return out;
}

// The whole string must be consumed, so "1.5x" throws. Since strtod also reads "inf" and "-inf",
// infinite limits can be written directly in the data.
double number(const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0') throw std::runtime_error("not a number: '" + s + "'");
    return v;
}

// groups "count:lam:lower:upper|...": corr(X_i, X_j) = lam_i lam_j.
void build(TailProblem& p, const std::string& groups) {
    // The loadings are needed only while the matrix is built. The limits are appended to p, so
    // build must run once on a fresh problem.
    std::vector<double> lam;
    for (const std::string& g : split(groups, '|')) {
        const std::vector<std::string> f = split(g, ':');
        if (f.size() != 4) throw std::runtime_error("bad group '" + g + "'");
        const int count = std::atoi(f[0].c_str());
        // One group describes count identical variables: "3:0.5:-inf:-2" adds three with loading
        // 0.5, each restricted to values below -2.
        for (int k = 0; k < count; ++k) {
            lam.push_back(number(f[1]));
            p.lower.push_back(number(f[2]));
            p.upper.push_back(number(f[3]));
        }
    }
    const std::size_t n = lam.size();
    if (static_cast<int>(n) != p.n) throw std::runtime_error(p.id + ": groups do not make n");
    // Row-major and symmetric with a unit diagonal. Loadings 0.5 and 0.8 give an off-diagonal
    // entry of 0.4.
    p.cov.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) p.cov[i * n + j] = i == j ? 1.0 : lam[i] * lam[j];
}

// Columns are found by their header name, so their order in the file is free and extra columns are
// ignored. The fields are split at commas without any quoting.
std::vector<TailProblem> read_tails(const std::string& path, int max_n) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = split(line, ',');
    auto col = [&](const char* name) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        throw std::runtime_error(path + ": no column " + name);
    };
    const std::size_t c_id = col("id"), c_family = col("family"), c_df = col("df"),
                      c_n = col("n"), c_groups = col("groups"), c_log = col("log_prob");
    std::vector<TailProblem> out;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = split(line, ',');
        TailProblem p;
        p.id = f[c_id];
        p.family = f[c_family];
        p.df = std::atoi(f[c_df].c_str());
        p.n = std::atoi(f[c_n].c_str());
        p.log_prob = number(f[c_log]);
        // Skipping before build avoids allocating the n * n matrix of a problem that will not be
        // run.
        if (p.n > max_n) continue;
        build(p, f[c_groups]);
        out.push_back(std::move(p));
    }
    return out;
}

// One slot per problem. failed is separate from the result's status because a call that throws
// leaves the result at its defaults.
struct TailRun {
    const TailProblem* problem = nullptr;
    mvprob::Result result;
    bool failed = false;
};

// The decade of the probability: "1e-3..1e-10", "1e-10..1e-50", ...
std::string p_group(double log_prob) {
    // Dividing the natural logarithm by ln 10 gives the decimal exponent: a log_prob of -46.05
    // becomes d = 20, the second group. Upper edges are inclusive, and probabilities above 1e-3
    // fall into the first group as well.
    const double d = -log_prob / std::log(10.0);
    if (d <= 10) return "1e-3..1e-10";
    if (d <= 50) return "1e-10..1e-50";
    if (d <= 308) return "1e-50..1e-308";
    return "<1e-308";
}

std::string n_group(int n) {
    if (n <= 5) return "2-5";
    if (n <= 20) return "6-20";
    if (n <= 100) return "21-100";
    return "101-1000";
}

// off counts among the converged answers only, covered among all that did not fail, so the two
// shares have different denominators.
struct TailCell {
    int problems = 0, converged = 0, off = 0, covered = 0, failed = 0;
    double worst = 0.0;  // largest relative error of a converged answer
    std::vector<long long> evaluations;
};

void add(TailCell& c, const TailRun& r, double rel_tol) {
    ++c.problems;
    if (r.failed) {
        ++c.failed;
        return;
    }
    // Working with logarithms keeps the difference meaningful where the probability itself would
    // underflow to zero.
    const double dlog = std::fabs(r.result.log_value - r.problem->log_prob);
    // A log difference of 0.001 gives 0.0010005. An answer below the truth by that much has a true
    // relative error of 0.0009995, so the figure errs slightly on the large side there.
    const double rel = std::expm1(dlog);  // relative error, either side, to first order
    if (r.result.status == mvprob::Status::converged) {
        ++c.converged;
        // The negated form makes a NaN error count as off, which rel > rel_tol would let through.
        if (!(rel <= rel_tol)) ++c.off;
        // std::max would silently drop a NaN in second place, so any error that is not finite is
        // recorded as HUGE_VAL.
        c.worst = std::max(c.worst, std::isfinite(rel) ? rel : HUGE_VAL);
    }
    // The bound is on the log scale too, so it is compared with dlog and not with rel. Answers
    // that did not converge are judged here as well.
    if (dlog <= r.result.log_error_bound) ++c.covered;
    c.evaluations.push_back(r.result.evaluations);
}

// Takes the cell by non-const reference because it sorts the evaluation counts in place.
void print_cell(const std::string& a, const std::string& b, TailCell& c) {
    if (c.problems == 0) return;
    std::sort(c.evaluations.begin(), c.evaluations.end());
    // For an even count this is the upper of the two middle values: with four entries, index 2 is
    // the third smallest.
    const long long median = c.evaluations.empty() ? 0 : c.evaluations[c.evaluations.size() / 2];
    const double off = c.converged ? 100.0 * c.off / c.converged : 0.0;
    const double covered = 100.0 * c.covered / std::max(1, c.problems - c.failed);
    std::printf("| %-12s | %-14s | %5d | %5d | %4d | %4d %5.1f%% | %6.1f%% | %9.2g | %9lld |\n",
                a.c_str(), b.c_str(), c.problems, c.converged, c.failed, c.off, off, covered,
                c.worst, median);
}

}  // namespace

int run_tails(const TailOptions& o) {
    std::vector<TailProblem> problems = read_tails(o.file, o.max_n);
    // read_tails has already applied max_n. An empty family, or a dist other than "normal" and
    // "t", filters nothing out.
    std::erase_if(problems, [&](const TailProblem& p) {
        return (!o.family.empty() && p.family != o.family) || p.n < o.min_n ||
               (o.dist == "normal" && p.df != 0) || (o.dist == "t" && p.df == 0);
    });
    if (problems.empty()) {
        std::fprintf(stderr, "trust: no tail problems selected\n");
        return 2;
    }
    std::vector<TailRun> runs(problems.size());
    // The addresses are taken only after the erase above, which would otherwise shift the problems
    // under the pointers.
    for (std::size_t k = 0; k < problems.size(); ++k) runs[k].problem = &problems[k];
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < o.jobs; ++t) {
        workers.emplace_back([&]() {
            for (std::size_t k; (k = next++) < runs.size();) {
                const TailProblem& p = *runs[k].problem;
                mvprob::Options options;
                // With a zero absolute tolerance, a tiny probability cannot pass as converged
                // merely by being small.
                options.abs_tol = 0.0;
                options.rel_tol = o.rel_tol;
                // The parallelism lies across problems, so each call stays on a single thread.
                options.threads = 1;
                options.method = o.method;
                if (o.budget > 0) options.max_evaluations = o.budget;
                try {
                    runs[k].result =
                        p.df == 0 ? mvprob::normal_probability(p.lower, p.upper, p.cov, {}, options)
                                  : mvprob::t_probability(p.lower, p.upper, p.cov, p.df, {}, options);
                } catch (const std::exception&) {
                    // Catching here keeps one bad problem from terminating the program; it shows
                    // up in the fail column instead.
                    runs[k].failed = true;
                }
                if (runs[k].result.status == mvprob::Status::invalid_input) runs[k].failed = true;
            }
        });
    }
    for (std::thread& w : workers) w.join();
    if (!o.bits.empty()) {
        std::FILE* f = std::fopen(o.bits.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "trust: cannot write %s\n", o.bits.c_str());
            return 2;
        }
        // The %a format writes doubles in hexadecimal without rounding, and the lines follow the
        // problem order whatever the thread timing. Failed runs are written too, with whatever
        // their result holds.
        for (const TailRun& r : runs) {
            std::fprintf(f, "%s %a %a %a %a %lld %d\n", r.problem->id.c_str(), r.result.value,
                         r.result.error, r.result.error_bound, r.result.log_value,
                         static_cast<long long>(r.result.evaluations), static_cast<int>(r.result.status));
        }
        std::fclose(f);
    }

    std::printf("tail families (%s), %zu problems, rel_tol %.0e, abs_tol 0; errors relative, on the "
                "log scale\n\n",
                o.file.c_str(), problems.size(), o.rel_tol);
    std::printf("| family       | group          | probs |  conv | fail | conv, rel err>tol | bound>=err | worst conv | med evals |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // The maps order groups as text, so "n 101-1000" is printed before "n 2-5", and "n 21-100"
    // before "n 6-20".
    std::map<std::string, std::map<std::string, TailCell>> by_n, by_p;
    std::map<std::string, TailCell> family_all;
    TailCell total;
    // Each run enters four cells, so the size rows and the probability rows of a family each add
    // up to its "all" row.
    for (const TailRun& r : runs) {
        const std::string fam = r.problem->family;
        add(by_n[fam]["n " + n_group(r.problem->n)], r, o.rel_tol);
        add(by_p[fam]["P " + p_group(r.problem->log_prob)], r, o.rel_tol);
        add(family_all[fam], r, o.rel_tol);
        add(total, r, o.rel_tol);
    }
    for (auto& [fam, cells] : by_n) {
        for (auto& [g, c] : cells) print_cell(fam, g, c);
        for (auto& [g, c] : by_p[fam]) print_cell(fam, g, c);
        print_cell(fam, "all", family_all[fam]);
    }
    print_cell("ALL", "all", total);
    if (o.worst > 0) {
        std::vector<const TailRun*> conv;
        for (const TailRun& r : runs)
            if (!r.failed && r.result.status == mvprob::Status::converged) conv.push_back(&r);
        auto ratio = [](const TailRun* r) {
            const double d = std::fabs(r->result.log_value - r->problem->log_prob);
            // A ratio above 1 means that the bound failed to cover the error. A bound of zero
            // sorts to the top as HUGE_VAL rather than dividing by zero.
            return r->result.log_error_bound > 0 ? d / r->result.log_error_bound : HUGE_VAL;
        };
        std::sort(conv.begin(), conv.end(), [&](auto* x, auto* y) { return ratio(x) > ratio(y); });
        std::printf("\nworst converged results (log error / log_error_bound):\n");
        for (int i = 0; i < o.worst && i < static_cast<int>(conv.size()); ++i) {
            const TailRun& r = *conv[i];
            std::printf("  %-16s df %2d n %4d  log P %.10g  got %.10g  bound %.2e  ratio %.3g  %s\n",
                        r.problem->id.c_str(), r.problem->df, r.problem->n, r.problem->log_prob,
                        r.result.log_value, r.result.log_error_bound, ratio(&r),
                        mvprob::method_name(r.result.method));
        }
    }
    // Multiplying out avoids a division by zero when nothing converged. With limits of 1 and 99
    // and 250 converged answers, 2 off passes (200 <= 250) and 3 fails; 248 of 250 covered passes
    // (24800 >= 24750) and 247 fails.
    if (o.check) {
        // Over all selected problems: at most max_off % of the converged answers
        // off by more than the tolerance, the bound covering at least min_cover %.
        const bool ok = 100.0 * total.off <= o.max_off * total.converged &&
                        100.0 * total.covered >= o.min_cover * (total.problems - total.failed);
        std::printf("\ncheck: %s\n", ok ? "passed" : "FAILED");
        return ok ? 0 : 1;
    }
    return 0;
}

}  // namespace trust
