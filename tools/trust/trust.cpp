// How far a method's answers and error bounds can be trusted, measured on the
// problem families with high-precision truth (tests/data/truth_*.csv, the
// compact set, and bench/data/truth_*.csv.gz, the measurement set; made by
// tools/truth/make_truth.py), and on the rectangle problems of the reference
// files in tests/data (bvn_*, bvt_*, mvn_*, mvt_*.csv, each a family).
//
//   trust [--method classic|api|adaptive|lattice|tilting] [--data DIR] [--tol 1e-3,1e-4,1e-5,1e-6]
//         [--family NAME,...] [--dist normal|t] [--min-n N] [--max-n N]
//         [--budget-per-variable N] [--jobs N] [--worst K] [--check OFF,COVER]
//         [--known-miss ID,...] [--bits FILE]
//
// Methods: classic = the classic drivers (through the core, to count evaluations);
// api = mvprob::normal_probability / t_probability with the automatic choice of
// method; adaptive, lattice = the same with that method forced.
//
// For every problem and tolerance the method returns {value, error, error_bound,
// evaluations, status}; the tables give, by family x number of variables x
// tolerance: the problems the method accepts (probs), those reported converged
// (conv) and those it failed on (fail: rejected, or an error), the converged
// ones whose true error exceeds the tolerance (count and share of conv), the
// share of all accepted problems whose error_bound, and whose reported error,
// is at least the true error, and the median and mean evaluations spent.
// The budget is the same for every method (2000 n by default).
// A method is a std::function, so another one is a function away (see methods()).
//
// --tails FILE: the tail families instead (tests/data/tails_onefactor.csv, made by
// tools/truth/make_tails.py): one-factor problems far in the tails, asked for
// --rel-tol alone (default 1e-3, abs_tol 0) with the library's default budget
// (or --budget), their errors relative and on the log scale (tails.cpp).
//
// --bits FILE writes every answer's value, error, bound, evaluations and
// status, exactly (hexadecimal), one line per run in input order.
//
// --monotone: the smoothness check of the selected problems' matrices instead
// (monotone.cpp): P(-c <= X <= c) on 200 values of c 1e-5 apart around the 0.95
// point must not decrease; --sample K checks every K-th matrix of a family.
//
// --check OFF,COVER turns the measurement into a test: at every tolerance, each
// family over all its sizes, and all families together, must have at most OFF
// percent of its converged answers off by more than the tolerance and the error
// bound covering the true error in at least COVER percent of its answers. Rows
// that fail are listed with the problems behind them, and the exit status is 1.
// A family added to the data is checked like the others without any change
// here. The rows by size are not checked: they hold too few problems for a
// share of 1 % to mean anything (one miss in 89 is 1.1 %). --known-miss names
// problems whose miss is known and written up: they are left out of the rows
// (so that the rest of their family is still checked) and listed with their
// answers; a name that is no problem of the data fails the check.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cubature/continuation.hpp"
#include "mvn/driver.hpp"
#include "mvprob.h"
#include "mvprob.hpp"
#include "mvt/driver.hpp"
#include "monotone.hpp"
#include "tails.hpp"
#include "univariate/student_t.hpp"

namespace {

// ---- problems -------------------------------------------------------------

// One row of a truth file: the problem as a user passes it (limits with
// infinities, the full covariance or scale matrix row-major, the mean or
// location) and its true probability. nu = 0 is a normal problem.
struct Problem {
    std::string id, family, kind, source;
    double nu = 0.0;  // real degrees of freedom (treal family); integers elsewhere
    int n = 0;
    std::vector<double> lower, upper, mean, cov;
    double prob = 0.0;
    double err_est = 0.0;
};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(sep, start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

double number(const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0') throw std::runtime_error("not a number: '" + s + "'");
    return v;
}

std::vector<double> numbers(const std::string& s) {
    std::vector<double> out;
    if (s.empty()) return out;
    for (const std::string& part : split(s, ';')) out.push_back(number(part));
    return out;
}

// The whole file as text, gzip-compressed or not (zlib reads both).
std::string slurp(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot open " + path);
    std::string text;
    char buffer[1 << 16];
    int got = 0;
    while ((got = gzread(f, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    gzclose(f);
    if (got < 0) throw std::runtime_error("cannot read " + path);
    return text;
}

std::vector<Problem> read_problems(const std::string& path) {
    const std::string text = slurp(path);
    std::vector<std::string> lines = split(text, '\n');
    if (lines.empty()) throw std::runtime_error("empty file " + path);
    const std::vector<std::string> header = split(lines[0], ',');
    auto col = [&](const char* name) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        throw std::runtime_error(path + ": no column " + name);
    };
    const std::size_t c_id = col("id"), c_family = col("family"), c_kind = col("kind"),
                      c_source = col("source"), c_nu = col("nu"), c_n = col("n"),
                      c_lower = col("lower"), c_upper = col("upper"), c_mean = col("mean"),
                      c_cov = col("cov"), c_prob = col("prob"), c_err = col("err_est");
    std::vector<Problem> out;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        if (lines[k].empty()) continue;
        const std::vector<std::string> f = split(lines[k], ',');
        if (f.size() != header.size()) throw std::runtime_error(path + ": ragged row");
        Problem p;
        p.id = f[c_id];
        p.family = f[c_family];
        p.kind = f[c_kind];
        p.source = f[c_source];
        p.nu = number(f[c_nu]);
        p.n = std::atoi(f[c_n].c_str());
        p.lower = numbers(f[c_lower]);
        p.upper = numbers(f[c_upper]);
        p.mean = numbers(f[c_mean]);
        p.cov = numbers(f[c_cov]);
        p.prob = number(f[c_prob]);
        p.err_est = number(f[c_err]);
        const std::size_t n = static_cast<std::size_t>(p.n);
        if (p.lower.size() != n || p.upper.size() != n || p.mean.size() != n ||
            p.cov.size() != n * n)
            throw std::runtime_error(path + ": wrong vector length in " + p.id);
        out.push_back(std::move(p));
    }
    return out;
}

// The truth_*.csv[.gz] files of a folder, in name order.
std::vector<std::string> truth_files(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool csv = name.size() > 4 && name.ends_with(".csv");
        const bool gz = name.ends_with(".csv.gz");
        if (name.starts_with("truth_") && (csv || gz)) out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The rectangle problems of the reference files (tests/data/bvn_*.csv, bvt_*.csv,
// mvn_*.csv, mvt_*.csv: zero mean, unit variances, correlations packed by rows,
// or for the bivariate files one correlation r), each file a family of its own.
// Columns are found by name, so each file's own layout is read the same way.
std::vector<Problem> read_reference(const std::string& path, const std::string& family) {
    const std::string text = slurp(path);
    std::vector<std::string> lines = split(text, '\n');
    if (lines.empty()) throw std::runtime_error("empty file " + path);
    const std::vector<std::string> header = split(lines[0], ',');
    auto col = [&](const char* name) -> long {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return static_cast<long>(i);
        return -1;
    };
    const bool bivariate = col("r") >= 0;
    std::vector<Problem> out;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        if (lines[k].empty()) continue;
        const std::vector<std::string> f = split(lines[k], ',');
        if (f.size() != header.size()) throw std::runtime_error(path + ": ragged row");
        auto field = [&](const char* name) {
            const long c = col(name);
            if (c < 0) throw std::runtime_error(path + ": no column " + name);
            return f[static_cast<std::size_t>(c)];
        };
        Problem p;
        p.id = family + "-" + std::to_string(k - 1);
        p.family = family;
        p.kind = col("kind") >= 0 ? field("kind") : "bivariate";
        p.nu = col("nu") >= 0 ? number(field("nu")) : 0.0;
        std::vector<double> correl;
        if (bivariate) {
            p.n = 2;
            correl = {number(field("r"))};
            const double inf = std::numeric_limits<double>::infinity();
            if (col("h") >= 0 && col("nu") < 0) {  // upper orthant P(X > h, Y > k)
                p.lower = {number(field("h")), number(field("k"))};
                p.upper = {inf, inf};
            } else if (col("h") >= 0) {  // lower orthant P(T1 < h, T2 < k)
                p.lower = {-inf, -inf};
                p.upper = {number(field("h")), number(field("k"))};
            } else {
                p.lower = {number(field("lower1")), number(field("lower2"))};
                p.upper = {number(field("upper1")), number(field("upper2"))};
            }
        } else {
            p.n = std::atoi(field("n").c_str());
            p.lower = numbers(field("lower"));
            p.upper = numbers(field("upper"));
            correl = numbers(field("correl"));
        }
        const std::size_t n = static_cast<std::size_t>(p.n);
        if (p.lower.size() != n || p.upper.size() != n || correl.size() != n * (n - 1) / 2)
            throw std::runtime_error(path + ": wrong vector length in row " + std::to_string(k));
        p.mean.assign(n, 0.0);
        p.cov.assign(n * n, 0.0);
        std::size_t next = 0;
        for (std::size_t r = 0; r < n; ++r) {
            p.cov[r * n + r] = 1.0;
            for (std::size_t c = 0; c < r; ++c) p.cov[r * n + c] = p.cov[c * n + r] = correl[next++];
        }
        p.prob = number(field("prob"));
        p.err_est = number(field("err_est"));
        out.push_back(std::move(p));
    }
    return out;
}

// The reference files of a folder that hold rectangle problems, in name order.
std::vector<std::string> reference_files(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool rectangle = name.starts_with("bvn_") || name.starts_with("bvt_") ||
                               name.starts_with("mvn_") || name.starts_with("mvt_");
        if (rectangle && name.ends_with(".csv")) out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---- methods --------------------------------------------------------------

enum class Status { converged, budget_spent, failed, not_applicable };

struct Answer {
    double value = 0.0;
    double error = 0.0;
    double error_bound = 0.0;
    long long evaluations = 0;
    Status status = Status::not_applicable;
};

// A method answers a problem at an absolute tolerance (relative tolerance 0).
using Method = std::function<Answer(const Problem&, double tol)>;

// The problem as the classic drivers take it: standardised limits and codes,
// the packed correlations, point masses (zero variances) taken out.
struct Standardised {
    int n = 0;
    std::vector<double> lower, upper, correl;
    std::vector<int> infin;
    bool empty = false;  // a point mass outside its interval, or lower > upper
};

Standardised standardise(const Problem& p) {
    Standardised s;
    std::vector<int> keep;
    std::vector<double> scale;
    for (int i = 0; i < p.n; ++i) {
        const double var = p.cov[i * p.n + i];
        if (p.lower[i] > p.upper[i]) s.empty = true;
        if (var == 0.0) {
            if (!(p.lower[i] <= p.mean[i] && p.mean[i] <= p.upper[i])) s.empty = true;
            continue;
        }
        const double sd = std::sqrt(var);
        keep.push_back(i);
        scale.push_back(sd);
        const double a = std::isinf(p.lower[i]) ? p.lower[i] : (p.lower[i] - p.mean[i]) / sd;
        const double b = std::isinf(p.upper[i]) ? p.upper[i] : (p.upper[i] - p.mean[i]) / sd;
        s.lower.push_back(std::isinf(a) ? 0.0 : a);
        s.upper.push_back(std::isinf(b) ? 0.0 : b);
        s.infin.push_back(std::isinf(a) ? (std::isinf(b) ? -1 : 0) : (std::isinf(b) ? 1 : 2));
    }
    s.n = static_cast<int>(keep.size());
    for (int r = 1; r < s.n; ++r)
        for (int c = 0; c < r; ++c)
            s.correl.push_back(p.cov[keep[r] * p.n + keep[c]] / (scale[r] * scale[c]));
    return s;
}

Status classic_status(int inform) {
    return inform == 0 ? Status::converged : inform == 1 ? Status::budget_spent : Status::failed;
}

// Any integrand, counting its evaluations.
template <class Integrand>
struct Counting {
    const Integrand& f;
    long long& count;
    double operator()(int nvar, const double* w) const {
        ++count;
        return f(nvar, w);
    }
};

// The classic drivers run through the core so that evaluations can be counted:
// preparation and integration exactly as sadmvn_/sadmvt_ do them (the same
// bits), budget 2000 n, abseps = tol, releps = 0; error_bound = the error.
Answer classic(const Problem& p, double tol) {
    Answer out;
    const Standardised s = standardise(p);
    if (s.empty) {
        out.status = Status::converged;
        return out;
    }
    if (s.n == 0) {
        out.value = 1.0;
        out.status = Status::converged;
        return out;
    }
    if (s.n > mvprob::kMaxDriverVariables) return out;  // not applicable
    // The classic drivers take integer degrees of freedom only.
    if (p.nu != std::floor(p.nu)) return out;
    int nu = static_cast<int>(p.nu);
    const int maxpts = 2000 * s.n;
    int infis = 0;
    int inform = 0;
    double d = 0.0, e = 0.0;
    if (p.nu == 0) {
        auto ws = std::make_unique<mvprob::NormalWorkspace>();
        std::fill(ws->work, ws->work + mvprob::NormalWorkspace::lwork, 0.0);
        inform = static_cast<int>(mvprob::mvnnit(s.n, s.correl.data(), s.lower.data(),
                                                 s.upper.data(), s.infin.data(), infis, d, e,
                                                 ws->integrand));
        Counting<mvprob::NormalIntegrand> fcn{ws->integrand, out.evaluations};
        mvprob::integrate_prepared(s.n - infis, d, e, fcn, maxpts, tol, 0.0,
                                   mvprob::NormalWorkspace::lwork, ws->work, out.error,
                                   out.value, inform);
    } else {
        auto ws = std::make_unique<mvprob::StudentWorkspace>();
        mvprob::DensityCache cache;
        inform = static_cast<int>(mvprob::mvtnit(s.n, nu, s.correl.data(), s.lower.data(),
                                                 s.upper.data(), s.infin.data(), infis, d, e,
                                                 ws->integrand));
        mvprob::StudentEvaluation eval{ws->integrand, cache};
        Counting<mvprob::StudentEvaluation> fcn{eval, out.evaluations};
        mvprob::integrate_prepared(s.n - infis, d, e, fcn, maxpts, tol, 0.0,
                                   mvprob::StudentWorkspace::lwork, ws->work, out.error,
                                   out.value, inform);
    }
    out.error_bound = out.error;
    out.status = classic_status(inform);
    return out;
}

// The exported drivers on the same problem: the classic method must give their bits.
bool same_as_exported(const Problem& p, double tol, const Answer& got) {
    const Standardised s = standardise(p);
    if (s.empty || s.n == 0 || s.n > mvprob::kMaxDriverVariables) return true;
    if (p.nu != std::floor(p.nu)) return true;
    int nu = static_cast<int>(p.nu);
    const int maxpts = 2000 * s.n;
    const double releps = 0.0;
    double error = 0.0, value = 0.0;
    int inform = 0;
    if (p.nu == 0)
        sadmvn_(&s.n, s.lower.data(), s.upper.data(), s.infin.data(), s.correl.data(), &maxpts,
                &tol, &releps, &error, &value, &inform);
    else
        sadmvt_(&s.n, &nu, s.lower.data(), s.upper.data(), s.infin.data(), s.correl.data(),
                &maxpts, &tol, &releps, &error, &value, &inform);
    return std::memcmp(&value, &got.value, sizeof value) == 0 &&
           std::memcmp(&error, &got.error, sizeof error) == 0 &&
           classic_status(inform) == got.status;
}

// ---- the API ------------------------------------------------------------------

// mvprob::normal_probability / t_probability on the problem as stored (limits
// with infinities, the full matrix, the mean), abs_tol = tol, rel_tol = 0, one
// thread (the harness runs problems side by side), the given method and budget.
// A problem the API rejects (an exception or invalid_input) counts as failed;
// one the method cannot take (the adaptive method above 20 restricted
// variables) is not applicable.
Answer api(const Problem& p, double tol, mvprob::Method how, std::int64_t budget) {
    mvprob::Options options;
    options.abs_tol = tol;
    options.rel_tol = 0.0;
    options.threads = 1;
    options.method = how;
    options.max_evaluations = budget;
    Answer out;
    int restricted = 0;
    for (int i = 0; i < p.n; ++i) restricted += !(std::isinf(p.lower[i]) && std::isinf(p.upper[i]));
    const Status rejected = how == mvprob::Method::adaptive &&
                                    restricted > mvprob::max_adaptive_variables
                                ? Status::not_applicable
                                : Status::failed;
    mvprob::Result r;
    try {
        r = p.nu == 0 ? mvprob::normal_probability(p.lower, p.upper, p.cov, p.mean, options)
                      : mvprob::t_probability(p.lower, p.upper, p.cov, p.nu, p.mean, options);
    } catch (const std::invalid_argument&) {
        out.status = rejected;
        return out;
    }
    if (r.status == mvprob::Status::invalid_input) {
        out.status = rejected;
        return out;
    }
    out.value = r.value;
    out.error = r.error;
    out.error_bound = r.error_bound;
    out.evaluations = r.evaluations;
    out.status = r.status == mvprob::Status::converged ? Status::converged : Status::budget_spent;
    return out;
}

// The budget of every method: per_variable * n evaluations (2000 n, as in the
// classic baseline, unless --budget-per-variable says otherwise; 0: the
// library's default budget, whatever n).
std::map<std::string, Method> methods(std::int64_t per_variable) {
    auto budget = [per_variable](const Problem& p) {
        return per_variable > 0 ? per_variable * p.n : mvprob::Options{}.max_evaluations;
    };
    return {
        {"classic", [](const Problem& p, double tol) { return classic(p, tol); }},
        {"api",
         [=](const Problem& p, double tol) {
             return api(p, tol, mvprob::Method::automatic, budget(p));
         }},
        {"adaptive",
         [=](const Problem& p, double tol) {
             return api(p, tol, mvprob::Method::adaptive, budget(p));
         }},
        {"lattice",
         [=](const Problem& p, double tol) {
             return api(p, tol, mvprob::Method::lattice, budget(p));
         }},
        {"tilting",
         [=](const Problem& p, double tol) {
             return api(p, tol, mvprob::Method::tilting, budget(p));
         }},
    };
}

// ---- tables -----------------------------------------------------------------

const int kGroupEdges[] = {2, 5, 10, 15, 20, 35, 60, 100};

std::string n_group(int n) {
    int lo = 1;
    for (int hi : kGroupEdges) {
        if (n <= hi) return lo == hi ? std::to_string(hi) : std::to_string(lo) + "-" +
                                                                 std::to_string(hi);
        lo = hi + 1;
    }
    return ">100";
}

struct Run {
    const Problem* problem;
    double tol;
    Answer answer;
};

struct Cell {
    int problems = 0, applicable = 0, converged = 0, failed = 0, missed = 0, bound_ok = 0,
        error_ok = 0;
    std::vector<long long> evaluations;
};

void add(Cell& c, const Run& r) {
    ++c.problems;
    if (r.answer.status == Status::not_applicable) return;
    ++c.applicable;
    c.failed += r.answer.status == Status::failed;
    const double true_error = std::fabs(r.answer.value - r.problem->prob);
    if (r.answer.status == Status::converged) {
        ++c.converged;
        if (true_error > r.tol) ++c.missed;
    }
    if (r.answer.error_bound >= true_error) ++c.bound_ok;
    if (r.answer.error >= true_error) ++c.error_ok;
    c.evaluations.push_back(r.answer.evaluations);
}

double percent(int part, int whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

void print_row(const std::string& family, const std::string& group, double tol, Cell& c) {
    if (c.applicable == 0) return;
    std::sort(c.evaluations.begin(), c.evaluations.end());
    double mean = 0.0;
    for (long long e : c.evaluations) mean += static_cast<double>(e);
    mean /= static_cast<double>(c.evaluations.size());
    const long long median = c.evaluations[c.evaluations.size() / 2];
    std::printf("| %-10s | %-6s | %.0e | %5d | %5d | %4d | %4d %5.1f%% | %5.1f%% | %5.1f%% | %7lld | %8.0f |\n",
                family.c_str(), group.c_str(), tol, c.applicable, c.converged, c.failed, c.missed,
                percent(c.missed, c.converged), percent(c.bound_ok, c.applicable),
                percent(c.error_ok, c.applicable), median, mean);
}

void print_tables(const std::vector<Run>& runs, const std::vector<double>& tols) {
    std::printf("| family     | n      | tol   | probs |  conv | fail | conv, err>tol | bound>=err | error>=err | med evals | mean evals |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::map<std::string, std::map<int, std::map<double, Cell>>> cells;  // family, group key
    std::map<int, std::map<double, Cell>> all;
    std::map<std::string, std::map<double, Cell>> by_family;
    std::map<double, Cell> total;
    auto key = [](int n) {
        int k = 0;
        for (int hi : kGroupEdges) {
            if (n <= hi) return k;
            ++k;
        }
        return k;
    };
    std::map<int, std::string> names;
    for (const Run& r : runs) {
        const int k = key(r.problem->n);
        names[k] = n_group(r.problem->n);
        add(cells[r.problem->family][k][r.tol], r);
        add(all[k][r.tol], r);
        add(by_family[r.problem->family][r.tol], r);
        add(total[r.tol], r);
    }
    for (auto& [family, groups] : cells) {
        for (auto& [k, by_tol] : groups)
            for (double tol : tols) print_row(family, names[k], tol, by_tol[tol]);
        for (double tol : tols) print_row(family, "all", tol, by_family[family][tol]);
    }
    for (auto& [k, by_tol] : all)
        for (double tol : tols) print_row("ALL", names[k], tol, by_tol[tol]);
    for (double tol : tols) print_row("ALL", "all", tol, total[tol]);
}

void print_worst(std::vector<Run> runs, int count) {
    auto ratio = [](const Run& r) {
        const double err = std::fabs(r.answer.value - r.problem->prob);
        return r.answer.error_bound > 0 ? err / r.answer.error_bound
                                        : (err > 0 ? std::numeric_limits<double>::infinity() : 0);
    };
    std::erase_if(runs, [](const Run& r) { return r.answer.status != Status::converged; });
    std::sort(runs.begin(), runs.end(),
              [&](const Run& x, const Run& y) { return ratio(x) > ratio(y); });
    std::printf("\nworst converged results (true error / error_bound):\n");
    for (int i = 0; i < count && i < static_cast<int>(runs.size()); ++i) {
        const Run& r = runs[i];
        std::printf("  %-16s %-10s nu %4g n %3d tol %.0e  value %.12f truth %.12f  err %.2e bound %.2e  ratio %.3g\n",
                    r.problem->id.c_str(), r.problem->kind.c_str(), r.problem->nu, r.problem->n,
                    r.tol, r.answer.value, r.problem->prob,
                    std::fabs(r.answer.value - r.problem->prob), r.answer.error_bound, ratio(r));
    }
}

// The rows of --check that miss a threshold, with the problems behind them.
struct Verdict {
    double max_off = 100.0, min_cover = 0.0;
    int rows = 0, failed = 0;
    // Problems known to miss (--known-miss): left out of the rows, and
    // listed with their answers, so that the rest of their family is checked.
    std::vector<std::string> known;
};

bool misses(const Run& r) {
    if (r.answer.status == Status::not_applicable) return false;
    const double err = std::fabs(r.answer.value - r.problem->prob);
    return (r.answer.status == Status::converged && err > r.tol) || !(r.answer.error_bound >= err);
}

void check_row(Verdict& v, const std::string& family, double tol, const Cell& c,
               const std::vector<const Run*>& members) {
    if (c.applicable == 0) return;
    ++v.rows;
    const double off = percent(c.missed, c.converged);
    const double cover = percent(c.bound_ok, c.applicable);
    if (off <= v.max_off && cover >= v.min_cover) return;
    ++v.failed;
    std::printf("FAILED %s tol %.0e: %d of %d converged off by more than the tolerance "
                "(%.1f%%, at most %.1f%% allowed), bound covers %d of %d (%.1f%%, at least "
                "%.1f%% required)\n",
                family.c_str(), tol, c.missed, c.converged, off, v.max_off,
                c.bound_ok, c.applicable, cover, v.min_cover);
    for (const Run* r : members) {
        if (!misses(*r)) continue;
        const double err = std::fabs(r->answer.value - r->problem->prob);
        std::printf("  %-16s %s value %.17g truth %.17g  err %.3g bound %.3g\n",
                    r->problem->id.c_str(),
                    r->answer.status == Status::converged      ? "converged"
                    : r->answer.status == Status::budget_spent ? "budget spent"
                                                               : "failed",
                    r->answer.value, r->problem->prob, err, r->answer.error_bound);
    }
}

// Each family's row over all sizes, and the ALL row, at every tolerance, under
// the thresholds of v; true when all hold.
bool check_tables(const std::vector<Run>& runs, const std::vector<double>& tols, Verdict& v) {
    struct Group {
        Cell cell;
        std::vector<const Run*> members;
    };
    std::map<std::string, std::map<double, Group>> rows;
    std::map<std::string, std::vector<const Run*>> known;
    for (const std::string& id : v.known) known[id];
    for (const Run& r : runs) {
        if (auto k = known.find(r.problem->id); k != known.end()) {
            k->second.push_back(&r);
            continue;
        }
        const std::string& family = r.problem->family;
        for (const std::string& f : {family, std::string("ALL")}) {
            Group& row = rows[f][r.tol];
            add(row.cell, r);
            row.members.push_back(&r);
        }
    }
    for (auto& [family, by_tol] : rows)
        for (double tol : tols)
            if (by_tol.count(tol)) check_row(v, family, tol, by_tol[tol].cell, by_tol[tol].members);
    std::printf("check: %d of %d rows miss a threshold (converged and off <= %g%%, bound covers "
                ">= %g%%)\n",
                v.failed, v.rows, v.max_off, v.min_cover);
    bool found = true;
    for (const auto& [id, rs] : known) {
        if (rs.empty()) {
            std::printf("known miss %s: no such problem in the data\n", id.c_str());
            found = false;
            continue;
        }
        int missed = 0;
        for (const Run* r : rs) missed += misses(*r);
        std::printf("known miss %s, left out of the rows: misses at %d of %zu tolerances%s\n",
                    id.c_str(), missed, rs.size(),
                    missed == 0 ? " (it holds now: take it off the known misses)" : "");
        for (const Run* r : rs) {
            std::printf("  tol %.0e: value %.17g truth %.17g  err %.3g bound %.3g\n", r->tol,
                        r->answer.value, r->problem->prob,
                        std::fabs(r->answer.value - r->problem->prob), r->answer.error_bound);
        }
    }
    return v.failed == 0 && found;
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "trust: %s\nusage: trust [--method classic|api|adaptive|lattice] [--data DIR]... "
                 "[--tol T1,T2,...] [--family NAME,...] [--dist normal|t] [--min-n N] [--max-n N] "
                 "[--budget-per-variable N] [--jobs N] [--worst K] [--check OFF,COVER] "
                 "[--known-miss ID,...] [--bits FILE]\n"
                 "       trust --monotone [--data DIR]... [--family NAME,...] [--dist normal|t] "
                 "[--min-n N] [--max-n N] [--jobs N] [--sample K]\n"
                 "       trust --tails FILE [--method api|adaptive|lattice|tilting] [--rel-tol R] "
                 "[--budget N] [--family NAME] [--dist normal|t] [--min-n N] [--max-n N] [--jobs N] "
                 "[--worst K] [--check OFF,COVER] [--bits FILE]\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string method_name = "classic", family, dist, bits;
    std::vector<std::string> dirs;
    std::vector<double> tols = {1e-3, 1e-4, 1e-5, 1e-6};
    int min_n = 0, max_n = 1000, jobs = 6, worst = 0;
    std::int64_t per_variable = 2000;
    bool checking = false;
    Verdict verdict;
    trust::TailOptions tails;
    bool monotone = false;
    trust::MonotoneOptions smooth;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value of " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--method") method_name = value();
        else if (arg == "--data") dirs.push_back(value());
        else if (arg == "--family") family = value();
        else if (arg == "--dist") dist = value();
        else if (arg == "--min-n") min_n = std::atoi(value().c_str());
        else if (arg == "--max-n") max_n = std::atoi(value().c_str());
        else if (arg == "--jobs") jobs = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--worst") worst = std::atoi(value().c_str());
        else if (arg == "--budget-per-variable") per_variable = std::atoll(value().c_str());
        else if (arg == "--tails") tails.file = value();
        else if (arg == "--bits") bits = value();
        else if (arg == "--monotone") monotone = true;
        else if (arg == "--progress") smooth.progress = true;
        else if (arg == "--sample") smooth.sample = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--rel-tol") tails.rel_tol = number(value());
        else if (arg == "--budget") tails.budget = std::atoll(value().c_str());
        else if (arg == "--check") {
            const std::vector<std::string> limits = split(value(), ',');
            if (limits.size() != 2) usage("--check takes OFF,COVER (percentages)");
            checking = true;
            verdict.max_off = number(limits[0]);
            verdict.min_cover = number(limits[1]);
        } else if (arg == "--known-miss") {
            for (const std::string& id : split(value(), ',')) verdict.known.push_back(id);
        } else if (arg == "--tol") {
            tols.clear();
            for (const std::string& t : split(value(), ',')) tols.push_back(number(t));
        } else usage(("unknown argument " + arg).c_str());
    }
    if (!tails.file.empty()) {
        // The tail families: relative tolerance alone, errors on the log scale.
        const std::map<std::string, mvprob::Method> how = {
            {"classic", mvprob::Method::automatic}, {"api", mvprob::Method::automatic},
            {"adaptive", mvprob::Method::adaptive}, {"lattice", mvprob::Method::lattice},
            {"tilting", mvprob::Method::tilting}};
        if (!how.count(method_name)) usage(("unknown method " + method_name).c_str());
        tails.method = how.at(method_name);
        tails.family = family;
        tails.dist = dist;
        tails.min_n = min_n;
        tails.max_n = max_n;
        tails.jobs = jobs;
        tails.worst = worst;
        tails.check = checking;
        tails.max_off = verdict.max_off;
        tails.min_cover = verdict.min_cover;
        tails.bits = bits;
        return trust::run_tails(tails);
    }
    const auto all_methods = methods(per_variable);
    const auto found = all_methods.find(method_name);
    if (found == all_methods.end()) usage(("unknown method " + method_name).c_str());
    const Method& method = found->second;
    if (dirs.empty()) dirs.push_back(std::string(MVPROB_SOURCE_DIR) + "/bench/data");

    std::vector<std::string> families;
    if (!family.empty()) families = split(family, ',');
    std::vector<Problem> problems;
    auto select = [&](std::vector<Problem> read) {
        for (Problem& p : read) {
            if (!families.empty() &&
                std::find(families.begin(), families.end(), p.family) == families.end())
                continue;
            if (dist == "normal" && p.nu != 0) continue;
            if (dist == "t" && p.nu == 0) continue;
            if (p.n < min_n || p.n > max_n) continue;
            problems.push_back(std::move(p));
        }
    };
    for (const std::string& dir : dirs) {
        for (const std::string& file : truth_files(dir)) select(read_problems(file));
        for (const std::string& file : reference_files(dir)) {
            const std::string stem = std::filesystem::path(file).stem().string();
            select(read_reference(file, stem));
        }
    }
    if (problems.empty()) usage("no problems selected");
    if (monotone) {
        std::vector<trust::MonotoneMatrix> matrices;
        for (const Problem& p : problems)
            matrices.push_back({p.id, p.family, p.nu, p.n, p.cov, p.mean});
        smooth.jobs = jobs;
        return trust::run_monotone(matrices, smooth);
    }

    std::vector<Run> runs;
    for (const Problem& p : problems)
        for (double tol : tols) runs.push_back({&p, tol, {}});
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < jobs; ++t)
        workers.emplace_back([&]() {
            for (std::size_t k; (k = next++) < runs.size();)
                runs[k].answer = method(*runs[k].problem, runs[k].tol);
        });
    for (std::thread& w : workers) w.join();

    if (method_name == "classic") {
        // The counted core path must be the exported drivers' result, bit for bit.
        int checked = 0, differ = 0;
        for (std::size_t k = 0; k < runs.size(); k += 7, ++checked)
            if (!same_as_exported(*runs[k].problem, runs[k].tol, runs[k].answer)) ++differ;
        std::printf("classic through the core vs sadmvn_/sadmvt_: %d of %d checked results differ\n\n",
                    differ, checked);
        if (differ) return 1;
    }
    if (!bits.empty()) {
        // Every answer's bits, in the order of the runs (for comparing builds
        // and lane paths: the same input gives the same file).
        std::FILE* f = std::fopen(bits.c_str(), "w");
        if (f == nullptr) usage(("cannot write " + bits).c_str());
        for (const Run& r : runs) {
            std::fprintf(f, "%s %.0e %a %a %a %lld %d\n", r.problem->id.c_str(), r.tol, r.answer.value,
                         r.answer.error, r.answer.error_bound, r.answer.evaluations,
                         static_cast<int>(r.answer.status));
        }
        std::fclose(f);
    }
    if (per_variable > 0) {
        std::printf("method %s, budget %lld n, %zu problems, tolerances", method_name.c_str(),
                    static_cast<long long>(per_variable), problems.size());
    } else {
        std::printf("method %s, the default budget, %zu problems, tolerances",
                    method_name.c_str(), problems.size());
    }
    for (double tol : tols) std::printf(" %.0e", tol);
    std::printf(" (absolute; relative 0)\n\n");
    print_tables(runs, tols);
    if (worst > 0) print_worst(runs, worst);
    if (checking) {
        std::printf("\n");
        if (!check_tables(runs, tols, verdict)) return 1;
    }
    return 0;
}
