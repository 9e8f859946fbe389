// Shared parts of the fuzz harnesses: a decoder that reads the fuzzer's bytes
// front to back as typed values (so seeds can be written by hand, see
// seeds.py), the values a harness is most likely to need (zeros, infinities,
// NaN, the routines' own thresholds), and the check that stops a run.
#pragma once

#include <cfloat>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace fuzz {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reals a routine treats specially, or that sit at the edge of its domain.
// seeds.py keeps a copy of this table: change both together.
// clang-format off
inline constexpr double kReals[] = {
    0.0,     -0.0,    1.0,     -1.0,    0.5,     2.0,     kInf,    -kInf,
    kNaN,    DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324, 1e-300, 1e300,  -1e300,
    1e155,   -1e155,  1.34e154, 1e150,  1e152,   1e14,    5e14,    8e4,
    40.0,    -40.0,   38.5,    9.0,     -9.0,    37.0,    0.925,   -0.925,
    0.992,   -0.992,  0.9999999999999999, -0.9999999999999999, 1e-8, 1e-16,
    0.3,     0.75,    -0.3,    1e10,    -1e10,   1.0000000000000002, 0.9,  -0.9,
};
// clang-format on
inline constexpr int kRealCount = static_cast<int>(sizeof kReals / sizeof kReals[0]);

// Integers of the same kind: counts and codes at and past their limits.
// clang-format off
inline constexpr int kInts[] = {
    0, 1, -1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 19, 20, 21, 100, 101, -2, -7,
    INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1, 1000, 8000, 23170, 23171, -1000,
};
// clang-format on
inline constexpr int kIntCount = static_cast<int>(sizeof kInts / sizeof kInts[0]);

// The bytes of one input, read front to back. Past the end every read gives 0
// (so every value has a default and short inputs stay meaningful).
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
    const std::uint8_t* rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
    void skip(std::size_t n) { pos_ = pos_ + n < size_ ? pos_ + n : size_; }

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        return lo | (static_cast<std::uint32_t>(u16()) << 16);
    }
    std::uint64_t u64() {
        const std::uint64_t lo = u32();
        return lo | (static_cast<std::uint64_t>(u32()) << 32);
    }
    // 0 .. n-1.
    int choice(int n) { return byte() % n; }
    bool flag() { return byte() & 1; }

    // Any double, most often a special or moderate one. The tag byte selects:
    // 0, 1: the table; 2: the raw bits of the next 8 bytes; 3: a signed
    // 16-bit integer / 256; 4: an unsigned 16-bit integer / 65536 (in [0, 1));
    // 5: a signed byte; 6: minus a table value; 7: a signed 16-bit integer
    // times a power of ten from 10^-16 to 10^16.
    double real() {
        switch (byte() % 8) {
            case 0:
            case 1: return kReals[byte() % kRealCount];
            case 2: {
                const std::uint64_t bits = u64();
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            case 3: return static_cast<std::int16_t>(u16()) / 256.0;
            case 4: return u16() / 65536.0;
            case 5: return static_cast<std::int8_t>(byte());
            case 6: return -kReals[byte() % kRealCount];
            default: {
                const double m = static_cast<std::int16_t>(u16());
                const int e = byte() % 33 - 16;
                return m * std::pow(10.0, e);
            }
        }
    }
    // A double in [lo, hi] (not NaN): for arguments a harness must keep valid.
    double real_in(double lo, double hi) {
        const double u = u16() / 65535.0;
        return lo + (hi - lo) * u;
    }

    // Any int, most often a special or small one. Tag byte: 0, 1: the table;
    // 2: 32 raw bits; 3: a signed byte; otherwise 0 .. 31.
    int integer() {
        switch (byte() % 5) {
            case 0:
            case 1: return kInts[byte() % kIntCount];
            case 2: return static_cast<int>(u32());
            case 3: return static_cast<std::int8_t>(byte());
            default: return byte() % 32;
        }
    }
    // An int in [lo, hi].
    int integer_in(int lo, int hi) {
        const std::uint64_t span =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
        return static_cast<int>(lo + static_cast<std::int64_t>(u32() % span));
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A budget of evaluations: any int, folded into [-cap, cap] when outside.
inline int budget(Input& in, int cap) {
    int v = in.integer();
    if (v > cap || v < -cap) v %= cap + 1;
    return v;
}

// Degrees of freedom: any int, folded into |nu| <= 100000 (the Student t
// routines' cost grows linearly with nu; a documented property, which would
// only slow the search).
inline int degrees(Input& in) {
    int nu = in.integer();
    if (nu > 100000 || nu < -100000) nu %= 100001;
    return nu;
}

// The same bits (NaNs included).
inline bool same(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Within [0, 1] up to slack (false for NaN).
inline bool probability(double p, double slack) {
    return p >= -slack && p <= 1.0 + slack;
}

// What the harness is calling, printed with a failed check (set where the
// check's own message does not show the arguments).
inline std::string& context() {
    static std::string text;
    return text;
}

// Appends printf-style text to the context.
[[gnu::format(printf, 1, 2)]] inline void note(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    context() += buffer;
}

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    if (!context().empty()) std::fprintf(stderr, "while calling: %s\n", context().c_str());
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz

// A documented promise: on failure, the values in `...` (a printf format
// and its arguments) and an abort, which libFuzzer saves as a crash.
#define FUZZ_CHECK(cond, ...)                        \
    do {                                             \
        if (!(cond)) {                               \
            std::fprintf(stderr, __VA_ARGS__);       \
            std::fprintf(stderr, "\n");              \
            ::fuzz::fail(__FILE__, __LINE__, #cond); \
        }                                            \
    } while (0)
