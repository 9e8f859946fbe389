// Problems as the tool reads them: one JSON object per line, or one CSV row
// per line under a header of limit columns, turned into the arguments of the
// library's batch functions. A record that does not define a problem keeps
// the reason (the library computes nothing for it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mvprob.hpp"

namespace mvprob::cli {

// The batch's matrix for records (or CSV rows) that give none.
struct DefaultMatrix {
    enum class Kind { identity, full, equicorrelated } kind = Kind::identity;
    std::vector<double> values;  // full: n x n row-major
    std::size_t n = 0;           // full: its order
    double rho = 0.0;            // equicorrelated: the common correlation
};

// What the batch's command line gives every record that does not say
// otherwise.
struct Defaults {
    bool student = false;  // --dist t
    double df = 0.0;       // --df (0: not given)
    std::vector<double> mean;
    DefaultMatrix matrix;
    Options options;
    bool ignore_unknown_keys = false;  // JSON keys and CSV columns of no meaning are skipped
};

// One input problem (or why it is not one).
struct Record {
    std::size_t line = 0;  // line number in the input, from 1
    bool student = false;
    double df = 0.0;
    std::vector<double> lower, upper, mean, matrix;
    const std::vector<double>* shared_matrix = nullptr;  // used when matrix is empty
    bool own_options = false;
    Options options;
    // A quantile record: c with P(box(c)) = quantile, the box by tail.
    bool is_quantile = false;
    double quantile = 0.0;
    Tail tail = Tail::both;
    bool has_id = false;
    std::string id_json;  // the id as JSON text
    std::string id_text;  // the id as a CSV cell: a string's contents, else id_json
    std::string error;    // not empty: the record is invalid, and why

    // Empties the record, keeping its storage.
    void reset();

    std::span<const double> matrix_span() const {
        if (!matrix.empty() || shared_matrix == nullptr) return matrix;
        return *shared_matrix;
    }
};

// The full matrices that default records share, made once per order n.
// Thread-safe.
class MatrixCache {
public:
    explicit MatrixCache(const DefaultMatrix& matrix) : matrix_(matrix) {}
    // The default matrix for n variables, 0 < n <= max_variables (a full
    // matrix whatever n is).
    const std::vector<double>* get(std::size_t n);

private:
    const DefaultMatrix& matrix_;
    std::mutex mutex_;
    std::deque<std::vector<double>> storage_;
    std::array<std::atomic<const std::vector<double>*>, max_variables + 1> made_{};
};

// n x n: ones on the diagonal, rho elsewhere.
std::vector<double> equicorrelated(std::size_t n, double rho);

// Reads one JSON line into record (record.line is set by the caller).
// Thread-safe.
void parse_json_record(std::string_view line, const Defaults& defaults, MatrixCache& cache,
                       Record& record);

// The columns of a CSV input, from its header line.
class CsvLayout {
public:
    // Returns an empty string, or what is wrong with the header.
    // ignore_unknown: columns of no meaning are skipped.
    std::string parse_header(std::string_view line, bool ignore_unknown);
    std::size_t variables() const { return n_; }
    // Reads one CSV row into record (record.line is set by the caller).
    // Thread-safe; cells is the caller's scratch space.
    void parse_row(std::string_view line, const Defaults& defaults, MatrixCache& cache,
                   Record& record, std::vector<std::string>& cells) const;

private:
    enum class Column { id, dist, df, abs_tol, rel_tol, max_evaluations, method, lower, upper, mean,
                        ignored };
    struct Field {
        Column column;
        std::size_t index;  // lower/upper/mean: the variable, from 0
        std::string name;
    };
    std::vector<Field> fields_;
    std::size_t n_ = 0;
    bool has_lower_ = false, has_upper_ = false, has_mean_ = false;
};

// Splits one CSV line into fields (quotes as in RFC 4180, within the line).
// Returns an empty string or what is wrong.
std::string split_csv(std::string_view line, std::vector<std::string>& fields);

// A CSV cell for text: quoted when it holds a comma, a quote or a line end.
void append_csv_cell(std::string& out, std::string_view text);

// The method for a name: auto (or automatic), adaptive, lattice. False if
// there is no such method.
bool method_from_name(std::string_view name, Method& out);

}  // namespace mvprob::cli
