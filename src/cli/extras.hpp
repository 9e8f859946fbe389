// The tool's quantiles, gradients and densities: their JSON output.
#pragma once

#include <string>
#include <string_view>

#include "mvprob.hpp"

namespace mvprob::cli {

// {"id":...,"value":c,"error_bound":...,"probability":...,
//  "probability_error_bound":...,"evaluations":...,"iterations":...,
//  "status":"...","tail":"..."} (and "message" when there is one) and a line end.
void append_json_quantile(std::string& out, std::string_view id_json, const QuantileResult& q,
                          Tail tail, std::string_view message);

// {"value":...,"error_bound":...,"d_upper":[...],"d_upper_bound":[...], ...,
//  "d_cov":[[...],...] (normal), "evaluations":...,"status":"..."} and a line end.
void append_json_gradient(std::string& out, const GradientResult& g);

// The tail for a name (lower, upper, both); false if there is none.
bool tail_from_name(std::string_view name, Tail& out);

}  // namespace mvprob::cli
