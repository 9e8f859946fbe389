#include "univariate/student_t_real.hpp"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <limits>

#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "univariate/boost_policy.hpp"
#include "univariate/student_t_series.hpp"

namespace mvprob {

namespace {

// Boost.Math reports nothing (the callers below check the domains first).
using Quiet = QuietPolicy;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLn2 = 0.6931471805599453;
constexpr double kHalfLog2Pi = 0.9189385332046728;  // log(2 pi) / 2
constexpr double kTwoOverSqrtPi = 1.1283791670955126;
// 1/sqrt(2) as a sum of two doubles.
constexpr double kRootHalfHi = 0.7071067811865476;
constexpr double kRootHalfLo = -4.833646656726457e-17;

// From this many degrees of freedom on the t distribution is the normal one
// to double precision wherever either has a normal-double tail: their
// relative difference is about t^4 / (4 df), below 1e-16 for |t| <= 40.
constexpr double kNormalFrom = 1e25;

// From this many degrees of freedom on, up to |t| = 40, the distribution
// function is the normal one with its first correction in 1/df (the
// incomplete beta function of such parameters needs more than long double).
constexpr double kExpansionFrom = 1e12;

// Up to this many degrees of freedom the incomplete beta function is
// evaluated in double precision, beyond in long double.
constexpr double kDoubleUpTo = 100.0;

// Below this a probability is computed again through its log (it is near or
// below the end of the normal doubles, where the double result loses bits).
constexpr double kLogFrom = 1e-290;

// The series of student_t_series.hpp are taken from this df on (below, 1/a
// would come near the end of the doubles).
constexpr double kSeriesDfFrom = 1e-100;

bool valid_df(double df) { return df > 0.0; }  // false for NaN

// The C library's functions may set errno on underflow or overflow (a far
// tail); errno is put back as the caller had it.
struct KeepErrno {
    int saved = errno;
    KeepErrno() = default;
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;
    ~KeepErrno() { errno = saved; }
};

// Phi(-u), u >= 0, with the rounding of u / sqrt(2) corrected to first order
// (erfc's relative slope is about 2 x, so an uncorrected rounding of x would
// cost 2 x^2 ulp far in the tail).
double normal_lower(double u) {
    const double x = u * kRootHalfHi;
    const double dx = std::fma(u, kRootHalfHi, -x) + u * kRootHalfLo;
    const double e = boost::math::erfc(x, Quiet());
    return 0.5 * (e - dx * kTwoOverSqrtPi * std::exp(-x * x));
}

// log Phi(-u), u >= 0.
double normal_log_lower(double u) {
    if (u < 37.0) return std::log(normal_lower(u));
    if (u == kInf) return -kInf;
    // Phi(-u) = phi(u) / u * (1 - 1/u^2 + 3/u^4 - 15/u^6 ...): the asymptotic
    // series, whose smallest term at u >= 37 is far below rounding after 12.
    const double r = 1.0 / (u * u);
    double s = 1.0, term = 1.0;
    for (int k = 1; k <= 12; ++k) {
        term = -term * (2.0 * k - 1.0) * r;
        s += term;
    }
    return -0.5 * u * u - std::log(u) - kHalfLog2Pi + std::log(s);
}

// The standard normal density.
double normal_pdf(double t) { return std::exp(-0.5 * t * t - kHalfLog2Pi); }

// P(T <= -u) for u >= 0 (finite, df finite and positive) and, when slope is
// not null, u f(u) / P (the relative slope in log u, for the quantile's
// Newton steps; 0 where it is not known).
//
// For u > 1: P = I_x(df/2, 1/2) / 2 with x = df / (df + u^2). x is formed
// from u^2 as a sum of two doubles and its rounding is corrected with the
// derivative of I (which Boost returns with the value): I grows like x^(df/2),
// so an uncorrected rounding of x would cost df/2 ulp.
// For u <= 1: P = 1/2 - I_z(1/2, df/2) / 2 with z = u^2 / (df + u^2); P is
// then above 0.15, I below 0.7, and z's rounding costs no relative accuracy.
double student_lower(double df, double u, double* slope, bool series = true) {
    if (df >= kExpansionFrom && u <= 40.0) {
        // F(-u) = Phi(-u) + phi(u) (u^3 + u) / (4 df) + O(u^8 / df^2) relative to
        // phi(u): below 1e-16 of F here.
        const double phi = normal_pdf(u);
        const double p = normal_lower(u) + phi * (u * u * u + u) / (4.0 * df);
        if (slope) *slope = p > 0.0 ? u * phi / p : 0.0;
        return p;
    }
    if (series && !slope && df >= kSeriesDfFrom && df <= kSeriesDfUpTo && u * u < kInf) {
        const double p = student_lower_series(df, u);
        if (p >= 0.0) return p;
    }
    const double a = 0.5 * df;
    if (u <= 1.0) {
        const double u2 = u * u;
        const double z = u2 / (df + u2);
        const double p = 0.5 - 0.5 * boost::math::ibeta(0.5, a, z, Quiet());
        if (slope) *slope = u > 0.0 ? u * student_pdf(df, u) / p : 0.0;
        return p;
    }
    const double s = u * u;
    if (s == kInf) {
        // u > 1.3e154: x = df / u^2 (1 - x rounds to 1) and I_x = x^a / (a B(a, 1/2))
        // (1 + O(x)); x^a is formed as (sqrt(df) / u)^df, which stays finite.
        const double k = 1.0 / (df * boost::math::beta(a, 0.5, Quiet()));
        if (slope) *slope = df;
        return k * std::pow(std::sqrt(df) / u, df);
    }
    const BetaArgument r = beta_argument(df, u);
    const double x = r.x, dx = r.dx;
    // Boost's evaluation in double is within some ulp up to df = 100; beyond,
    // its large-parameter forms need long double (3e-14 in double at df = 1000).
    double i = 0.0;
    double derivative_l = -1.0;
    if (df <= kDoubleUpTo) {
        i = boost::math::detail::ibeta_imp(a, 0.5, x, Quiet(), false, true, &derivative_l);
    } else {
        // x + dx is taken to the nearest long double first: for large df the
        // first-order correction alone leaves (df/2 dx)^2, 1e-13 at df = 1e10.
        const long double xl = static_cast<long double>(x) + static_cast<long double>(dx);
        const long double rest =
            static_cast<long double>(dx) - (xl - static_cast<long double>(x));
        long double dl = -1.0L;
        const long double il = boost::math::detail::ibeta_imp(static_cast<long double>(a), 0.5L,
                                                             xl, Quiet(), false, true, &dl);
        derivative_l = static_cast<double>(dl);
        i = static_cast<double>(dl > 0.0L && std::isfinite(dl) ? il + rest * dl : il);
        if (slope) *slope = i > 0.0 ? 2.0 * derivative_l * x * r.y / i : 0.0;
        return 0.5 * i;
    }
    // For df = 1 (the arcsine case a = b = 1/2) Boost's derivative is not
    // dI/dx; it is 1 / (pi sqrt(x (1 - x))).
    const double derivative = df == 1.0 ? 1.0 / (3.141592653589793 * std::sqrt(x * r.y))
                                        : static_cast<double>(derivative_l);
    if (derivative > 0.0 && std::isfinite(derivative)) {
        i = i + dx * derivative;
        // u f / P = 2 I' x (1 - x) / I.
        if (slope) *slope = i > 0.0 ? 2.0 * derivative * x * r.y / i : 0.0;
    } else if (slope) {
        *slope = 0.0;
    }
    return 0.5 * i;
}

// 1/2 - P(T <= -u) = P(0 < T <= u) for u >= 0: I_z(1/2, df/2) / 2 with
// z = u^2 / (df + u^2) for u <= 1, 1/2 - P(T <= -u) beyond.
double student_centre(double df, double u) {
    // (Boost's form beyond 1: the quantile's Newton steps near the median
    // solve against it, at tiny df with a condition of 1/df.)
    if (u > 1.0) return 0.5 - student_lower(df, u, nullptr, false);
    const double u2 = u * u;
    return 0.5 * boost::math::ibeta(0.5, 0.5 * df, u2 / (df + u2), Quiet());
}

// log P(T <= -u), u >= 0, df finite and positive; where P is below kLogFrom
// the incomplete beta function is evaluated in long double, whose exponent
// range holds it, and beyond that by its continued fraction in logs.
double student_log_lower(double df, double u) {
    const double p = student_lower(df, u, nullptr);
    if (p >= kLogFrom) return std::log(p);
    if (u == kInf) return -kInf;
    const double a = 0.5 * df;
    if (u * u == kInf) {
        // As in student_lower: log(x^a / (2 a B(a, 1/2))), x = df / u^2.
        return a * (std::log(df) - 2.0 * std::log(u)) - std::log(df * boost::math::beta(a, 0.5, Quiet()));
    }
    // x and y = 1 - x as sums of two doubles (as in student_lower).
    const BetaArgument r = beta_argument(df, u);
    const double x = r.x, dx = r.dx;
    const long double xl = static_cast<long double>(x) + static_cast<long double>(dx);
    const long double rest = static_cast<long double>(dx) - (xl - static_cast<long double>(x));
    long double dl = -1.0L;
    long double il = boost::math::detail::ibeta_imp(static_cast<long double>(a), 0.5L, xl,
                                                    Quiet(), false, true, &dl);
    if (dl > 0.0L && std::isfinite(dl)) il = il + rest * dl;
    if (il > 0.0L && std::isfinite(il)) return static_cast<double>(std::log(il)) - kLn2;
    // Below the long double range (u far beyond 1e150 / df or df huge): the
    // continued fraction of I_x(a, 1/2), x < (a + 1) / (a + 5/2) here, in logs.
    const long double b = 0.5L, al = a;
    const long double yl = static_cast<long double>(r.y);
    const long double qab = al + b, qap = al + 1.0L, qam = al - 1.0L;
    const long double tiny = 1e-4000L;
    long double c = 1.0L, dd = 1.0L - qab * xl / qap;
    if (std::fabs(dd) < tiny) dd = tiny;
    dd = 1.0L / dd;
    long double h = dd;
    for (int m = 1; m <= 100000; ++m) {
        const long double m2 = 2.0L * m;
        long double aa = m * (b - m) * xl / ((qam + m2) * (al + m2));
        dd = 1.0L + aa * dd;
        if (std::fabs(dd) < tiny) dd = tiny;
        c = 1.0L + aa / c;
        if (std::fabs(c) < tiny) c = tiny;
        dd = 1.0L / dd;
        h *= dd * c;
        aa = -(al + m) * (qab + m) * xl / ((al + m2) * (qap + m2));
        dd = 1.0L + aa * dd;
        if (std::fabs(dd) < tiny) dd = tiny;
        c = 1.0L + aa / c;
        if (std::fabs(c) < tiny) c = tiny;
        dd = 1.0L / dd;
        const long double del = dd * c;
        h *= del;
        if (std::fabs(del - 1.0L) < 1e-19L) break;
    }
    const long double log_front = al * std::log(xl) + b * std::log(yl) -
                                  std::log(al * boost::math::beta(al, b, Quiet()));
    return static_cast<double>(log_front + std::log(h)) - kLn2;
}

// The t with P(T <= t) = p for 0 < p <= 1/2 (t <= 0): a start from Boost's
// quantile (or, where that is not finite, from the tail's leading term),
// then Newton steps on log P in log |t| with the accurate distribution
// function above, until a step changes |t| by less than an ulp.
double student_lower_quantile(double df, double p) {
    if (p == 0.5) return 0.0;
    if (df >= kNormalFrom) {
        double u = -std::sqrt(2.0) * boost::math::erfc_inv(2.0 * p, Quiet());
        u = -u;
        for (int it = 0; it < 4 && u > 0.0; ++it) {
            const double g = normal_lower(u);
            const double f = normal_pdf(u);
            if (!(g > 0.0 && f > 0.0)) break;
            const double step = std::log1p((g - p) / p) * g / (u * f);
            const double next = u + u * std::expm1(step);
            if (!std::isfinite(next)) break;
            const bool done = std::fabs(next - u) <= 2.0 * DBL_EPSILON * u;
            u = next;
            if (done) break;
        }
        return -u;
    }
    const boost::math::students_t_distribution<double, Quiet> dist(df);
    double u = -boost::math::quantile(dist, p);
    if (!(u > 0.0) && p > 0.25) {
        // Next to the median Boost's start may be 0: the linear term instead.
        u = (0.5 - p) / student_pdf(df, 0.0);
    } else if (!(u > 0.0 && std::isfinite(u))) {
        // P ~ df^(df/2) / (df B(df/2, 1/2)) u^-df far in the tail.
        const double a = 0.5 * df;
        const double logk = a * std::log(df) - std::log(df * boost::math::beta(a, 0.5, Quiet()));
        const double log_u = (logk - std::log(p)) / df;
        // Beyond the largest double (df = 0.5, p = 1e-200: 1e399): -inf.
        if (log_u > 709.8) return -kInf;
        u = std::exp(log_u);
        if (!std::isfinite(u)) u = DBL_MAX;
    }
    if (p >= 0.25) {
        // Near the median the Newton steps solve 1/2 - P(T <= -u) = 1/2 - p
        // (exact for p >= 1/4), whose left side has its own relative accuracy.
        const double c = 0.5 - p;
        for (int it = 0; it < 6; ++it) {
            const double h = student_centre(df, u);
            const double f = student_pdf(df, u);
            if (!(h > 0.0 && f > 0.0)) break;
            const double step = -std::log1p((h - c) / c) * h / (u * f);
            const double next = u + u * std::expm1(step);
            if (!(std::isfinite(next) && next > 0.0)) break;
            const bool done = std::fabs(next - u) <= 2.0 * DBL_EPSILON * u;
            u = next;
            if (done) break;
        }
        return -u;
    }
    for (int it = 0; it < 6; ++it) {
        double slope = 0.0;
        const double g = student_lower(df, u, &slope);
        if (!(g > 0.0 && slope > 0.0 && std::isfinite(slope))) break;
        const double step = std::log1p((g - p) / p) / slope;
        const double next = u + u * std::expm1(step);
        if (!(std::isfinite(next) && next > 0.0)) break;
        const bool done = std::fabs(next - u) <= 2.0 * DBL_EPSILON * u;
        u = next;
        if (done) break;
    }
    return -u;
}

}  // namespace

double student_cdf(double df, double t) {
    const KeepErrno keep;
    if (!valid_df(df) || std::isnan(t)) return kNaN;
    if (df >= kNormalFrom) return t <= 0.0 ? normal_lower(-t) : 1.0 - normal_lower(t);
    if (t == -kInf) return 0.0;
    if (t == kInf) return 1.0;
    return t <= 0.0 ? student_lower(df, -t, nullptr) : 1.0 - student_lower(df, t, nullptr);
}

double student_ccdf(double df, double t) { return std::isnan(t) ? kNaN : student_cdf(df, -t); }

double student_log_cdf(double df, double t) {
    const KeepErrno keep;
    if (!valid_df(df) || std::isnan(t)) return kNaN;
    if (t > 0.0) return std::log1p(-student_cdf(df, -t));
    if (df >= kNormalFrom) return normal_log_lower(-t);
    if (t == -kInf) return -kInf;
    return student_log_lower(df, -t);
}

double student_log_ccdf(double df, double t) { return std::isnan(t) ? kNaN : student_log_cdf(df, -t); }

double student_log_pdf(double df, double t) {
    const KeepErrno keep;
    if (!valid_df(df) || std::isnan(t)) return kNaN;
    if (df >= kNormalFrom) return -0.5 * t * t - kHalfLog2Pi;
    if (std::isinf(t)) return -kInf;
    // log f = -log(sqrt(df) B(df/2, 1/2)) - (df + 1)/2 log(1 + t^2/df).
    const double a = 0.5 * df;
    const double r = t / std::sqrt(df);
    const double q = r * r;
    const double l = q == kInf ? 2.0 * std::log(std::fabs(r)) : std::log1p(q);
    return -std::log(std::sqrt(df) * boost::math::beta(a, 0.5, Quiet())) - (a + 0.5) * l;
}

double student_pdf(double df, double t) {
    const KeepErrno keep;
    if (!valid_df(df) || std::isnan(t)) return kNaN;
    if (df >= kNormalFrom) return normal_pdf(t);
    if (std::isinf(t)) return 0.0;
    const double a = 0.5 * df;
    const double r = t / std::sqrt(df);
    const double q = r * r;
    if (q >= 1.0 && q < kInf && (a + 0.5) < 1e3) {
        // A power, not the exponential of a large log (which would carry the
        // log's absolute rounding as relative error).
        const double k = 1.0 / (std::sqrt(df) * boost::math::beta(a, 0.5, Quiet()));
        return k * std::pow(1.0 + q, -(a + 0.5));
    }
    return std::exp(student_log_pdf(df, t));
}

double student_centre_probability(double df, double u) {
    const KeepErrno keep;
    if (!valid_df(df) || !(u >= 0.0)) return kNaN;
    if (u == kInf) return 0.5;
    if (df >= kNormalFrom) return 0.5 * std::erf(u * kRootHalfHi);
    // Where u^2 would underflow: the density at 0 times u (relative error
    // of order u^2).
    if (u < 1e-150) return student_pdf(df, 0.0) * u;
    return student_centre(df, u);
}

double student_quantile(double df, double p) {
    const KeepErrno keep;
    if (!valid_df(df) || !(p >= 0.0 && p <= 1.0)) return kNaN;
    if (p == 0.0) return -kInf;
    if (p == 1.0) return kInf;
    if (p <= 0.5) return student_lower_quantile(df, p);
    return -student_lower_quantile(df, 1.0 - p);  // 1 - p is exact for p > 1/2
}

double student_upper_quantile(double df, double q) {
    const double t = student_quantile(df, q);
    return std::isnan(t) ? t : -t;
}

}  // namespace mvprob
