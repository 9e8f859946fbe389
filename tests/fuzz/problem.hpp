// Rectangle problems for the normal and Student t harnesses: limits, codes
// and packed correlations, fuzzed, and whether they are valid input: no NaN
// limit that a code uses, lower <= upper under code 2, codes from the
// interface (any negative value, 0, 1, 2) and a positive definite
// correlation matrix with unit diagonal (checked by a Cholesky factorisation
// here, with a margin against rounding).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "fuzz.hpp"

namespace fuzz {

struct Problem {
    int n = 0;
    std::vector<double> lower, upper, correl;
    std::vector<int> infin;
    bool valid = false;

    // Packed position of the pair (i, j), j < i, from 0.
    static std::size_t at(int i, int j) {
        return static_cast<std::size_t>((i - 1) * (i - 2) / 2 + j - 1);
    }

    // n in [lo, hi] (values outside when the input says so), arrays of
    // exactly the contract's lengths for that n (none for n < 1).
    Problem(Input& in, int lo, int hi, int outside_lo, int outside_hi) {
        n = in.choice(10) == 0 ? in.integer_in(outside_lo, outside_hi) : in.integer_in(lo, hi);
        const std::size_t m = static_cast<std::size_t>(std::max(n, 0));
        lower.resize(m);
        upper.resize(m);
        infin.resize(m);
        correl.resize(m * (m > 0 ? m - 1 : 0) / 2);
        const int limits = in.choice(3);  // 0: anything; 1: moderate; 2: mixed
        for (std::size_t i = 0; i < m; ++i) {
            const int c = in.choice(8);
            infin[i] = c < 6 ? c % 3 : (c == 6 ? -1 : in.integer());
            auto limit = [&] {
                if (limits == 1 || (limits == 2 && in.flag())) return in.real_in(-6.0, 6.0);
                return in.real();
            };
            lower[i] = limit();
            upper[i] = limit();
            if (in.choice(4) != 0 && lower[i] > upper[i]) std::swap(lower[i], upper[i]);
        }
        switch (in.choice(4)) {
            case 0: {  // any values
                for (double& r : correl) r = in.real();
                break;
            }
            case 1: {  // equicorrelated, often valid
                const double rho = in.real_in(-0.99, 0.99);
                for (double& r : correl) r = rho;
                break;
            }
            default: {  // from a random factor: positive semidefinite, mostly definite
                std::vector<double> f(m * m);
                for (double& v : f) v = in.real_in(-1.0, 1.0);
                for (std::size_t i = 0; i < m; ++i) f[i * m + i] += in.real_in(0.0, 2.0);
                std::vector<double> c(m * m, 0.0);
                for (std::size_t i = 0; i < m; ++i) {
                    for (std::size_t j = 0; j < m; ++j) {
                        double s = 0.0;
                        for (std::size_t k = 0; k < m; ++k) s += f[i * m + k] * f[j * m + k];
                        c[i * m + j] = s;
                    }
                }
                for (int i = 2; i <= n; ++i) {
                    for (int j = 1; j < i; ++j) {
                        const double s = std::sqrt(c[(i - 1) * m + i - 1] * c[(j - 1) * m + j - 1]);
                        correl[at(i, j)] = s > 0 ? c[(i - 1) * m + j - 1] / s : 0.0;
                    }
                }
                break;
            }
        }
        valid = n >= 1 && check();
    }

    // The problem as text, appended to the context of failed checks.
    void describe() const {
        note("n %d valid %d", n, static_cast<int>(valid));
        note("\n  infin:");
        for (int c : infin) note(" %d", c);
        note("\n  lower:");
        for (double x : lower) note(" %a", x);
        note("\n  upper:");
        for (double x : upper) note(" %a", x);
        note("\n  correl:");
        for (double x : correl) note(" %a", x);
    }

    bool check() const {
        for (int i = 0; i < n; ++i) {
            const int c = infin[i];
            if (c > 2) return false;
            if (c < 0) continue;
            if (c != 0 && std::isnan(lower[i])) return false;
            if (c != 1 && std::isnan(upper[i])) return false;
            if (c == 2 && !(lower[i] <= upper[i])) return false;
        }
        return positive_definite();
    }

    bool positive_definite() const {
        const std::size_t m = static_cast<std::size_t>(n);
        std::vector<double> l(m * m, 0.0);
        auto corr = [&](int i, int j) {
            if (i == j) return 1.0;
            return i > j ? correl[at(i, j)] : correl[at(j, i)];
        };
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= i; ++j) {
                double s = corr(i, j);
                if (!(std::fabs(s) <= 1.0)) return false;
                for (int k = 1; k < j; ++k) s -= l[(i - 1) * m + k - 1] * l[(j - 1) * m + k - 1];
                if (i == j) {
                    if (!(s > 1e-6)) return false;
                    l[(i - 1) * m + i - 1] = std::sqrt(s);
                } else {
                    l[(i - 1) * m + j - 1] = s / l[(j - 1) * m + j - 1];
                }
            }
        }
        return true;
    }
};

inline bool same_vector(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

// The codes after a reordering (ncvsrt_, mvtsrt_): the caller's codes, the
// negative ones last, infis of them.
inline void check_reordered_codes(const Problem& p, int infis, const std::vector<int>& infi) {
    int negatives = 0;
    for (int c : p.infin) negatives += c < 0;
    FUZZ_CHECK(infis == negatives, "infis %d, %d negative codes", infis, negatives);
    std::vector<int> given = p.infin, got = infi;
    std::sort(given.begin(), given.end());
    std::sort(got.begin(), got.end());
    FUZZ_CHECK(given == got, "the reordered codes are not the caller's");
    for (int i = 0; i < p.n; ++i) {
        FUZZ_CHECK((infi[static_cast<std::size_t>(i)] < 0) == (i >= p.n - infis),
                   "code %d at position %d of %d with infis %d", infi[static_cast<std::size_t>(i)],
                   i + 1, p.n, infis);
    }
}

// What a reordering (ncvsrt_, mvtsrt_) writes, in arrays of the problem's size.
struct Reordered {
    std::vector<double> y, a, b, cov;
    std::vector<int> infi;
    int infis = -5;
    double d = -7.0, e = -7.0;
    explicit Reordered(std::size_t m) : y(m), a(m), b(m), cov(m * (m + 1) / 2), infi(m) {}
};

// Runs a reordering twice on the same arrays; checks that the second call
// writes the bits of the first, and the codes it leaves.
template <class Call>
Reordered reorder_twice(const Problem& p, const char* name, Call call) {
    Reordered r(static_cast<std::size_t>(std::max(p.n, 0)));
    call(r);
    const Reordered first = r;
    call(r);
    if (p.n < 1) return r;
    // Limits of the variables without a finite limit (positions after
    // n - infis) are not written, only moved: not compared.
    const std::size_t kept = static_cast<std::size_t>(std::max(0, p.n - r.infis));
    auto head = [kept](const std::vector<double>& v) {
        return std::vector<double>(v.begin(), v.begin() + static_cast<long>(kept));
    };
    FUZZ_CHECK(same_vector(head(r.a), head(first.a)) && same_vector(head(r.b), head(first.b)) &&
                   same_vector(r.cov, first.cov) && r.infi == first.infi && same(r.d, first.d) &&
                   same(r.e, first.e),
               "%s not repeatable", name);
    check_reordered_codes(p, r.infis, r.infi);
    return r;
}

}  // namespace fuzz
