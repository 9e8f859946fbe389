/*
 * Turns a Result into a JSON line, a CSV row or a readable sentence. The two record formats append
 * to the caller's string and walk the same table of number fields, so a field added there shows up
 * in both; the CSV header is a separate literal that has to change with it. The JSON helpers at
 * the top also serve the quantile and gradient output. An invalid result carries a message where a
 * computed one names its method.
 */
#include "cli/format.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/records.hpp"
#include "cli/text.hpp"

namespace mvprob::cli {

// JSON has no NaN or infinity: null stands for them.
void append_json_number(std::string& out, double x) {
    if (std::isfinite(x)) {
        append_number(out, x);
    } else {
        out += "null";
    }
}

void append_integer(std::string& out, std::int64_t x) {
    char buffer[24];
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its error code needs no check.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    out.append(buffer, r.ptr);
}

void append_json_string(std::string& out, std::string_view s) {
    // dump adds the quotes and the escapes. Bytes that are not valid UTF-8 become the replacement
    // character; with the library's default handler they would make dump throw.
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace);
}

namespace {

// The numbers of a result in the order both record formats write them (the
// CSV header names them in this order).
struct NumberField {
    const char* name;
    double Result::*member;
};
constexpr NumberField kNumberFields[] = {{"value", &Result::value},
                                         {"error", &Result::error},
                                         {"error_bound", &Result::error_bound},
                                         {"log_value", &Result::log_value},
                                         {"log_error_bound", &Result::log_error_bound}};

// What both readable forms end with: ", converged, N evaluations, method M"
// (or "budget spent").
std::string readable_end(const Result& r) {
    std::string s = r.status == Status::converged ? "converged" : "budget spent";
    s += ", " + std::to_string(r.evaluations) + " evaluations, method ";
    s += method_name(r.method);
    return s;
}

}  // namespace

void append_json_result(std::string& out, std::string_view id_json, const Result& r,
                        std::string_view message) {
    out += '{';
    if (!id_json.empty()) {
        out += "\"id\":";
        out += id_json;
        out += ',';
    }
    for (const NumberField& f : kNumberFields) {
        // Comparing addresses finds the first field, the only one without a comma before it.
        if (&f != &kNumberFields[0]) out += ',';
        out += '"';
        out += f.name;
        out += "\":";
        append_json_number(out, r.*f.member);
    }
    out += ",\"evaluations\":";
    append_integer(out, r.evaluations);
    out += ",\"status\":\"";
    out += status_name(r.status);
    out += '"';
    if (r.status == Status::invalid_input) {
        out += ",\"message\":";
        append_json_string(out, message);
    } else {
        out += ",\"method\":\"";
        out += method_name(r.method);
        out += '"';
    }
    out += "}\n";
}

std::string_view csv_result_header() {
    return "id,value,error,error_bound,log_value,log_error_bound,evaluations,status,method,message\n";
}

void append_csv_result(std::string& out, std::string_view id_text, const Result& r,
                       std::string_view message) {
    append_csv_cell(out, id_text);
    for (const NumberField& f : kNumberFields) {
        out += ',';
        append_number(out, r.*f.member);
    }
    out += ',';
    append_integer(out, r.evaluations);
    out += ',';
    out += status_name(r.status);
    out += ',';
    // Each branch writes exactly one more comma, so both kinds of row have the header's ten
    // columns: an invalid one leaves method empty, a computed one leaves message empty and ignores
    // the message argument.
    if (r.status == Status::invalid_input) {
        out += ',';
        append_csv_cell(out, message);
    } else {
        out += method_name(r.method);
        out += ',';
    }
    out += '\n';
}

std::string readable_log(const Result& r) {
    std::string s = "log P = " + number_text(r.log_value) + ", error bound " +
                    short_text(r.log_error_bound) + " (of the log), ";
    return s + readable_end(r);
}

std::string readable(const Result& r) {
    std::string s = "P = " + number_text(r.value) + ", error bound " + short_text(r.error_bound) +
                    " (estimate " + short_text(r.error) + "), ";
    return s + readable_end(r);
}

}  // namespace mvprob::cli
