#include "univariate/student_t_series.hpp"

#include <cfloat>
#include <cmath>

#include "univariate/gamma_ratio.hpp"

namespace mvprob {

namespace {

constexpr double kSqrtPi = 1.7724538509055160;
constexpr double kTwoOverSqrtPi = 1.1283791670955126;
constexpr double kShiftTo = 12.0;
// The binomial series is taken from w = 2, q = e^2 - 1, on.
constexpr double kSeriesFromQ = 6.3890560989306504;
constexpr double kSmallest = 1e-290;
constexpr double kStop = 0x1p-57;  // a term below this of the sum ends a series

// c_k, k = 1..28: the coefficients of v^2k in ((v/2) / sinh(v/2))^(1/2)
// (this table and the next from tools/truth/t_series_constants.py).
constexpr int kTerms = 28;
constexpr double kC[kTerms] = {
    -2.0833333333333333e-2, 3.90625e-4,           -7.8796709656084656e-6, 1.6967665791721781e-7,
    -3.8050641917219066e-9, 8.7483775963154073e-11, -2.0445233594119738e-12, 4.8333517979677044e-14,
    -1.1524341017673859e-15, 2.76605204359937e-17,  -6.67428195089166e-19,   1.6174550771815799e-20,
    -3.93397792009138e-22,  9.5976340625860467e-24, -2.3476902911626321e-25, 5.7558703875442666e-27,
    -1.414008810826549e-28, 3.4798693650590278e-30, -8.5774661653403763e-32, 2.1172351041679866e-33,
    -5.2327802857375982e-35, 1.2947835769777706e-36, -3.2071412978037776e-38, 7.9516273142055149e-40,
    -1.973224903040875e-41, 4.9006030938755649e-43, -1.218002072404472e-44,  3.029341376031126e-46};

// (1/2)_k / k!, k = 0..29.
constexpr int kBinomial = 30;
constexpr double kB[kBinomial] = {
    1.0, 5.0e-1, 3.75e-1, 3.125e-1, 2.734375e-1, 2.4609375e-1, 2.255859375e-1, 2.0947265625e-1,
    1.96380615234375e-1, 1.854705810546875e-1, 1.7619705200195313e-1, 1.6818809509277344e-1,
    1.6118025779724121e-1, 1.5498101711273193e-1, 1.4944598078727722e-1, 1.4446444809436798e-1,
    1.3994993409141898e-1, 1.3583375955931842e-1, 1.3206059957155958e-1, 1.2858532063546591e-1,
    1.2537068761957926e-1, 1.2238567124768451e-1, 1.1960417871932805e-1, 1.1700408787760352e-1,
    1.1456650271348678e-1, 1.1227517265921705e-1, 1.1011603472346287e-1, 1.080768488952506e-1,
    1.0614690516497827e-1, 1.0431678611040968e-1};

// x^e for the exact x = x + dx: pow at the double x and the first-order
// correction (e dx / x is below 1e-8 for e <= 2e7; its square is below
// rounding).
double power(const BetaArgument& r, double e) { return std::pow(r.x, e) * (1.0 + e * (r.dx / r.x)); }

}  // namespace

BetaArgument beta_argument(double df, double u) {
    BetaArgument r;
    const double s = u * u;
    const double s_lo = std::fma(u, u, -s);
    // d = df + u^2 as hi + lo.
    const double d = df + s;
    const double bb = d - df;
    const double d_lo = (df - (d - bb)) + (s - bb) + s_lo;
    r.x = df / d;
    // df / (d + d_lo) = x + dx to first order.
    r.dx = (std::fma(-r.x, d, df) - r.x * d_lo) / d;
    r.y = s / d;
    return r;
}

double student_lower_series(double df, double u) {
    if (u == 0.0) return 0.5;
    const double a = 0.5 * df;
    // q = u^2 / df as hi + lo, w = log1p(q) as hi + lo (log1p's own rounding
    // aside, which the power below corrects where it would matter).
    const double s = u * u;
    const double s_lo = std::fma(u, u, -s);
    const double q = s / df;
    const double q_lo = (std::fma(-q, df, s) + s_lo) / df;
    const BetaArgument r = beta_argument(df, u);
    if (!(r.x >= kSmallest)) return -1.0;

    if (q >= kSeriesFromQ) {
        // x^a < 2^-1000 (a value far below 1e-290, whatever the factors): the
        // caller's method, without the cost of the series first.
        if (a * (std::ilogb(r.x) + 1) < -1000.0) return -1.0;
        // The binomial series; x^a / B(a, 1/2) = x^a Gamma(a + 1/2) / (Gamma(a) sqrt(pi)).
        const double front = power(r, a) * half_gamma_ratio(a) / kSqrtPi;
        if (!(front >= kSmallest)) return -1.0;
        double sum = 1.0 / a;
        double xk = 1.0;
        for (int k = 1; k < kBinomial; ++k) {
            xk = xk * r.x;
            const double term = kB[k] * xk / (a + k);
            sum = sum + term;
            if (term <= kStop * sum) break;
        }
        return 0.5 * front * sum;
    }

    const double w = std::log1p(q);
    const double w_lo = q_lo / (1.0 + q);

    // The expansion in T, at a + n >= 12.
    const int n = a >= kShiftTo ? 0 : static_cast<int>(std::ceil(kShiftTo - a));
    const double ap = a + n;
    const double t = ap - 0.25;
    const double z = t * w;
    if (z > 700.0) return -1.0;
    const double z_lo = std::fma(t, w, -z) + t * w_lo;
    // e^-z at the exact z, and dz = (exact z) - z. log1p's own rounding (up
    // to an ulp of w) costs z ulp of e^-z and of erfc(sqrt z): below 16 ulp
    // where z <= 16; beyond, it is removed through x^T = e^-z, unless the
    // shift (n >= 3) holds all but e^(-11/4 w) < 4 % of the sum.
    const double ez = std::exp(-z);
    double dz = z_lo;
    double e = ez * (1.0 - z_lo);
    const bool exact_power = z > 16.0 && n <= 2;
    if (exact_power) {
        e = power(r, t);
        dz = 1.0 - e / ez;
    }
    // erfc(sqrt z) at the exact z: sqrt's rounding and dz to first order.
    const double root = std::sqrt(z);
    const double droot = root > 0.0 ? (std::fma(-root, root, z) + dz) / (2.0 * root) : 0.0;
    const double lead = std::erfc(root) - kTwoOverSqrtPi * ez * droot;

    // The shift: sqrt(T) x^a y^(1/2) sum_{j<n} x^j g_j, g_j = prod_{i=j+1}^{n-1}
    // (a + i) / prod_{i=j}^{n-1} (a + i + 1/2), as a sum over one common
    // denominator; x^a = e^(-a w), whose rounding from log1p is a w <= 18 ulp
    // where the power is not taken.
    double shift = 0.0;
    if (n > 0) {
        double up[16];  // prod_{i<j} (a + i + 1/2)
        up[0] = 1.0;
        for (int j = 1; j < n; ++j) up[j] = up[j - 1] * (a + (j - 1) + 0.5);
        const double den = up[n - 1] * (a + (n - 1) + 0.5);
        double g[16];  // g_j times den
        double down = 1.0;  // prod_{i=j+1}^{n-1} (a + i)
        for (int j = n - 1; j >= 0; --j) {
            g[j] = up[j] * down;
            down = down * (a + j);
        }
        // sum_j g_j x^j as its even and odd parts in x^2 (two chains).
        const double x2 = r.x * r.x;
        double even = 0.0, odd = 0.0;
        int j = n - 1;
        if (j % 2 == 0) even = g[j--];
        for (; j >= 1; j -= 2) {
            odd = odd * x2 + g[j];
            even = even * x2 + g[j - 1];
        }
        const double sum = even + r.x * odd;
        double xa = 0.0;
        if (exact_power) {
            xa = power(r, a);
        } else {
            const double aw = a * w;
            xa = std::exp(-aw) * (1.0 - (std::fma(a, w, -aw) + a * w_lo));
        }
        shift = std::sqrt(t) * xa * std::sqrt(r.y) * (sum / den);
    }

    // sum_{k>=1} c_k h_{2k+1/2}, h_s = Gamma(s, z) / T^(s - 1/2):
    // h_{s+1} = (s / T) h_s + w^s e^-z / sqrt(T), four steps at a time along
    // the chain (h_{s+4} from h_s), the middle value h_{s+2} beside it.
    const double rt = 1.0 / t;
    const double rt2 = rt * rt;
    const double w2 = w * w;
    const double w4 = w2 * w2;
    double h = kSqrtPi * lead;
    double pw = std::sqrt(w) * e / std::sqrt(t);  // w^s e^-z / sqrt(T), s = 1/2
    const double limit = kStop * (kSqrtPi * lead + shift);
    double even = 0.0, odd = 0.0;
    double sv = 0.5;
    for (int k = 0; k + 1 < kTerms; k += 2) {
        // h_{s+2} = A h_s + B pw, h_{s+4} = C h_s + D pw.
        const double a1 = (sv + 1.0) * sv * rt2;
        const double b1 = (sv + 1.0) * rt + w;
        const double a2 = (sv + 3.0) * (sv + 2.0) * rt2;
        const double b2 = (sv + 3.0) * rt + w;
        const double h2 = a1 * h + b1 * pw;
        h = (a2 * a1) * h + (a2 * b1 + b2 * w2) * pw;
        pw = pw * w4;
        sv = sv + 4.0;
        const double t1 = kC[k] * h2;
        const double t2 = kC[k + 1] * h;
        odd = odd + t1;
        even = even + t2;
        if (std::fabs(t2) <= limit) break;
    }
    // R(T) = exp(l), l <= 1.2e-4: its Taylor series to l^4 (l^5/120 < 2e-22).
    const double l = log_half_gamma_remainder(t);
    const double rr = 1.0 + l * (1.0 + l * (0.5 + l * (1.0 / 6.0 + l * (1.0 / 24.0))));
    const double p = 0.5 * rr * (lead + ((odd + even) + shift) / kSqrtPi);
    return p >= kSmallest ? p : -1.0;
}

}  // namespace mvprob
