// Writing results: JSON lines, CSV rows and the readable line of a single
// problem. Numbers are written in their shortest form that reads back to the
// same double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mvprob.hpp"

namespace mvprob::cli {

enum class Format { jsonl, csv };

// A number as JSON (null for NaN and infinities), an integer, a string (quoted, escaped).
void append_json_number(std::string& out, double x);
void append_integer(std::string& out, std::int64_t x);
void append_json_string(std::string& out, std::string_view s);

// {"id":...,"value":...,"error":...,"error_bound":...,"log_value":...,
//  "log_error_bound":...,"evaluations":...,
//  "status":"...","method":"..."} and a line end; an invalid result has
// null numbers, no method, and its "message". id_json is JSON text or empty
// (no id).
void append_json_result(std::string& out, std::string_view id_json, const Result& r,
                        std::string_view message);

// The CSV header of results and one row (id_text may be empty).
std::string_view csv_result_header();
void append_csv_result(std::string& out, std::string_view id_text, const Result& r,
                       std::string_view message);

// "P = 0.6, error bound 2.2e-06 (estimate 4.4e-07), converged, 7150 evaluations, method adaptive"
std::string readable(const Result& r);

// "log P = -804.6084420137538, error bound 2.2e-13 (of the log), converged, 0 evaluations,
// method direct": the natural log of the probability, finite where P underflows.
std::string readable_log(const Result& r);

}  // namespace mvprob::cli
