/*
 * Turns text into numbers, lists and matrices, and numbers back into text. Lists and rows go
 * through one splitter, which hands each token to the single-number parser, so infinities and NaN
 * are accepted there too. List and row parsers return an empty string on success or a message
 * naming the bad value, while the single-number parsers return a bool. No state is kept between
 * calls.
 */
#include "cli/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace mvprob::cli {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The second argument must already be lower case, since only s is folded. Folding covers ASCII
// letters alone and ignores the locale.
bool equals_ignoring_case(std::string_view s, std::string_view lower_case) {
    if (s.size() != lower_case.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_case[i]) return false;
    }
    return true;
}

// Splits a row of values at commas and blanks; a comma with nothing before
// it (or two commas) is an empty value.
std::string split_values(std::string_view text, std::vector<double>& out) {
    // Values are appended to out, not replacing what it holds, and those read before an error stay
    // there. index counts from 1 for the messages.
    std::size_t index = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && blank(text[i])) ++i;
    if (i == n) return {};
    for (;;) {
        std::size_t j = i;
        while (j < n && text[j] != ',' && !blank(text[j])) ++j;
        const std::string_view token = text.substr(i, j - i);
        ++index;
        // Blanks were skipped before i, so an empty token means a comma stands here: "1,,2" fails
        // at value 2.
        if (token.empty()) return "value " + std::to_string(index) + " is empty";
        double v = 0.0;
        if (!parse_number(token, v)) {
            return "'" + printable(token) + "' (value " + std::to_string(index) +
                   ") is not a number";
        }
        out.push_back(v);
        // Blanks, then at most one comma, then blanks.
        while (j < n && blank(text[j])) ++j;
        if (j < n && text[j] == ',') {
            ++j;
            while (j < n && blank(text[j])) ++j;
            // A trailing comma promises one more value, so "1,2," reports value 3 as empty.
            if (j == n) return "value " + std::to_string(index + 1) + " is empty";
        }
        if (j == n) return {};
        i = j;
    }
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool parse_number(std::string_view s, double& out) {
    s = trim(s);
    // The sign is taken off by hand because from_chars rejects a leading '+'. A second sign, as in
    // "+-5", then fails the first-character test below.
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
        out = negative ? -kInf : kInf;
        return true;
    }
    if (equals_ignoring_case(s, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // Digits or a point must come first (from_chars would also take "inf").
    if (!((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return false;
    double v = 0.0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v, std::chars_format::general);
    // The whole token must be consumed, so "1.5x" is refused. This also holds for out-of-range
    // numbers, where ptr still marks the end of the matched text.
    if (ptr != end) return false;
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of doubles: round as strtod does (to inf or to 0).
        const std::string copy(s);
        // from_chars leaves v untouched when out of range; strtod supplies the value but needs the
        // terminated copy.
        v = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

bool parse_integer(std::string_view s, std::int64_t& out) {
    s = trim(s);
    std::string_view digits = s;
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    // from_chars reads a '-' itself, so once a '+' is removed a following '-' must be barred here.
    if (!digits.empty() && !(plus && digits.front() == '-')) {
        // Plain digits are read as integers first, which keeps values above 2^53 exact; going
        // through a double could round them.
        std::int64_t v = 0;
        const char* end = digits.data() + digits.size();
        const auto [ptr, ec] = std::from_chars(digits.data(), end, v);
        if (ec == std::errc() && ptr == end) {
            out = v;
            return true;
        }
    }
    // 1e6, 2.0: a number whose value is an integer in range.
    double d = 0.0;
    if (!parse_number(s, d) || !std::isfinite(d) || d != std::floor(d)) return false;
    // The bounds lie just inside the 64-bit range (about 9.223e18), so the cast below is always
    // defined.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

std::string parse_list(std::string_view text, std::vector<double>& out) {
    out.clear();
    return split_values(text, out);
}

// Reads rows parted by ';' or line ends into one row-major vector: "1 0;0 1" gives 1, 0, 0, 1 with
// rows = 2 and cols = 2. Blank rows are skipped and not counted, also in error messages. Text
// without values succeeds with 0 rows.
std::string parse_rows(std::string_view text, std::vector<double>& out, std::size_t& rows,
                       std::size_t& cols) {
    out.clear();
    rows = 0;
    cols = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(start, end - start);
        // A '#' starts a comment that runs to the end of its line (past any ';').
        if (const std::size_t hash = row.find('#'); hash != std::string_view::npos) {
            row = row.substr(0, hash);
            end = text.find('\n', start + hash);
            if (end == std::string_view::npos) end = text.size();
        }
        row = trim(row);
        // Must follow the comment handling, which may have moved end past a ';'. At the end of the
        // text this makes start exceed the size and ends the loop.
        start = end + 1;
        if (row.empty()) continue;
        const std::size_t before = out.size();
        if (std::string e = split_values(row, out); !e.empty()) {
            return "row " + std::to_string(rows + 1) + ": " + e;
        }
        const std::size_t count = out.size() - before;
        ++rows;
        if (rows == 1) {
            cols = count;
        } else if (count != cols) {
            return "row " + std::to_string(rows) + " has " + std::to_string(count) +
                   " values but row 1 has " + std::to_string(cols);
        }
    }
    return {};
}

void append_number(std::string& out, double x) {
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // which fits in 32 characters.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    out.append(buffer, r.ptr);
}

std::string number_text(double x) {
    std::string s;
    append_number(s, x);
    return s;
}

// digits counts significant digits, not decimals: 3.14159 with 3 gives "3.14".
std::string short_text(double x, int digits) {
    char buffer[40];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, digits);
    return std::string(buffer, r.ptr);
}

std::string printable(std::string_view s, std::size_t limit) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : s) {
        // The limit is measured on the output, where an escaped byte takes four characters, so the
        // result can run past it by part of an escape plus the dots. Text that fits exactly gets
        // no dots.
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        // Without the unsigned cast, bytes from 0x80 up could be negative and index outside hex.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace mvprob::cli
