#include "api/singular.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "cubature/tolerance.hpp"
#include "mvn/reorder.hpp"

namespace mvprob::api {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEps = std::numeric_limits<double>::epsilon();

}  // namespace

bool three_orthant(const StandardProblem& p, double& value, double& bound) {
    if (p.m != 3) return false;
    double sign[3];
    for (int i = 0; i < 3; ++i) {
        if (p.infin[i] == 1 && p.a[i] == 0.0) {
            sign[i] = 1.0;
        } else if (p.infin[i] == 0 && p.b[i] == 0.0) {
            sign[i] = -1.0;
        } else {
            return false;
        }
    }
    // Packed correlations: r21, r31, r32.
    const double t21 = std::asin(sign[1] * sign[0] * p.correl[0]);
    const double t31 = std::asin(sign[2] * sign[0] * p.correl[1]);
    const double t32 = std::asin(sign[2] * sign[1] * p.correl[2]);
    const double sum = (t21 + t31) + t32;
    value = 0.125 + sum / (4.0 * kPi);
    // Each arc sine within 2 ulp of its value, two additions, the division and
    // the last addition each within half an ulp of what they form.
    const double terms = (std::fabs(t21) + std::fabs(t31) + std::fabs(t32)) / (4.0 * kPi);
    bound = 4.0 * kEps * (terms + 0.125) + kEps * std::fabs(value);
    if (value < 0.0) value = 0.0;
    return true;
}

Steepness steepness(int m, const int* infi, const double* cov, double steep) {
    Steepness s;
    for (int i = 2; i <= m; ++i) {
        double largest = 0.0;
        double squares = 0.0;
        for (int j = 1; j < i; ++j) {
            const double c = cov[tri(i, j)];
            largest = std::fmax(largest, std::fabs(c));
            squares = squares + c * c;
        }
        const bool step = cov[tri(i, i)] == 0.0;
        if (step) largest = HUGE_VAL;
        if (largest > s.slope) s.slope = largest;
        if (!(largest > steep)) continue;
        const int code = infi[i - 1];
        const int limits = code < 0 ? 0 : (code == 2 ? 2 : 1);
        // A step (zero spread) moves no mass by smoothing, but a rule sees
        // its layer no better: count it as the narrowest steep row does.
        const double per_limit = step ? 0.32 / steep : 0.32 / std::sqrt(squares);
        s.layer = s.layer + limits * per_limit;
    }
    return s;
}

double steep_allowance(const Steepness& s, double value) {
    if (!(s.layer > 0.0)) return 0.0;
    // Nothing smaller holds: the true probability is somewhere in [0, 1].
    const double v = std::fmin(1.0, std::fmax(0.0, value));
    return std::fmax(s.layer, std::fmax(v, 1.0 - v));
}

Steepness steepness_rows(int d, const double* factor, const double* lower, const double* upper) {
    Steepness s;
    for (int k = 1; k < d; ++k) {
        const double* row = factor + static_cast<std::ptrdiff_t>(k) * (k - 1) / 2;
        double largest = 0.0;
        double squares = 0.0;
        for (int j = 0; j < k; ++j) {
            largest = std::fmax(largest, std::fabs(row[j]));
            squares = squares + row[j] * row[j];
        }
        if (largest > s.slope) s.slope = largest;
        if (!(largest > kSteepSlope)) continue;
        const int limits = (std::isfinite(lower[k]) ? 1 : 0) + (std::isfinite(upper[k]) ? 1 : 0);
        s.layer = s.layer + limits * (0.32 / std::sqrt(squares));
    }
    return s;
}

void add_layer(Outcome& o, const Steepness& s, double abs_tol, double rel_tol) {
    if (!(s.layer > 0.0)) return;
    o.error_bound = o.error_bound + steep_allowance(s, o.value);
    if (o.converged && !(o.error_bound <= tolerance(abs_tol, rel_tol, o.value))) {
        o.converged = false;
    }
}

}  // namespace mvprob::api
