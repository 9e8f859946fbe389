/*
 * Evaluates the standard normal distribution function in two independent ways and its inverse in
 * one. Both forward functions compute the tail area beyond |z| first and turn it round for
 * positive z, so a small lower tail is returned directly and keeps its relative precision. The
 * inverse likewise works on the smaller of p and 1 - p and restores the sign at the end. The
 * functions share constant tables but no mutable state, so they can be called in any order and
 * from several threads.
 */
#include "univariate/normal.hpp"

#include <cmath>

#include "univariate/polynomial.hpp"

namespace mvprob {

namespace {

// Rational form: numerator and denominator in |z|, lowest degree first.
constexpr double kPn[] = {220.2068679123761,  221.2135961699311,  112.0792914978709,
                          33.912866078383,    6.37396220353165,   0.7003830644436881,
                          0.03526249659989109};
// One degree higher than kPn. At x = 0 the ratio is 220.2069 / 440.4137 = 0.5, the tail area at
// the centre.
constexpr double kPd[] = {440.4137358247522,  793.8265125199484, 637.3336333788311,
                          296.5642487796737,  86.78073220294608, 16.06417757920695,
                          1.755667163182642,  0.08838834764831845};
// At x = 37 the factor exp(-x*x/2) is about 5e-298, still a normal double; beyond it the tail is
// taken as 0.
constexpr double kRationalCutoff = 37.0;              // single, exact
constexpr double kRationalSwitch = 7.071067811865475;  // about 5*sqrt(2)
constexpr double kSqrt2Pi = 2.506628274631001;

// Chebyshev-series form of erfc, coefficients c(0) .. c(24).
constexpr double kCheb[] = {
    0.6101430819232004,     -0.4348412727125775,     0.1763511936436055,
    -0.06071079560924941,   0.017712068995694115,    -0.004321119385567294,
    0.0008542166768870987,  -0.00012715509060916275, 1.1248167243671189e-05,
    3.1306388542182096e-07, -2.70988068537762e-07,   3.073762270140769e-08,
    2.515620384817623e-09,  -1.0289299213203192e-09, 2.994405211994994e-11,
    2.6051789687266936e-11, -2.6348399241719693e-12, -6.434045098906365e-13,
    1.1245740180166345e-13, 1.7281533389986097e-14,  -4.264101694942375e-15,
    -5.45371977880191e-16,  1.58697607761671e-16,    2.0899837844334e-17,
    -5.900526869409e-18};
constexpr double kSqrt2 = 1.4142135623730951;

// Quantile: central region (a/b), near tail (c/d), far tail (e/f).
constexpr double kA[] = {3.3871328727963665, 133.14166789178438, 1971.5909503065513,
                         13731.69376550946,  45921.95393154987,  67265.7709270087,
                         33430.57558358813,  2509.0809287301227};
constexpr double kB[] = {1.0,                42.31333070160091,  687.1870074920579,
                         5394.196021424751,  21213.794301586597, 39307.89580009271,
                         28729.085735721943, 5226.495278852854};
constexpr double kC[] = {1.4234371107496835, 4.630337846156546,    5.769497221460691,
                         3.6478483247632045, 1.2704582524523684,   0.2417807251774506,
                         0.022723844989269184, 0.0007745450142783414};
constexpr double kD[] = {1.0,                 2.053191626637759,     1.6763848301838038,
                         0.6897673349851,     0.14810397642748008,   0.015198666563616457,
                         0.0005475938084995345, 1.0507500716444169e-09};
constexpr double kE[] = {6.657904643501103,    5.463784911164114,      1.7848265399172913,
                         0.29656057182850487,  0.026532189526576124,   0.0012426609473880784,
                         2.7115555687434876e-05, 2.0103343992922881e-07};
constexpr double kF[] = {1.0,                    0.599832206555888,     0.1369298809227358,
                         0.014875361290850615,   0.0007868691311456133, 1.8463183175100548e-05,
                         1.421511758316446e-07,  2.0442631033899397e-15};
// The rounded float lies slightly above 0.425, so at the edge of the central region r =
// kCentralConst - q*q can fall about 1e-8 below zero.
constexpr double kCentralSplit = double(0.425f);  // 0.42500001192092896
// The square of 0.425, which makes r run from about 0 at the edge of the central region to
// 0.180625 at p = 0.5.
constexpr double kCentralConst = 0.180625;
constexpr double kTailSplit = 5.0;                 // single, exact
constexpr double kFarShift = 5.0;                  // single, exact
constexpr double kNearShift = 1.6;
// Stands in for the infinite quantile when r is not above zero; far-tail results are not cut to
// it.
constexpr double kClamp = 9.0;                     // single, exact

}  // namespace

double phi(double z) {
    const double x = std::fabs(z);
    double p;
    if (x > kRationalCutoff) {
        p = 0.0;
    } else {
        const double e = std::exp(-(x * x) * 0.5);
        if (x < kRationalSwitch) {
            p = e * horner(kPn, x) / horner(kPd, x);
        } else {
            // Continued fraction, innermost quotient first.
            p = e / (x + 1.0 / (x + 2.0 / (x + 3.0 / (x + 4.0 / (x + 0.65))))) / kSqrt2Pi;
        }
    }
    // p is the area beyond |z|. For positive z the complement rounds to exactly 1 once p drops
    // below about 1e-16.
    return z > 0.0 ? 1.0 - p : p;
}

double mvphi(double z) {
    const double x = std::fabs(z) / kSqrt2;
    double p;
    if (x > 100.0) {
        p = 0.0;
    } else {
        // Maps x in [0, infinity) to t in [-2, 2), twice the Chebyshev argument: x = 0 gives -2
        // and x = 3.75 gives 0.
        const double t = (8.0 * x - 30.0) / (4.0 * x + 15.0);
        double bm = 0.0;
        double b = 0.0;
        double bp = 0.0;
        // Clenshaw recurrence from the highest coefficient down; the doubled argument saves the
        // usual factor 2 in each step.
        for (int i = 24; i >= 0; --i) {
            bp = b;
            b = bm;
            bm = t * b - bp + kCheb[i];
        }
        // Half of (bm - bp) is the series with c(0) halved, and the other half turns erfc(x) into
        // a normal tail area. At z = 0 the series sums to 1, so p = 0.5.
        p = std::exp(-x * x) * (bm - bp) * 0.25;
    }
    return z > 0.0 ? 1.0 - p : p;
}

double phinv(double p) {
    // q is p - 0.5: its size selects the region and its sign becomes the sign of the result.
    const double q = (p + p - 1.0) * 0.5;
    if (std::fabs(q) <= kCentralSplit) {
        const double r = kCentralConst - q * q;
        return q * horner(kA, r) / horner(kB, r);
    }
    // A p that is not a number fails the comparison and takes 1 - p.
    double r = p < 1.0 - p ? p : 1.0 - p;
    double v;
    if (r > 0.0) {
        // The split t = 5 corresponds to r = exp(-25), about 1.4e-11. For p = 0.01, t is about
        // 2.146, so the near tail is used with s about 0.546, and the result is about -2.326.
        const double t = std::sqrt(-std::log(r));
        if (t <= kTailSplit) {
            const double s = t - kNearShift;
            v = horner(kC, s) / horner(kD, s);
        } else {
            const double s = t - kFarShift;
            v = horner(kE, s) / horner(kF, s);
        }
    } else {
        v = kClamp;
    }
    return q < 0.0 ? -v : v;
}

}  // namespace mvprob
