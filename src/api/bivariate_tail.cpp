#include "api/bivariate_tail.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "api/gauss_kronrod.hpp"
#include "univariate/tails.hpp"

namespace mvprob::api {

namespace {

// The 15-point Gauss-Kronrod rule (api/gauss_kronrod.hpp).
using gk15::kGauss;
using gk15::kKronrod;
using gk15::kNodes;
// The window: where the integrand is within e^-kWindow of its largest value.
constexpr double kWindow = 60.0;
constexpr double kTarget = 2e-16;
constexpr int kMostPanels = 400;

struct Integrand {
    double lo1, hi1, lo2, hi2, r, s;
    // log of phi(x) P(lo2 < Y < hi2 | x).
    double operator()(double x) const {
        if (!(x > lo1 && x < hi1)) return -HUGE_VAL;
        const double l = lo2 == -HUGE_VAL ? -HUGE_VAL : (lo2 - r * x) / s;
        const double h = hi2 == HUGE_VAL ? HUGE_VAL : (hi2 - r * x) / s;
        return log_normal_density(x) + log_normal_interval(l, h);
    }
};

struct Panel {
    double lo, hi, value, error;
};

Panel kronrod(const Integrand& g, double top, double lo, double hi) {
    const double c = (lo + hi) / 2, h = (hi - lo) / 2;
    auto f = [&](double x) { return std::exp(g(x) - top); };
    const double fc = f(c);
    double k = kKronrod[7] * fc, gs = kGauss[3] * fc;
    for (int i = 0; i < 7; ++i) {
        const double pair = f(c - h * kNodes[i]) + f(c + h * kNodes[i]);
        k = k + kKronrod[i] * pair;
        if (i % 2 == 1) gs = gs + kGauss[i / 2] * pair;
    }
    return Panel{lo, hi, k * h, std::fabs((k - gs) * h)};
}

bool smaller_error(const Panel& a, const Panel& b) { return a.error < b.error; }

}  // namespace

LogEstimate log_bivariate_normal(double lo1, double hi1, double lo2, double hi2, double r) {
    LogEstimate out;
    if (!(lo1 < hi1) || !(lo2 < hi2)) {
        out.log_value = -HUGE_VAL;
        out.reached = true;
        return out;
    }
    const Integrand g{lo1, hi1, lo2, hi2, r, std::sqrt((1.0 - r) * (1.0 + r))};
    // A bracket of the mode: the marginal's limits, cut where phi itself is
    // negligible against any conditional probability's decay.
    double largest = 8.0;
    for (double v : {lo1, hi1, lo2, hi2})
        if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
    const double reach = 4.0 * largest / g.s + 40.0;
    double a = std::max(lo1, -reach), b = std::min(hi1, reach);
    if (!(a < b)) {
        out.log_value = -HUGE_VAL;
        out.reached = true;
        return out;
    }
    // Golden-section search of the largest value (the integrand is log-concave).
    const double ratio = 0.6180339887498949;
    double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
    double g1 = g(x1), g2 = g(x2);
    // The mode only scales the integrand and cuts a panel: a rough one does.
    for (int it = 0; it < 200 && b - a > 1e-4 * (1.0 + std::fabs(a) + std::fabs(b)); ++it) {
        if (g1 < g2) {
            a = x1;
            x1 = x2;
            g1 = g2;
            x2 = a + ratio * (b - a);
            g2 = g(x2);
        } else {
            b = x2;
            x2 = x1;
            g2 = g1;
            x1 = b - ratio * (b - a);
            g1 = g(x1);
        }
    }
    const double mode = g1 >= g2 ? x1 : x2;
    const double top = std::max(g1, g2);
    if (!(top > -HUGE_VAL)) {
        out.log_value = -HUGE_VAL;  // no mass a double exponent can hold
        out.reached = false;
        out.log_error = HUGE_VAL;
        return out;
    }
    // The window's ends: the integrand falls below e^-kWindow of its top, or
    // the interval of x ends.
    auto edge = [&](double dir, double end) {
        double step = 1.0, inside = mode, outside = mode;
        for (int it = 0; it < 1100; ++it) {
            const double x = mode + dir * step;
            if (dir * (x - end) >= 0.0) return end;  // the interval ends first
            outside = x;
            if (g(x) < top - kWindow) break;
            inside = x;
            step = 2.0 * step;
        }
        for (int it = 0; it < 100 && std::fabs(outside - inside) > 1e-3 * (1.0 + std::fabs(inside)); ++it) {
            const double mid = (inside + outside) / 2;
            if (g(mid) < top - kWindow) {
                outside = mid;
            } else {
                inside = mid;
            }
        }
        return outside;
    };
    const double xl = edge(-1.0, lo1), xu = edge(1.0, hi1);
    // First panels: eight, split at the mode and at the conditional
    // interval's steps (sharp when r is near +-1).
    std::vector<double> cuts{xl, xu, mode};
    for (double v : {lo2, hi2}) {
        if (std::isfinite(v) && r != 0.0) cuts.push_back(v / r);
    }
    for (int i = 1; i < 8; ++i) cuts.push_back(xl + (xu - xl) * i / 8);
    std::sort(cuts.begin(), cuts.end());
    std::vector<Panel> panels;
    double left = xl;
    for (double c : cuts) {
        if (!(c > left) || c > xu) continue;
        panels.push_back(kronrod(g, top, left, c));
        left = c;
    }
    std::make_heap(panels.begin(), panels.end(), smaller_error);
    // The target: 2e-16, or the rounding of the integrand's logarithms where
    // they are larger (the difference of two rules cannot fall below it).
    const double target = std::max(kTarget, 2.0 * DBL_EPSILON * (std::fabs(top) + kWindow));
    double value = 0.0, error = 0.0;
    for (;;) {
        value = 0.0;
        error = 0.0;
        for (const Panel& p : panels) {
            value = value + p.value;
            error = error + p.error;
        }
        if (error <= target * value || static_cast<int>(panels.size()) >= kMostPanels) break;
        const Panel worst = panels.front();
        const double mid = (worst.lo + worst.hi) / 2;
        if (!(mid > worst.lo && mid < worst.hi)) break;
        std::pop_heap(panels.begin(), panels.end(), smaller_error);
        panels.back() = kronrod(g, top, worst.lo, mid);
        std::push_heap(panels.begin(), panels.end(), smaller_error);
        panels.push_back(kronrod(g, top, mid, worst.hi));
        std::push_heap(panels.begin(), panels.end(), smaller_error);
    }
    if (!(value > 0.0)) {
        out.log_value = -HUGE_VAL;
        out.log_error = HUGE_VAL;
        return out;
    }
    if (!std::isfinite(value)) {
        // The search missed the mode by more than a double's exponent (its
        // logarithms rounded beyond use): no estimate.
        out.log_value = std::numeric_limits<double>::quiet_NaN();
        out.log_error = HUGE_VAL;
        return out;
    }
    out.reached = error <= target * value;
    // Relative: the quadrature's estimate, the two tails beyond the window
    // (below e^-60 of the whole by log-concavity), the tail functions'
    // accuracy, and the rounding of logarithms of size |top| + kWindow.
    const double relative = error / value + 2.0 * std::exp(-kWindow) + 4.0 * kNormalTailRelative +
                            8.0 * DBL_EPSILON * (std::fabs(top) + kWindow);
    out.log_value = top + std::log(value);
    out.log_error = relative < 1.0 ? -std::log1p(-relative) : HUGE_VAL;
    return out;
}

}  // namespace mvprob::api
