// Rectangle probabilities of a bivariate pair from orthant probabilities.
//
// A rectangle given by limit-type codes (0: upper limit only, 1: lower limit
// only, 2: both) is a signed combination of at most four orthant values. Each
// family writes its combinations once, as a table of terms indexed by the code
// pair, and combine() evaluates a row left to right as written:
// ((t1 -+ t2) -+ t3) -+ t4. Only the limits that a row names are read.
//
// Constant data and pure functions: safe to use from any number of threads.
#pragma once

namespace mvprob::rectangle {

// One argument of an orthant call: the lower or the upper limit of the
// variable, possibly negated (negation is exact in floating point).
enum class Bound : unsigned char { lower, upper, minus_lower, minus_upper };

// One orthant value O(first limit of variable 1, second limit of variable 2; +-correl),
// added to or subtracted from the running value (the first term of a row is
// always added: it starts the value).
struct Term {
    bool subtract;
    Bound first;
    Bound second;
    bool negate_correl;
};

struct Row {
    int terms;
    Term term[4];
};

// Code pairs (code1, code2) with both codes in 0..2, row-major by code 1:
// table[3 * code1 + code2].
using Table = Row[9];

// The row for a code pair, or nullptr for a pair outside the table.
inline const Row* find(const Table& table, int code1, int code2) {
    if (code1 < 0 || code1 > 2 || code2 < 0 || code2 > 2) return nullptr;
    return &table[3 * code1 + code2];
}

// Limit of variable i = 1, 2 named by b.
inline double limit(Bound b, int i, const double* lower, const double* upper) {
    switch (b) {
        case Bound::lower:
            return lower[i - 1];
        case Bound::upper:
            return upper[i - 1];
        case Bound::minus_lower:
            return -lower[i - 1];
        case Bound::minus_upper:
            return -upper[i - 1];
    }
    return 0.0;
}

// The row's combination of orthant(a, b, q) values.
template <class Orthant>
double combine(const Row& row, const double* lower, const double* upper, double correl,
               Orthant orthant) {
    auto value = [&](const Term& t) {
        const double q = t.negate_correl ? -correl : correl;
        return orthant(limit(t.first, 1, lower, upper), limit(t.second, 2, lower, upper), q);
    };
    double sum = value(row.term[0]);
    for (int i = 1; i < row.terms; ++i) {
        const double v = value(row.term[i]);
        sum = row.term[i].subtract ? sum - v : sum + v;
    }
    return sum;
}

}  // namespace mvprob::rectangle
