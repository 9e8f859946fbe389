/*
 * Reads comma-separated reference tables into text cells and converts a cell to a number only when
 * it is asked for. load_reference splits the header and rows, the Table accessors find a cell by
 * column name and parse it, and truth_rows runs both to build typed records in file order.
 * Malformed data ends the process through fail, so callers get no error value to check.
 */
#include "reference.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mvprob::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "reference data: %s\n", what.c_str());
    std::abort();
}

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) out.push_back(field);
    // getline yields no field after a final separator, so the empty one is added here: "a,b,"
    // gives three fields, not two. An empty line gives none.
    if (!line.empty() && line.back() == sep) out.emplace_back();
    return out;
}

}  // namespace

double parse_double(const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The first test catches text with no leading number, including an empty field; the second
    // catches leftovers, as in "1.5x".
    if (end == s.c_str() || *end != '\0') fail("not a number: '" + s + "'");
    return v;
}

std::size_t Table::column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return i;
    fail("no column " + name);
}

const std::string& Table::text(std::size_t row, const std::string& name) const {
    return rows.at(row).at(column(name));
}

double Table::number(std::size_t row, const std::string& name) const {
    return parse_double(text(row, name));
}

int Table::integer(std::size_t row, const std::string& name) const {
    return static_cast<int>(std::strtol(text(row, name).c_str(), nullptr, 10));
}

std::vector<double> Table::numbers(std::size_t row, const std::string& name) const {
    std::vector<double> out;
    const std::string& field = text(row, name);
    if (field.empty()) return out;
    // A trailing ';' aborts, because split then yields an empty last part that parse_double
    // rejects.
    for (const std::string& part : split(field, ';')) out.push_back(parse_double(part));
    return out;
}

Table load_reference(const std::string& file) {
    const std::string path = std::string(MVPROB_TEST_DATA) + "/" + file;
    std::ifstream in(path);
    if (!in) fail("cannot open " + path);
    Table table;
    std::string line;
    if (!std::getline(in, line)) fail("empty file " + path);
    table.header = split(line, ',');
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        table.rows.push_back(split(line, ','));
        // Equal widths let an index found in the header be used in every row.
        if (table.rows.back().size() != table.header.size()) fail("ragged row in " + path);
    }
    return table;
}

std::vector<TruthRow> truth_rows(const std::string& file) {
    const Table t = load_reference(file);
    std::vector<TruthRow> out;
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
        TruthRow r;
        r.id = t.text(k, "id");
        r.family = t.text(k, "family");
        r.kind = t.text(k, "kind");
        r.source = t.text(k, "source");
        r.nu = t.integer(k, "nu");
        r.n = t.integer(k, "n");
        r.lower = t.numbers(k, "lower");
        r.upper = t.numbers(k, "upper");
        r.mean = t.numbers(k, "mean");
        r.cov = t.numbers(k, "cov");
        r.prob_text = t.text(k, "prob");
        r.prob = t.number(k, "prob");
        r.err_est = t.number(k, "err_est");
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace mvprob::test
