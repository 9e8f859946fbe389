/*
 * Turns one input line, either a JSON object or a CSV row, into a Record: limits, mean, matrix,
 * distribution, options, quantile and id, or an error text in r.error. The JSON path runs
 * RecordReader over parser events, then parse_json_record settles the number of variables. The CSV
 * path first builds a CsvLayout from the header, then parse_row matches cells to that layout by
 * position. Both paths end in complete(), which checks df, fills absent limits and borrows a
 * matrix from the shared MatrixCache if the record has none. A Record must be reset() before it is
 * used again, because the parsers append to its vectors and treat a leftover error as a failure.
 */
#include "cli/records.hpp"

#include "cli/extras.hpp"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli/extras.hpp"
#include "cli/text.hpp"

namespace mvprob::cli {

namespace {

using Json = nlohmann::json;

// Stands for an absent limit: -kInf as a lower limit, kInf as an upper one.
constexpr double kInf = std::numeric_limits<double>::infinity();

// An id nested deeper than this is refused.
constexpr int kMaxIdDepth = 64;

// The parser's message without its prefix and line number (one line is one
// input line): "column 12: syntax error while parsing ...".
std::string parse_message(const char* what) {
    std::string_view m(what);
    if (const auto p = m.find("] "); p != std::string_view::npos) m.remove_prefix(p + 2);
    if (m.rfind("parse error at line 1, ", 0) == 0) m.remove_prefix(23);
    return printable(m, 200);
}

// A string as JSON text (invalid UTF-8 replaced).
std::string json_string(const std::string& s) {
    // The replace handler matters: with the default strict one, dump() throws on invalid UTF-8,
    // and CSV cells reach this function without having passed the JSON parser.
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Names an array element in error texts with a zero-based index, such as lower[2] for the third
// limit.
std::string element(std::string_view name, std::size_t i) {
    return std::string(name) + "[" + std::to_string(i) + "]";
}

std::string integer_text(std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room. It writes no terminator, so the string is built from the start and the returned end
    // pointer.
    char b[24];
    return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// Parses the text as a number first, then looks at its last letter: "inf" ends in f and "infinity"
// in y, while "1e999" ends in a digit and is refused even if it parses to infinity. The sign is
// kept, and out is written only on success.
bool is_infinity(std::string_view s, double& out) {
    double v = 0.0;
    if (!parse_number(s, v) || !std::isinf(v)) return false;
    // Only the spellings of infinity, not a number text that overflows.
    const std::string_view t = trim(s);
    const char c = t.empty() ? '0' : t.back();
    if (!(c == 'f' || c == 'F' || c == 'y' || c == 'Y')) return false;
    out = v;
    return true;
}

// Shared by complete() and the equicorrelated case, which must refuse a large n before it builds a
// matrix.
std::string too_many(std::size_t n) {
    return "n = " + std::to_string(n) + " variables: at most " + std::to_string(max_variables);
}

// The checks and defaults shared by JSON records and CSV rows, once the
// fields are read: degrees of freedom, limits and matrix for n variables.
void complete(Record& r, bool df_given, std::size_t n, MatrixCache& cache, bool lower_given,
              bool upper_given) {
    // r.student may come from the defaults or from the record, so this test has to wait until all
    // fields are read. Only a df from the record itself counts: a default df is no conflict with a
    // normal record.
    if (!r.student && df_given) {
        r.error = "df is given but dist is \"normal\" (df is for \"t\")";
        return;
    }
    // Zero stands for "no df set" here. A record that states df as 0 itself passes this test, and
    // the value is left for the library to judge.
    if (r.student && r.df == 0 && !df_given) {
        r.error = "df is missing: a \"t\" problem needs its degrees of freedom";
        return;
    }
    // Tested before the assignments below, so an oversized n neither allocates limits nor reaches
    // the cache.
    if (n > static_cast<std::size_t>(max_variables)) {
        r.error = too_many(n);
        return;
    }
    if (!lower_given) r.lower.assign(n, -kInf);
    if (!upper_given) r.upper.assign(n, kInf);
    // An empty r.matrix means the record brought none of its own. The record then only points at a
    // matrix owned by the cache, so the cache must outlive the use of the record. The pointer is
    // null if n is beyond the cache's range.
    if (r.matrix.empty()) r.shared_matrix = cache.get(n);
}

// Reads a JSON line's events straight into a Record: no document is built.
// Every callback returns false to stop at the first fault, kept in r.error.
class RecordReader final : public nlohmann::json_sax<Json> {
public:
    // The values index seen_, so a new one needs a larger array there. The three matrix keys share
    // one value, as do the two mean keys, which is how giving both spellings is noticed. Unknown
    // keys that are skipped use ignored, which is never marked as seen.
    enum class Field { none, id, dist, lower, upper, matrix, mean, df, abs_tol, rel_tol,
                       max_evaluations, method, quantile, tail, ignored };

    // Holds a reference to the record and writes into it while parsing, so after a failure the
    // record may be partly filled and only its error and id should be relied on.
    RecordReader(Record& r, bool ignore_unknown) : r_(r), ignore_unknown_(ignore_unknown) {}

    // After a successful parse.
    bool given(Field f) const { return seen_[static_cast<int>(f)]; }
    const std::string& matrix_key() const { return matrix_key_; }
    const std::string& mean_key() const { return mean_key_; }
    // True when "corr" was a single number. The matrix then has no rows, and its size must come
    // from the limits or the mean.
    bool equicorrelated() const { return has_rho_; }
    double rho() const { return rho_; }
    std::size_t matrix_rows() const { return rows_; }
    bool df_given() const { return df_given_; }

    // The test order here is shared by the scalar callbacks: a value inside a captured id or
    // ignored value goes to the capture, then the top level is checked, then array elements.
    // Capturing must come first because depth_ stays at 1 during a capture.
    bool null() override {
        if (capturing()) return capture_scalar("null");
        if (depth_ == 0) return fail("not a JSON object");
        if (depth_ == 1 && field_ == Field::id) return scalar_id("null");
        if (depth_ == 1 && field_ == Field::ignored) return true;
        if (depth_ == 1) {
            if (field_ == Field::lower || field_ == Field::upper) {
                // Clearing the mark makes the key count as absent, so {"lower": null, "upper": [1,
                // 2]} takes n = 2 from upper and complete() fills lower with -infinity.
                seen_[static_cast<int>(field_)] = false;  // null: infinite limits
                return true;
            }
            return wrong_type("null");
        }
        // A null element is an open side for that variable: "lower": [null, 0] becomes {-infinity,
        // 0}. A null in a mean or a matrix falls through to the error.
        if (depth_ == 2 && (field_ == Field::lower || field_ == Field::upper)) {
            (field_ == Field::lower ? r_.lower : r_.upper).push_back(field_ == Field::lower ? -kInf : kInf);
            ++index_;
            return true;
        }
        return not_a_number();
    }
    bool boolean(bool v) override {
        if (capturing()) return capture_scalar(v ? "true" : "false");
        if (depth_ == 0) return fail("not a JSON object");
        if (depth_ == 1 && field_ == Field::id) return scalar_id(v ? "true" : "false");
        if (depth_ == 1 && field_ == Field::ignored) return true;
        if (depth_ == 1) return wrong_type(v ? "true" : "false");
        return not_a_number();
    }
    // The text travels with the value so that a numeric id can be written back from its digits and
    // not from a converted double.
    bool number_integer(number_integer_t v) override { return integer(v, integer_text(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        // Values above 9223372036854775807 would not fit the signed cast below, so they go on as
        // doubles. Their exact digits survive in the text, which is what an id uses.
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return number(static_cast<double>(v), std::to_string(v));
        }
        return integer(static_cast<std::int64_t>(v), std::to_string(v));
    }
    // The text is the number as it stood in the input, so an id of 1.50 stays 1.50.
    bool number_float(number_float_t v, const string_t& text) override { return number(v, text); }
    bool string(string_t& s) override {
        if (capturing()) return capture_scalar(json_string(s));
        if (depth_ == 0) return fail("not a JSON object");
        if (depth_ == 1 && field_ == Field::ignored) return true;
        if (depth_ == 1 && field_ == Field::id) {
            r_.has_id = true;
            // A string id has two forms: id_json with quotes and escapes for JSON output, and
            // id_text with the plain characters. For other kinds of id, scalar_id() stores the
            // same text in both.
            r_.id_json = json_string(s);
            r_.id_text = s;
            return true;
        }
        if (depth_ == 1) {
            if (field_ == Field::dist) {
                if (s == "normal") {
                    r_.student = false;
                } else if (s == "t") {
                    r_.student = true;
                } else {
                    return fail("dist = " + printable(json_string(s)) +
                                ": must be \"normal\" or \"t\"");
                }
                return true;
            }
            if (field_ == Field::tail) {
                if (!tail_from_name(s, r_.tail)) {
                    return fail("tail = " + printable(json_string(s)) +
                                ": must be \"lower\", \"upper\" or \"both\"");
                }
                return true;
            }
            if (field_ == Field::df) {
                // "inf" (the normal limit) and the other spellings of infinity.
                double v = 0.0;
                if (!is_infinity(s, v)) return wrong_type(printable(json_string(s)));
                r_.df = v;
                df_given_ = true;
                return true;
            }
            if (field_ == Field::method) {
                if (!method_from_name(s, r_.options.method)) {
                    return fail("method = " + printable(json_string(s)) +
                                ": must be \"auto\", \"adaptive\" or \"lattice\"");
                }
                r_.own_options = true;
                return true;
            }
            return wrong_type(printable(json_string(s)));
        }
        if (depth_ == 2 && (field_ == Field::lower || field_ == Field::upper)) {
            double v = 0.0;
            // Only spellings of infinity are accepted as strings, so "lower": ["-inf", 0] works
            // but "lower": ["1.5", 0] is an error. Either sign is taken on either side.
            if (!is_infinity(s, v)) return not_a_number();
            (field_ == Field::lower ? r_.lower : r_.upper).push_back(v);
            ++index_;
            return true;
        }
        return not_a_number();
    }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    // The first object is the record itself. Any later one is either captured, as an id or an
    // ignored value, or refused, so the uncaptured part of key() sees top-level keys only.
    bool start_object(std::size_t) override {
        if (capturing()) return capture_open('{');
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        if (depth_ == 1 && (field_ == Field::id || field_ == Field::ignored)) {
            return start_capture('{');
        }
        if (depth_ == 1) return wrong_type("an object");
        return not_a_number();
    }
    bool end_object() override {
        if (capturing()) return capture_close('}');
        // Uncaptured objects open only at the top level, so this brace can belong to nothing but
        // the record.
        depth_ = 0;  // the record's end
        return true;
    }
    // Sets field_ and key_, which later value callbacks use to decide where a value goes and how
    // errors name it. During a capture it only writes the key into the id text.
    bool key(string_t& k) override {
        if (capturing()) {
            capture_separator();
            id_ += json_string(k);
            id_ += ':';
            after_key_ = true;
            return true;
        }
        Field f = Field::none;
        if (k == "id") {
            f = Field::id;
        } else if (k == "dist") {
            f = Field::dist;
        } else if (k == "lower") {
            f = Field::lower;
        } else if (k == "upper") {
            f = Field::upper;
        } else if (k == "cov" || k == "scale" || k == "corr") {
            f = Field::matrix;
            // This test precedes the general duplicate test so that the message can name both
            // spellings, for instance cov and corr. matrix_key_ must still hold the earlier key at
            // this point.
            if (given(f)) return fail("both " + matrix_key_ + " and " + k + ": give one matrix");
            matrix_key_ = k;
        } else if (k == "mean" || k == "location") {
            f = Field::mean;
            if (given(f)) return fail("both " + mean_key_ + " and " + k + ": give one");
            mean_key_ = k;
        } else if (k == "df") {
            f = Field::df;
        } else if (k == "abs_tol") {
            f = Field::abs_tol;
        } else if (k == "rel_tol") {
            f = Field::rel_tol;
        } else if (k == "max_evaluations") {
            f = Field::max_evaluations;
        } else if (k == "method") {
            f = Field::method;
        } else if (k == "quantile") {
            f = Field::quantile;
        } else if (k == "tail") {
            f = Field::tail;
        } else if (ignore_unknown_) {
            // seen_ is left alone, so a skipped key may occur more than once. key_ is still set to
            // keep it in step with field_.
            field_ = Field::ignored;
            key_ = k;
            return true;
        } else {
            return fail("unknown key \"" + printable(k) +
                        "\" (--ignore-unknown-keys skips such keys)");
        }
        if (given(f)) return fail("the key \"" + k + "\" appears twice");
        // Marked before the value is read. A null limit takes the mark back, and a value of the
        // wrong type ends the parse.
        seen_[static_cast<int>(f)] = true;
        field_ = f;
        key_ = k;
        return true;
    }
    bool start_array(std::size_t) override {
        if (capturing()) return capture_open('[');
        if (depth_ == 1) {
            switch (field_) {
                case Field::id:
                case Field::ignored:
                    return start_capture('[');
                case Field::lower:
                case Field::upper:
                case Field::mean:
                case Field::matrix:
                    // Depth 2 is inside a limits, mean or matrix array. index_ restarts here
                    // because it is shared by all of these arrays and serves to name the faulty
                    // element.
                    depth_ = 2;
                    index_ = 0;
                    return true;
                default:
                    return wrong_type("an array");
            }
        }
        if (depth_ == 2 && field_ == Field::matrix) {
            // Refuses the next row as soon as the limit is reached, without reading and storing
            // the rest of an oversized matrix.
            if (rows_ == static_cast<std::size_t>(max_variables)) {
                return fail(key_ + " has more than " + std::to_string(max_variables) +
                            " rows: at most " + std::to_string(max_variables) + " variables");
            }
            depth_ = 3;
            column_ = 0;
            return true;
        }
        if (depth_ == 0) return fail("not a JSON object");
        return not_a_number();
    }
    bool end_array() override {
        if (capturing()) return capture_close(']');
        if (depth_ == 3) {
            // Values of all rows go into one flat vector, so the row lengths must be kept
            // separately for check_square() to find a short or long row.
            row_sizes_.push_back(column_);
            ++rows_;
            ++index_;
            depth_ = 2;
            return true;
        }
        // An uncaptured array that is not a matrix row was opened at the top level, so its end
        // returns to the record's keys. The matrix can be checked only now, when the row count is
        // known.
        depth_ = 1;
        if (field_ == Field::matrix) return check_square();
        return true;
    }
    // Called by the parser for malformed text, including anything that follows the closing brace
    // of the record.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return fail("not valid JSON: " + parse_message(e.what()));
    }

private:
    // Keeps the first message and returns false, so a callback can report and stop the parse in
    // one statement.
    bool fail(std::string message) {
        if (r_.error.empty()) r_.error = std::move(message);
        return false;
    }
    // A value of the wrong kind for a top-level key.
    bool wrong_type(const std::string& shown) {
        switch (field_) {
            case Field::lower:
            case Field::upper:
            case Field::mean:
                return fail(key_ + " is not an array");
            case Field::matrix:
                // Only "corr" also accepts a plain number, the common correlation, so only its
                // message offers one.
                return fail(key_ + (key_ == "corr" ? " is not an array of rows or a number"
                                                   : " is not an array of rows"));
            case Field::dist:
                return fail("dist = " + shown + ": must be \"normal\" or \"t\"");
            case Field::method:
                return fail("method = " + shown + ": must be \"auto\", \"adaptive\" or \"lattice\"");
            case Field::df:
                return fail("df = " + shown + " is not a number (or \"inf\")");
            case Field::max_evaluations:
                return fail(key_ + " = " + shown + " is not an integer");
            default:
                return fail(key_ + " = " + shown + " is not a number");
        }
    }
    // An element that should be a number.
    bool not_a_number() {
        // The position comes from the counters: at depth 3, index_ is the row and column_ the next
        // place in it, so a bad value after one good one in the second row of cov is reported as
        // cov[1][1].
        if (depth_ == 3) {
            return fail(element(key_, index_) + "[" + std::to_string(column_) + "] is not a number");
        }
        if (depth_ == 2 && field_ == Field::matrix) return fail(element(key_, index_) + " is not an array");
        return fail(element(key_, index_) + " is not a number");
    }
    // Takes the two fields where an integer needs its own handling: max_evaluations is stored
    // without passing through a double, and df is marked as given. Other values are converted and
    // passed to number().
    bool integer(std::int64_t v, const std::string& text) {
        if (capturing()) return capture_scalar(text);
        if (depth_ == 1 && field_ == Field::id) return scalar_id(text);
        if (depth_ == 1 && field_ == Field::ignored) return true;
        if (depth_ == 1 && field_ == Field::df) {
            r_.df = static_cast<double>(v);
            df_given_ = true;
            return true;
        }
        if (depth_ == 1 && field_ == Field::max_evaluations) {
            r_.options.max_evaluations = v;
            r_.own_options = true;
            return true;
        }
        return number(static_cast<double>(v), text);
    }
    // Meeting point for numbers that are not handled as integers. depth_ selects the target: a
    // single option at 1, a limit or mean vector at 2, the flat matrix at 3.
    bool number(double v, const std::string& text) {
        if (capturing()) return capture_scalar(text);
        if (depth_ == 1 && field_ == Field::id) return scalar_id(text);
        if (depth_ == 1 && field_ == Field::ignored) return true;
        switch (depth_) {
            case 1:
                switch (field_) {
                    case Field::abs_tol:
                        r_.options.abs_tol = v;
                        r_.own_options = true;
                        return true;
                    case Field::rel_tol:
                        r_.options.rel_tol = v;
                        r_.own_options = true;
                        return true;
                    case Field::quantile:
                        r_.is_quantile = true;
                        r_.quantile = v;
                        return true;
                    case Field::df:
                        r_.df = v;  // any real; the library says which are degrees of freedom
                        df_given_ = true;
                        return true;
                    case Field::max_evaluations:
                        // 5.0 and 1e6 are integers too.
                        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= 9.2e18) {
                            // The bound of 9.2e18 lies just under 2^63, about 9.223e18, so the
                            // cast cannot overflow. The call does not come back here, because
                            // integer() stores max_evaluations itself: 1e6 ends as 1000000, while
                            // 2.5 gets the type error.
                            return integer(static_cast<std::int64_t>(v), text);
                        }
                        return wrong_type(text);
                    case Field::matrix:
                        if (key_ == "corr") {
                            // Only the value is kept, since the number of variables may come from
                            // a key that has not been read yet. parse_json_record builds the
                            // matrix after the parse.
                            has_rho_ = true;
                            rho_ = v;
                            return true;
                        }
                        return wrong_type(text);
                    default:
                        return wrong_type(text);
                }
            case 2:
                if (field_ == Field::matrix) return not_a_number();
                (field_ == Field::lower ? r_.lower : field_ == Field::upper ? r_.upper : r_.mean)
                    .push_back(v);
                ++index_;
                return true;
            case 3:
                r_.matrix.push_back(v);
                ++column_;
                return true;
            default:
                return fail("not a JSON object");
        }
    }

    // ---- the id, written back as JSON text ----
    bool capturing() const { return capture_depth_ > 0; }
    // Must run before each key or value is written, but not before a closing bracket. For
    // {"a":[1,2]} the key gets no comma because it is first, the array none because it follows a
    // key, 1 none because it is first in the array, and 2 gets one.
    void capture_separator() {
        if (after_key_) {
            after_key_ = false;
        } else if (!first_.empty() && !first_.back()) {
            id_ += ',';
        }
        if (!first_.empty()) first_.back() = false;
    }
    bool capture_scalar(const std::string& text) {
        capture_separator();
        id_ += text;
        return true;
    }
    // Starts at the outermost bracket of a nested value and clears what an earlier capture left.
    // Ignored values use the same path, so their brackets are matched although their text is not
    // kept in the record.
    bool start_capture(char open) {
        id_.clear();
        first_.clear();
        after_key_ = false;
        capture_depth_ = 1;
        id_ += open;
        first_.push_back(true);
        return true;
    }
    bool capture_open(char open) {
        // The outermost bracket counts as level 1, so 64 levels pass and opening a 65th fails.
        // This also bounds the size of first_.
        if (capture_depth_ >= kMaxIdDepth) {
            return fail("id is nested deeper than " + std::to_string(kMaxIdDepth) + " levels");
        }
        capture_separator();
        id_ += open;
        first_.push_back(true);
        ++capture_depth_;
        return true;
    }
    bool capture_close(char close) {
        id_ += close;
        first_.pop_back();
        // At the outermost closing bracket an id is stored in the record, while the text of an
        // ignored value is simply left to be cleared by the next capture. The id comes out
        // compact, without the spaces of the input.
        if (--capture_depth_ == 0 && field_ == Field::id) return scalar_id(id_);
        return true;
    }
    bool scalar_id(const std::string& text) {
        r_.has_id = true;
        r_.id_json = text;
        r_.id_text = text;
        return true;
    }

    // Every row must hold as many values as there are rows. With cov rows of 2 and 1 values, n is
    // 2 and the error names cov[1]. After this loop r_.matrix holds exactly n * n values, row by
    // row, which the diagonal access below depends on.
    bool check_square() {
        const std::size_t n = rows_;
        if (n == 0) return fail(key_ + " is empty");
        for (std::size_t i = 0; i < n; ++i) {
            if (row_sizes_[i] != n) {
                return fail(element(key_, i) + " has " + std::to_string(row_sizes_[i]) +
                            " values, expected " + std::to_string(n) + " (" + key_ + " has " +
                            std::to_string(n) + " rows)");
            }
        }
        if (key_ == "corr") {
            for (std::size_t i = 0; i < n; ++i) {
                const double d = r_.matrix[i * n + i];
                // The comparison is exact: 0.9999999 on the diagonal is refused, not rounded.
                if (d != 1.0) {
                    return fail(element(key_, i) + "[" + std::to_string(i) + "] = " +
                                number_text(d) + ": a correlation matrix has ones on its diagonal");
                }
            }
        }
        return true;
    }

    Record& r_;
    // 0 is outside the record, 1 among its keys, 2 inside a limits, mean or matrix array, 3 inside
    // a matrix row. Nesting within a captured value is counted by capture_depth_ instead.
    int depth_ = 0;
    Field field_ = Field::none;
    std::string key_;
    // One mark per Field value, so its size must match the number of values in that enum.
    bool seen_[15] = {};
    bool ignore_unknown_;
    // Position within the current array, position within the current matrix row, and the number of
    // finished matrix rows.
    std::size_t index_ = 0, column_ = 0, rows_ = 0;
    std::vector<std::size_t> row_sizes_;
    std::string matrix_key_, mean_key_;
    bool has_rho_ = false;
    double rho_ = 0.0;
    bool df_given_ = false;
    // The id: its text, the nesting of the captured value, and per level
    // whether the next element is the first.
    std::string id_;
    // Zero means no capture is running. Otherwise it equals the number of open brackets and the
    // size of first_.
    int capture_depth_ = 0;
    std::vector<bool> first_;
    bool after_key_ = false;
};

}  // namespace

// Fills all n * n values with rho, then sets the diagonal to one. For n = 2 and rho = 0.3 this
// gives 1, 0.3, 0.3, 1. With rho = 0 it is the identity matrix.
std::vector<double> equicorrelated(std::size_t n, double rho) {
    std::vector<double> m(n * n, rho);
    for (std::size_t i = 0; i < n; ++i) m[i * n + i] = 1.0;
    return m;
}

// Returns a matrix that many records can share, building each size at most once even when threads
// ask together. A full default matrix is returned whatever n is. Otherwise a size beyond made_
// gives null.
const std::vector<double>* MatrixCache::get(std::size_t n) {
    if (matrix_.kind == DefaultMatrix::Kind::full) return &matrix_.values;
    if (n >= made_.size()) return nullptr;
    // The usual case takes no lock. Acquire pairs with the release store below, so a thread that
    // sees the pointer also sees the finished matrix.
    if (const std::vector<double>* m = made_[n].load(std::memory_order_acquire)) return m;
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have built this size while this one waited for the lock. Relaxed order is
    // enough because the mutex already orders the two.
    if (const std::vector<double>* m = made_[n].load(std::memory_order_relaxed)) return m;
    const double rho = matrix_.kind == DefaultMatrix::Kind::equicorrelated ? matrix_.rho : 0.0;
    // The address is handed out and kept, so storage_ must be a container that does not move its
    // elements when it grows.
    const std::vector<double>* m = &storage_.emplace_back(equicorrelated(n, rho));
    made_[n].store(m, std::memory_order_release);
    return m;
}

// Leaves out unchanged when the name is unknown, so the caller can report the text and the earlier
// setting remains.
bool method_from_name(std::string_view name, Method& out) {
    if (name == "auto" || name == "automatic") {
        out = Method::automatic;
    } else if (name == "adaptive") {
        out = Method::adaptive;
    } else if (name == "lattice") {
        out = Method::lattice;
    } else if (name == "tilting") {
        out = Method::tilting;
    } else {
        return false;
    }
    return true;
}

// Prepares a Record for the next line. clear() empties the vectors but keeps their memory, which
// saves allocations when one Record serves many lines. A field added to Record must be reset here
// too, or its value leaks into the next record.
void Record::reset() {
    line = 0;
    student = false;
    df = 0;
    lower.clear();
    upper.clear();
    mean.clear();
    matrix.clear();
    shared_matrix = nullptr;
    own_options = false;
    options = Options{};
    is_quantile = false;
    quantile = 0.0;
    tail = Tail::both;
    has_id = false;
    id_json.clear();
    id_text.clear();
    error.clear();
}

void parse_json_record(std::string_view line, const Defaults& defaults, MatrixCache& cache,
                       Record& r) {
    // The defaults go in before the parse so that keys in the record overwrite them one by one.
    r.student = defaults.student;
    r.df = defaults.df;
    r.options = defaults.options;
    using Field = RecordReader::Field;
    RecordReader reader(r, defaults.ignore_unknown_keys);
    const bool parsed = Json::sax_parse(line.begin(), line.end(), &reader);
    // A callback that stops the parse leaves its own message in r.error. The general text is used
    // only if there is none.
    if (!parsed || !r.error.empty()) {
        if (r.error.empty()) r.error = "not a JSON object";
        return;
    }
    // The default mean cannot be set before the parse, because the reader appends to r.mean and
    // would add the record's values after it.
    if (!reader.given(Field::mean)) r.mean = defaults.mean;
    // These checks wait for the end of the parse because JSON keys may come in any order, with
    // tail before quantile.
    if (reader.given(Field::tail) && !r.is_quantile) {
        r.error = "tail is given but no quantile (tail is for \"quantile\": p)";
        return;
    }
    if (r.is_quantile && (reader.given(Field::lower) || reader.given(Field::upper))) {
        r.error = "a quantile record has no limits (the box is given by tail)";
        return;
    }
    if (r.is_quantile && !reader.given(Field::matrix) && !reader.given(Field::mean) &&
        defaults.matrix.kind == DefaultMatrix::Kind::full) {
        // The batch's matrix gives the number of variables.
        complete(r, reader.df_given(), defaults.matrix.n, cache, false, false);
        return;
    }

    // The number of variables: from the limits, else the matrix, else the mean.
    std::size_t n = 0;
    bool known = false;
    if (reader.given(Field::lower) || reader.given(Field::upper)) {
        // If both limits are given, lower decides n and the length of upper is not compared here.
        n = reader.given(Field::lower) ? r.lower.size() : r.upper.size();
        known = true;
    } else if (reader.given(Field::matrix) && !reader.equicorrelated()) {
        n = reader.matrix_rows();
        known = true;
    } else if (reader.given(Field::mean)) {
        n = r.mean.size();
        known = true;
    }
    if (!known) {
        r.error = "no variables: give lower and/or upper";
        return;
    }
    if (reader.equicorrelated()) {
        // complete() has the same limit, but it runs too late for this case: the n * n values
        // would already have been allocated.
        if (n > static_cast<std::size_t>(max_variables)) {
            r.error = too_many(n);
            return;
        }
        r.matrix = equicorrelated(n, reader.rho());
    }
    complete(r, reader.df_given(), n, cache, reader.given(Field::lower),
             reader.given(Field::upper));
}

// Returns an empty string on success, else the error text. The line a, "b ""c""" , gives three
// fields: a, then b "c", then an empty one after the last comma. An empty line gives one empty
// field.
std::string split_csv(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        std::string& f = fields.emplace_back();
        std::size_t k = i;
        while (k < n && (line[k] == ' ' || line[k] == '\t')) ++k;
        if (k < n && line[k] == '"') {
            // A quoted field: "" inside stands for one quote.
            ++k;
            for (;;) {
                if (k == n) return "field " + std::to_string(fields.size()) + ": no closing quote";
                if (line[k] == '"') {
                    if (k + 1 < n && line[k + 1] == '"') {
                        f += '"';
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                f += line[k++];
            }
            while (k < n && (line[k] == ' ' || line[k] == '\t')) ++k;
            if (k < n && line[k] != ',') {
                return "field " + std::to_string(fields.size()) + ": text after the closing quote";
            }
        } else {
            // Goes back over the skipped blanks, so an unquoted field keeps its spaces. Blanks
            // around a quoted field are dropped.
            k = i;
            while (k < n && line[k] != ',') ++k;
            f.assign(line.substr(i, k - i));
        }
        // The end is tested before the comma is passed, so a line ending in a comma goes round
        // once more and adds an empty last field.
        if (k == n) return {};
        i = k + 1;  // past the comma
    }
}

// Quotes a cell only if it holds a comma, a quote or a line break, and doubles inner quotes: a"b
// is written as "a""b". split_csv turns this back into the same text.
void append_csv_cell(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Adds one entry to fields_ per header column, in order, since parse_row pairs entry c with cell
// c. Returns an empty string on success, and only then may the layout be used for rows.
std::string CsvLayout::parse_header(std::string_view line, bool ignore_unknown) {
    std::vector<std::string> names;
    if (std::string e = split_csv(line, names); !e.empty()) return "the CSV header: " + e;
    static const std::pair<const char*, Column> indexed[] = {
        {"lower_", Column::lower}, {"upper_", Column::upper},
        {"mean_", Column::mean},   {"location_", Column::mean}};
    static const std::pair<const char*, Column> plain[] = {
        {"id", Column::id},           {"dist", Column::dist},
        {"df", Column::df},           {"abs_tol", Column::abs_tol},
        {"rel_tol", Column::rel_tol}, {"max_evaluations", Column::max_evaluations},
        {"method", Column::method}};
    // seen[group][k]: the column of variable k in that group (lower, upper, mean) is there.
    std::vector<char> seen[3];
    fields_.clear();
    for (const std::string& raw : names) {
        const std::string name(trim(raw));
        const std::string shown = "CSV column \"" + printable(name) + "\"";
        bool found = false;
        for (const auto& [prefix, column] : indexed) {
            const std::string_view p(prefix);
            if (name.size() <= p.size() || name.compare(0, p.size(), p) != 0) continue;
            const std::string_view digits = std::string_view(name).substr(p.size());
            std::int64_t k = 0;
            // The digit test keeps out signs and other forms that parse_integer might take. Such a
            // name is not an error yet: it may still be skipped as an unknown column.
            if (digits.find_first_not_of("0123456789") != std::string_view::npos ||
                !parse_integer(digits, k)) {
                continue;
            }
            if (k < 1 || k > static_cast<std::int64_t>(max_variables)) {
                return shown + ": variables are numbered from 1 to " + std::to_string(max_variables);
            }
            const std::size_t index = static_cast<std::size_t>(k - 1);
            // mean_ and location_ share a group, so mean_1 together with location_1 counts as a
            // repeat. So does lower_1 with lower_01, because the number is compared and not the
            // text.
            std::vector<char>& s = seen[column == Column::lower ? 0 : column == Column::upper ? 1 : 2];
            if (s.size() <= index) s.resize(index + 1, 0);
            if (s[index]) return shown + " appears twice";
            s[index] = 1;
            fields_.push_back({column, index, name});
            found = true;
            break;
        }
        for (const auto& [pname, column] : plain) {
            if (found || name != pname) continue;
            for (const Field& f : fields_) {
                if (f.name == name) return shown + " appears twice";
            }
            fields_.push_back({column, 0, name});
            found = true;
        }
        if (!found && ignore_unknown) {
            // A skipped column still needs its entry, or all later cells would be matched to the
            // wrong columns.
            fields_.push_back({Column::ignored, 0, name});
            found = true;
        }
        if (!found) {
            return "unknown " + shown +
                   " (the columns are lower_1..lower_n, upper_1..upper_n, mean_1..mean_n, id, "
                   "dist, df, abs_tol, rel_tol, max_evaluations, method; --ignore-unknown-keys "
                   "skips others)";
        }
    }
    // The highest variable number in any group sets n_. The flags are taken from the groups before
    // the padding below.
    n_ = std::max({seen[0].size(), seen[1].size(), seen[2].size()});
    has_lower_ = !seen[0].empty();
    has_upper_ = !seen[1].empty();
    has_mean_ = !seen[2].empty();
    if (!has_lower_ && !has_upper_) {
        return "the CSV header has no limit columns: it needs lower_1..lower_n and/or "
               "upper_1..upper_n";
    }
    const char* prefixes[] = {"lower_", "upper_", "mean_"};
    for (int g = 0; g < 3; ++g) {
        if (seen[g].empty()) continue;
        // Pads a shorter group with zeros so that missing columns at its end are found like gaps
        // in the middle. With lower_1, lower_2, lower_3 and upper_1, upper_2, n_ is 3 and upper_3
        // is reported. A group with no columns at all is allowed.
        seen[g].resize(n_, 0);
        for (std::size_t k = 0; k < n_; ++k) {
            if (!seen[g][k]) {
                return "the CSV header has no column " + std::string(prefixes[g]) +
                       std::to_string(k + 1) + " (other columns go up to variable " +
                       std::to_string(n_) + ")";
            }
        }
    }
    return {};
}

// Changes nothing in the layout. The split fields go into cells, which the caller passes in so
// that it can be used again for the next row.
void CsvLayout::parse_row(std::string_view line, const Defaults& defaults, MatrixCache& cache,
                          Record& r, std::vector<std::string>& cells) const {
    r.student = defaults.student;
    r.df = defaults.df;
    r.options = defaults.options;
    if (std::string e = split_csv(line, cells); !e.empty()) {
        r.error = e;
        return;
    }
    // The id first, so that a row whose other cells are wrong (or too few or
    // too many) keeps it in its result.
    for (std::size_t c = 0; c < fields_.size() && c < cells.size(); ++c) {
        if (fields_[c].column != Column::id) continue;
        r.has_id = true;
        r.id_text = cells[c];
        r.id_json = json_string(r.id_text);
    }
    if (cells.size() != fields_.size()) {
        r.error = std::to_string(cells.size()) + " fields but the header has " +
                  std::to_string(fields_.size());
        return;
    }
    // The vectors are filled to full length first, so cells can be stored by index in whatever
    // order the columns come, and an empty cell just leaves the default standing.
    r.lower.assign(n_, -kInf);
    r.upper.assign(n_, kInf);
    if (has_mean_) {
        // Empty mean cells fall back to the default mean, so its length must match the columns.
        // With no default mean, the resize below makes those entries zero.
        if (!defaults.mean.empty() && defaults.mean.size() != n_) {
            r.error = "--mean has " + std::to_string(defaults.mean.size()) +
                      " values but the CSV has " + std::to_string(n_) + " variables";
            return;
        }
        r.mean = defaults.mean;
        r.mean.resize(n_, 0.0);
    } else {
        r.mean = defaults.mean;
    }
    bool df_given = false;
    for (std::size_t c = 0; c < fields_.size(); ++c) {
        const Field& f = fields_[c];
        const std::string_view cell = trim(cells[c]);
        // Only records the error and adds the column and cell text. The switch then finishes its
        // case, and the test after it ends the row.
        auto bad = [&](std::string what) {
            r.error = std::move(what) + " (column " + f.name + ": \"" + printable(cell) + "\")";
        };
        switch (f.column) {
            case Column::ignored:
            case Column::id:
                break;
            case Column::lower:
            case Column::upper:
            case Column::mean: {
                std::vector<double>& v =
                    f.column == Column::lower ? r.lower : (f.column == Column::upper ? r.upper : r.mean);
                if (cell.empty()) break;  // infinite limit, or the default mean
                if (!parse_number(cell, v[f.index])) {
                    const char* name = f.column == Column::lower ? "lower"
                                       : f.column == Column::upper ? "upper"
                                                                   : "mean";
                    bad(element(name, f.index) + " is not a number");
                }
                break;
            }
            case Column::dist:
                if (cell == "normal") {
                    r.student = false;
                } else if (cell == "t") {
                    r.student = true;
                } else if (!cell.empty()) {
                    bad("dist must be \"normal\" or \"t\"");
                }
                break;
            case Column::df: {
                if (cell.empty()) break;
                double df = 0.0;
                if (!parse_number(cell, df)) {
                    bad("df is not a number (or inf)");
                } else {
                    r.df = df;
                    // Set only for a filled cell, so a normal row may leave its df cell empty
                    // without complete() calling it a conflict.
                    df_given = true;
                }
                break;
            }
            case Column::abs_tol:
            case Column::rel_tol: {
                if (cell.empty()) break;
                double& t = f.column == Column::abs_tol ? r.options.abs_tol : r.options.rel_tol;
                if (!parse_number(cell, t)) bad(f.name + " is not a number");
                // Marks that this record's options may differ from the defaults. Empty cells break
                // out earlier and leave the mark unset.
                r.own_options = true;
                break;
            }
            case Column::max_evaluations:
                if (cell.empty()) break;
                if (!parse_integer(cell, r.options.max_evaluations)) {
                    bad("max_evaluations is not an integer");
                }
                r.own_options = true;
                break;
            case Column::method:
                if (cell.empty()) break;
                if (!method_from_name(cell, r.options.method)) {
                    bad("method must be auto, adaptive or lattice");
                }
                r.own_options = true;
                break;
        }
        // Stops at the first bad cell, so later ones cannot replace its message.
        if (!r.error.empty()) return;
    }
    // Runs after the loop because dist and df may be in any column order. Both limits are passed
    // as given, since they were filled above even where the header has no such columns.
    complete(r, df_given, n_, cache, true, true);
}

}  // namespace mvprob::cli
