// mvprob: multivariate normal and Student t rectangle probabilities from the
// shell, one problem at a time or a batch of them (see --help).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/batch.hpp"
#include "cli/extras.hpp"
#include "cli/format.hpp"
#include "cli/io.hpp"
#include "cli/records.hpp"
#include "cli/text.hpp"
#include "mvprob.hpp"

#ifndef MVPROB_VERSION
#error "MVPROB_VERSION must be defined by the build"
#endif

namespace {

using namespace mvprob;
using namespace mvprob::cli;

// Turns shell arguments into library calls, in three stages. main registers the subcommands,
// binding their options to argument structs it owns, and parses the command line once. It then
// hands the filled struct to run_one, run_quantile, run_density or run_batch_command, which turn
// the text of lists and matrices into numbers, settle the number of variables and call the
// library. Failures travel as exceptions: UsageError and IoError reach main, which maps them to
// exit statuses, while the library's std::invalid_argument is caught next to the call and becomes
// kExitInvalid. Registration must come before parsing, since CLI11 writes into the structs through
// the references it was given.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A command-line value that does not say what it should; what() is the message.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options every computing command shares.
struct Accuracy {
    // The defaults are read from a fresh library Options, so a change of the library's tolerances
    // carries over to the commands.
    double abs_tol = Options{}.abs_tol;
    double rel_tol = Options{}.rel_tol;
    // Kept as text so that options() can parse it and word the error itself; empty means not
    // given, and the library's own budget then stays.
    std::string max_evaluations;
    int threads = 0;
    std::string method = "auto";

    // Builds the library's Options from the parsed fields. It throws UsageError, so a caller must
    // let that type pass through to main, which turns it into the usage exit status.
    Options options() const {
        Options o;
        o.abs_tol = abs_tol;
        o.rel_tol = rel_tol;
        // parse_integer runs when there is text, and writes straight into o.max_evaluations; with
        // no text the && stops first and the default set by Options stands.
        if (!max_evaluations.empty() && !parse_integer(max_evaluations, o.max_evaluations)) {
            throw UsageError("--max-evaluations: '" + printable(max_evaluations) +
                             "' is not an integer");
        }
        o.threads = threads;
        // The outcome of the lookup is not examined, because the IsMember check in add_accuracy
        // has already limited method to four names. A name added there has to be known to
        // method_from_name too.
        method_from_name(method, o.method);
        return o;
    }
};

// A number of at least 0, said in a way people read ("-1 is negative").
const CLI::Validator kNonNegative(
    [](std::string& text) -> std::string {
        // CLI11 takes an empty string from a validator as acceptance and other text as the error
        // to show, hence the empty return at the end.
        double v = 0.0;
        if (!parse_number(text, v)) return "'" + printable(text) + "' is not a number";
        // Written as a negated >= so that a NaN, which compares false with everything, is refused
        // together with the negative numbers; v < 0.0 would let it through.
        if (!(v >= 0.0)) return printable(text) + " is not allowed: give a number of at least 0";
        return {};
    },
    "NONNEGATIVE");

// Adds the shared accuracy and thread options to one subcommand. The struct is bound by reference
// and must outlive the parse. The threads help is passed in because the count means different
// things: threads within one integration for a single problem, workers with a problem each for a
// batch.
void add_accuracy(CLI::App* app, Accuracy& a, const char* threads_help) {
    app->add_option("--abs-tol", a.abs_tol,
                    "Requested absolute accuracy: converged when error_bound <= "
                    "max(abs-tol, rel-tol * value) (default 1e-5)")
        ->check(kNonNegative)
        ->type_name("X")
        ->group("Accuracy");
    app->add_option("--rel-tol", a.rel_tol, "Requested relative accuracy (default 0)")
        ->check(kNonNegative)
        ->type_name("X")
        ->group("Accuracy");
    // No check is attached here: a text that is no integer is found later, when
    // Accuracy::options() converts it.
    app->add_option("--max-evaluations", a.max_evaluations,
                    "Budget of integrand evaluations per problem (default 1000000)")
        ->type_name("N")
        ->group("Accuracy");
    app->add_option("--method", a.method,
                    "auto: the library chooses by the number of variables with finite "
                    "limits; adaptive: subregion-adaptive cubature (at most 20 such "
                    "variables); lattice: randomised lattice rules; tilting: minimax exponential "
                    "tilting for tails, on the log scale. The result "
                    "says which method answered (direct: closed form, no integration). "
                    "Default auto")
        ->check(CLI::IsMember({"auto", "adaptive", "lattice", "tilting"}))
        ->type_name("NAME")
        ->group("Accuracy");
    // The default 0 is passed on unchanged as Options::threads; choosing the number of cores is
    // left to the code that receives it.
    app->add_option("-j,--threads", a.threads, threads_help)
        ->check(kNonNegative)
        ->type_name("N")
        ->group("Accuracy");
}

// ---- one problem -----------------------------------------------------------------

struct OneProblem {
    // Set at registration by add_problem_command, not by an option, so run_one can serve both
    // subcommands with separate structs.
    bool student = false;
    // Raw option text, converted in run_one. An empty text counts as not given, which is how
    // defaults such as infinite limits or independent variables are chosen.
    std::string lower, upper, cov, corr, mean;
    // 0 means not given; the parser's range check starts at 1, so the two cannot be confused.
    int dim = 0;
    std::string df;
    bool json = false;
    bool log = false;
    bool gradient = false;
    Accuracy accuracy;
};

// --df: a number (2.5, 1e6) or inf; text that is no number is a usage error.
// The library says which numbers are degrees of freedom (> 0).
double df_option(const std::string& text) {
    // This value is overwritten when the parse succeeds, and the function throws when it does not,
    // so 0.0 is not returned by default.
    double df = 0.0;
    if (!parse_number(text, df)) {
        throw UsageError("--df: '" + printable(text) + "' is not a number (degrees of freedom: a "
                         "number > 0, or inf)");
    }
    // The range is deliberately left open here: -1 is a number, so it is returned and judged by
    // the library call that receives it.
    return df;
}

// Converts a comma-separated option to numbers and guarantees at least one of them, so callers may
// use the first element or take the size as a number of variables. name is put in front of the
// message so that the user sees which option is wrong.
std::vector<double> list_option(const std::string& name, const std::string& text) {
    std::vector<double> v;
    // parse_list reports through its return value: an empty string is success, anything else is
    // the reason.
    if (std::string e = parse_list(text, v); !e.empty()) throw UsageError(name + ": " + e);
    if (v.empty()) throw UsageError(name + ": no values");
    return v;
}

// A matrix option: rows separated by ';'. Sets n to its order; a single
// value is returned as a 1 x 1 matrix.
std::vector<double> matrix_option(const std::string& name, const std::string& text,
                                  std::size_t& n) {
    std::vector<double> v;
    std::size_t rows = 0, cols = 0;
    // The values come back in one flat vector with the shape beside it: "1,0.5;0.5,1" gives rows =
    // 2, cols = 2 and four values.
    if (std::string e = parse_rows(text, v, rows, cols); !e.empty()) {
        throw UsageError(name + ": " + e);
    }
    // Must come before the square test, which a 0 x 0 result would pass; the caller would then
    // take order 0 for "no matrix given".
    if (rows == 0) throw UsageError(name + ": no values");
    // The usual slip is a missing ';': "1,0.5,0.5,1" is 1 row of 4 values and is refused here,
    // with the shape in the message.
    if (rows != cols) {
        throw UsageError(name + ": " + std::to_string(rows) + " rows of " + std::to_string(cols) +
                         " values are not a square matrix (rows are separated by ';')");
    }
    // n is assigned after the last throw, so a failed conversion leaves the caller's order as it
    // was.
    n = rows;
    return v;
}

// Used when --corr is a whole matrix, so that a covariance matrix given by mistake is refused and
// not silently used as one. m holds n * n values; the entry is named counting from 1.
void check_unit_diagonal(const std::string& name, const std::vector<double>& m, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // With n = 3 the diagonal sits at indices 0, 4 and 8. The comparison is exact, with no
        // tolerance: 0.9999 is refused, and so is NaN, which is unequal to 1.0.
        if (m[i * n + i] != 1.0) {
            throw UsageError(name + ": diagonal entry " + std::to_string(i + 1) + " is " +
                             number_text(m[i * n + i]) +
                             ": a correlation matrix has ones on its diagonal");
        }
    }
}

// Computes a probability with its derivatives and prints them as JSON, whether or not --json was
// given. The limits, matrix and mean must already be completed by run_one. df is read for Student
// t alone; for the normal distribution the caller passes a placeholder.
int run_gradient(bool student, const std::vector<double>& lower, const std::vector<double>& upper,
                 const std::vector<double>& matrix, double df, const std::vector<double>& mean,
                 bool log, const Options& options, const std::string& command) {
    try {
        // Two sets of options are in play for --log: the computation runs with those from
        // log_gradient_options, while the conversion afterwards is given the user's own. Without
        // --log, options is used as it is.
        const Options o = log ? log_gradient_options(options) : options;
        GradientResult g = student ? t_probability_gradient(lower, upper, matrix, df, mean, o)
                                   : normal_probability_gradient(lower, upper, matrix, mean, true, o);
        // Replaces the result by its logarithmic form before it is printed, so one printing
        // function serves both cases.
        if (log) g = log_gradient(g, options);
        std::string text;
        append_json_gradient(text, g);
        std::cout << text << std::flush;
        return kExitOk;
    } catch (const std::invalid_argument& e) {
        std::cerr << "mvprob " << command << ": " << e.what() << std::endl;
        return kExitInvalid;
    }
}

// The matrix of a command without limits: --cov (or --scale), or --corr with
// one number for every pair; n from it, --dim or the mean.
std::vector<double> matrix_without_limits(const std::string& cov, const std::string& corr,
                                          int dim, std::vector<double>& mean,
                                          const char* matrix_name) {
    // n starts from --dim, where 0 means not given. order is kept apart as the size the matrix
    // text implies, since a single --corr number implies none.
    std::size_t order = 0, n = static_cast<std::size_t>(dim);
    std::vector<double> matrix;
    bool equi = false;
    // The parser lets at most one of --cov and --corr through. If both came, the second would
    // overwrite the first.
    if (!cov.empty()) matrix = matrix_option(matrix_name, cov, order);
    if (!corr.empty()) {
        matrix = matrix_option("--corr", corr, order);
        if (order == 1) {
            equi = true;
            // Back to 0 so that the lone number is not read as a problem with one variable. For
            // --corr 0.5 --dim 5, order goes from 1 to 0, n stays 5, and the result is a 5 x 5
            // matrix with 0.5 off the diagonal.
            order = 0;
        } else {
            check_unit_diagonal("--corr", matrix, order);
        }
    }
    // Without --dim a full matrix decides, then the mean: --corr 0.5 --mean 0,1,2 gives n = 3. An
    // order that disagrees with a given --dim is not compared here; the matrix is returned as
    // read.
    if (n == 0) n = order != 0 ? order : mean.size();
    if (n == 0) throw UsageError("give the matrix (--cov or --corr), or --dim for the number of variables");
    // Tested before the n x n matrix is built below, so that an excessive count ends in a message
    // and not in a huge allocation.
    if (n > static_cast<std::size_t>(max_variables)) {
        throw UsageError("n = " + std::to_string(n) + " variables: at most " +
                         std::to_string(max_variables));
    }
    // With --dim, one mean value stands for all n variables; mean is changed in the caller's
    // vector. Without --dim a single value stays a list of length 1.
    if (dim > 0 && mean.size() == 1) mean.assign(n, mean[0]);
    // One variable has no pair to correlate, so the given number is replaced by 0 when n is 1.
    if (equi) return equicorrelated(n, n > 1 ? matrix[0] : 0.0);
    if (matrix.empty()) return equicorrelated(n, 0.0);
    return matrix;
}

// What the quantile subcommand fills in; the initial values are the defaults when an option is
// absent.
struct QuantileArgs {
    double p = 0.0;
    std::string dist = "normal", tail = "both";
    // 0 marks "not given". It is not a valid number of degrees of freedom, so an explicit --df 0
    // may share the message of a missing one.
    double df = 0.0;
    std::string cov, corr, mean;
    int dim = 0;
    bool json = false;
    Accuracy accuracy;
};

// Searches for the quantile and prints it as JSON or one line. Bad option text leaves as
// UsageError, arguments the library refuses return kExitInvalid, and a finished search returns
// kExitOk with its status in the output.
int run_quantile(const QuantileArgs& a) {
    std::vector<double> mean;
    if (!a.mean.empty()) mean = list_option("--mean", a.mean);
    const bool student = a.dist == "t";
    if (student && a.df == 0.0) throw UsageError("--df is needed for --dist t");
    // Called after the mean is parsed, because the mean may supply the number of variables and may
    // itself be lengthened to it.
    const std::vector<double> matrix =
        matrix_without_limits(a.cov, a.corr, a.dim, mean, student ? "--scale" : "--cov");
    Tail tail = Tail::both;
    // The name was limited by IsMember to lower, upper or both, so the outcome is not examined.
    tail_from_name(a.tail, tail);
    QuantileResult q;
    try {
        // May throw UsageError inside this try. That type derives from std::runtime_error and not
        // from std::invalid_argument, so it passes the handler below and reaches main as a
        // command-line error.
        const Options o = a.accuracy.options();
        q = student ? t_quantile(a.p, matrix, a.df, mean, tail, o)
                    : normal_quantile(a.p, matrix, mean, tail, o);
    } catch (const std::invalid_argument& e) {
        std::cerr << "mvprob quantile: " << e.what() << std::endl;
        return kExitInvalid;
    }
    if (a.json) {
        std::string text;
        append_json_quantile(text, {}, q, tail, q.message);
        std::cout << text << std::flush;
    } else {
        // The library's message is put in parentheses at the end, and the parentheses are left out
        // when there is none.
        std::cout << "c = " << number_text(q.value) << ", error bound "
                  << number_text(q.error_bound) << ", P = " << number_text(q.probability) << ", "
                  << status_name(q.status) << ", " << q.iterations << " probabilities, "
                  << q.evaluations << " evaluations" << (q.message.empty() ? "" : " (")
                  << q.message << (q.message.empty() ? "" : ")") << std::endl;
    }
    return kExitOk;
}

// Registers the quantile subcommand and binds its options to a, which must live until run_quantile
// has read it.
void add_quantile_command(CLI::App& app, QuantileArgs& a) {
    CLI::App* sub = app.add_subcommand(
        "quantile",
        "The equicoordinate quantile c: P(X_i <= c for all i) = p (--tail lower), "
        "P(X_i >= c) = p (upper) or P(-c <= X_i <= c) = p (both)");
    // The parser checks that p is present and a number; whether it lies between 0 and 1 is not
    // tested here.
    sub->add_option("-p,--probability", a.p, "The probability p, 0 < p < 1")->required()->type_name("P");
    sub->add_option("--tail", a.tail, "lower, upper or both (default both)")
        ->check(CLI::IsMember({"lower", "upper", "both"}))
        ->type_name("TAIL");
    sub->add_option("--dist", a.dist, "normal or t (default normal)")
        ->check(CLI::IsMember({"normal", "t"}))
        ->type_name("NAME");
    sub->add_option("--df", a.df, "Degrees of freedom of t (a number > 0, or inf)")->type_name("X");
    CLI::Option* cov = sub->add_option("--cov,--scale", a.cov,
                                       "Covariance (t: scale) matrix, rows separated by ';'")
                           ->type_name("MATRIX");
    CLI::Option* corr = sub->add_option("--corr", a.corr,
                                        "Correlation matrix, or one number for every pair")
                            ->type_name("MATRIX|RHO");
    // Giving both matrices is a parse error, which lets matrix_without_limits assume that at most
    // one of the texts is set.
    corr->excludes(cov);
    cov->excludes(corr);
    sub->add_option("--mean,--location", a.mean, "Mean (location) vector (default zeros)")
        ->type_name("LIST");
    // The range starts at 1, which keeps 0 free to mean "not given" in matrix_without_limits.
    sub->add_option("--dim", a.dim, "Number of variables")
        ->check(CLI::Range(1, max_variables))
        ->type_name("N");
    sub->add_flag("--json", a.json,
                  "Print a JSON object: value (c), error_bound, probability, "
                  "probability_error_bound, evaluations, iterations, status, tail");
    add_accuracy(sub, a.accuracy,
                 "Threads for each probability (default 0: all cores; the same result for "
                 "every count)");
    sub->footer(
        "abs-tol and rel-tol apply to c; max-evaluations to each probability of the search.\n"
        "Examples:\n"
        "  mvprob quantile -p 0.95 --corr 0.5 --dim 5                   # two-sided\n"
        "  mvprob quantile -p 0.99 --corr 0.5 --dim 5 --dist t --df 20 --tail lower --json");
}

// What the density subcommand fills in. There is no dimension field because the length of x
// supplies it, and no Accuracy because no integration tolerances are passed to the density
// functions.
struct DensityArgs {
    std::string x, dist = "normal", cov, corr, mean;
    double df = 0.0;
    bool log = false, json = false;
};

// Evaluates the log density at x and derives the density from it. The point is parsed first, since
// its length is the number of variables for everything after.
int run_density(const DensityArgs& a) {
    const std::vector<double> x = list_option("--x", a.x);
    std::vector<double> mean;
    if (!a.mean.empty()) mean = list_option("--mean", a.mean);
    const bool student = a.dist == "t";
    if (student && a.df == 0.0) throw UsageError("--df is needed for --dist t");
    // Passing the length of x as dim has two effects: one --corr number is expanded to that size,
    // and one --mean value is spread over all variables. list_option has refused an empty x, so
    // dim is at least 1.
    const std::vector<double> matrix = matrix_without_limits(
        a.cov, a.corr, static_cast<int>(x.size()), mean, student ? "--scale" : "--cov");
    double v = 0.0;
    try {
        // Both branches work on the log scale, where values far out in the tails stay finite.
        v = student ? t_log_density(x, matrix, a.df, mean) : normal_log_density(x, matrix, mean);
    } catch (const std::invalid_argument& e) {
        std::cerr << "mvprob density: " << e.what() << std::endl;
        return kExitInvalid;
    }
    // The exponential may underflow while the log is still good: at v = -800 the density prints as
    // 0, but --log prints -800.
    const double shown = a.log ? v : std::exp(v);
    // The JSON form holds both scales, so --log makes no difference to it.
    if (a.json) {
        std::string text = "{\"density\":";
        append_json_number(text, std::exp(v));
        text += ",\"log_density\":";
        append_json_number(text, v);
        text += "}\n";
        std::cout << text << std::flush;
    } else {
        std::cout << number_text(shown) << std::endl;
    }
    return kExitOk;
}

// Registers the density subcommand, bound to a. As in the other commands, --cov and --corr exclude
// each other so that one matrix at most reaches matrix_without_limits.
void add_density_command(CLI::App& app, DensityArgs& a) {
    CLI::App* sub = app.add_subcommand("density", "The density of X at a point x (or its log)");
    sub->add_option("--x", a.x, "The point, comma-separated")->required()->type_name("LIST");
    sub->add_option("--dist", a.dist, "normal or t (default normal)")
        ->check(CLI::IsMember({"normal", "t"}))
        ->type_name("NAME");
    sub->add_option("--df", a.df, "Degrees of freedom of t (a number > 0, or inf)")->type_name("X");
    CLI::Option* cov = sub->add_option("--cov,--scale", a.cov, "Covariance (t: scale) matrix")
                           ->type_name("MATRIX");
    CLI::Option* corr = sub->add_option("--corr", a.corr, "Correlation matrix, or one number")
                            ->type_name("MATRIX|RHO");
    corr->excludes(cov);
    cov->excludes(corr);
    sub->add_option("--mean,--location", a.mean, "Mean (location) vector")->type_name("LIST");
    sub->add_flag("--log", a.log, "Print the natural log of the density");
    sub->add_flag("--json", a.json, "Print {\"density\":...,\"log_density\":...}");
}

// Completes one normal or Student t problem and computes it. The order matters: parse the texts,
// settle n, spread single values, fill in missing limits and matrix, then call the library. The
// steps after n is known rely on it being between 1 and max_variables.
int run_one(const OneProblem& p, const std::string& command) {
    // The names used in messages follow the subcommand, so that a user of t reads about --scale
    // and --location even if the synonym was typed.
    const char* matrix_name = p.student ? "--scale" : "--cov";
    const char* mean_name = p.student ? "--location" : "--mean";
    std::vector<double> lower, upper, mean, matrix;
    // Recorded from the option texts before the vectors are filled, since the later steps must
    // tell a list that was given from one still to be defaulted.
    bool has_lower = !p.lower.empty(), has_upper = !p.upper.empty(), has_mean = !p.mean.empty();
    if (has_lower) lower = list_option("--lower", p.lower);
    if (has_upper) upper = list_option("--upper", p.upper);
    if (has_mean) mean = list_option(mean_name, p.mean);
    std::size_t order = 0;
    bool equi = false;
    double rho = 0.0;
    if (!p.cov.empty()) matrix = matrix_option(matrix_name, p.cov, order);
    if (!p.corr.empty()) {
        matrix = matrix_option("--corr", p.corr, order);
        if (order == 1) {
            equi = true;  // one value: the common correlation
            rho = matrix[0];
            // A single correlation says nothing about the number of variables; left at 1, order
            // could be taken for n in the next step.
            order = 0;
        } else {
            check_unit_diagonal("--corr", matrix, order);
        }
    }

    // The number of variables: --dim, else the limits, the matrix, the mean.
    std::size_t n = static_cast<std::size_t>(p.dim);
    // The lower limits are asked before the upper ones, then the matrix. For --lower 0,0,0 --corr
    // 0.5, n is 3 and the matrix 3 x 3 with 0.5 off the diagonal, whose orthant probability is
    // 1/4.
    if (n == 0) n = has_lower ? lower.size() : has_upper ? upper.size() : order;
    // The mean comes last: it decides when neither limits nor a full matrix were given, which
    // leaves limits that are all infinite.
    if (n == 0) n = has_mean ? mean.size() : 0;
    if (n == 0) {
        throw UsageError("give the limits (--lower and/or --upper), or --dim for the number of "
                         "variables");
    }
    // Comes before the lists and the n x n matrix are allocated to size n.
    if (n > static_cast<std::size_t>(max_variables)) {
        throw UsageError("n = " + std::to_string(n) + " variables: at most " +
                         std::to_string(max_variables));
    }
    // With --dim, a single value stands for every variable.
    // With --dim, a list given is one value or n of them; the message names
    // the option that is wrong.
    if (p.dim > 0) {
        // Pointers, so that the loop changes the vectors themselves, each paired with the option
        // name for the message.
        const std::pair<const char*, std::vector<double>*> lists[] = {
            {"--lower", &lower}, {"--upper", &upper}, {mean_name, &mean}};
        for (const auto& [name, v] : lists) {
            // With --dim 5, "--lower 0" becomes five zeros. A list that was not given is empty,
            // skips both tests and is filled in or left empty later.
            if (v->size() == 1) v->assign(n, (*v)[0]);
            // Three values with --dim 5 stop here. Without --dim the lengths are not compared with
            // each other in this function; they go to the library as given.
            if (!v->empty() && v->size() != n) {
                throw UsageError(std::string(name) + " has " + std::to_string(v->size()) +
                                 " values but --dim is " + std::to_string(n) + " (give " +
                                 std::to_string(n) + " values, or one for every variable)");
            }
        }
    }
    // Has to follow the settling of n. A missing side becomes n infinities, so the library
    // receives both limits at full length.
    if (!has_lower) lower.assign(n, -kInf);
    if (!has_upper) upper.assign(n, kInf);
    if (equi) {
        // The common correlation is expanded now that n is known; with a single variable there is
        // no pair, and 0 is used in its place.
        matrix = equicorrelated(n, n > 1 ? rho : 0.0);
    } else if (matrix.empty()) {
        matrix = equicorrelated(n, 0.0);  // independent standard variables
    }

    // Converted outside the try below, as a bad --max-evaluations is a fault of the command line
    // and not of the problem.
    const Options options = p.accuracy.options();
    // The degrees of freedom are parsed for t alone: for normal the text is empty and df_option
    // would throw. This path prints its own JSON and returns, so the code below deals with plain
    // probabilities.
    if (p.gradient) return run_gradient(p.student, lower, upper, matrix, p.student ? df_option(p.df) : 0.0, mean, p.log, options, command);
    Result r;
    try {
        // df_option can throw from inside this try; its UsageError is no std::invalid_argument, so
        // it goes on to main and the usage exit status.
        r = p.student ? t_probability(lower, upper, matrix, df_option(p.df), mean, options)
                      : normal_probability(lower, upper, matrix, mean, options);
    } catch (const std::invalid_argument& e) {
        // A refused problem is turned into a Result whose numbers are NaN, so that the JSON branch
        // can print an object with a status and message through the same function as a computed
        // one.
        r.value = r.error = r.error_bound = std::numeric_limits<double>::quiet_NaN();
        r.log_value = r.log_error_bound = r.value;
        r.status = Status::invalid_input;
        r.message = e.what();
    }
    // The JSON object is printed for an invalid problem too. The text form prints nothing to
    // standard output in that case, so a script does not read a number that was not computed.
    // --log affects the text form alone.
    if (p.json) {
        std::string text;
        append_json_result(text, {}, r, r.message);
        write_standard_output(text);
    } else if (r.status != Status::invalid_input) {
        write_standard_output((p.log ? readable_log(r) : readable(r)) + "\n");
    }
    // Tested after the output so that with --json the object is written first; the message then
    // goes to stderr as well, and the exit status tells the failure.
    if (r.status == Status::invalid_input) {
        std::cerr << "mvprob " << command << ": " << r.message << std::endl;
        return kExitInvalid;
    }
    // A spent budget also ends here: it counts as computed, and the printed status tells it from a
    // converged result.
    return kExitOk;
}

// Registers either the normal or the t subcommand from one description, so their common options
// cannot drift apart. It is called twice with different structs, because the parser keeps
// references to the fields.
void add_problem_command(CLI::App& app, OneProblem& p, bool student) {
    CLI::App* sub = app.add_subcommand(
        student ? "t" : "normal",
        student ? "One multivariate Student t probability P(lower <= X <= upper), "
                  "X = location + Z / sqrt(W / df), Z ~ N(0, scale), W ~ chi-square(df)"
                : "One multivariate normal probability P(lower <= X <= upper), X ~ N(mean, cov)");
    // Records which distribution this struct belongs to; run_one decides by this flag and does not
    // look at the subcommand's name.
    p.student = student;
    sub->add_option("--lower", p.lower,
                    "Lower limits, comma-separated; -inf for none (default: all -inf)")
        ->type_name("LIST");
    sub->add_option("--upper", p.upper,
                    "Upper limits, comma-separated; inf for none (default: all inf)")
        ->type_name("LIST");
    if (student) {
        // Required, so run_one can pass the text to df_option without testing for its absence. It
        // is bound to a string so that the error wording is df_option's.
        sub->add_option("--df", p.df,
                        "Degrees of freedom: any number > 0 (2.5, 1e6), or inf for the normal "
                        "distribution")
            ->required()
            ->type_name("DF");
    }
    // The option's pointer is kept because the exclusion with --corr is declared further down,
    // once both exist.
    CLI::Option* cov = sub->add_option(
        student ? "--scale,--cov" : "--cov", p.cov,
        student ? "Scale matrix (n x n, rows separated by ';', values by ',')"
                : "Covariance matrix (n x n, rows separated by ';', values by ',')");
    cov->type_name("MATRIX");
    CLI::Option* corr = sub->add_option(
        "--corr", p.corr,
        "Correlation matrix (unit variances) as for the matrix above, or one number: every "
        "correlation equal (with --dim or the limits' length); default: independent variables");
    corr->type_name("MATRIX|RHO")->excludes(cov);
    // With both given the parse fails; run_one would otherwise read the matrix twice and keep the
    // one from --corr.
    cov->excludes(corr);
    sub->add_option(student ? "--location,--mean" : "--mean", p.mean,
                    student ? "Location vector (default: zeros)" : "Mean vector (default: zeros)")
        ->type_name("LIST");
    // Values from 1 up, so that 0 in OneProblem::dim goes on meaning that the number is taken from
    // the other options.
    sub->add_option("--dim", p.dim,
                    "Number of variables; then a single value of --lower, --upper, --mean "
                    "stands for every variable")
        ->check(CLI::Range(1, max_variables))
        ->type_name("N");
    sub->add_flag("--json", p.json,
                  "Print a JSON object (the keys of the batch output) instead of a line");
    sub->add_flag("--log", p.log,
                  "Print the natural log of the probability and the bound of its error "
                  "(finite where the probability is below the range of doubles)");
    // Takes precedence in run_one over --json and over the text form.
    sub->add_flag("--gradient", p.gradient,
                  "Print a JSON object of the probability and its derivatives: d_upper, "
                  "d_lower, d_mean (and d_cov for normal), each with its bound (..._bound); "
                  "with --log those of log P");
    add_accuracy(sub, p.accuracy,
                 "Threads for the problem's integration (default 0: all cores; the result is "
                 "the same for every count)");
    sub->footer(
        student
            ? "Examples:\n"
              "  mvprob t --df 5 --lower 0,0,0 --corr 0.5            # orthant: exactly 1/4\n"
              "  mvprob t --df 8 --upper 1,2 --scale '2,0.5;0.5,1' --location 0,1 --json\n"
              "Prints the probability, its error bound and estimate, the status (converged, or "
              "budget spent) and the evaluations spent."
            : "Examples:\n"
              "  mvprob normal --upper 1,2,inf --lower -inf,0,-1 \\\n"
              "                --cov '1,0.5,0;0.5,2,0.3;0,0.3,1' --mean 0,1,0\n"
              "  mvprob normal --lower 0 --corr 0.5 --dim 5 --abs-tol 1e-6   # orthant: 1/6\n"
              "  mvprob normal --upper 1.96                                   # Phi(1.96)\n"
              "Prints the probability, its error bound and estimate, the status (converged, or "
              "budget spent) and the evaluations spent.");
}

// ---- batch -----------------------------------------------------------------------

struct BatchArgs {
    // Filled from two sides: the parser writes the paths, the flags and the chunk size straight
    // into it, and run_batch_command translates the text fields below into the rest.
    BatchConfig config;
    // "auto" and an empty output format both leave the format already in config untouched.
    std::string input_format = "auto", output_format;
    std::string dist = "normal";
    // Stays text because absence has a meaning of its own: records may give their own df, so a
    // missing default is no error.
    std::string df;
    std::string cov, cov_file, corr, mean;
    Accuracy accuracy;
};

// Reads a whole file into memory, at most 64 MiB. The file is closed on each way out after it was
// opened, including the two that throw. A file that cannot be read gives IoError, one that is too
// large UsageError, so the exit statuses differ.
std::string read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw IoError(system_message("cannot open " + path, errno));
    std::string text;
    char buffer[65536];
    std::size_t r = 0;
    while ((r = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, r);
        // Checked while reading, not from a size asked for beforehand, so it also stops an endless
        // input such as a device. The limit is 67108864 bytes; at most one buffer more is held
        // when it trips.
        if (text.size() > (64u << 20)) {
            std::fclose(f);
            throw UsageError("--cov-file " + path + ": larger than 64 MiB");
        }
    }
    // fread returns 0 both at the end and on an error, and this tells them apart. It must be asked
    // before fclose, after which f may not be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // A fixed EIO is reported, since errno may have been changed by the fclose in between.
    if (failed) throw IoError(system_message("cannot read " + path, EIO));
    return text;
}

// The batch's default matrix from --cov, --cov-file or --corr.
DefaultMatrix batch_matrix(const BatchArgs& a) {
    // As constructed this stands for the identity, which is what the last branch returns. The
    // branches that read a matrix fill values and order, and share the last lines that mark it
    // full.
    DefaultMatrix m;
    std::size_t order = 0;
    if (!a.corr.empty()) {
        std::vector<double> v = matrix_option("--corr", a.corr, order);
        // A single number is kept as a number and not expanded, because the problems of a batch
        // may differ in their number of variables.
        if (order == 1) {
            m.kind = DefaultMatrix::Kind::equicorrelated;
            m.rho = v[0];
            // The negated form also refuses NaN, for which both comparisons are false.
            if (!(m.rho >= -1.0 && m.rho <= 1.0)) {
                throw UsageError("--corr " + number_text(m.rho) + ": a correlation is in [-1, 1]");
            }
            return m;
        }
        check_unit_diagonal("--corr", v, order);
        m.values = std::move(v);
    } else if (!a.cov.empty()) {
        m.values = matrix_option("--cov", a.cov, order);
    } else if (!a.cov_file.empty()) {
        const std::string text = read_file(a.cov_file);
        const std::string_view t = trim(text);
        // The first character that is not blank decides the file's form: '[' means JSON, anything
        // else rows of numbers.
        if (!t.empty() && t.front() == '[') {
            // A JSON array of rows, as a record's "cov".
            Record r;
            // Fresh defaults and an empty default matrix, so that nothing from the command line
            // mixes with what the file says.
            Defaults d;
            DefaultMatrix none;
            MatrixCache cache(none);
            // The array is wrapped as a record with a single key, which puts it through the same
            // parser and the same rules as a matrix inside a batch line.
            parse_json_record("{\"cov\":" + std::string(t) + "}", d, cache, r);
            if (!r.error.empty()) throw UsageError("--cov-file " + a.cov_file + ": " + r.error);
            // The record has no limits of its own; the code takes the length the parser gave them
            // as the matrix's order. For [[1,0.5],[0.5,1]] that is 2. The error test above must
            // come first, as a failed record need not be filled.
            order = r.lower.size();
            m.values = std::move(r.matrix);
        } else {
            // The path is part of the name, so that a message about a bad row says which file it
            // is in.
            m.values = matrix_option("--cov-file " + a.cov_file, text, order);
        }
    } else {
        return m;  // identity
    }
    // Reached by a full --corr, --cov and --cov-file alike. The kind, n and values belong
    // together: run_batch_command reads n and values when the kind is full.
    m.kind = DefaultMatrix::Kind::full;
    m.n = order;
    return m;
}

// Completes the batch's configuration from the texts, has the library check the defaults once, and
// starts the run. All of this happens before run_batch is called, so a bad option ends the command
// without a result being computed. The value returned is the exit status from run_batch.
int run_batch_command(BatchArgs& a) {
    BatchConfig& c = a.config;
    if (a.input_format == "jsonl") c.input_format = Format::jsonl;
    if (a.input_format == "csv") c.input_format = Format::csv;
    if (a.output_format == "jsonl") c.output_format = Format::jsonl;
    if (a.output_format == "csv") c.output_format = Format::csv;
    // A reference into the configuration, so the assignments below are what run_batch will see.
    Defaults& d = c.defaults;
    d.student = a.dist == "t";
    // Assigned when given, so that otherwise the value Defaults starts with is kept.
    if (!a.df.empty()) d.df = df_option(a.df);
    d.options = a.accuracy.options();
    if (!a.mean.empty()) d.mean = list_option("--mean", a.mean);
    d.matrix = batch_matrix(a);

    // The command line's options and matrix, checked once by the library.
    const std::size_t n = d.matrix.kind == DefaultMatrix::Kind::full
                              ? d.matrix.n
                              : (d.mean.empty() ? 1 : d.mean.size());
    // Guards the identity matrix built next, whose size is n * n.
    if (n > static_cast<std::size_t>(max_variables)) {
        throw UsageError("n = " + std::to_string(n) + " variables: at most " +
                         std::to_string(max_variables));
    }
    // Stands in for the matrix when no full one was given. It is used for this check alone; a
    // common correlation had its range tested in batch_matrix and is not looked at here.
    const std::vector<double> unit = equicorrelated(n, 0.0);
    const std::vector<double>& matrix =
        d.matrix.kind == DefaultMatrix::Kind::full ? d.matrix.values : unit;
    // The limits are left empty because they come with the records. When --df is missing, 1.0 is
    // passed as a valid value, so that t problems bringing their own df are not refused for want
    // of a default.
    const std::string fault =
        d.student ? check(TProblem{{}, {}, matrix, a.df.empty() ? 1.0 : d.df, d.mean, nullptr}, d.options)
                  : check(NormalProblem{{}, {}, matrix, d.mean, nullptr}, d.options);
    // A fault here is the command line's, so it ends the run with the usage status, instead of
    // making record after record invalid.
    if (!fault.empty()) throw UsageError(fault);
    return run_batch(c);
}

// Registers the batch subcommand. The options grouped as "Problems without their own values" are
// fallbacks for records that leave a field out.
void add_batch_command(CLI::App& app, BatchArgs& a) {
    CLI::App* sub = app.add_subcommand(
        "batch",
        "Many problems: JSON lines or CSV in, one result per problem out, in input order, "
        "written as they are done");
    // A name without dashes makes this a positional argument, so the file is given without an
    // option; it is optional.
    sub->add_option("file", a.config.input, "Input file; - or none for standard input")
        ->type_name("FILE|-");
    sub->add_option("-o,--output", a.config.output, "Output file (default: standard output)")
        ->type_name("FILE");
    sub->add_option("--format", a.output_format,
                    "Output format: jsonl or csv (default: the input's)")
        ->check(CLI::IsMember({"jsonl", "csv"}))
        ->type_name("FORMAT");
    sub->add_option("--input-format", a.input_format,
                    "jsonl, csv, or auto: JSON lines if the first line starts with '{' "
                    "(default auto)")
        ->check(CLI::IsMember({"auto", "jsonl", "csv"}))
        ->type_name("FORMAT");
    sub->add_flag("-q,--quiet", a.config.quiet, "No progress line on stderr");
    sub->add_flag("--ignore-unknown-keys", a.config.defaults.ignore_unknown_keys,
                  "Skip JSON keys and CSV columns that mean nothing here (by default they "
                  "are errors, so that a misspelt key is not taken for a missing one)");
    sub->add_option("--dist", a.dist,
                    "Distribution of records (and CSV rows) that do not say: normal or t "
                    "(default normal)")
        ->check(CLI::IsMember({"normal", "t"}))
        ->type_name("NAME")
        ->group("Problems without their own values");
    sub->add_option("--df", a.df, "Degrees of freedom of t problems that do not give df "
                                  "(a number > 0, or inf)")
        ->type_name("DF")
        ->group("Problems without their own values");
    CLI::Option* cov = sub->add_option("--cov,--scale", a.cov,
                                       "Matrix of problems without one (rows separated by ';')")
                           ->type_name("MATRIX")
                           ->group("Problems without their own values");
    CLI::Option* cov_file =
        sub->add_option("--cov-file", a.cov_file,
                        "The same from a file: one row per line (values separated by commas "
                        "or blanks), or a JSON array of rows")
            ->type_name("FILE")
            ->group("Problems without their own values");
    CLI::Option* corr = sub->add_option("--corr", a.corr,
                                        "Correlation matrix of problems without one, or one "
                                        "number: every correlation equal (default: independent)")
                            ->type_name("MATRIX|RHO")
                            ->group("Problems without their own values");
    // All three exclude one another, which batch_matrix needs: its chain of tests takes the first
    // text that is set and would ignore a second without a word.
    cov->excludes(cov_file)->excludes(corr);
    cov_file->excludes(cov)->excludes(corr);
    corr->excludes(cov)->excludes(cov_file);
    sub->add_option("--mean,--location", a.mean, "Mean (location) of problems without one")
        ->type_name("LIST")
        ->group("Problems without their own values");
    add_accuracy(sub, a.accuracy,
                 "Worker threads, one problem each at a time (default 0: all cores); the "
                 "results are the same for every count");
    // The accepted range is 1 to 1048576; it is stored directly as the configuration's
    // chunk_problems.
    sub->add_option("--chunk-size", a.config.chunk_problems,
                    "Most problems between reading and writing (default 4096; at least 4 "
                    "per thread)")
        ->check(CLI::Range(1, 1 << 20))
        ->type_name("N")
        ->group("Advanced");
    sub->footer(R"(JSON lines: one object per line, for example
  {"id":7,"dist":"normal","lower":[-1,null,0],"upper":[1,2,"inf"],
   "cov":[[1,0.5,0],[0.5,2,0.3],[0,0.3,1]],"mean":[0,1,0]}
  {"dist":"t","df":5,"lower":[0,0,0],"corr":0.5}
Keys: dist ("normal" or "t"), lower, upper (arrays; null, "-inf", "inf" or a missing
key for infinite limits), one of cov / scale (its synonym; for t the scale matrix) /
corr (arrays of rows; corr may be one number), mean / location, df (t), id (any value,
echoed), abs_tol, rel_tol, max_evaluations, method. Other keys are errors (see
--ignore-unknown-keys).
Output: {"id":7,"value":...,"error":...,"error_bound":...,"log_value":...,
         "log_error_bound":...,"evaluations":...,
         "status":"converged"|"budget_spent"|"invalid_input","method":...}
and "message" (with the input line) instead of "method" for an invalid record; numbers
read back to the same double; null for a value that is not a number.

CSV: a header line naming the columns, then one problem per line:
  lower_1..lower_n, upper_1..upper_n  limits (either set may be left out: infinite;
                                      an empty cell is an infinite limit)
  mean_1..mean_n (or location_i)      optional; default --mean or zeros
  id, dist, df, abs_tol, rel_tol, max_evaluations, method   optional columns
The matrix comes from --cov, --cov-file or --corr (default: independent variables).
CSV output columns: id,value,error,error_bound,log_value,log_error_bound,evaluations,
status,method,message (log_value: natural log of the probability, finite where value
underflows to 0; log_error_bound: a bound on its error).

Examples:
  mvprob batch problems.jsonl --output results.jsonl --threads 8
  mvprob batch limits.csv --cov-file cov.txt --format jsonl
  mvprob batch - --corr 0.5 --dist t --df 5 < limits.csv

Blank lines are skipped. Every other line gives one result, in input order; an invalid
one has status invalid_input and a message naming its line and field. The exit status
is 1 if any problem was invalid (see mvprob --help). On a terminal, a progress line
goes to stderr (not with --quiet). An interrupted run keeps every result written.)");
}

// CLI11 takes "-inf,0" after an option for an option of its own: such values
// are joined to their option ("--lower=-inf,0").
std::vector<std::string> joined_arguments(int argc, char** argv) {
    // The options whose values are lists or matrices and may start with a minus sign. A new option
    // of this kind has to be added here, under each of its names.
    static const char* const takes_list[] = {"--lower", "--upper", "--mean", "--location",
                                             "--cov",   "--scale", "--corr", "--x"};
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // After "--" the arguments are no longer options, so the marker and all that follows are
        // copied unchanged.
        if (a == "--") {
            for (; i < argc; ++i) args.emplace_back(argv[i]);
            break;
        }
        bool list = false;
        // An exact comparison: "--lower=-1" is already joined, does not match, and passes through
        // as it is.
        for (const char* name : takes_list) list = list || a == name;
        // Joins when the next argument starts with a single '-'. One that starts with "--" is
        // taken for the next option, so a forgotten value is still reported by the parser. An
        // empty argument fails the first test, so its second character is not read.
        if (list && i + 1 < argc && argv[i + 1][0] == '-' && argv[i + 1][1] != '-') {
            a += '=';
            // The increment consumes the value, which would otherwise be added again as an
            // argument of its own: "--lower -inf,0 --dim 2" becomes "--lower=-inf,0", "--dim",
            // "2".
            a += argv[++i];
        }
        args.push_back(std::move(a));
    }
    return args;
}

}  // namespace

// Sets up the parser, parses, runs the one chosen command and turns each outcome into an exit
// status. Exceptions derived from std::exception that leave the parse or a command are caught
// here.
int main(int argc, char** argv) {
    CLI::App app("mvprob " MVPROB_VERSION
                 ": multivariate normal and Student t rectangle probabilities, with an error "
                 "bound",
                 "mvprob");
    app.set_version_flag("--version", "mvprob " MVPROB_VERSION);
    // Exactly one subcommand is demanded; the dispatch below relies on this when it takes batch as
    // what remains.
    app.require_subcommand(1);
    app.footer(R"(Examples:
  mvprob normal --upper 1,2,inf --lower -inf,0,-1 --cov '1,0.5,0;0.5,2,0.3;0,0.3,1' --mean 0,1,0
  mvprob t --df 5 --lower 0,0,0 --corr 0.5
  mvprob batch problems.jsonl --output results.jsonl
"mvprob COMMAND --help" explains each command's options.

Exit status: 0 every problem was computed (converged or budget spent); 1 some problem was
invalid (its result says why); 2 the command line was wrong; 3 an input or output could
not be used (a file, or any write that failed); 128+N interrupted by signal N (results written so far are kept).)");
    // These structs live in main's scope because the parser writes to them during parse and the
    // commands read them afterwards.
    OneProblem normal, student;
    BatchArgs batch;
    add_problem_command(app, normal, false);
    add_problem_command(app, student, true);
    add_batch_command(app, batch);
    QuantileArgs quantile;
    add_quantile_command(app, quantile);
    DensityArgs density;
    add_density_command(app, density);

    // Has to run before the program opens a file of its own, which could otherwise be given the
    // number of a closed standard descriptor. It also comes before help text may be written.
    reserve_standard_descriptors();
    std::vector<std::string> args = joined_arguments(argc, argv);
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    // Help and version text, written so that a failed write is an error.
    auto print = [&app](const CLI::Error& e) {
        std::ostringstream out;
        // CLI11 writes the help or version text to the given stream and returns the status; the
        // text is caught in a string so that it can go out through the function that reports
        // failed writes.
        const int status = app.exit(e, out, std::cerr);
        try {
            write_standard_output(out.str());
        } catch (const IoError& error) {
            std::cerr << "mvprob: " << error.what() << std::endl;
            return kExitIo;
        }
        return status;
    };
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one, or asking for help would be reported as a
        // usage error.
        app.parse(args);
    } catch (const CLI::CallForHelp& e) {
        return print(e);
    } catch (const CLI::CallForAllHelp& e) {
        return print(e);
    } catch (const CLI::CallForVersion& e) {
        return print(e);
    } catch (const CLI::ParseError& e) {
        // CLI11's own exit codes are not used: any real parse error gives kExitUsage, as the help
        // text promises.
        std::cerr << "mvprob: " << e.what() << " (mvprob --help explains the options)"
                  << std::endl;
        return kExitUsage;
    }

    // Declared outside the try so that the handlers can put the command's name in front of their
    // message; each branch sets it before it calls the command.
    std::string command;
    try {
        if (app.got_subcommand("normal")) {
            command = "normal";
            return run_one(normal, command);
        }
        if (app.got_subcommand("t")) {
            command = "t";
            return run_one(student, command);
        }
        if (app.got_subcommand("quantile")) {
            command = "quantile";
            return run_quantile(quantile);
        }
        if (app.got_subcommand("density")) {
            command = "density";
            return run_density(density);
        }
        // No test is needed: a successful parse has one subcommand, and the other four have
        // returned above.
        command = "batch";
        return run_batch_command(batch);
    } catch (const UsageError& e) {
        // UsageError and IoError must be caught before std::exception, their common base, for
        // their statuses to differ.
        std::cerr << "mvprob " << command << ": " << e.what() << std::endl;
        return kExitUsage;
    } catch (const IoError& e) {
        std::cerr << "mvprob " << command << ": " << e.what() << std::endl;
        return kExitIo;
    } catch (const std::exception& e) {
        // Whatever else was thrown, such as a failed allocation, ends with the same status as an
        // input or output failure.
        std::cerr << "mvprob " << command << ": " << e.what() << std::endl;
        return kExitIo;
    }
}
