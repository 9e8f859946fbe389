// What the C API's translation units share: the options and messages across
// the boundary, and the NULL-tolerant views of the caller's arrays.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "mvprob.hpp"
#include "mvprob_api.h"

namespace mvprob::api {

// The C++ options of the C ones; the defaults for NULL.
inline Options options_from(const mvprob_options* o) {
    Options out;
    if (o == nullptr) return out;
    out.max_evaluations = o->max_evaluations;
    out.abs_tol = o->abs_tol;
    out.rel_tol = o->rel_tol;
    out.threads = o->threads;
    out.method = static_cast<Method>(o->method);
    out.seed = o->seed;
    return out;
}

// m into a caller's message buffer of MVPROB_MESSAGE_SIZE bytes (cut to fit,
// always terminated); nothing for NULL.
inline void copy_message(const std::string& m, char* out) {
    if (out == nullptr) return;
    const std::size_t len = std::min<std::size_t>(m.size(), MVPROB_MESSAGE_SIZE - 1);
    std::memcpy(out, m.data(), len);
    out[len] = '\0';
}

// The caller's array of size values; empty for NULL.
inline std::span<const double> span(const double* p, std::size_t size) {
    return p == nullptr ? std::span<const double>{} : std::span<const double>(p, size);
}

}  // namespace mvprob::api
