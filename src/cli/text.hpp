// Text of numbers for the command-line tool: reading numbers, lists and
// matrices as people type them, and writing doubles so that they read back
// to the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mvprob::cli {

// s without leading and trailing blanks (spaces, tabs, CR, LF).
std::string_view trim(std::string_view s);

// One number: a decimal number as std::from_chars reads it, with an optional
// sign; inf / infinity (any case, optional sign) for an infinite value; nan
// for a NaN (which the library then rejects with the argument's name). Blanks
// around it are ignored. Out-of-range magnitudes round to +-inf or 0 as
// strtod does. False if s is not a number.
bool parse_number(std::string_view s, double& out);

// One integer (decimal digits, optional sign); a number with an exponent or
// a fraction is accepted when its value is an integer in range (1e6).
bool parse_integer(std::string_view s, std::int64_t& out);

// A list of numbers separated by commas and/or blanks ("1,2,inf" or
// "1 2 inf"). Returns an empty string, or what is wrong ("'x' (value 3) is
// not a number").
std::string parse_list(std::string_view text, std::vector<double>& out);

// A matrix of rows separated by ';' (or by line ends), the values of a row as
// in parse_list; a '#' starts a comment to the end of its line. rows and cols
// are its shape; every row must have the same length. Returns an empty string
// or what is wrong.
std::string parse_rows(std::string_view text, std::vector<double>& out, std::size_t& rows,
                       std::size_t& cols);

// Appends the shortest text that reads back to x ("0.1", "1e-05", "inf", "nan").
void append_number(std::string& out, double x);
// The same as a string.
std::string number_text(double x);
// x with `digits` significant digits ("2.2e-06"), for people to read.
std::string short_text(double x, int digits = 2);

// s with bytes that are not printable ASCII shown as \xNN, shortened to at
// most `limit` bytes: for echoing input in messages.
std::string printable(std::string_view s, std::size_t limit = 60);

}  // namespace mvprob::cli
