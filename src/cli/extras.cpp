/*
 * Writes quantile and gradient results as one-line JSON objects, and turns a tail's name into its
 * enum value. The text is appended piece by piece to the caller's string, which is not cleared
 * here, so several records can follow each other in one buffer. Small helpers place the commas,
 * brackets and number lists. Floating-point values go through append_json_number, so NaN and
 * infinity come out as null.
 */
#include "cli/extras.hpp"

#include <cstddef>
#include <vector>

#include "cli/format.hpp"

namespace mvprob::cli {

namespace {

// The first member of an object passes first = true to leave out the separating comma. The name is
// written unescaped, so it has to be a plain literal.
void key(std::string& out, const char* name, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
}

void numbers(std::string& out, const std::vector<double>& v, std::size_t from, std::size_t count) {
    out += '[';
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) out += ',';
        append_json_number(out, v[from + k]);
    }
    out += ']';
}

void vector(std::string& out, const char* name, const std::vector<double>& v) {
    key(out, name);
    numbers(out, v, 0, v.size());
}

// v holds the rows one after another and needs n * n entries: with n = 3, row 1 is v[3] to v[5].
void matrix(std::string& out, const char* name, const std::vector<double>& v, std::size_t n) {
    key(out, name);
    out += '[';
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        numbers(out, v, i * n, n);
    }
    out += ']';
}

}  // namespace

void append_json_quantile(std::string& out, std::string_view id_json, const QuantileResult& q,
                          Tail tail, std::string_view message) {
    out += '{';
    // The id brings its own trailing comma, so value is written as the first member with or
    // without it.
    if (!id_json.empty()) {
        out += "\"id\":";
        out += id_json;
        out += ',';
    }
    key(out, "value", true);
    append_json_number(out, q.value);
    key(out, "error_bound");
    append_json_number(out, q.error_bound);
    key(out, "probability");
    append_json_number(out, q.probability);
    key(out, "probability_error_bound");
    append_json_number(out, q.probability_error_bound);
    key(out, "evaluations");
    append_integer(out, q.evaluations);
    key(out, "iterations");
    append_integer(out, q.iterations);
    key(out, "status");
    out += '"';
    out += status_name(q.status);
    out += '"';
    key(out, "tail");
    out += '"';
    out += tail_name(tail);
    out += '"';
    if (!message.empty()) {
        key(out, "message");
        append_json_string(out, message);
    }
    out += "}\n";
}

void append_json_gradient(std::string& out, const GradientResult& g) {
    out += '{';
    key(out, "value", true);
    append_json_number(out, g.value);
    key(out, "error_bound");
    append_json_number(out, g.error_bound);
    vector(out, "d_upper", g.d_upper);
    vector(out, "d_upper_bound", g.d_upper_bound);
    vector(out, "d_lower", g.d_lower);
    vector(out, "d_lower_bound", g.d_lower_bound);
    vector(out, "d_mean", g.d_mean);
    vector(out, "d_mean_bound", g.d_mean_bound);
    // The side of both matrices is taken from d_upper, so each needs d_upper.size() squared
    // entries.
    if (!g.d_cov.empty()) {
        matrix(out, "d_cov", g.d_cov, g.d_upper.size());
        matrix(out, "d_cov_bound", g.d_cov_bound, g.d_upper.size());
    }
    key(out, "evaluations");
    append_integer(out, g.evaluations);
    key(out, "status");
    out += '"';
    out += status_name(g.status);
    out += '"';
    if (!g.message.empty()) {
        key(out, "message");
        append_json_string(out, g.message);
    }
    out += "}\n";
}

bool tail_from_name(std::string_view name, Tail& out) {
    if (name == "lower") {
        out = Tail::lower;
    } else if (name == "upper") {
        out = Tail::upper;
    } else if (name == "both") {
        out = Tail::both;
    } else {
        // For an unknown name, out keeps its earlier value.
        return false;
    }
    return true;
}

}  // namespace mvprob::cli
