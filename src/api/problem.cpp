/*
 * Checks the caller's input and reduces it to a standardised problem. Each check returns a message
 * for the first fault it meets, and an empty string means success. The matrix step splits the
 * matrix into standard deviations and correlations; the limits step then scales the limits, drops
 * the variables that do not restrict the probability and packs the correlations of the rest. Sizes
 * have to be checked first, since the limits step indexes both spans up to n and fills an array of
 * max_variables without looking. The far cut-off for the limits depends on df.
 */
#include "api/problem.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

#include "univariate/student_t_real.hpp"

namespace mvprob::api {

namespace {

// Matrices are checked on the correlation scale: symmetric to within this,
// correlations within [-1 - it, 1 + it], and no pivot of the pivoted Cholesky
// factorisation below -it (an eigenvalue below about -it).
constexpr double kMatrixTolerance = 1e-10;

// Shortest text that reads back to x.
std::string text(double x) {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and its error code is not looked at.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
}

// A plain long would be ambiguous between this overload and the double one, hence the cast to long
// long in check_options.
std::string text(long long x) { return std::to_string(x); }

std::string entry(const char* name, int i, int j) {
    return std::string(name) + "[" + std::to_string(i) + "][" + std::to_string(j) + "]";
}

std::string element(const char* name, int i) {
    return std::string(name) + "[" + std::to_string(i) + "]";
}

// Pivoted Cholesky factorisation of the correlations of the variables with
// positive variance, on a copy. Returns the first failing pivot's message.
std::string check_semidefinite(int n, const std::vector<double>& sigma,
                               const std::vector<double>& corr, const char* matrix_name) {
    // Maps positions in the compacted matrix to the caller's variable numbers. It is permuted
    // along with the rows, so that a message names the right variable.
    std::vector<int> index;
    for (int i = 0; i < n; ++i)
        if (sigma[i] > 0.0) index.push_back(i);
    const int k = static_cast<int>(index.size());
    std::vector<double> s(static_cast<std::size_t>(k) * k);
    auto S = [&](int i, int j) -> double& { return s[static_cast<std::size_t>(i) * k + j]; };
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            S(i, j) = corr[static_cast<std::size_t>(index[i]) * n + index[j]];

    // For r_10 = r_20 = 0.9 and r_21 = -0.9 the first pivot 1 leaves diagonals 0.19 and
    // off-diagonal -1.71; the second leaves 0.19 - 1.71^2 / 0.19 = -15.2, which is refused.
    for (int c = 0; c < k; ++c) {
        int p = c;
        for (int i = c + 1; i < k; ++i)
            if (S(i, i) > S(p, p)) p = i;
        if (p != c) {
            // Rows and columns are both swapped, which keeps the matrix symmetric.
            for (int j = 0; j < k; ++j) std::swap(S(c, j), S(p, j));
            for (int i = 0; i < k; ++i) std::swap(S(i, c), S(i, p));
            std::swap(index[c], index[p]);
        }
        const double d = S(c, c);
        // d is the largest diagonal left, so every other one is within the tolerance too. A
        // semidefinite matrix bounds |S(i, j)| by the root of the product of its diagonals, so the
        // whole remaining block must then vanish.
        if (d <= kMatrixTolerance) {
            // What remains is zero up to the tolerance, or the matrix is indefinite.
            for (int i = c; i < k; ++i) {
                for (int j = c; j < k; ++j) {
                    const double v = S(i, j);
                    // An off-diagonal v beside zero diagonals gives the eigenvalues v and -v,
                    // which is why -|v| is reported as the pivot.
                    if ((i == j && v < -kMatrixTolerance) ||
                        (i != j && std::fabs(v) > kMatrixTolerance)) {
                        return std::string(matrix_name) +
                               " is not positive semidefinite: its pivoted Cholesky "
                               "factorisation meets the pivot " +
                               text(i == j ? v : -std::fabs(v)) + " at variable " +
                               std::to_string(index[i]);
                    }
                }
            }
            // A singular matrix passes: its rank is c up to the tolerance.
            return {};
        }
        for (int i = c + 1; i < k; ++i) {
            const double l = S(i, c) / d;
            for (int j = c + 1; j <= i; ++j) {
                // Column c itself is left alone, because later rows still read S(j, c). Both
                // triangles are written, since the swaps and the scan above use the full block.
                S(i, j) = S(i, j) - l * S(j, c);
                S(j, i) = S(i, j);
            }
        }
    }
    return {};
}

}  // namespace

std::string check_sizes(std::span<const double> lower, std::span<const double> upper) {
    if (lower.size() != upper.size()) {
        return "lower has " + std::to_string(lower.size()) + " values but upper has " +
               std::to_string(upper.size());
    }
    if (lower.empty()) return "no variables: lower and upper are empty";
    if (lower.size() > static_cast<std::size_t>(max_variables)) {
        return "n = " + std::to_string(lower.size()) + " variables: at most " +
               std::to_string(max_variables);
    }
    return {};
}

std::string check_options(const Options& options) {
    // The negated comparison also refuses NaN, which a plain abs_tol < 0 would let through.
    if (!(options.abs_tol >= 0.0) || std::isinf(options.abs_tol)) {
        return "abs_tol = " + text(options.abs_tol) + ": must be a finite number >= 0";
    }
    if (!(options.rel_tol >= 0.0) || std::isinf(options.rel_tol)) {
        return "rel_tol = " + text(options.rel_tol) + ": must be a finite number >= 0";
    }
    if (options.max_evaluations < 0) {
        return "max_evaluations = " + text(static_cast<long long>(options.max_evaluations)) +
               ": must be >= 0";
    }
    if (options.threads < 0) {
        return "threads = " + std::to_string(options.threads) + ": must be >= 0 (0: all cores)";
    }
    // Compared as an integer, so that a value cast from outside the enumeration is caught as well.
    const int method = static_cast<int>(options.method);
    if (method < 0 || (method > static_cast<int>(Method::lattice) &&
                       method != static_cast<int>(Method::tilting))) {
        return "method = " + std::to_string(method) +
               ": must be automatic, adaptive, lattice or tilting";
    }
    return {};
}

// Zero, negative values and NaN fail both comparisons and reach the last message; a df of 0, which
// far_limit takes as the normal case, is thus refused here.
std::string check_degrees_of_freedom(double df) {
    // A subnormal df has no relative precision, and the incomplete beta
    // function behind the t distribution does not take it.
    if (df > 0.0 && df < DBL_MIN) {
        return "df = " + text(df) +
               ": degrees of freedom below the smallest normal double (2.2250738585072014e-308) "
               "are not supported";
    }
    if (df > 0.0) return {};  // also +inf: the normal distribution
    return "df = " + text(df) +
           ": degrees of freedom must be a number > 0 (or inf for the normal distribution)";
}

// Variances 4 and 9 with covariance 3 give sigma 2 and 3 and the correlation (3 / 2) / 3 = 0.5.
// out is untouched until the sizes and all values have passed, but may be partly filled when a
// later check fails.
std::string standardise_matrix(int n, std::span<const double> matrix,
                               std::span<const double> mean, const char* matrix_name,
                               const char* mean_name, Standardisation& out) {
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    if (matrix.size() != nn) {
        return std::string(matrix_name) + " has " + std::to_string(matrix.size()) +
               " values, expected " + std::to_string(nn) + " (" + std::to_string(n) + " x " +
               std::to_string(n) + ", row-major)";
    }
    if (!mean.empty() && mean.size() != static_cast<std::size_t>(n)) {
        return std::string(mean_name) + " has " + std::to_string(mean.size()) +
               " values, expected " + std::to_string(n) + " (or none for zeros)";
    }
    auto M = [&](int i, int j) { return matrix[static_cast<std::size_t>(i) * n + j]; };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double v = M(i, j);
            if (std::isnan(v)) return entry(matrix_name, i, j) + " is not a number";
            if (std::isinf(v)) return entry(matrix_name, i, j) + " = " + text(v) + " is not finite";
        }
    }
    for (int i = 0; i < static_cast<int>(mean.size()); ++i) {
        if (std::isnan(mean[i])) return element(mean_name, i) + " is not a number";
        if (std::isinf(mean[i])) {
            return element(mean_name, i) + " = " + text(mean[i]) + " is not finite";
        }
    }

    out.n = n;
    out.correlation_rounding = 0.0;
    out.sigma.assign(n, 0.0);
    out.mean.assign(n, 0.0);
    out.correlation.assign(nn, 0.0);
    for (int i = 0; i < n; ++i) {
        const double v = M(i, i);
        if (v < 0.0) {
            return entry(matrix_name, i, i) + " = " + text(v) + " is a negative variance";
        }
        out.sigma[i] = std::sqrt(v);
        if (!mean.empty()) out.mean[i] = mean[i];
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            const double lo = M(i, j);
            const double up = M(j, i);
            const double si = out.sigma[i];
            const double sj = out.sigma[j];
            // Handled before the divisions by sigma below; the correlation stays at the 0 it was
            // assigned.
            if (si == 0.0 || sj == 0.0) {
                if (lo != 0.0 || up != 0.0) {
                    const int z = si == 0.0 ? i : j;
                    return entry(matrix_name, i, j) + " = " + text(lo) + " but variable " +
                           std::to_string(z) +
                           " has zero variance (a point mass is uncorrelated)";
                }
                continue;
            }
            // The lower triangle is used; the upper one must agree with it.
            const double r = (lo / si) / sj;
            // Two divisions instead of one by si * sj, whose product can underflow or overflow
            // while the correlation is ordinary.
            const double r_up = (up / si) / sj;
            // Compared as correlations, so the test does not depend on the variables' units. If
            // tiny sigmas make both quotients overflow, their difference is NaN and the negated
            // test refuses it.
            if (!(std::fabs(r - r_up) <= kMatrixTolerance)) {
                return std::string(matrix_name) + " is not symmetric: " + entry(matrix_name, i, j) +
                       " = " + text(lo) + " but " + entry(matrix_name, j, i) + " = " + text(up);
            }
            if (!(std::fabs(r) <= 1.0 + kMatrixTolerance)) {
                return entry(matrix_name, i, j) + " = " + text(lo) + " gives the correlation " +
                       text(r) + ", outside [-1, 1]";
            }
            // Pulls back an excess within the tolerance, so that u below cannot be negative.
            const double c = r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
            // Exact where both square roots and both divisions are (scales
            // that are powers of two, or a correlation matrix).
            const double q = lo / si;
            // Each fma forms its residual with a single rounding, so a zero shows that the root or
            // quotient was exact. Variances 4 and 16 with covariance 2 pass (q = 1, r = 0.25); a
            // variance of 2 does not.
            const bool exact = std::fma(si, si, -M(i, i)) == 0.0 &&
                               std::fma(sj, sj, -M(j, j)) == 0.0 &&
                               std::fma(q, si, -lo) == 0.0 && std::fma(r, sj, -q) == 0.0;
            if (!exact && c != 0.0) {
                const double u = 1.0 - std::fabs(c);
                // This is sqrt(1 - c^2) without the cancellation near |c| = 1: c = 0.6 gives u =
                // 0.4 and sqrt(0.4 * 1.6) = 0.8.
                const double spread = std::sqrt(u * (2.0 - u));
                const double delta = 3.0 * 0x1p-52 * std::fabs(c);
                // Sums over the pairs a bound on how far the rounding delta of c can move the
                // probability, from bivariate densities of at most 1 / (2 pi spread). c = 0.6 adds
                // about 6.4e-16. An inexact correlation at or next to 1 or -1 has no finite bound,
                // and the sum then stays infinite.
                out.correlation_rounding =
                    spread > delta ? out.correlation_rounding +
                                         8.0 * delta / (2.0 * 3.141592653589793 * (spread - delta))
                                   : HUGE_VAL;
            }
            out.correlation[static_cast<std::size_t>(i) * n + j] = c;
            out.correlation[static_cast<std::size_t>(j) * n + i] = c;
        }
        out.correlation[static_cast<std::size_t>(i) * n + i] = out.sigma[i] > 0.0 ? 1.0 : 0.0;
    }
    // Runs last because it needs the completed correlations; the zero diagonals of point masses
    // are left out there.
    return check_semidefinite(n, out.sigma, out.correlation, matrix_name);
}

// The size from which a finite limit is treated as infinite. The normal case has no such cut.
double far_limit(double df) {
    if (df <= 0.0 || std::isinf(df)) return HUGE_VAL;
    // The integer-df methods ask also for df + 1 (the three-variable quadrature).
    const bool small_integer = df == std::floor(df) && df <= kIntegerMethodsUpTo + 1.0;
    if (!small_integer) {
        // Real df: the t quantile of the neglected tail itself.
        const double x = student_upper_quantile(df, kNeglectedTail);
        return x > 40.0 ? x : 40.0;
    }
    const double nu = df;
    // Solves 0.4 nu^((nu - 1) / 2) x^(-nu) = kNeglectedTail for x. The left side bounds the upper
    // t tail, as the constant of the t density is below 0.4; logarithms keep the powers in range.
    const double x = std::exp((std::log(0.4) + 0.5 * (nu - 1.0) * std::log(nu) -
                               std::log(kNeglectedTail)) /
                              nu);
    return x > 40.0 ? x : 40.0;
}

std::string standardise_limits(const Standardisation& s, std::span<const double> lower,
                               std::span<const double> upper, StandardProblem& out, double far) {
    const int n = s.n;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(lower[i])) return element("lower", i) + " is not a number";
        if (std::isnan(upper[i])) return element("upper", i) + " is not a number";
    }
    out.m = 0;
    out.empty = false;
    out.neglected = 0.0;
    int kept[max_variables];
    for (int i = 0; i < n; ++i) {
        const double l = lower[i];
        const double u = upper[i];
        // An interval with no point, or only a point at infinity.
        if (l > u || l == HUGE_VAL || u == -HUGE_VAL) {
            // The loop goes on after this, so a NaN limit of a later variable is still reported.
            out.empty = true;
            continue;
        }
        const double mu = s.mean[i];
        const double sd = s.sigma[i];
        if (sd == 0.0) {
            // A point mass at its mean: inside the closed interval or not.
            if (!(l <= mu && mu <= u)) out.empty = true;
            continue;
        }
        const double a = (l - mu) / sd;
        const double b = (u - mu) / sd;
        // Tested before the far limit, because these cases have probability zero and must not add
        // to neglected.
        if (a == b || a == HUGE_VAL || b == -HUGE_VAL) {
            out.empty = true;  // no width, or beyond the range of doubles
            continue;
        }
        if (a >= far || b <= -far) {
            out.empty = true;  // beyond the far limit
            // The discarded probability is at most this one tail, so it is charged to neglected
            // instead of being lost.
            out.neglected = out.neglected + kNeglectedTail;
            continue;
        }
        // With far = 40, the limits [-50, 2] lose their lower one: neglected grows by one tail,
        // and the variable is kept with b = 2 and infin 0. A limit that was infinite already costs
        // nothing.
        const bool has_lower = a > -far;
        const bool has_upper = b < far;
        if (!has_lower && a != -HUGE_VAL) out.neglected = out.neglected + kNeglectedTail;
        if (!has_upper && b != HUGE_VAL) out.neglected = out.neglected + kNeglectedTail;
        if (!has_lower && !has_upper) continue;  // unrestricted: integrates to 1
        const int k = out.m++;
        kept[k] = i;
        // The 0 for a missing limit is only a filler; infin tells which limits count: 0 upper, 1
        // lower, 2 both.
        out.a[k] = has_lower ? a : 0.0;
        out.b[k] = has_upper ? b : 0.0;
        out.infin[k] = has_lower ? (has_upper ? 2 : 1) : 0;
    }
    if (out.empty) {
        // Drops the variables kept before the empty one was met. An empty box is a result, not an
        // error, so the message stays empty and neglected keeps its sum.
        out.m = 0;
        return {};
    }
    // Packed correlations of the kept variables: (2,1), (3,1), (3,2), ...
    std::size_t p = 0;
    for (int i = 1; i < out.m; ++i) {
        for (int j = 0; j < i; ++j) {
            // Pair (i, j) lands at i (i - 1) / 2 + j. If variable 1 of four is dropped, kept is 0,
            // 2, 3 and the order is r_20, r_30, r_32.
            out.correl[p++] = s.correlation[static_cast<std::size_t>(kept[i]) * n + kept[j]];
        }
    }
    return {};
}

}  // namespace mvprob::api
