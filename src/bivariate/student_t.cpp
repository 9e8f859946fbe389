#include "bivariate/student_t.hpp"

#include <cmath>
#include <cstdint>

#include "bivariate/normal.hpp"
#include "bivariate/rectangle.hpp"
#include "univariate/student_t.hpp"

namespace mvprob {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// An odd-nu angle below -kFoldBelow is taken modulo 1; one just below zero is kept.
constexpr double kFoldBelow = 1e-15;
// Beyond kFarBeyond a limit is taken as infinite: the true orthant is then
// within P(T1 < -1e150) = 3.2e-151 (nu = 1, far less for larger nu) of a
// marginal or 0, and the series' squares and products of the limits overflow
// from about 1e152 on.
constexpr double kFarBeyond = 1e150;

using rectangle::Bound;
using rectangle::Row;

// Rectangles from lower orthants L(a, b; q) = P(T1 < a, T2 < b), by (code 1, code 2);
// upper sides use the symmetry T -> -T.
constexpr rectangle::Table kLowerOrthantRectangles = {
    // (0, 0): P(T1 < u1, T2 < u2) = L(u1, u2; r)
    Row{1, {{false, Bound::upper, Bound::upper, false}}},
    // (0, 1): P(T1 < u1, T2 > l2) = L(u1, -l2; -r)
    Row{1, {{false, Bound::upper, Bound::minus_lower, true}}},
    // (0, 2): P(T1 < u1, l2 < T2 < u2) = L(u1, u2; r) - L(u1, l2; r)
    Row{2, {{false, Bound::upper, Bound::upper, false}, {true, Bound::upper, Bound::lower, false}}},
    // (1, 0): P(T1 > l1, T2 < u2) = L(-l1, u2; -r)
    Row{1, {{false, Bound::minus_lower, Bound::upper, true}}},
    // (1, 1): P(T1 > l1, T2 > l2) = L(-l1, -l2; r)
    Row{1, {{false, Bound::minus_lower, Bound::minus_lower, false}}},
    // (1, 2): P(T1 > l1, l2 < T2 < u2) = L(-l1, -l2; r) - L(-l1, -u2; r)
    Row{2,
        {{false, Bound::minus_lower, Bound::minus_lower, false},
         {true, Bound::minus_lower, Bound::minus_upper, false}}},
    // (2, 0): P(l1 < T1 < u1, T2 < u2) = L(u1, u2; r) - L(l1, u2; r)
    Row{2, {{false, Bound::upper, Bound::upper, false}, {true, Bound::lower, Bound::upper, false}}},
    // (2, 1): P(l1 < T1 < u1, T2 > l2) = L(-l1, -l2; r) - L(-u1, -l2; r)
    Row{2,
        {{false, Bound::minus_lower, Bound::minus_lower, false},
         {true, Bound::minus_upper, Bound::minus_lower, false}}},
    // (2, 2): L(u1, u2; r) - L(u1, l2; r) - L(l1, u2; r) + L(l1, l2; r)
    Row{4,
        {{false, Bound::upper, Bound::upper, false},
         {true, Bound::upper, Bound::lower, false},
         {true, Bound::lower, Bound::upper, false},
         {false, Bound::lower, Bound::lower, false}}},
};

// Position i = 1, 2 of a two-element array.
template <class T>
T& at(T* a, int i) {
    return a[i - 1];
}

// The lower orthant where the series does not apply (nu >= 1, no NaN argument):
// a far limit, or a correlation of +-1 (where the series divides by 1 - r*r = 0,
// or by an underflowed (h - r*k)^2). Returns false where the series applies.
bool mvbvtl_limit(int nu, double h, double k, double r, double& p) {
    if (nu < 1 || std::isnan(h) || std::isnan(k) || std::isnan(r)) return false;
    if (h < -kFarBeyond || k < -kFarBeyond) {
        p = 0.0;
    } else if (h > kFarBeyond) {
        p = studnt(nu, k);
    } else if (k > kFarBeyond) {
        p = studnt(nu, h);
    } else if (r >= 1.0) {
        // T2 = T1: P(T1 < min(h, k)).
        p = studnt(nu, h < k ? h : k);
    } else if (r <= -1.0) {
        // T2 = -T1: P(-k < T1 < h).
        const double d = studnt(nu, h) - studnt(nu, -k);
        p = d < 0.0 ? 0.0 : d;
    } else {
        return false;
    }
    return true;
}

}  // namespace

double mvbvtl(int nu, double h, double k, double r) {
    double limit = 0.0;
    if (mvbvtl_limit(nu, h, k, r, limit)) return limit;
    const double snu = static_cast<double>(nu);
    const double c = 1.0 - r * r;
    const double u = h - r * k;
    const double v = k - r * h;
    double xu = 0.0;
    double xv = 0.0;
    if (std::fabs(u) + c > 0.0) {
        const double uu = u * u;
        const double vv = v * v;
        xu = uu / (uu + c * (snu + k * k));
        xv = vv / (vv + c * (snu + h * h));
    }
    // Where u (or v) is zero, the term its sign multiplies is zero.
    const int su = u < 0.0 ? -1 : 1;
    const int sv = v < 0.0 ? -1 : 1;

    double p;
    if (nu % 2 == 0) {
        p = std::atan2(std::sqrt(c), -r) / kTwoPi;
        double gh = h / std::sqrt(16.0 * (snu + h * h));
        double gk = k / std::sqrt(16.0 * (snu + k * k));
        double av = 2.0 * std::atan2(std::sqrt(xv), std::sqrt(1.0 - xv)) / kPi;
        double tv = 2.0 * std::sqrt(xv * (1.0 - xv)) / kPi;
        double au = 2.0 * std::atan2(std::sqrt(xu), std::sqrt(1.0 - xu)) / kPi;
        double tu = 2.0 * std::sqrt(xu * (1.0 - xu)) / kPi;
        const std::int64_t passes = nu / 2;
        if (passes > 0) {
            const double fh = 1.0 + h * h / snu;
            const double fk = 1.0 + k * k / snu;
            // Each pass adds the current incomplete-beta terms, then advances them.
            for (std::int64_t pass = 1; pass <= passes; ++pass) {
                const double j = static_cast<double>(2 * pass);
                p = p + gh * (1.0 + sv * av) + gk * (1.0 + su * au);
                av = av + tv;
                tv = j * tv * (1.0 - xv) / (j + 1.0);
                au = au + tu;
                tu = j * tu * (1.0 - xu) / (j + 1.0);
                gh = gh * (j - 1.0) / (j * fh);
                gk = gk * (j - 1.0) / (j * fk);
            }
        }
    } else {
        const double hk = h * k;
        const double q = std::sqrt(h * h + k * k - 2.0 * r * h * k + snu * c);
        p = std::atan2(-std::sqrt(snu) * ((hk - snu) * q + (h + k) * (hk + r * snu)),
                       (hk - snu) * (hk + r * snu) - snu * (h + k) * q) /
            kTwoPi;
        if (p < -kFoldBelow) p = p + 1.0;
        const double fh = 1.0 + h * h / snu;
        const double fk = 1.0 + k * k / snu;
        double gh = h / (kTwoPi * std::sqrt(snu) * fh);
        double gk = k / (kTwoPi * std::sqrt(snu) * fk);
        double av = std::sqrt(xv);
        double tv = av;
        double au = std::sqrt(xu);
        double tu = au;
        // 64 bits: nu - 1 overflows a 32-bit integer at INT_MIN.
        const std::int64_t passes = (static_cast<std::int64_t>(nu) - 1) / 2;
        // Each pass adds the current terms, then advances them and adds the new ones.
        for (std::int64_t pass = 1; pass <= passes; ++pass) {
            const double j = static_cast<double>(2 * pass - 1);
            p = p + gh * (1.0 + sv * av) + gk * (1.0 + su * au);
            tv = j * tv * (1.0 - xv) / (j + 1.0);
            av = av + tv;
            tu = j * tu * (1.0 - xu) / (j + 1.0);
            au = au + tu;
            gh = gh * (j + 1.0) / ((j + 2.0) * fh);
            gk = gk * (j + 1.0) / ((j + 2.0) * fk);
        }
    }
    return p;
}

double mvbvt(int nu, const double* lower, const double* upper, const int* infin, double correl) {
    if (nu < 1) return mvbvn(lower, upper, infin, correl);
    const Row* row = rectangle::find(kLowerOrthantRectangles, infin[0], infin[1]);
    if (row == nullptr) return 1.0;
    return rectangle::combine(*row, lower, upper, correl,
                              [nu](double a, double b, double q) { return mvbvtl(nu, a, b, q); });
}

double mvbvtc(int nu, const double* lower, const double* upper, const int* infin, double correl) {
    // Working limits and codes of the current corner piece.
    double a[2] = {0.0, 0.0};
    double b[2] = {0.0, 0.0};
    int w[2] = {0, 0};
    for (int i = 1; i <= 2; ++i) {
        if (at(infin, i) % 2 == 0) {
            at(w, i) = 1;  // T_i > upper(i)
            at(a, i) = at(upper, i);
        } else {
            at(w, i) = 0;  // T_i < lower(i)
            at(b, i) = at(lower, i);
        }
    }
    double sum = mvbvt(nu, a, b, w, correl);
    if (at(infin, 1) == 2) {
        at(w, 1) = 0;
        at(b, 1) = at(lower, 1);
        sum = sum + mvbvt(nu, a, b, w, correl);
    }
    if (at(infin, 2) == 2) {
        at(w, 2) = 0;
        at(b, 2) = at(lower, 2);
        sum = sum + mvbvt(nu, a, b, w, correl);
    }
    if (at(infin, 1) == 2 && at(infin, 2) == 2) {
        at(w, 1) = 1;
        at(a, 1) = at(upper, 1);
        sum = sum + mvbvt(nu, a, b, w, correl);
    }
    return sum;
}

}  // namespace mvprob
