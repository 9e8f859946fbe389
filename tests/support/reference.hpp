// Reader for the reference-value CSV files in tests/data.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mvprob::test {

// One CSV file: a header line and rows of fields, all kept as text.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    // Index of a named column; aborts the test program if it is missing.
    std::size_t column(const std::string& name) const;
    // Field of a row in a named column, parsed with strtod (inf, -inf, subnormals).
    double number(std::size_t row, const std::string& name) const;
    int integer(std::size_t row, const std::string& name) const;
    // A ';'-separated vector field.
    std::vector<double> numbers(std::size_t row, const std::string& name) const;
    const std::string& text(std::size_t row, const std::string& name) const;
};

// Reads tests/data/<file>; aborts with a message if the file cannot be read.
Table load_reference(const std::string& file);

// strtod of the whole string.
double parse_double(const std::string& s);

// One row of a truth file (tests/data/truth_*.csv and the files of their
// columns): a problem of n variables with nu degrees of freedom (0: normal),
// its mean and n x n covariance, and its probability (also as written).
struct TruthRow {
    std::string id, family, kind, source, prob_text;
    int nu = 0, n = 0;
    std::vector<double> lower, upper, mean, cov;
    double prob = 0.0, err_est = 0.0;
    double c(int i, int j) const { return cov[static_cast<std::size_t>(i) * n + j]; }
};

// The rows of tests/data/<file>, in their order.
std::vector<TruthRow> truth_rows(const std::string& file);

}  // namespace mvprob::test
