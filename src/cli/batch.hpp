// The batch command: problems in (JSON lines or CSV), results out in input
// order, streamed as they are done.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/format.hpp"
#include "cli/records.hpp"

namespace mvprob::cli {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;          // every problem was computed
inline constexpr int kExitInvalid = 1;     // some problem was invalid (its record says why)
inline constexpr int kExitUsage = 2;       // the command line was wrong
inline constexpr int kExitIo = 3;          // input or output could not be used

struct BatchConfig {
    std::string input = "-";   // a file name, or - for standard input
    std::string output = "-";  // a file name, or - for standard output
    std::optional<Format> input_format;   // empty: detect from the first line
    std::optional<Format> output_format;  // empty: the input's
    bool quiet = false;
    std::size_t chunk_problems = 4096;  // most problems between reading and writing
    std::size_t chunk_bytes = 8 << 20;  // ... and an eighth of the bytes they may hold
    std::size_t max_line = 4 << 20;     // longer lines are invalid records
    Defaults defaults;  // defaults.options.threads: the batch's threads
};

// Runs a batch; returns the exit status. Messages go to stderr.
int run_batch(const BatchConfig& config);

}  // namespace mvprob::cli
