#include "api/factor.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <boost/math/special_functions/gamma.hpp>

namespace mvprob::api {

namespace {

// The 15-point Gauss-Kronrod rule on [-1, 1] (nodes of the positive half,
// the 7-point Gauss rule's weights on its odd positions).
constexpr double kNodes[7] = {0.991455371120812639, 0.949107912342758525, 0.864864423359769073,
                              0.741531185599394440, 0.586087235467691130, 0.405845151377397167,
                              0.207784955007898468};
constexpr double kKronrod[8] = {0.022935322010529225, 0.063092092629978553, 0.104790010322250184,
                                0.140653259715525919, 0.169004726639267903, 0.190350578064785410,
                                0.204432940075298892, 0.209482141084727828};
constexpr double kGauss[4] = {0.129484966168869693, 0.279705391489276668, 0.381830050505118945,
                              0.417959183673469388};
constexpr int kPoints = 15;

struct Piece {
    double lo, hi, value, error;
};

template <class F>
Piece kronrod(const F& f, double lo, double hi) {
    const double centre = (lo + hi) / 2;
    const double half = (hi - lo) / 2;
    const double fc = f(centre);
    double k = kKronrod[7] * fc;
    double g = kGauss[3] * fc;
    for (int i = 0; i < 7; ++i) {
        const double dx = half * kNodes[i];
        const double pair = f(centre - dx) + f(centre + dx);
        k = k + kKronrod[i] * pair;
        if (i % 2 == 1) g = g + kGauss[i / 2] * pair;
    }
    return Piece{lo, hi, k * half, std::fabs((k - g) * half)};
}

// Adaptive Gauss-Kronrod on [lo, hi] cut at `cuts` first, until the summed
// error meets tol or the budget of points is spent.
template <class F>
Outcome adapt(const F& f, double lo, double hi, int pieces, double tol, std::int64_t budget) {
    std::vector<Piece> heap;
    for (int k = 0; k < pieces; ++k) {
        heap.push_back(kronrod(f, lo + (hi - lo) * k / pieces, lo + (hi - lo) * (k + 1) / pieces));
    }
    auto smaller = [](const Piece& x, const Piece& y) { return x.error < y.error; };
    std::make_heap(heap.begin(), heap.end(), smaller);
    std::int64_t used = static_cast<std::int64_t>(pieces) * kPoints;
    Outcome out;
    for (;;) {
        double value = 0.0, error = 0.0;
        for (const Piece& p : heap) {
            value = value + p.value;
            error = error + p.error;
        }
        out.value = value;
        out.error = error;
        out.error_bound = error;
        out.evaluations = used;
        if (error <= tol) {
            out.converged = true;
            return out;
        }
        const Piece worst = heap.front();
        const double mid = (worst.lo + worst.hi) / 2;
        if (used + 2 * kPoints > budget || !(mid > worst.lo && mid < worst.hi)) return out;
        std::pop_heap(heap.begin(), heap.end(), smaller);
        heap.back() = kronrod(f, worst.lo, mid);
        std::push_heap(heap.begin(), heap.end(), smaller);
        heap.push_back(kronrod(f, mid, worst.hi));
        std::push_heap(heap.begin(), heap.end(), smaller);
        used += 2 * kPoints;
    }
}

// Variables with the same loading and limits enter once, to the power of
// their count.
struct Group {
    double loading, spread, a, b;
    int count;
};

// P(a_i <= l_i z + s_i Z_i <= b_i for every i), the limits scaled by `scale`.
double conditional(const std::vector<Group>& groups, double z, double scale) {
    double v = 1.0;
    for (const Group& g : groups) {
        const double m = g.loading * z;
        const double lo = (g.a * scale - m) / g.spread;
        const double hi = (g.b * scale - m) / g.spread;
        // The interval by the tail it lies further from.
        double p;
        if (lo > 0.0) {
            p = 0.5 * (std::erfc(lo / std::sqrt(2.0)) - std::erfc(hi / std::sqrt(2.0)));
        } else {
            p = 0.5 * (std::erfc(-hi / std::sqrt(2.0)) - std::erfc(-lo / std::sqrt(2.0)));
        }
        if (!(p > 0.0)) return 0.0;
        v = v * (g.count == 1 ? p : std::pow(p, g.count));
    }
    return v;
}

// The normal's integral over the factor z in [-9, 9] (outside: below 2.3e-19).
constexpr double kRange = 9.0;
constexpr double kOutside = 2.3e-19;

Outcome normal_integral(const std::vector<Group>& groups, double scale, double tol,
                        std::int64_t budget) {
    auto f = [&](double z) {
        return std::exp(-0.5 * z * z) * 0.39894228040143267794 * conditional(groups, z, scale);
    };
    Outcome o = adapt(f, -kRange, kRange, 6, tol, budget);
    o.error_bound = o.error_bound + kOutside;
    return o;
}

}  // namespace

bool one_factor(const Standardisation& s, OneFactor& out) {
    const int n = s.n;
    if (n < 3) return false;
    for (int i = 0; i < n; ++i)
        if (!(s.sigma[i] > 0.0)) return false;
    auto r = [&](int i, int j) { return s.correlation[static_cast<std::size_t>(i) * n + j]; };
    out.loading.assign(n, 0.0);
    out.spread.assign(n, 1.0);
    // The reference variable: the largest correlation in its row.
    int ref = 0;
    double largest = -1.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j && std::fabs(r(i, j)) > largest) {
                largest = std::fabs(r(i, j));
                ref = i;
            }
    if (!(largest > 0.0)) return false;  // independent: other methods are exact
    for (int i = 0; i < n; ++i) {
        // l_i^2 = r_ij r_ik / r_jk over the pair (j, k) with the largest |r_jk r_ij r_ik|.
        double best = 0.0, l2 = 0.0;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            for (int k = j + 1; k < n; ++k) {
                if (k == i) continue;
                const double w = std::fabs(r(j, k) * r(i, j) * r(i, k));
                if (w > best) {
                    best = w;
                    l2 = r(i, j) * r(i, k) / r(j, k);
                }
            }
        }
        if (best == 0.0) l2 = 0.0;
        if (!(l2 >= 0.0) || !(l2 < (1.0 - 1e-6) * (1.0 - 1e-6))) return false;
        double l = std::sqrt(l2);
        if (i != ref && r(i, ref) < 0.0) l = -l;
        out.loading[i] = l;
        out.spread[i] = std::sqrt((1.0 - l) * (1.0 + l));
    }
    double mismatch = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            mismatch = std::fmax(mismatch, std::fabs(r(i, j) - out.loading[i] * out.loading[j]));
    if (!(mismatch <= 1e-13)) return false;
    out.mismatch = mismatch;
    return true;
}

Outcome integrate_one_factor(const OneFactor& f, const double* a, const double* b, double df,
                             double abs_tol, std::int64_t budget) {
    const int n = static_cast<int>(f.loading.size());
    std::vector<Group> groups;
    for (int i = 0; i < n; ++i) {
        bool found = false;
        for (Group& g : groups) {
            if (g.loading == f.loading[i] && g.a == a[i] && g.b == b[i]) {
                ++g.count;
                found = true;
                break;
            }
        }
        if (!found) groups.push_back({f.loading[i], f.spread[i], a[i], b[i], 1});
    }
    // The matrix is one factor to within `mismatch`: P moves by at most the
    // bivariate density's bound 1/(2 pi sqrt(1 - r^2)) per unit of each
    // correlation, at four corners; with the rounding of the product.
    double top = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) top = std::fmax(top, std::fabs(f.loading[i] * f.loading[j]));
    const double pairs = 0.5 * n * (n - 1);
    const double per_unit = 1.0 / (2.0 * 3.14159265358979324 * std::sqrt((1.0 - top) * (1.0 + top)));
    const double allowance = 4.0 * pairs * (f.mismatch + 1e-16) * per_unit + 1e-15 * n;
    Outcome out;
    if (std::isinf(df)) {
        out = normal_integral(groups, 1.0, 0.5 * abs_tol, budget);
    } else {
        // S = sqrt(W / df), W chi-square(df), in u = log S; outside
        // [u_lo, u_hi] lies 2e-17 of its probability.
        const double h = 0.5 * df;
        const double w_lo = boost::math::gamma_p_inv(h, 1e-17) / h;
        const double w_hi = boost::math::gamma_q_inv(h, 1e-17) / h;
        const double u_lo = 0.5 * std::log(w_lo), u_hi = 0.5 * std::log(w_hi);
        const double log_c = std::log(2.0) + h * std::log(h) - std::lgamma(h);
        std::int64_t used = 0;
        double inner_error = 0.0;
        bool inner_converged = true;
        const double inner_tol = 0.25 * abs_tol;
        auto g = [&](double u) {
            const double s = std::exp(u);
            const double density = std::exp(log_c + df * u - h * s * s);
            if (!(density > 1e-300)) return 0.0;
            const Outcome o = normal_integral(groups, s, inner_tol, budget);
            used += o.evaluations;
            inner_error = std::fmax(inner_error, o.error_bound);
            inner_converged = inner_converged && o.converged;
            return density * o.value;
        };
        out = adapt(g, u_lo, u_hi, 4, 0.25 * abs_tol, budget / 200 + 4 * kPoints);
        out.error_bound = out.error_bound + inner_error + 2e-17;
        out.error = out.error + inner_error;
        out.evaluations = used;
        out.converged = out.converged && inner_converged;
    }
    out.error_bound = out.error_bound + allowance;
    out.converged = out.converged && out.error_bound <= abs_tol;
    out.value = std::fmin(1.0, std::fmax(0.0, out.value));
    return out;
}

}  // namespace mvprob::api
