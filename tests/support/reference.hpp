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

}  // namespace mvprob::test
