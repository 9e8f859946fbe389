// Fuzz harness: the tool's input reader (src/cli: LineReader, the JSON-lines
// and CSV record parsers, and the result writers), linked in directly. An
// input is a few configuration bytes (the batch's defaults: distribution,
// df, mean, default matrix, --ignore-unknown-keys, the longest line) and then
// the text of an input file, read as `mvprob batch` reads it: lines through
// LineReader, blank lines skipped, a byte order mark before the first line
// dropped, the format told by the first line ('{': JSON lines, otherwise a
// CSV header), then one record per line.
//
// Promises checked:
//   - never a crash (nor an exception out of the reader);
//   - LineReader numbers the lines as they are in the text (blank ones
//     counted) and gives each line's bytes without its line end (and CR);
//   - every line yields a problem or an invalid record whose reason is not
//     empty, printable ASCII, and becomes the message "line N: reason" with N
//     the line's own number; a problem has a matrix (its own or the
//     batch's), and the library's checks take it or name a fault in
//     printable text;
//   - the result line written for every record, invalid or not, is one line
//     of valid JSON carrying the record's id as the reader captured it and,
//     for an invalid record, that message; the CSV result row is written;
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/problem.hpp"
#include "cli/format.hpp"
#include "cli/io.hpp"
#include "cli/records.hpp"
#include "cli/text.hpp"
#include "fuzz.hpp"

namespace {

using mvprob::cli::DefaultMatrix;
using mvprob::cli::Defaults;
using mvprob::cli::Record;

bool printable_ascii(std::string_view s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f) return false;
    }
    return true;
}

Defaults defaults_from(fuzz::Input& in, std::size_t& max_line) {
    Defaults d;
    const std::uint8_t flags = in.byte();
    d.student = flags & 1;
    if (flags & 2) d.df = in.flag() ? in.integer_in(1, 30) : in.integer();
    d.ignore_unknown_keys = flags & 4;
    switch ((flags >> 3) & 3) {
        case 1: {
            d.matrix.kind = DefaultMatrix::Kind::full;
            d.matrix.n = static_cast<std::size_t>(in.integer_in(1, 4));
            d.matrix.values.resize(d.matrix.n * d.matrix.n);
            for (std::size_t i = 0; i < d.matrix.n; ++i) {
                for (std::size_t j = 0; j < d.matrix.n; ++j) {
                    d.matrix.values[i * d.matrix.n + j] = i == j ? 1.0 : 0.25;
                }
            }
            break;
        }
        case 2:
            d.matrix.kind = DefaultMatrix::Kind::equicorrelated;
            d.matrix.rho = in.real();
            break;
        default: break;
    }
    if (flags & 32) {
        d.mean.resize(static_cast<std::size_t>(in.integer_in(1, 4)));
        for (double& v : d.mean) v = in.real_in(-1.0, 1.0);
    }
    d.options.threads = 1;
    max_line =
        (flags & 64) ? static_cast<std::size_t>(in.integer_in(1, 300)) : std::size_t{4} << 20;
    return d;
}

// The text's lines as the tool numbers them: split at LF, a final LF ends
// the last line, a CR before a LF dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// The library's checks of one problem, as its batch makes them: the first
// fault found, empty if none.
std::string library_checks(const Record& r) {
    using namespace mvprob::api;
    for (std::string f : {check_sizes(r.lower, r.upper), check_options(r.options),
                          r.student ? check_degrees_of_freedom(r.df) : std::string()}) {
        if (!f.empty()) return f;
    }
    Standardisation s;
    const int n = static_cast<int>(r.lower.size());
    std::string m = standardise_matrix(n, r.matrix_span(), r.mean, r.student ? "scale" : "cov",
                                       r.student ? "location" : "mean", s);
    if (!m.empty()) return m;
    auto p = std::make_unique<StandardProblem>();  // too large for the stack
    return standardise_limits(s, r.lower, r.upper, *p, r.student ? far_limit(r.df) : HUGE_VAL);
}

void check_output(const Record& r, const std::string& message) {
    mvprob::Result result;
    if (r.error.empty()) {
        result.value = 0.5;
        result.error = result.error_bound = 1e-6;
        result.evaluations = 100;
        result.status = mvprob::Status::converged;
        result.method = mvprob::Method::adaptive;
    } else {
        result.value = result.error = result.error_bound = std::numeric_limits<double>::quiet_NaN();
        result.status = mvprob::Status::invalid_input;
    }
    std::string json;
    mvprob::cli::append_json_result(json, r.has_id ? r.id_json : std::string_view{}, result,
                                    message);
    FUZZ_CHECK(!json.empty() && json.back() == '\n' && json.find('\n') == json.size() - 1,
               "line %zu: the result is not one line: %s", r.line, json.c_str());
    const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    FUZZ_CHECK(!parsed.is_discarded() && parsed.is_object(), "line %zu: the result is not JSON: %s",
               r.line, json.c_str());
    FUZZ_CHECK(r.has_id == parsed.contains("id"), "line %zu: id lost: %s", r.line, json.c_str());
    if (!r.error.empty()) {
        FUZZ_CHECK(parsed.contains("message") && parsed["message"].is_string(),
                   "line %zu: no message: %s", r.line, json.c_str());
    }
    std::string csv;
    mvprob::cli::append_csv_result(csv, r.has_id ? r.id_text : std::string_view{}, result, message);
    FUZZ_CHECK(!csv.empty() && csv.back() == '\n', "line %zu: CSV row not ended", r.line);
}

void check_record(const Record& r, const std::string& message) {
    if (!r.error.empty()) {
        FUZZ_CHECK(printable_ascii(r.error), "line %zu: the reason is not printable: %s", r.line,
                   mvprob::cli::printable(r.error, 400).c_str());
        const std::string head = "line " + std::to_string(r.line) + ": ";
        FUZZ_CHECK(message.rfind(head, 0) == 0 && message.size() > head.size(),
                   "message \"%s\" does not name line %zu", message.c_str(), r.line);
    } else {
        FUZZ_CHECK(!r.matrix_span().empty() || r.shared_matrix != nullptr, "line %zu: no matrix",
                   r.line);
        // The library takes it, or names its fault (the batch's invalid record).
        const std::string fault = library_checks(r);
        FUZZ_CHECK(printable_ascii(fault), "line %zu: the library's fault is not printable: %s",
                   r.line, mvprob::cli::printable(fault, 400).c_str());
    }
    check_output(r, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::size_t max_line = 0;
    const Defaults defaults = defaults_from(in, max_line);
    const std::string_view text(reinterpret_cast<const char*>(in.rest()), in.left());
    const std::vector<std::string_view> expected = lines_of(text);

    const int fd = memfd_create("fuzz_records", MFD_CLOEXEC);
    if (fd < 0) return 0;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w <= 0) {
            close(fd);
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    lseek(fd, 0, SEEK_SET);

    mvprob::cli::LineReader reader(fd, "fuzz input", max_line);
    mvprob::cli::MatrixCache cache(defaults.matrix);
    std::string line;
    bool too_long = false;
    std::size_t seen = 0;  // lines read so far, blank ones included
    // The next line with content, checked against the text's own lines.
    auto next = [&]() -> bool {
        while (reader.next(line, too_long)) {
            ++seen;
            FUZZ_CHECK(reader.line_number() == seen && seen <= expected.size(),
                       "LineReader says line %zu, it is line %zu of %zu", reader.line_number(),
                       seen, expected.size());
            const std::string_view raw = expected[seen - 1];
            // More than max_line bytes (a CR before the LF counted) is too long.
            FUZZ_CHECK(too_long == (raw.size() > max_line), "line %zu of %zu bytes: too_long %d",
                       seen, raw.size(), static_cast<int>(too_long));
            if (!too_long) {
                std::string_view want = raw;
                if (!want.empty() && want.back() == '\r') want.remove_suffix(1);
                FUZZ_CHECK(line == want, "line %zu: LineReader gave other bytes", seen);
            }
            if (too_long || !mvprob::cli::trim(line).empty()) return true;
        }
        FUZZ_CHECK(seen == expected.size(), "LineReader ended after %zu of %zu lines", seen,
                   expected.size());
        return false;
    };

    bool have = next();
    if (have && !too_long && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    // As the tool tells the format (a line too long is told by its first bytes).
    const std::string_view first = mvprob::cli::trim(line);
    const bool csv = have && (first.empty() || first.front() != '{');
    mvprob::cli::CsvLayout layout;
    if (csv) {
        const std::string e = too_long ? "the CSV header is too long"
                                       : layout.parse_header(line, defaults.ignore_unknown_keys);
        if (!e.empty()) {
            FUZZ_CHECK(printable_ascii(e), "the header's fault is not printable: %s",
                       mvprob::cli::printable(e, 400).c_str());
            close(fd);
            return 0;
        }
        FUZZ_CHECK(layout.variables() >= 1 && layout.variables() <= 100, "CSV of %zu variables",
                   layout.variables());
        have = next();
    }
    Record r;
    std::vector<std::string> cells;
    while (have) {
        r.reset();
        r.line = reader.line_number();
        if (too_long) {
            r.error = "the line is longer than " + std::to_string(max_line) + " bytes";
        } else if (csv) {
            layout.parse_row(line, defaults, cache, r, cells);
        } else {
            mvprob::cli::parse_json_record(line, defaults, cache, r);
        }
        const std::string message =
            r.error.empty() ? std::string() : "line " + std::to_string(r.line) + ": " + r.error;
        check_record(r, message);
        have = next();
    }
    close(fd);
    return 0;
}
