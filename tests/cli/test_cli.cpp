// The command-line tool, run as a program on small inputs: one problem, batches
// of JSON lines and CSV, invalid records, order with many threads, hostile
// input, files that cannot be used, interruption and the progress line. Every
// computed value is compared bit for bit with the library's own call on the
// same problem, read from the input by this test's own reading of the format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mvprob.hpp"

// POSIX leaves it to the program to declare this variable. It is passed to every posix_spawn call
// below, so the tool runs with the environment of the test itself.
extern char** environ;

namespace {

using Json = nlohmann::json;
using mvprob::Options;
using mvprob::Result;
using mvprob::Status;
using Vec = std::vector<double>;

// Stands for a side without a limit: a lower limit of -kInf or an upper limit of kInf leaves the
// variable unbounded there.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The build defines MVPROB_CLI_DATA as a string literal: the directory that holds the fixtures
// problems.jsonl, limits.csv and cov.txt.
const std::string kData = MVPROB_CLI_DATA;

// ---- running the tool --------------------------------------------------------

const std::string& scratch() {
    // The directory is made on the first call and shared by all tests of the process. mkdtemp
    // replaces the six X in place, so the template has to be a writable array and not a pointer to
    // a literal.
    static const std::string dir = [] {
        char t[] = "/tmp/mvprob_test_cli_XXXXXX";
        if (mkdtemp(t) == nullptr) throw std::runtime_error("mkdtemp failed");
        return std::string(t);
    }();
    return dir;
}

// Removes the scratch directory with all inputs and outputs once the last test has finished. Being
// a global environment rather than a fixture, it runs once per process and not after each test, so
// files stay readable across the whole run.
class ScratchCleanup : public ::testing::Environment {
public:
    void TearDown() override { std::filesystem::remove_all(scratch()); }
};
// The registration happens during static initialization, before the tests start. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may delete the pointer.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// The stream is a temporary that dies at the end of its statement, so the file is flushed and
// closed before the path is returned and the tool can read it at once. A name used twice replaces
// the earlier content. Binary mode keeps bytes such as \r and \xff as they are.
std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = scratch() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A file that does not exist reads as an empty string rather than an error. run_tool relies on
// this when standard output went elsewhere and no file was made, and wait_for_lines relies on it
// while the tool has yet to create its output.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What one finished run left behind. The status stays at -1, which no real run gives, until
// run_tool has waited for the process.
struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Builds the argument array for posix_spawn, with the path of the tool as argv[0]. The returned
// pointers point into the strings of keep, so keep must outlive the array and must not change
// while it is in use. The pointers are taken only after the last insertion, because growth of the
// vector would move the strings.
std::vector<char*> argv_of(const std::vector<std::string>& args, std::vector<std::string>& keep) {
    keep.clear();
    keep.emplace_back(MVPROB_TOOL_PATH);
    keep.insert(keep.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : keep) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// Blocks until the process ends and reaps it, so it may be called only once for each pid. A death
// by signal is mapped as shells do it: SIGINT is 2, which gives 130. A tool that exits with 130
// itself and one killed by the signal therefore look the same.
int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Where the tool's standard output goes: a file the test reads, /dev/full
// (every write fails: no space left), or nowhere (the descriptor is closed).
enum class Stdout { file, full, closed };

// Runs the tool with args, standard input from stdin_path (or /dev/null).
Outcome run_tool(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null",
                 Stdout stdout_to = Stdout::file) {
    // Each run gets its own pair of files, out1 and out1.err, then out2 and out2.err, so that a
    // later run cannot overwrite or be mistaken for an earlier one.
    static int counter = 0;
    const std::string out = scratch() + "/out" + std::to_string(++counter);
    const std::string err = out + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions are carried out in the child, in the order they are added here, and leave
    // the descriptors of the test process alone.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    if (stdout_to == Stdout::file) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (stdout_to == Stdout::full) {
        // The device already exists, so no create flag is needed. Opening it succeeds; only the
        // writes fail, with ENOSPC.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    } else {
        // The tool starts without descriptor 1, so its writes there fail with EBADF. It also means
        // that the first file the tool opens may be given the number 1, which
        // AFailedWriteIsAnErrorWithStatus3 covers with an output file.
        posix_spawn_file_actions_addclose(&actions, 1);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> keep;
    std::vector<char*> argv = argv_of(args, keep);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a usable path. It returns the error
    // number instead of setting errno, hence the comparison with 0 below.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run the tool");
    Outcome r;
    // The output goes to files and not to pipes, so the tool cannot block on a full pipe while the
    // test waits here. The files are read only after the exit, when they are complete.
    r.status = wait_status(pid);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// A command line the tool refuses: its exit status, nothing on standard
// output, and one line on standard error that holds the message.
struct Rejected {
    // The arguments after the program name; argv_of puts the path of the tool in front.
    std::vector<std::string> args;
    int status;
    // Searched as a substring of standard error, so a case may give only the part of the message
    // that matters.
    const char* message;
};

// Taking the array by reference lets the compiler deduce its length, so a table of cases is passed
// without a count. Failures are reported with EXPECT, so one wrong case does not hide the cases
// after it.
template <std::size_t N>
void expect_rejected(const Rejected (&cases)[N]) {
    for (const Rejected& c : cases) {
        // The command line, joined by spaces, goes into each failure message, since the loop alone
        // would not tell which case failed.
        std::string where;
        for (const std::string& a : c.args) where += a + " ";
        const Outcome r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status) << where << r.err;
        EXPECT_EQ(r.out, "") << where;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << where << "\n" << r.err;
        // Exactly one line end: a message followed by a usage text, or one broken over two lines,
        // fails here even if it holds the expected words.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << where << "\n" << r.err;
    }
}

// A line end closes a line and does not open another: "a\nb\n" gives two lines, "a\nb" gives two
// as well, and an empty text gives none. An unfinished last line therefore counts as a line, which
// the tests of interrupted runs use to detect a partial record.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

// ---- the problems, as this test reads them -----------------------------------

struct Problem {
    // Chooses between t_probability and normal_probability in compute; df is not used for the
    // normal distribution. The tests fill this struct by position, as in {false, 0, lower, upper,
    // matrix, mean, options}, so the order of the fields must not change without them.
    bool student = false;
    int df = 0;
    // The matrix holds n * n values row by row, where n is the length of the limits. An empty mean
    // stands for zeros.
    Vec lower, upper, matrix, mean;
    Options options;
};

// Row-major matrix with ones on the diagonal and rho elsewhere. Entry (i, i) is at i * n + i, so
// for n = 3 the ones are at 0, 4 and 8. With rho = 0 it is the identity matrix.
Vec equicorrelated(std::size_t n, double rho) {
    Vec m(n * n, rho);
    for (std::size_t i = 0; i < n; ++i) m[i * n + i] = 1.0;
    return m;
}

// Reads one limit of a record. Null means no limit, and since that is -inf below and +inf above,
// the caller says which infinity applies. A string is judged by its first character alone, so
// "-inf" is -kInf and "inf" or "+inf" is kInf; it must not be empty.
double limit(const Json& v, double infinite) {
    if (v.is_null()) return infinite;
    if (v.is_string()) return v.get<std::string>().front() == '-' ? -kInf : kInf;
    return v.get<double>();
}

// Turns a JSON record into the arguments of the library call, independently of the tool's own
// parser, so that a mistake there cannot cancel out in the comparison. It expects a well-formed
// record and does not check lengths or names. Options given in the record replace those of batch.
Problem from_json(const Json& j, const Options& batch = {}) {
    Problem p;
    p.options = batch;
    p.student = j.value("dist", "normal") == "t";
    p.df = j.value("df", 0);
    std::size_t n = 0;
    // The number of variables comes from the limits. If both sides are present the upper one
    // decides, which makes no difference for valid records, where both have the same length.
    for (const char* side : {"lower", "upper"}) {
        if (j.contains(side)) n = j[side].size();
    }
    const Json* m = nullptr;
    // All names of the matrix lead to the same member, as the library takes one matrix whatever it
    // is called. A valid record gives at most one of them.
    for (const char* key : {"cov", "scale", "corr"}) {
        if (j.contains(key)) m = &j[key];
    }
    // A record without limits still has a dimension if it gives a matrix: the number of its rows.
    if (n == 0 && m != nullptr) n = m->size();
    // Both sides start without limits, so a side the record leaves out stays infinite for every
    // variable.
    p.lower.assign(n, -kInf);
    p.upper.assign(n, kInf);
    if (j.contains("lower")) {
        for (std::size_t i = 0; i < n; ++i) p.lower[i] = limit(j["lower"][i], -kInf);
    }
    if (j.contains("upper")) {
        for (std::size_t i = 0; i < n; ++i) p.upper[i] = limit(j["upper"][i], kInf);
    }
    // There are three forms: no matrix means independent variables with unit variance, a single
    // number is the common correlation of all pairs, and an array of rows is flattened row by row.
    if (m == nullptr) {
        p.matrix = equicorrelated(n, 0.0);
    } else if (m->is_number()) {
        p.matrix = equicorrelated(n, m->get<double>());
    } else {
        for (const Json& row : *m)
            for (const Json& x : row) p.matrix.push_back(x.get<double>());
    }
    for (const char* key : {"mean", "location"}) {
        if (j.contains(key)) p.mean = j[key].get<Vec>();
    }
    // Each option is replaced only if the record names it; the others keep the value from batch,
    // or the library's default.
    if (j.contains("abs_tol")) p.options.abs_tol = j["abs_tol"];
    if (j.contains("rel_tol")) p.options.rel_tol = j["rel_tol"];
    if (j.contains("max_evaluations")) p.options.max_evaluations = j["max_evaluations"];
    if (j.contains("method")) {
        const std::string name = j["method"];
        p.options.method = name == "adaptive" ? mvprob::Method::adaptive
                           : name == "lattice" ? mvprob::Method::lattice
                                               : mvprob::Method::automatic;
    }
    return p;
}

// The reference answer for a problem. The library rejects a problem by throwing
// std::invalid_argument, while the tool writes a record with a status; the catch turns the first
// into the second so that expect_same can compare both. Other exceptions pass through and fail the
// test.
Result compute(const Problem& p) {
    try {
        return p.student ? mvprob::t_probability(p.lower, p.upper, p.matrix, p.df, p.mean, p.options)
                         : mvprob::normal_probability(p.lower, p.upper, p.matrix, p.mean, p.options);
    } catch (const std::invalid_argument& e) {
        Result r;
        r.status = Status::invalid_input;
        r.message = e.what();
        return r;
    }
}

// Compares the bytes, not the values: 0.0 and -0.0 differ here although == calls them equal, and a
// NaN equals a NaN with the same bits.
bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A result line of the tool against the library's result, bit for bit.
void expect_same(const Json& out, const Result& r, const std::string& where) {
    // Adds the name of the record to every failure below, since the same checks run for hundreds
    // of records.
    SCOPED_TRACE(where);
    // ASSERT leaves only this function, not the calling test, so the remaining records are still
    // checked. A key missing from the line makes at() throw, which ends the test as a failure.
    ASSERT_EQ(out.at("status"), mvprob::status_name(r.status));
    // A rejected problem has no numbers to compare. Its message is not compared here either; the
    // tests of invalid input check messages themselves.
    if (r.status == Status::invalid_input) return;
    EXPECT_TRUE(same_double(out.at("value").get<double>(), r.value))
        << out.at("value") << " vs " << r.value;
    EXPECT_TRUE(same_double(out.at("error").get<double>(), r.error));
    EXPECT_TRUE(same_double(out.at("error_bound").get<double>(), r.error_bound));
    // JSON writes null for an infinite log (an exact 0) or log bound.
    for (const auto& [key, x] : {std::pair{"log_value", r.log_value},
                                 std::pair{"log_error_bound", r.log_error_bound}}) {
        // A finite logarithm must be present as a number, so a null in its place fails when it is
        // read as a double. An infinite one may be null, as in JSON lines, or the infinity itself,
        // as csv_result makes it from a cell.
        if (std::isfinite(x)) {
            EXPECT_TRUE(same_double(out.at(key).get<double>(), x)) << key;
        } else {
            EXPECT_TRUE(out.at(key).is_null() || same_double(out.at(key).get<double>(), x)) << key;
        }
    }
    EXPECT_EQ(out.at("evaluations").get<std::int64_t>(), r.evaluations);
    EXPECT_EQ(out.at("method"), mvprob::method_name(r.method));
}

// Splits a CSV line (quoted cells as the tool writes them).
std::vector<std::string> csv_cells(const std::string& line) {
    // Starts with one cell, so a line always has one cell more than it has separating commas: an
    // empty line gives one empty cell, and "a," gives "a" and an empty one.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote inside a quoted cell is one literal quote. This has to be tested before
        // the single quote below, which would end the cell: "a""b" in quotes reads as a"b. The
        // extra step of i skips the second quote of the pair.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            // A quote that opens or closes a cell only switches the state and is not kept. While
            // the state is on, commas are text, so the row of id "c,d" keeps its id in one cell.
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// A CSV result row as the JSON object of the same result.
Json csv_result(const std::vector<std::string>& header, const std::string& line) {
    const std::vector<std::string> cells = csv_cells(line);
    // A wrong number of cells is reported here, and the loop below stops at the shorter of the
    // two, so it stays in range and the comparison can go on.
    EXPECT_EQ(cells.size(), header.size()) << line;
    Json j;
    for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) {
        const std::string& h = header[i];
        if (h == "value" || h == "error" || h == "error_bound" || h == "log_value" ||
            h == "log_error_bound") {
            // strtod also reads infinities, so an infinite logarithm arrives as a number that
            // expect_same can compare. A cell without a number becomes 0, so the numbers of a
            // rejected row mean nothing.
            j[h] = std::strtod(cells[i].c_str(), nullptr);
        } else if (h == "evaluations") {
            // stoll throws on a cell without digits, so each row read this way needs a count of
            // evaluations, rejected rows included.
            j[h] = std::stoll(cells[i]);
        } else {
            j[h] = cells[i];
        }
    }
    return j;
}

// ---- one problem -------------------------------------------------------------

TEST(CliOneProblem, JsonMatchesTheLibraryBitForBit) {
    const Vec cov{1, 0.5, 0, 0.5, 2, 0.3, 0, 0.3, 1};
    struct Case {
        std::vector<std::string> args;
        Problem problem;
    };
    // These problems are written out by hand rather than read from text, so that each command line
    // is checked against an expected problem that does not depend on any parser.
    Problem box{false, 0, {-kInf, 0, -1}, {1, 2, kInf}, cov, {0, 1, 0}, {}};
    Problem orthant_t{true, 5, {0, 0, 0}, {kInf, kInf, kInf}, equicorrelated(3, 0.5), {}, {}};
    // The command line for this one gives a single lower limit and one correlation with --dim 5;
    // both have to be repeated for all five variables to match these vectors.
    Problem orthant5{false, 0, Vec(5, 0.0), Vec(5, kInf), equicorrelated(5, 0.5), {}, {}};
    orthant5.options.abs_tol = 1e-4;
    Problem phi{false, 0, {-kInf}, {1.96}, {1.0}, {}, {}};
    // Its command line covers the other spellings: --df=8 in one word, limits separated by a
    // space, a space after the semicolon of the matrix, and 2e3 for an integer option that must
    // come out as 2000.
    Problem scaled{true, 8, {-kInf, -kInf}, {1, 2}, {2, 0.5, 0.5, 1}, {0, 1}, {}};
    scaled.options.max_evaluations = 2000;
    scaled.options.rel_tol = 1e-3;
    const Case cases[] = {
        {{"normal", "--upper", "1,2,inf", "--lower", "-inf,0,-1", "--cov",
          "1,0.5,0;0.5,2,0.3;0,0.3,1", "--mean", "0,1,0"},
         box},
        {{"t", "--df", "5", "--lower", "0,0,0", "--corr", "0.5"}, orthant_t},
        {{"normal", "--lower", "0", "--corr", "0.5", "--dim", "5", "--abs-tol", "1e-4"}, orthant5},
        {{"normal", "--upper", "1.96"}, phi},
        {{"t", "--df=8", "--upper", "1 2", "--scale", "2,0.5; 0.5,1", "--location", "0,1",
          "--max-evaluations", "2e3", "--rel-tol", "1e-3", "--threads", "3"},
         scaled},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        const std::string where = args[0] + " " + args[1] + " " + args[2];
        // Added at the end so that it can be taken off again below, which runs the same problem a
        // second time in the readable form.
        args.push_back("--json");
        const Outcome r = run_tool(args);
        ASSERT_EQ(r.status, 0) << where << ": " << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        expect_same(Json::parse(lines[0]), compute(c.problem), where);

        // The readable line says the same.
        args.pop_back();
        const Outcome line = run_tool(args);
        ASSERT_EQ(line.status, 0);
        const Json j = Json::parse(lines[0]);
        // The shortest decimal form that reads back to the same double takes at most 24
        // characters, so 32 leave room for the terminating zero that to_chars does not write.
        char value[32];
        *std::to_chars(value, value + sizeof value, j["value"].get<double>()).ptr = '\0';
        // rfind with position 0 can match only at the start, which makes this a test for a prefix.
        // The value must be printed in the shortest exact form, so the readable line loses no
        // digits either.
        EXPECT_EQ(line.out.rfind(std::string("P = ") + value + ", error bound ", 0), 0u) << line.out;
        EXPECT_NE(line.out.find(std::to_string(j["evaluations"].get<long long>()) + " evaluations"),
                  std::string::npos);
    }
}

TEST(CliOneProblem, BadCommandLinesGiveOneLineAndTheirStatus) {
    // Status 2 is for arguments the tool itself cannot use, status 1 for a problem that the
    // library rejects. The two count differently: for "1,x" the tool complains about value 2,
    // counted from 1, while for "1,nan,2" the library names upper[1], counted from 0, and both
    // mean the second value.
    const Rejected cases[] = {
        {{}, 2, "A subcommand is required"},
        {{"normal", "--upper", "1", "--foo"}, 2, "The following argument was not expected: --foo"},
        {{"normal", "--upper"}, 2, "--upper: 1 required"},
        {{"normal", "--upper", "1,x"}, 2, "mvprob normal: --upper: 'x' (value 2) is not a number"},
        {{"normal", "--upper", "1,,2"}, 2, "--upper: value 2 is empty"},
        {{"normal", "--upper", "1,2", "--cov", "1,0.5;0.5"}, 2,
         "--cov: row 2 has 1 values but row 1 has 2"},
        {{"normal", "--upper", "1,2", "--cov", "1,0.5,0.2;0.5,1,0.1"}, 2,
         "--cov: 2 rows of 3 values are not a square matrix"},
        {{"normal", "--upper", "1,2", "--corr", "1,0.5;0.5,2"}, 2,
         "--corr: diagonal entry 2 is 2: a correlation matrix has ones on its diagonal"},
        {{"normal", "--upper", "1", "--cov", "1", "--corr", "0.5"}, 2, "excludes --corr"},
        {{"t", "--upper", "1"}, 2, "--df is required"},
        {{"normal", "--upper", "1", "--method", "fast"}, 2, "--method: fast not in"},
        {{"normal", "--upper", "1", "--abs-tol", "-1"}, 2,
         "mvprob: --abs-tol: -1 is not allowed: give a number of at least 0"},
        {{"normal", "--upper", "1", "--rel-tol", "x"}, 2, "mvprob: --rel-tol: 'x' is not a number"},
        {{"normal", "--upper", "1,2", "--dim", "3"}, 2,
         "mvprob normal: --upper has 2 values but --dim is 3 (give 3 values, or one for every "
         "variable)"},
        {{"t", "--df", "3", "--upper", "1", "--location", "0,0", "--dim", "3"}, 2,
         "mvprob t: --location has 2 values but --dim is 3"},
        {{"normal", "--upper", "1", "--max-evaluations", "lots"}, 2,
         "--max-evaluations: 'lots' is not an integer"},
        {{"normal"}, 2, "give the limits (--lower and/or --upper), or --dim"},
        // Problems the library rejects: its message, status 1.
        {{"normal", "--upper", "1,nan,2"}, 1, "mvprob normal: upper[1] is not a number"},
        {{"normal", "--upper", "1,2", "--lower", "0"}, 1, "lower has 1 values but upper has 2"},
        {{"normal", "--upper", "1,2", "--mean", "0,0,0"}, 1, "mean has 3 values, expected 2"},
        {{"normal", "--upper", "1,2,3", "--cov", "1,0.9,0;0.9,1,0.9;0,0.9,1"}, 1,
         "cov is not positive semidefinite"},
        {{"t", "--df", "0", "--upper", "1"}, 1,
         "df = 0: degrees of freedom must be a number > 0 (or inf for the normal distribution)"},
        {{"t", "--df", "nan", "--upper", "1"}, 1, "df = nan: degrees of freedom must be a number"},
        {{"t", "--df", "2.5x", "--upper", "1"}, 2, "--df: '2.5x' is not a number"},
        {{"normal", "--upper", "1,1,1", "--max-evaluations", "5"}, 1,
         "max_evaluations = 5 is below one application of the adaptive rule"},
    };
    expect_rejected(cases);
    // With --json, a rejected problem is also an object with its message.
    const Outcome r = run_tool({"normal", "--upper", "1,nan", "--json"});
    // This case stands apart from the table because expect_rejected demands an empty standard
    // output, while here the object with the message is written there.
    EXPECT_EQ(r.status, 1);
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["status"], "invalid_input");
    EXPECT_EQ(j["message"], "upper[1] is not a number");
    EXPECT_TRUE(j["value"].is_null());
}

TEST(CliOneProblem, HelpAndVersion) {
    const Outcome version = run_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    // MVPROB_VERSION is a string literal from the build that is joined with its neighbours, so the
    // whole output is compared, including its line end.
    EXPECT_EQ(version.out, "mvprob " MVPROB_VERSION "\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> mentions;
    };
    // The texts are searched in the help as substrings, so the layout may change freely, but an
    // option that is dropped from the help or renamed fails here.
    const Case cases[] = {
        {{"--help"}, {"normal", "batch", "Examples:", "Exit status: 0", "1 some problem was"}},
        {{"normal", "--help"},
         {"--lower", "--upper", "--cov", "--corr", "--mean", "--dim", "--abs-tol", "--rel-tol",
          "--max-evaluations", "--threads", "--method", "--json", "Examples:"}},
        {{"t", "--help"}, {"--df", "--scale", "--location", "Examples:"}},
        {{"batch", "--help"},
         {"--output", "--format", "--input-format", "--cov-file", "--corr", "--quiet",
          "lower_1..lower_n", "upper_1..upper_n", "\"error_bound\"", "invalid_input", "Examples:"}},
    };
    for (const Case& c : cases) {
        const Outcome r = run_tool(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        for (const char* m : c.mentions) {
            EXPECT_NE(r.out.find(m), std::string::npos) << c.args[0] << " lacks " << m;
        }
    }
}

// An answer that cannot be written is an error: status 3 and one line on
// standard error, whatever the output (one problem, help, version, a batch to
// standard output or to a file) and however the write fails.
TEST(CliOutput, AFailedWriteIsAnErrorWithStatus3) {
    const std::string limits = kData + "/limits.csv";
    const std::string cov = kData + "/cov.txt";
    // Each of these commands would succeed if its output could be written, so the status can only
    // come from the failed write. They include the texts of help and version, which do not go
    // through the writing of results.
    const std::vector<std::string> commands[] = {
        {"normal", "--upper", "1,2", "--corr", "0.5"},
        {"t", "--df", "4", "--upper", "1,2", "--corr", "0.5", "--json"},
        {"--help"},
        {"--version"},
        {"batch", "--help"},
        {"batch", limits, "--cov-file", cov},
        {"batch", limits, "--cov-file", cov, "--format", "jsonl", "-j", "2"},
    };
    for (const std::vector<std::string>& args : commands) {
        for (const Stdout to : {Stdout::full, Stdout::closed}) {
            const char* how = to == Stdout::full ? "/dev/full" : "closed";
            const Outcome r = run_tool(args, "/dev/null", to);
            EXPECT_EQ(r.status, 3) << args[0] << " " << args.back() << " to " << how << ": " << r.err;
            // The expected texts are the beginnings of the system's messages for ENOSPC and EBADF,
            // so the reason has to come from the failed call and not be lost on the way.
            EXPECT_NE(r.err.find(to == Stdout::full ? "cannot write standard output: No space left"
                                                    : "cannot write standard output: Bad file"),
                      std::string::npos)
                << args[0] << " to " << how << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    // An output file that fills up; and with standard output closed, the
    // output file still gets the results (it does not take the closed
    // descriptor's place for anything else).
    const Outcome full = run_tool({"batch", limits, "--cov-file", cov, "--output", "/dev/full"});
    EXPECT_EQ(full.status, 3);
    EXPECT_NE(full.err.find("cannot write /dev/full: No space left"), std::string::npos) << full.err;
    const std::string file = scratch() + "/closed_stdout.csv";
    // With descriptor 1 free, the output file or the input may be opened under that number. The
    // run must still end with status 0, as nothing has to be written to standard output.
    const Outcome to_file =
        run_tool({"batch", limits, "--cov-file", cov, "--output", file}, "/dev/null", Stdout::closed);
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    // The file is compared with the output of an ordinary run of the same batch, so a result that
    // is missing or written twice shows up as a difference.
    EXPECT_EQ(read_file(file), run_tool({"batch", limits, "--cov-file", cov}).out);
}

// ---- batches -----------------------------------------------------------------

std::vector<Json> fixture_records(const std::string& path) {
    std::vector<Json> records;
    for (const std::string& line : lines_of(read_file(path))) {
        // Blank lines are skipped because they have no result; only then does record i belong to
        // line i of the output.
        if (line.find_first_not_of(" \t\r") != std::string::npos) records.push_back(Json::parse(line));
    }
    return records;
}

TEST(CliBatch, JsonLinesMatchTheLibraryInOrder) {
    const std::string input = kData + "/problems.jsonl";
    const std::vector<Json> records = fixture_records(input);
    // One thread and several must give the same answers in the order of the input; both runs are
    // compared with the library and not just with each other.
    for (const char* threads : {"1", "4"}) {
        const Outcome r = run_tool({"batch", input, "--threads", threads});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");  // no progress line: stderr is not a terminal
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Json out = Json::parse(lines[i]);
            const Json& in = records[i];
            // An id is copied to the result if the record has one, and none is made up if it does
            // not.
            EXPECT_EQ(out.contains("id"), in.contains("id"));
            if (in.contains("id")) {
                EXPECT_EQ(out["id"], in["id"]);
            }
            // compute runs the library inside the test process, so both sides use the same machine
            // and the comparison of bits is meaningful.
            expect_same(out, compute(from_json(in)), "record " + std::to_string(i));
        }
    }
    // The fixture covers what it should: both statuses of computed problems,
    // direct answers, and both distributions.
    const std::string all = run_tool({"batch", input}).out;
    // These are searched in the raw text. The comma after the 0 matters: it accepts only an exact
    // zero, while "value":0.5 does not match.
    for (const char* m : {"\"status\":\"converged\"", "\"status\":\"budget_spent\"",
                          "\"method\":\"direct\"", "\"method\":\"adaptive\"", "\"value\":0,"}) {
        EXPECT_NE(all.find(m), std::string::npos) << m;
    }
}

TEST(CliBatch, CsvInAndOutMatchTheLibrary) {
    // CSV limits with the matrix of --cov-file and the mean of --mean.
    const Vec cov{1, 0.5, 0, 0.5, 2, 0.3, 0, 0.3, 1};
    const Vec mean{0, 1, 0};
    struct Row {
        const char* id;
        Vec lower, upper;
        double abs_tol;
    };
    // A copy of the contents of limits.csv, written by hand. Row "c,d" needs a quoted cell, row
    // "b" has a tighter tolerance than the others, so a tolerance column that is ignored shows,
    // and row "f" has a lower limit of 1 above its upper limit of 0, an empty box.
    const Row rows[] = {
        {"a", {-1, -kInf, 0}, {1, 2, kInf}, 1e-5},
        {"b", {0, 0, 0}, {kInf, kInf, kInf}, 1e-7},
        {"c,d", {-kInf, -kInf, -kInf}, {0.5, 1, 1.5}, 1e-5},
        {"e", {-0.25, -0.5, -0.75}, {0.25, 0.5, 0.75}, 1e-5},
        {"f", {1, -1, -1}, {0, 1, 1}, 1e-5},
    };
    const std::string csv = kData + "/limits.csv";
    for (const char* format : {"csv", "jsonl"}) {
        const Outcome r = run_tool({"batch", csv, "--cov-file", kData + "/cov.txt", "--mean", "0,1,0",
                           "--format", format, "-j", "3"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = lines_of(r.out);
        std::vector<std::string> header;
        // Only CSV output has a header line. It is removed so that line i belongs to row i in both
        // formats, and the header that stays empty for JSON lines tells the loop below how to read
        // a line.
        if (std::string(format) == "csv") {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0],
                      "id,value,error,error_bound,log_value,log_error_bound,evaluations,status,"
                      "method,message");
            header = csv_cells(lines[0]);
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), std::size(rows));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Json out = header.empty() ? Json::parse(lines[i]) : csv_result(header, lines[i]);
            EXPECT_EQ(out["id"], rows[i].id);
            Problem p{false, 0, rows[i].lower, rows[i].upper, cov, mean, {}};
            p.options.abs_tol = rows[i].abs_tol;
            expect_same(out, compute(p), std::string(format) + " row " + rows[i].id);
        }
    }
    // The same matrix as a JSON array of rows, and from standard input.
    const std::string json_cov = write_file("cov.json", "[[1,0.5,0],[0.5,2,0.3],[0,0.3,1]]\n");
    const Outcome a = run_tool({"batch", csv, "--cov-file", kData + "/cov.txt", "--mean", "0,1,0"});
    // Here "-" names standard input, which run_tool opens on the same CSV file. The matrix comes
    // from the JSON file, so equal output proves two things at once: the source of the records and
    // the notation of the matrix make no difference.
    const Outcome b = run_tool({"batch", "-", "--cov-file", json_cov, "--mean", "0,1,0", "-q"}, csv);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    // A byte order mark before the header, as spreadsheets write it, changes nothing.
    const std::string bom = write_file("bom.csv", "\xEF\xBB\xBF" + read_file(csv));
    EXPECT_EQ(run_tool({"batch", bom, "--cov-file", kData + "/cov.txt", "--mean", "0,1,0"}).out,
              a.out);
}

TEST(CliBatch, OrderAndBitsHoldOnManyThreadsAndSmallChunks) {
    // Problems of very different cost, so that they finish out of order.
    std::string input;
    std::vector<Problem> problems;
    for (int k = 0; k < 240; ++k) {
        // The number of variables runs through 1 to 6 and changes from each record to the next: k
        // = 0 gives 1, k = 1 gives 1 + 7 % 6 = 2, k = 2 gives 1 + 14 % 6 = 3.
        const int n = 1 + (k * 7) % 6;
        Json j;
        j["id"] = k;
        Vec up(n), lo(n);
        for (int i = 0; i < n; ++i) {
            // Upper limits lie between 0.2 and 1.2 and lower limits between -1.3 and -1.0, so no
            // box is empty and every problem has something to compute.
            up[i] = 0.2 + 0.1 * ((k + 3 * i) % 11);
            lo[i] = -1.0 - 0.05 * ((k + i) % 7);
        }
        j["upper"] = up;
        j["lower"] = lo;
        // Correlations from 0 to 0.7. A common correlation that is not negative gives a valid
        // matrix for any number of variables; a negative one would not.
        j["corr"] = 0.1 * (k % 8);
        j["max_evaluations"] = 20000;
        // The tight tolerance goes only to problems of at most three variables.
        if (k % 5 == 0 && n <= 3) j["abs_tol"] = 1e-8;
        if (k % 9 == 0) {
            j["dist"] = "t";
            j["df"] = 3 + k % 4;
        }
        input += j.dump() + "\n";
        // The expected problem is read from the same object that is dumped into the input. The
        // JSON library writes doubles so that they read back exactly, hence the tool sees the same
        // limits bit for bit.
        problems.push_back(from_json(j));
    }
    const std::string path = write_file("order.jsonl", input);
    const Outcome serial = run_tool({"batch", path, "-j", "1"});
    const Outcome parallel = run_tool({"batch", path, "-j", "8", "--chunk-size", "7"});
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    // The outputs are compared as bytes, so neither the order, nor the last digit, nor the
    // formatting may depend on the number of threads or the size of the chunks.
    EXPECT_EQ(serial.out, parallel.out);
    const std::vector<std::string> lines = lines_of(parallel.out);
    ASSERT_EQ(lines.size(), problems.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Json out = Json::parse(lines[k]);
        ASSERT_EQ(out["id"], k);
        expect_same(out, compute(problems[k]), "problem " + std::to_string(k));
    }
}

TEST(CliBatch, InvalidRecordsSayLineAndFieldAndNothingElseIsLost) {
    struct Case {
        std::string line;
        const char* message;  // empty: a valid problem
    };
    // Seventy nested arrays go beyond the depth of 64 that an id may have. The brackets are closed
    // in the record below, so the line is valid JSON and only its depth is refused.
    const std::string big_id(70, '[');
    // Each case is one line of the input, so case i is on line i + 1 and must contain no line end.
    // Messages count as their source does: lower[2] is the third value, while column 15 in the
    // record with the trailing x counts characters from 1, as the object takes 13 of them and a
    // space one more.
    const Case cases[] = {
        {R"({"id":1,"upper":[1,2]})", ""},
        {R"({"upper":[1,"x",2]})", "upper[1] is not a number"},
        {R"({"upper":[1,2],"lower":[0,1,true]})", "lower[2] is not a number"},
        {R"({"upper":[1,"nan"]})", "upper[1] is not a number"},
        {R"({"upper":[1,2],"lower":[0]})", "lower has 1 values but upper has 2"},
        {R"({"upper":[1,2],"mean":[0]})", "mean has 1 values, expected 2 (or none for zeros)"},
        {R"({"upper":[1,2],"cov":[[1,0.5],[0.4,1]]})", "cov is not symmetric"},
        {R"({"upper":[1,2],"cov":[[1,0.5],[0.5]]})", "cov[1] has 1 values, expected 2"},
        {R"({"upper":[1,2],"cov":[[1,"a"],[0.5,1]]})", "cov[0][1] is not a number"},
        {R"({"upper":[1,2],"cov":[1,2]})", "cov[0] is not an array"},
        {R"({"upper":[1,2],"cov":[]})", "cov is empty"},
        {R"({"upper":[1,2],"corr":[[2,0],[0,1]]})", "corr[0][0] = 2: a correlation matrix has ones"},
        {R"({"upper":[1,2,3],"corr":-0.9})", "is not positive semidefinite"},
        {R"({"upper":[1],"cov":[[1]],"corr":0.5})", "both cov and corr: give one matrix"},
        {R"({"upper":1})", "upper is not an array"},
        {R"({"uper":[1]})", "unknown key \"uper\""},
        {R"({"upper":[1],"upper":[2]})", "the key \"upper\" appears twice"},
        {R"({"dist":"gamma","upper":[1]})", "dist = \"gamma\": must be \"normal\" or \"t\""},
        {R"({"dist":"t","upper":[1]})", "df is missing"},
        {R"({"dist":"t","df":"two","upper":[1]})", "df = \"two\" is not a number (or \"inf\")"},
        {R"({"dist":"t","df":[5],"upper":[1]})", "df = an array is not a number (or \"inf\")"},
        {R"({"dist":"t","df":0,"upper":[1]})", "df = 0: degrees of freedom must be a number > 0"},
        {R"({"dist":"t","df":-2.5,"upper":[1]})", "df = -2.5: degrees of freedom must be"},
        {R"({"df":3,"upper":[1]})", "df is given but dist is \"normal\""},
        {R"({"upper":[1],"abs_tol":-1})", "abs_tol = -1: must be a finite number >= 0"},
        {R"({"upper":[1],"method":"fast"})", "method = \"fast\": must be"},
        {R"({"upper":[1,1,1],"max_evaluations":5})", "max_evaluations = 5 is below one application"},
        {R"({})", "no variables: give lower and/or upper"},
        {R"({"upper":[],"lower":[]})", "no variables: lower and upper are empty"},
        {R"({"upper":[1],"lower":[2]})", ""},  // an empty box is a problem: 0
        {R"([1,2])", "not a JSON object"},
        {R"("text")", "not a JSON object"},
        {R"({"upper":[1]} x)", "not valid JSON: column 15: syntax error"},
        {R"({"upper":[1e400]})", "not valid JSON: number overflow"},
        {R"({"upper":[1)", "not valid JSON"},
        {"{\"id\":" + big_id + std::string(70, ']') + ",\"upper\":[1]}", "id is nested deeper than 64 levels"},
        {std::string(100000, '['), "not a JSON object"},
        {"\x01\x02\xff\xfe{", "not valid JSON"},
        {R"({"id":"last","upper":[0]})", ""},
    };
    std::string input;
    for (const Case& c : cases) input += c.line + "\n";
    const std::string path = write_file("invalid.jsonl", input);
    const Outcome r = run_tool({"batch", path, "-j", "4"});
    // Rejected records give status 1 for the whole run, but they do not stop it. Standard error
    // stays empty because each message travels in the record it belongs to.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json out = Json::parse(lines[i]);  // every line is valid JSON, garbage in or not
        const std::string expected = cases[i].message;
        if (expected.empty()) {
            // For a valid record it is enough that it was not rejected; the values themselves are
            // compared in the other tests.
            EXPECT_NE(out["status"], "invalid_input") << lines[i];
            continue;
        }
        EXPECT_EQ(out["status"], "invalid_input") << cases[i].line;
        EXPECT_TRUE(out["value"].is_null());
        const std::string message = out["message"];
        const std::string prefix = "line " + std::to_string(i + 1) + ": ";
        // The prefix holds the line number of the input, so a result that slipped to a
        // neighbouring line fails even if its message fits.
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_NE(message.find(expected), std::string::npos)
            << "line " << i + 1 << ": " << message << "\nexpected: " << expected;
    }
}

TEST(CliBatch, UnknownKeysAreErrorsUnlessIgnored) {
    // The first record has two unknown keys, one of them with nested content that has to be
    // skipped as a whole when it is ignored. Its id is an object and must come back unchanged. In
    // the second record the misspelt key is the only one besides the id.
    const std::string input =
        "{\"id\":{\"k\":[1]},\"upper\":[1,2],\"corr\":0.5,\"note\":{\"a\":[1,{\"b\":null}]},\"run\":7}\n"
        "{\"id\":2,\"uper\":[1]}\n";
    const std::string path = write_file("unknown.jsonl", input);
    const Outcome strict = run_tool({"batch", path});
    EXPECT_EQ(strict.status, 1);
    const std::vector<std::string> s = lines_of(strict.out);
    ASSERT_EQ(s.size(), 2u);
    // Strict reading names the first unknown key it meets, "note", and rejects the record although
    // its problem is complete.
    EXPECT_NE(Json::parse(s[0])["message"].get<std::string>().find("unknown key \"note\""),
              std::string::npos);
    const Outcome lenient = run_tool({"batch", path, "--ignore-unknown-keys"});
    EXPECT_EQ(lenient.status, 1);  // without "uper", the second record has no variables
    const std::vector<std::string> l = lines_of(lenient.out);
    ASSERT_EQ(l.size(), 2u);
    const Json first = Json::parse(l[0]);
    EXPECT_EQ(first["id"], Json::parse("{\"k\":[1]}"));
    // The expected problem leaves out the unknown keys, so this shows that skipping them does not
    // disturb the limits or the correlation next to them.
    expect_same(first, compute(from_json(Json::parse(R"({"upper":[1,2],"corr":0.5})"))), "lenient");
    EXPECT_NE(Json::parse(l[1])["message"].get<std::string>().find("no variables"), std::string::npos);
    // The same for CSV columns.
    const std::string csv = write_file("unknown.csv", "upper_1,group\n1,a\n");
    // An unknown column concerns every row, so it makes the header unusable and ends the run with
    // status 3, whereas an unknown key in JSON lines costs only its own record and gives status 1.
    EXPECT_EQ(run_tool({"batch", csv}).status, 3);
    EXPECT_EQ(run_tool({"batch", csv, "--ignore-unknown-keys"}).status, 0);
}

TEST(CliBatch, InvalidCsvRows) {
    const std::string input =
        "id,lower_1,lower_2,upper_1,upper_2,df\n"
        "ok,-1,-1,1,1,4\n"
        "few,1,2\n"
        "word,-1,x,1,1,4\n"
        "\"open,-1,-1,1,1,4\n"
        "half,-1,-1,1,1,2.5x\n"
        "nan,-1,-1,nan,1,4\n"
        "empty,,,,,\n"
        "last,0,0,,,3\n"
        "many,-1,-1,1,1,4,5\n";
    const std::string path = write_file("invalid.csv", input);
    const Outcome r = run_tool({"batch", path, "--dist", "t", "--corr", "0.5"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // One header and nine rows. The open quote ends with its line and does not swallow the row
    // after it, which would make the count smaller.
    ASSERT_EQ(lines.size(), 10u);
    const std::vector<std::string> header = csv_cells(lines[0]);
    const char* expected[] = {
        "",
        "line 3: 3 fields but the header has 6",
        "line 4: lower[1] is not a number (column lower_2: \"x\")",
        "line 5: field 1: no closing quote",
        "line 6: df is not a number (or inf) (column df: \"2.5x\")",
        "line 7: upper[0] is not a number",
        "line 8: df is missing",
        "",
        "line 10: 7 fields but the header has 6",
    };
    const char* ids[] = {"ok", "few", "word", "", "half", "nan", "empty", "last", "many"};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // The offset of one skips the header line of the output.
        const Json out = csv_result(header, lines[i + 1]);
        // Every row keeps its id, however it is wrong (a row whose quote does
        // not close has no cells to take one from).
        EXPECT_EQ(out["id"], ids[i]) << lines[i + 1];
        if (*expected[i] == '\0') {
            EXPECT_EQ(out["status"], "converged") << lines[i + 1];
        } else {
            EXPECT_EQ(out["status"], "invalid_input");
            EXPECT_EQ(out["message"].get<std::string>().rfind(expected[i], 0), 0u)
                << out["message"] << "\nexpected: " << expected[i];
        }
    }
    // A header the tool cannot use ends the run with one line.
    struct Header {
        const char* text;
        const char* message;
    };
    const Header headers[] = {
        {"id,value\n1,2\n", "unknown CSV column \"value\""},
        {"id,df\n1,2\n", "the CSV header has no limit columns"},
        {"lower_1,lower_3\n1,2\n", "the CSV header has no column lower_2"},
        {"upper_1,upper_1\n1,2\n", "CSV column \"upper_1\" appears twice"},
        {"upper_0\n1\n", "variables are numbered from 1 to 100"},
    };
    // The same file is rewritten for each header. Nothing may reach standard output, not even the
    // header of the results, because the columns are checked before any row is computed.
    for (const Header& h : headers) {
        const Outcome bad = run_tool({"batch", write_file("header.csv", h.text)});
        EXPECT_EQ(bad.status, 3) << h.text;
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find(h.message), std::string::npos) << bad.err;
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
    }
}

TEST(CliBatch, HostileAndEmptyInput) {
    // Empty input, or blank lines only: no results, success.
    for (const char* text : {"", "\n\n  \n\t\r\n"}) {
        const Outcome r = run_tool({"batch", write_file("empty.jsonl", text)});
        EXPECT_EQ(r.status, 0);
        // There is no record, so there is no line: a blank line is not an invalid record.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // With CSV output the header is written even if no result follows, so a reader of the file
    // always finds its columns.
    const Outcome header_only = run_tool({"batch", write_file("empty2.jsonl", ""), "--format", "csv"});
    EXPECT_EQ(header_only.out,
              "id,value,error,error_bound,log_value,log_error_bound,evaluations,status,method,"
              "message\n");

    // Binary garbage: read as JSON lines, each line is an invalid record.
    std::string garbage;
    // The bytes follow from i alone, so a failure can be repeated. Each byte is 239 or 240 above
    // the one before it, modulo 256, which spreads the values over the whole range and puts line
    // ends among them.
    for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919 + i / 13) % 256);
    const std::string garbage_path = write_file("garbage.bin", garbage);
    const Outcome as_json = run_tool({"batch", garbage_path, "--input-format", "jsonl"});
    EXPECT_EQ(as_json.status, 1);
    std::size_t records = 0;
    for (const std::string& line : lines_of(as_json.out)) {
        // The parse throws if a line is not valid JSON, so bytes of the input that reached the
        // output unescaped would fail the test.
        const Json j = Json::parse(line);
        EXPECT_EQ(j["status"], "invalid_input");
        ++records;
    }
    // One record for each line end, and one more if the last line is not closed. Blank lines would
    // not count, but there are none: the byte after a line end (10) is 249 or 250, so no line is
    // empty or made of spaces.
    EXPECT_EQ(records, static_cast<std::size_t>(std::count(garbage.begin(), garbage.end(), '\n')) +
                           (garbage.back() != '\n'));
    // Detected as CSV, it has no usable header: one line, status 3.
    const Outcome detected = run_tool({"batch", garbage_path});
    EXPECT_EQ(detected.status, 3);
    EXPECT_EQ(detected.out, "");
    EXPECT_EQ(std::count(detected.err.begin(), detected.err.end(), '\n'), 1) << detected.err;

    // A line beyond the limit is one invalid record; the lines around it are computed.
    std::string huge = "{\"upper\":[" + std::string(5u << 20, '1') + "]}";
    // 5 << 20 is 5242880 digits, more than the limit of 4194304 bytes per line. Ordinary records
    // before and after it show that reading picks up again at the next line.
    const Outcome big = run_tool({"batch", write_file("huge.jsonl", "{\"upper\":[1]}\n" + huge +
                                                                "\n{\"upper\":[2]}\n")});
    EXPECT_EQ(big.status, 1);
    const std::vector<std::string> lines = lines_of(big.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Json::parse(lines[0])["status"], "converged");
    EXPECT_EQ(Json::parse(lines[1])["message"], "line 2: the line is longer than 4194304 bytes");
    EXPECT_EQ(Json::parse(lines[2])["status"], "converged");
    // A first line too long, whose kept bytes are blank: the format is told
    // from those bytes (not '{': CSV), and its header is too long.
    const Outcome blank = run_tool({"batch", write_file("blank.csv", std::string(5u << 20, ' ') +
                                                                 "\n{\"upper\":[1]}\n")});
    EXPECT_EQ(blank.status, 3);
    EXPECT_EQ(blank.out, "");
    EXPECT_NE(blank.err.find("line 1: the CSV header is longer than 4194304 bytes"), std::string::npos)
        << blank.err;

    // 25 variables: the automatic choice takes the one-factor quadrature
    // (method direct) of these equicorrelated ones; the adaptive method
    // takes at most 20 with finite limits (here: 20 of 25).
    Json j25;
    // Only upper limits are given, so each of the 25 variables has one finite limit and the lower
    // side is infinite.
    j25["corr"] = 0.3;
    j25["upper"] = Vec(25, 1.0);
    j25["max_evaluations"] = 20000;
    Json adaptive25 = j25;
    adaptive25["method"] = "adaptive";
    Json adaptive20 = adaptive25;
    // Null removes the limit of the last five variables. That leaves 20 with a finite limit, the
    // most that the adaptive method accepts, so this record is computed while adaptive25 is
    // rejected.
    for (int i = 20; i < 25; ++i) adaptive20["upper"][i] = nullptr;
    adaptive20["max_evaluations"] = 3000;
    const Outcome dim = run_tool({"batch", write_file("d25.jsonl", j25.dump() + "\n" + adaptive25.dump() +
                                                              "\n" + adaptive20.dump() + "\n")});
    // The status comes from the second record alone; the first and the third are compared with the
    // library below.
    EXPECT_EQ(dim.status, 1);
    const std::vector<std::string> d = lines_of(dim.out);
    ASSERT_EQ(d.size(), 3u);
    expect_same(Json::parse(d[0]), compute(from_json(j25)), "25 variables");
    EXPECT_EQ(Json::parse(d[0])["method"], "direct");
    EXPECT_EQ(Json::parse(d[1])["message"].get<std::string>().rfind(
                  "line 2: 25 variables with finite limits: the adaptive method takes at most 20", 0),
              0u)
        << d[1];
    expect_same(Json::parse(d[2]), compute(from_json(adaptive20)), "20 of 25");

    // Text that is not valid UTF-8: JSON lines must be, so the record is
    // invalid; a CSV id need not be, and comes back as valid JSON.
    const Outcome utf =
        run_tool({"batch", write_file("utf.jsonl", "{\"id\":\"a\xff\xfe\",\"upper\":[0]}\n")});
    EXPECT_EQ(utf.status, 1);
    EXPECT_NE(Json::parse(utf.out)["message"].get<std::string>().find("ill-formed UTF-8"),
              std::string::npos)
        << utf.out;
    const Outcome csv = run_tool(
        {"batch", write_file("utf.csv", "id,upper_1\na\xff\xfe,0\n"), "--format", "jsonl"});
    EXPECT_EQ(csv.status, 0);
    // The parse is the main point: it succeeds only if the bytes of the id that are not UTF-8 were
    // turned into something valid. What they became is not fixed here.
    EXPECT_EQ(Json::parse(csv.out)["status"], "converged") << csv.out;
}

TEST(CliBatch, FilesThatCannotBeUsed) {
    const std::string input = kData + "/problems.jsonl";
    // The case that names its input as its output works on this copy, so a tool that truncated the
    // file would destroy the copy and not the fixture.
    const std::string copy = write_file("copy.jsonl", read_file(input));
    // Status 3 is for files that cannot be opened or read, status 2 for arguments that make no
    // sense, including a matrix file with wrong contents. In "1,2;2,1" both variances are 1, so
    // the covariance of 2 is a correlation of 2 / sqrt(1 * 1) = 2.
    const Rejected cases[] = {
        {{"batch", scratch() + "/missing.jsonl"}, 3, "cannot open " },
        {{"batch", scratch()}, 3, "Is a directory"},
        {{"batch", input, "--output", scratch() + "/no/such/dir/out"}, 3, "cannot open "},
        {{"batch", copy, "--output", copy}, 2, "is the input file"},
        {{"batch", input, "--cov-file", scratch() + "/missing.txt"}, 3, "cannot open "},
        {{"batch", input, "--cov-file", write_file("bad_cov.txt", "1,2\n3\n")}, 2,
         "row 2 has 1 values but row 1 has 2"},
        {{"batch", input, "--cov", "1,0.9;0.9,1", "--corr", "0.5"}, 2, "excludes"},
        {{"batch", input, "--cov", "1,2;2,1"}, 2, "gives the correlation 2, outside [-1, 1]"},
        {{"batch", input, "--corr", "1.5"}, 2, "a correlation is in [-1, 1]"},
        {{"batch", input, "--format", "xml"}, 2, "--format: xml not in"},
        {{"batch", input, "--threads", "-2"}, 2, "--threads"},
        {{"batch", input, "extra"}, 2, "The following argument was not expected: extra"},
    };
    expect_rejected(cases);
    EXPECT_EQ(read_file(copy), read_file(input));  // the input survived
}

// Waits until path holds at least `lines` line ends (or the time is up).
bool wait_for_lines(const std::string& path, std::size_t lines, std::chrono::seconds limit) {
    // The steady clock keeps the waiting time right even if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // The whole file is read again on each round. Until the tool has created it the text is
        // empty, so waiting may begin right after the process is started.
        const std::string s = read_file(path);
        if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The time is up. The caller decides what this means, after it has stopped the process.
    return false;
}

TEST(CliBatch, AnInterruptedRunKeepsWhatItWrote) {
    // Slow problems (8 variables, 2e5 evaluations each), far more than are
    // done before the signal (correlations of more than one factor: the
    // lattice method).
    std::vector<Vec> corr(8, Vec(8, 0.4));
    for (int i = 0; i < 8; ++i) corr[i][i] = 1.0;
    // Both entries change together to keep the matrix symmetric. One factor would require r01 *
    // r23 = r02 * r13, but here 0.1 * 0.4 is not 0.4 * 0.4.
    corr[0][1] = corr[1][0] = 0.1;
    std::string input;
    // Together the records allow 400 * 200000 = 80 million evaluations.
    for (int k = 0; k < 400; ++k) {
        Json j;
        j["id"] = k;
        j["upper"] = Vec(8, 0.5 + 0.01 * k);
        j["corr"] = corr;
        j["abs_tol"] = 1e-9;
        j["max_evaluations"] = 200000;
        input += j.dump() + "\n";
    }
    const std::string in = write_file("slow.jsonl", input);
    const std::string out = scratch() + "/slow.out";
    std::vector<std::string> keep;
    // The process is started here and not by run_tool, which returns only after the exit: the test
    // needs the pid while the tool is still running.
    std::vector<char*> argv = argv_of({"batch", in, "-o", out, "-j", "2"}, keep);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The signal is sent only after a first result is in the file; sent earlier, it could arrive
    // before there is anything to keep.
    const bool started = wait_for_lines(out, 1, std::chrono::seconds(60));
    // The process is stopped and reaped before the result of the waiting is asserted. The other
    // way round, a failed assertion would leave it running after the test.
    kill(pid, SIGINT);
    const int status = wait_status(pid);
    ASSERT_TRUE(started);
    EXPECT_EQ(status, 128 + SIGINT);
    const std::vector<std::string> lines = lines_of(read_file(out));
    ASSERT_GE(lines.size(), 1u);
    // Fewer lines than records show that the signal ended the run early and that it had not simply
    // finished.
    EXPECT_LT(lines.size(), 400u);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Json j = Json::parse(lines[k]);  // whole records only
        // The ids must be 0, 1, 2 and so on without a gap, so what remains is an unbroken
        // beginning of the full output even though two threads were computing.
        EXPECT_EQ(j["id"], k);
    }
}

TEST(CliBatch, ResultsAreWrittenWhileLaterProblemsCompute) {
    // A quick problem, then one that computes for minutes (12 variables of
    // more than one factor, a tolerance it cannot meet, 1e8 evaluations): the
    // first result reaches the output file (not a terminal, so buffered)
    // while the second computes, with the input still open (the reading
    // thread waits for input) and with it closed (it waits for the results).
    std::vector<Vec> corr(12, Vec(12));
    // Correlations 0.5^|i - j|: neighbours have 0.5, variables two apart 0.25. One factor cannot
    // give this pattern, so no shortcut answers the problem quickly.
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) corr[i][j] = std::pow(0.5, std::abs(i - j));
    Json quick;
    quick["id"] = 0;
    quick["upper"] = Vec{0.5, 1.0};
    quick["corr"] = Json::array({Vec{1.0, 0.3}, Vec{0.3, 1.0}});
    Json slow;
    slow["id"] = 1;
    slow["upper"] = Vec(12, 0.5);
    slow["corr"] = corr;
    slow["abs_tol"] = 1e-15;
    slow["max_evaluations"] = 100000000;
    const std::string lines = quick.dump() + "\n" + slow.dump() + "\n";
    for (const bool close_input : {false, true}) {
        SCOPED_TRACE(close_input ? "input closed" : "input open");
        const std::string out = scratch() + "/written.out";
        // The second round uses the same path. Without this, wait_for_lines would count the line
        // left by the first round and return at once.
        std::filesystem::remove(out);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::vector<std::string> keep;
        std::vector<char*> argv = argv_of({"batch", "-", "-o", out, "-j", "2"}, keep);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        // The child must not keep a copy of the writing end: a pipe reports its end only when all
        // writing ends are closed, so the tool would wait forever for more input from itself.
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        // The two records take a few kilobytes, far less than a Linux pipe holds, so the write
        // completes even if the tool has not begun to read.
        ASSERT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        // Closing the only writing end left tells the tool that its input is over. In the other
        // round the end stays open until the tool has been stopped, so its reader keeps waiting.
        if (close_input) close(fds[1]);
        const bool written = wait_for_lines(out, 1, std::chrono::seconds(30));
        int status = 0;
        // With WNOHANG, 0 means that the process is still alive. This is asked before the signal
        // is sent, and it is what shows that the first result was written during the second
        // computation and not at the exit. A process that had already ended is reaped here.
        const bool running = waitpid(pid, &status, WNOHANG) == 0;
        kill(pid, SIGTERM);
        if (!close_input) close(fds[1]);
        // Only a process that was still running is left to wait for; one reaped above has its
        // status already, and waiting again would fail.
        if (running) status = wait_status(pid);
        EXPECT_TRUE(written);
        EXPECT_TRUE(running);
        const std::vector<std::string> got = lines_of(read_file(out));
        // Exactly one line: the slow problem must leave neither a result nor the beginning of one
        // behind.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Json::parse(got[0])["id"], 0);
    }
}

// Runs the tool with stderr on a terminal; returns what the terminal showed.
std::string run_on_terminal(const std::vector<std::string>& args, int& status) {
    int master = -1, slave = -1;
    // Creates a pair of connected ends: the tool gets the slave and takes it for a terminal, and
    // the test reads from the master what would be on the screen.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    std::vector<std::string> keep;
    std::vector<char*> argv = argv_of(args, keep);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    // The results are thrown away, so what arrives at the master comes from standard error alone.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The test has to give up its own copy of the slave. As long as one is open, the read below
    // would not end when the tool exits but block forever.
    close(slave);
    if (spawned != 0) throw std::runtime_error("cannot run the tool");
    std::string shown;
    char buffer[4096];
    // The terminal is read to its end before the process is waited for. Waiting first could hang,
    // because a tool that fills the buffer of the terminal stops until someone reads.
    for (;;) {
        const ssize_t r = read(master, buffer, sizeof buffer);
        if (r <= 0) break;  // EIO once the tool has closed the terminal
        shown.append(buffer, static_cast<std::size_t>(r));
    }
    close(master);
    status = wait_status(pid);
    return shown;
}

TEST(CliBatch, ProgressLineOnlyOnATerminalAndNotWithQuiet) {
    // Most of a second of work: the line is redrawn from half a second on,
    // and always left as a summary at the end.
    std::string input;
    // Correlations 0.3^|i-j|, not of one factor (which the one-factor
    // quadrature answers at once): each problem integrates.
    std::vector<Vec> corr(6, Vec(6));
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) corr[i][j] = std::pow(0.3, std::abs(i - j));
    // 25 problems of up to 60000 evaluations each; the count returns in the expected text 25/25
    // below, so the two have to change together.
    for (int k = 0; k < 25; ++k) {
        Json j;
        j["upper"] = Vec(6, 0.3 + 0.02 * k);
        j["corr"] = corr;
        j["max_evaluations"] = 60000;
        input += j.dump() + "\n";
    }
    const std::string path = write_file("progress.jsonl", input);
    int status = -1;
    // The duration is measured because the speed of the machine decides whether the line is
    // redrawn at all during the run; the check for the time left below applies only to runs that
    // were long enough.
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = run_on_terminal({"batch", path, "-j", "1"}, status);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 0);
    // The summary: done/total, rate, elapsed; a line end at the end.
    EXPECT_NE(shown.find("\rmvprob batch: 25/25 (100.0%) problems, "), std::string::npos) << shown;
    // The text stops before the last digit of the time, which varies from run to run.
    EXPECT_NE(shown.find("/s, elapsed 0:0"), std::string::npos) << shown;
    // The terminal may turn a line end into \r\n, but the last character is still \n. It leaves
    // the summary standing, while the redrawn line starts with \r to overwrite itself.
    EXPECT_EQ(shown.back(), '\n');
    if (seconds > 1.0) {
        // Long enough for a redrawing during the run, with the time left.
        EXPECT_NE(shown.find(", left 0:0"), std::string::npos) << shown;
    }
    // The same run on a terminal once more, so that the missing line can only be due to --quiet.
    // The comparison with an empty text below also rules out a lone \r or line end.
    const std::string quiet = run_on_terminal({"batch", path, "-j", "1", "--quiet"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");
}

}  // namespace
