// Univariate distributions: the two forms of the normal distribution function,
// the normal quantile, and the Student t distribution functions, quantile and
// reciprocal density with its one-entry cache.
//
// Accuracy is checked against the high-precision reference values in tests/data.
// Each tolerance is the error the algorithm actually reaches on those files
// (the measured maximum is quoted beside it) with a little headroom; where an
// algorithm loses digits by construction the band says so.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mvprob.h"
#include "reference.hpp"
#include "univariate/normal.hpp"
#include "univariate/student_t.hpp"

namespace {

using mvprob::DensityCache;
using mvprob::test::load_reference;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Same double, or both not a number.
bool same(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

// Collects the rows of one accuracy band and reports the worst violation once,
// instead of one failure message per row.
class Band {
public:
    Band(std::string name, double abs_tol, double rel_tol)
        : name_(std::move(name)), abs_tol_(abs_tol), rel_tol_(rel_tol) {}

    // The error is acceptable if it is within abs_tol or within rel_tol of |want|.
    void check(double got, double want, const std::string& where) {
        check_within(got, want, std::fmax(abs_tol_, rel_tol_ * std::fabs(want)), where);
    }

    // The same with a tolerance that varies from row to row.
    void check_within(double got, double want, double allowed, const std::string& where) {
        ++rows_;
        const double err = std::fabs(got - want);
        if (!(err <= allowed)) {
            ++bad_;
            const double excess = std::isnan(err) ? kInf : err / allowed;
            if (!(excess <= worst_)) {
                worst_ = excess;
                char buf[256];
                std::snprintf(buf, sizeof buf, "%s: got %.17g, want %.17g, error %.3g (allowed %.3g)",
                              where.c_str(), got, want, err, allowed);
                detail_ = buf;
            }
        }
    }

    ~Band() {
        EXPECT_GT(rows_, 0) << name_ << ": no reference rows in this band";
        EXPECT_EQ(bad_, 0) << name_ << ": " << bad_ << " of " << rows_
                           << " rows outside tolerance; worst " << detail_;
    }

private:
    std::string name_;
    double abs_tol_, rel_tol_;
    int rows_ = 0, bad_ = 0;
    double worst_ = 0.0;
    std::string detail_;
};

std::string at(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "x=%.17g", x);
    return buf;
}

std::string at(int nu, double x) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "nu=%d x=%.17g", nu, x);
    return buf;
}

// ---------------------------------------------------------------------------
// The static density cache behind stdjac_/stdinv_. Declared first so that a
// plain run of this program reaches it before any other test touches the
// static cache (under ctest every test runs in a process of its own anyway).
// The result does not depend on that order: for nu = 0 the recomputed
// constant 2*sqrt(0) equals the initial 0.0.

TEST(UnivariateStaticCache, FirstCallWithZeroDegreesOfFreedomUsesTheZeroConstant) {
    const int zero = 0;
    // The saved degrees of freedom 0.0 match, so the saved constant 0.0 is used:
    // 0 * q^0 * sqrt(q) with q = 1 + t*t/0, which is +inf (t != 0) or NaN (t = 0).
    for (double t : {1.0, -2.5, 0.0}) EXPECT_TRUE(std::isnan(stdjac_(&zero, &t))) << "t=" << t;

    // From here on the static cache follows the same rules as an explicit one:
    // a mixed sequence of calls gives the core's results bit for bit.
    DensityCache mirror;
    mirror.nu = 0.0;
    mirror.constant = 0.0;
    struct Call {
        bool quantile;
        int nu;
        double x;
    };
    const Call calls[] = {{false, 5, 0.3}, {false, 5, -2.0}, {false, 6, 1.0}, {true, 6, 0.9},
                          {false, 1, 2.0}, {false, 2, 2.0},  {true, 5, 0.01}, {false, 5, 4.0},
                          {true, 3, 0.5},  {true, 7, 1.0},   {false, 7, 7.0}, {true, 30, 0.2}};
    for (const Call& c : calls) {
        const double want = c.quantile ? mvprob::stdinv(c.nu, c.x, mirror)
                                       : mvprob::stdjac(c.nu, c.x, mirror);
        const double got = c.quantile ? stdinv_(&c.nu, &c.x) : stdjac_(&c.nu, &c.x);
        EXPECT_TRUE(same(got, want)) << (c.quantile ? "stdinv_" : "stdjac_") << at(c.nu, c.x);
    }
}

// ---------------------------------------------------------------------------
// Exact results at branch points, cut-offs and clamps. The bit patterns come from
// a second transcription of the same algorithms, tests/support/univariate_transcription.py
// (Python floats over the same C math library), which the test
// UnivariateExact.TranscriptionAgrees runs against this table and the hashes below;
// so a changed constant, split point or order of operations shows up here even
// where it stays within the accuracy tolerances below.

enum class Routine { phi, mvphi, phinv, studnt, mvstdt, stdjac, stdinv };

struct Exact {
    Routine routine;
    int nu;
    double x;
    double value;
    const char* what;
};

const Exact kExact[] = {
    {Routine::phi, 0, 0.0, 0.5, "centre"},
    {Routine::phi, 0, 1.96, 0x1.f33379d3bd367p-1, "upper side, 1 - P"},
    {Routine::phi, 0, -5.0, 0x1.33ca2f21701b7p-22, "rational function"},
    {Routine::phi, 0, -8.0, 0x1.669d2c5c7babbp-51, "continued fraction"},
    {Routine::phi, 0, -0x1.c48c6001f0abep+2, 0x1.b0c1a76ef27fdp-41,
     "just above -7.071067811865475: rational function"},
    {Routine::phi, 0, -7.071067811865475, 0x1.b0c1a73fc215bp-41,
     "at -7.071067811865475: continued fraction"},
    {Routine::phi, 0, -25.0, 0x1.2334bd0615219p-457, "continued fraction, two divisions"},
    {Routine::phi, 0, 37.0, 1.0, "37 itself is computed"},
    {Routine::phi, 0, -37.0, 0x1.eaccc6bfead92p-995, "-37 itself is computed"},
    {Routine::phi, 0, -0x1.2800000000001p+5, 0.0, "just beyond -37: cut-off"},
    {Routine::phi, 0, -37.5, 0.0, "cut-off"},
    {Routine::phi, 0, 37.5, 1.0, "cut-off"},
    {Routine::mvphi, 0, 0.0, 0.5, "centre"},
    {Routine::mvphi, 0, 1.96, 0x1.f33379d3bd367p-1, "upper side"},
    {Routine::mvphi, 0, -5.0, 0x1.33ca2f213383cp-22, "series"},
    {Routine::mvphi, 0, -8.0, 0x1.669d2c90d55fbp-51, "series"},
    {Routine::mvphi, 0, -37.0, 0x1.eaccc6bfeb482p-995, "series, far tail"},
    {Routine::mvphi, 0, -38.0, 0x0.00000037b23b8p-1022, "series, subnormal result"},
    {Routine::mvphi, 0, -150.0, 0.0, "cut-off |z|/sqrt(2) > 100"},
    {Routine::phinv, 0, 0.5, 0.0, "centre"},
    {Routine::phinv, 0, 0.9, 0x1.4813c36e26d34p+0, "central region"},
    {Routine::phinv, 0, 0.975, 0x1.f5c0331eeff82p+0, "central region"},
    {Routine::phinv, 0, 0.025, -0x1.f5c0331eeff83p+0, "central region"},
    // q = 0.42500000000000004 and 0.4250000059604645: above 0.425 but within the
    // single-precision split 0.42500001192092896, so still central (the near-tail
    // formula would give one unit in the last place less).
    {Routine::phinv, 0, 0.925, 0x1.7085226d3e525p+0, "central, q just above 0.425"},
    {Routine::phinv, 0, 0.9250000059604645, 0x1.7085232217623p+0, "central, q inside the split"},
    {Routine::phinv, 0, 0.075, -0x1.7085226d3e523p+0, "central, q = -0.425"},
    {Routine::phinv, 0, 1e-10, -0x1.97203597a2154p+2, "near tail, t <= 5"},
    {Routine::phinv, 0, 1e-11, -0x1.ad2f7bbec4805p+2, "far tail, t > 5"},
    {Routine::phinv, 0, 1e-300, -0x1.286074064c26ep+5, "far tail"},
    {Routine::studnt, 3, 1.0, 0x1.9be74750ebe9bp-1, "odd series"},
    {Routine::studnt, 4, 2.0, 0x1.e2463000f8560p-1, "even series"},
    {Routine::studnt, 10, -1.5, 0x1.50e9379848d48p-4, "even series"},
    {Routine::studnt, 3, 2.5, 0x1.e98c0ea375630p-1, "c = 1/(t*t/nu + 1)"},
    {Routine::studnt, 30, -3.0, 0x1.613c97637ab00p-9, "c = 1/(t*t/nu + 1)"},
    {Routine::studnt, 1000, 1.0, 0x1.aeb4e27d8f882p-1, "long series"},
    // The series comes out at -1.1e-16 here; the clamp returns 0.
    {Routine::studnt, 5, -0x1.9b56ba8a26034p+16, 0.0, "negative value clamped to 0"},
    // nu = -3: the remainder -1 selects the even form, (1 + 2/sqrt(4 - 3))/2, no clamp at 1.
    {Routine::studnt, -3, 2.0, 1.5, "nu < 0: even form, no upper clamp"},
    {Routine::studnt, -4, 1.0, 0.0, "nu < 0: sqrt of a negative number, NaN clamped to 0"},
    {Routine::mvstdt, 3, 1.0, 0x1.9be74750ebe9bp-1, "odd series"},
    {Routine::mvstdt, 4, 2.0, 0x1.e2463000f8560p-1, "even series"},
    {Routine::mvstdt, 10, -1.5, 0x1.50e9379848d48p-4, "even series"},
    {Routine::mvstdt, 3, 2.5, 0x1.e98c0ea375632p-1, "c = nu/(nu + t*t): differs from studnt"},
    {Routine::mvstdt, 30, -3.0, 0x1.613c97637aa80p-9, "c = nu/(nu + t*t): differs from studnt"},
    {Routine::mvstdt, 5, -0x1.9b56ba8a26034p+16, 0.0, "negative value clamped to 0"},
    {Routine::mvstdt, -3, 1.0, 0x1.aec4bd120d37dp-1, "nu <= 0: Chebyshev-series Phi(1)"},
    {Routine::stdjac, 2, 0.0, 0x1.6a09e667f3bcep+1, "r*r*r with r = sqrt(2)"},
    {Routine::stdjac, 3, 0.0, 0x1.5c3fddc92b2ddp+1, "K(3) = pi sqrt(3)/2"},
    {Routine::stdjac, 4, 1.0, 0x1.2a24742139ed9p+2, "even nu, sqrt(q) factor"},
    {Routine::stdjac, 5, 0.0, 0x1.5130ec64ed63dp+1, "K(5)"},
    {Routine::stdjac, 6, 0.0, 0x1.4e6fdf33cf031p+1, "K(6)"},
    {Routine::stdjac, 7, -3.5, 0x1.291ad4f048ec6p+7, "odd nu, q^4"},
    {Routine::stdjac, 1000, 2.0, 0x1.27d4663f6947fp+4, "q^500 by binary powering"},
    {Routine::stdinv, 1, 0.975, 0x1.96993aacc4d1fp+3, "nu = 1 closed form"},
    {Routine::stdinv, 2, 0.975, 0x1.135ea98e146b9p+2, "nu = 2 closed form"},
    {Routine::stdinv, 3, 0.975, 0x1.975a66893c1afp+1, "normal start, nu < 5 correction, refined"},
    {Routine::stdinv, 3, 0.9, 0x1.a34336c655795p+0, "y = a*(u*u)"},
    {Routine::stdinv, 6, 0.05, -0x1.f174434b0b9acp+0, "y = a*(u*u), lower half"},
    {Routine::stdinv, 3, 0.137, -0x1.55e2d40e5e1e7p+0, "b = 48/(a*a)"},
    {Routine::stdinv, 4, 0.2, -0x1.e1c61bebd6d1bp-1, "lower half, nu < 5 correction"},
    {Routine::stdinv, 5, 0.975, 0x1.4908d359dff3ap+1, "normal start, refined"},
    {Routine::stdinv, 10, 0.9, 0x1.5f476d56acd2ep+0, "normal start, refined"},
    {Routine::stdinv, 30, 0.05, -0x1.b27fb080b3759p+0, "normal start, refined"},
    {Routine::stdinv, 1000, 0.999, 0x1.8c98712dee127p+1, "large nu"},
    {Routine::stdinv, 3, 0.5, 0.0, "t = 0, not refined"},
    {Routine::stdinv, 3, 1e-300, -0x1.2e4b0cbcc8eb5p+332, "tail start; refinement not finite"},
    {Routine::stdinv, 1, 0.0, -0x1.c58b7c22f29eep+50, "large finite value for p = 0"},
    {Routine::stdinv, 2, 1.0, 0x1.95378a4cf95c1p+25, "large finite value for p = 1"},
    {Routine::stdinv, 3, 0.0, -0x1.6297e01d48597p+17, "large finite value for p = 0"},
    {Routine::stdinv, 5, 1.0, 0x1.113220606b978p+11, "large finite value for p = 1"},
    {Routine::stdinv, 10, 0.0, -0x1.7dfc8a54a029dp+6, "large finite value for p = 0"},
    {Routine::stdinv, 30, 1.0, 0x1.0bf3db8b6ace4p+4, "large finite value for p = 1"},
};

double core(Routine r, int nu, double x) {
    DensityCache cache;
    switch (r) {
        case Routine::phi: return mvprob::phi(x);
        case Routine::mvphi: return mvprob::mvphi(x);
        case Routine::phinv: return mvprob::phinv(x);
        case Routine::studnt: return mvprob::studnt(nu, x);
        case Routine::mvstdt: return mvprob::mvstdt(nu, x);
        case Routine::stdjac: return mvprob::stdjac(nu, x, cache);
        case Routine::stdinv: return mvprob::stdinv(nu, x, cache);
    }
    return kNaN;
}

double exported(Routine r, int nu, double x) {
    switch (r) {
        case Routine::phi: return phi_(&x);
        case Routine::mvphi: return mvphi_(&x);
        case Routine::phinv: return phinv_(&x);
        case Routine::studnt: return studnt_(&nu, &x);
        case Routine::mvstdt: return mvstdt_(&nu, &x);
        case Routine::stdjac: return stdjac_(&nu, &x);
        case Routine::stdinv: return stdinv_(&nu, &x);
    }
    return kNaN;
}

TEST(UnivariateExact, BranchPointsCutOffsAndClampsGiveTheExactDoubles) {
    for (const Exact& e : kExact) {
        const double c = core(e.routine, e.nu, e.x);
        EXPECT_EQ(bits(c), bits(e.value)) << e.what << " (" << at(e.nu, e.x) << "): got "
                                          << std::hexfloat << c << ", want " << e.value;
        EXPECT_EQ(bits(exported(e.routine, e.nu, e.x)), bits(c)) << "C routine, " << e.what;
    }
}

// The same transcription over fixed grids of arguments (about 64000 results in
// all), compared through a 64-bit FNV-1a hash of the result bits per routine: any
// change of order of operations anywhere in the domain shows up. The script
// prints these hashes when run without arguments.
std::uint64_t fnv1a(std::uint64_t h, double v) {
    const std::uint64_t b = bits(v);
    for (int i = 0; i < 8; ++i) {
        h ^= (b >> (8 * i)) & 0xff;
        h *= 0x100000001b3ULL;
    }
    return h;
}

TEST(UnivariateExact, ResultGridsMatchTheTranscription) {
    constexpr std::uint64_t kStart = 0xcbf29ce484222325ULL;
    const int nus[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 20, 30, 31, 50, 101, 1000};
    std::vector<double> zs, ps, ts, qs;
    for (int k = 0; k <= 6500; ++k) zs.push_back((k - 3250) / 81.0);
    for (int k = 0; k <= 4099; ++k) ps.push_back(k / 4099.0);
    for (int k = 0; k <= 2200; ++k) ps.push_back(std::pow(10.0, -k / 7.0));
    for (int k = 0; k <= 400; ++k) ts.push_back((k - 200) / 13.0);
    for (int k = 1; k <= 1030; ++k) qs.push_back(k / 1031.0);
    for (int k = 1; k <= 900; ++k) {
        const double e = std::pow(10.0, -k / 3.0);
        qs.push_back(e);
        qs.push_back(1.0 - e);
    }
    std::uint64_t phi = kStart, mvphi = kStart, phinv = kStart;
    for (double z : zs) phi = fnv1a(phi, mvprob::phi(z));
    for (double z : zs) mvphi = fnv1a(mvphi, mvprob::mvphi(z));
    for (double p : ps) phinv = fnv1a(phinv, mvprob::phinv(p));
    std::uint64_t studnt = kStart, mvstdt = kStart, stdjac = kStart, stdinv = kStart;
    for (int nu : nus) {
        for (double t : ts) {
            DensityCache cache;
            studnt = fnv1a(studnt, mvprob::studnt(nu, t));
            mvstdt = fnv1a(mvstdt, mvprob::mvstdt(nu, t));
            stdjac = fnv1a(stdjac, mvprob::stdjac(nu, t, cache));
        }
    }
    for (int nu : nus) {
        for (double p : qs) {
            DensityCache cache;
            stdinv = fnv1a(stdinv, mvprob::stdinv(nu, p, cache));
        }
    }
    EXPECT_EQ(phi, 0x10654e2d62fddd94ULL);
    EXPECT_EQ(mvphi, 0x6e34b3614cd2acdcULL);
    EXPECT_EQ(phinv, 0x32c47ec5c2b0e72aULL);
    EXPECT_EQ(studnt, 0xc860734d84bdf0aaULL);
    EXPECT_EQ(mvstdt, 0x3e9a516fbb6c894fULL);
    EXPECT_EQ(stdjac, 0xd2ab326035d2f193ULL);
    EXPECT_EQ(stdinv, 0x4284e8b92851d739ULL);
}

// ---------------------------------------------------------------------------
// Standard normal distribution function and quantile.

TEST(NormalCdf, RationalFormAccuracy) {
    const auto tab = load_reference("normal_cdf.csv");
    // Upper half (1 - P): measured 1.11e-16 absolute. Lower half, relative, by |z|:
    // the rational function is accurate near 0 and loses digits towards its switch
    // point, the continued fraction has about 8 digits, then improves again.
    Band upper("phi z > 0 (abs, measured 1.11e-16)", 1.7e-16, 0.0);
    Band b1("phi -1 < z <= 0 (rel, measured 2.6e-16)", 0.0, 4e-16);
    Band b3("phi -3 < z <= -1 (rel, measured 1.3e-14)", 0.0, 2e-14);
    Band b5("phi -5 < z <= -3 (rel, measured 3.9e-11)", 0.0, 6e-11);
    Band b7("phi -7.07 < z <= -5 (rel, measured 2.9e-9)", 0.0, 4.5e-9);
    Band cf("phi -20 < z <= -7.07, continued fraction (rel, measured 8.9e-9)", 0.0, 1.35e-8);
    Band far("phi -37 <= z <= -20, continued fraction (rel, measured 1.7e-11)", 0.0, 2.6e-11);
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const double z = tab.number(i, "z"), want = tab.number(i, "cdf");
        const double got = mvprob::phi(z);
        const double x = -z;
        if (z > 0) upper.check(got, want, at(z));
        else if (x < 1) b1.check(got, want, at(z));
        else if (x < 3) b3.check(got, want, at(z));
        else if (x < 5) b5.check(got, want, at(z));
        else if (x < 7.071067811865475) b7.check(got, want, at(z));
        else if (x < 20) cf.check(got, want, at(z));
        else if (x <= 37) far.check(got, want, at(z));
        else EXPECT_EQ(got, 0.0) << "beyond the cut-off " << at(z);
    }
}

TEST(NormalCdf, ChebyshevFormAccuracy) {
    const auto tab = load_reference("normal_cdf.csv");
    // Upper half: measured 2.22e-16 absolute. Lower half: relative error grows slowly
    // with |z| (measured maxima quoted), and holds into the subnormal range at z = -38.
    Band upper("mvphi z > 0 (abs, measured 2.22e-16)", 3.4e-16, 0.0);
    Band b1("mvphi -1 < z <= 0 (rel, measured 3.9e-16)", 0.0, 6e-16);
    Band b5("mvphi -5 < z <= -1 (rel, measured 3.8e-15)", 0.0, 5.7e-15);
    Band b10("mvphi -10 < z <= -5 (rel, measured 1.5e-14)", 0.0, 2.2e-14);
    Band b20("mvphi -20 < z <= -10 (rel, measured 5.6e-14)", 0.0, 8.5e-14);
    Band far("mvphi -38 <= z <= -20 (rel, measured 6.4e-13)", 0.0, 9.6e-13);
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const double z = tab.number(i, "z"), want = tab.number(i, "cdf");
        const double got = mvprob::mvphi(z);
        const double x = -z;
        if (z > 0) upper.check(got, want, at(z));
        else if (x < 1) b1.check(got, want, at(z));
        else if (x < 5) b5.check(got, want, at(z));
        else if (x < 10) b10.check(got, want, at(z));
        else if (x < 20) b20.check(got, want, at(z));
        else far.check(got, want, at(z));
    }
}

TEST(NormalCdf, TheTwoFormsAgreeInTheCentreAndPartInTheFarTail) {
    auto rel = [](double z) {
        return std::fabs(mvprob::phi(z) - mvprob::mvphi(z)) / mvprob::mvphi(z);
    };
    EXPECT_NEAR(mvprob::phi(1.96), 0.975, 3e-6);
    EXPECT_LT(rel(1.96), 1e-12);
    EXPECT_LT(rel(-5.0), 1e-10);
    EXPECT_NEAR(mvprob::phi(-8.0), 6.22e-16, 0.01e-16);
    EXPECT_GT(rel(-8.0), 1e-9);  // differ from the ninth significant digit on
    EXPECT_LT(rel(-8.0), 1e-7);
}

TEST(NormalCdf, InfiniteArgumentsFallUnderTheCutOffs) {
    EXPECT_EQ(mvprob::phi(kInf), 1.0);
    EXPECT_EQ(mvprob::phi(-kInf), 0.0);
    EXPECT_EQ(mvprob::mvphi(kInf), 1.0);
    EXPECT_EQ(mvprob::mvphi(-kInf), 0.0);
}

TEST(NormalQuantile, Accuracy) {
    const auto tab = load_reference("normal_quantile.csv");
    // Relative error, measured maxima 4.0e-16 (central), 4.2e-16 (near tail),
    // 7.5e-16 (far tail, p down to 1e-300 and up to 1 - 1e-16).
    Band central("phinv |q| <= 0.425 (rel, measured 4.0e-16)", 0.0, 6e-16);
    Band near("phinv near tail (rel, measured 4.2e-16)", 0.0, 6.4e-16);
    Band far("phinv far tail (rel, measured 7.5e-16)", 0.0, 1.12e-15);
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const double p = tab.number(i, "p"), want = tab.number(i, "x");
        const double got = mvprob::phinv(p);
        const double q = (p + p - 1.0) * 0.5;
        if (std::fabs(q) <= double(0.425f)) {
            central.check(got, want, at(p));
        } else if (std::sqrt(-std::log(std::fmin(p, 1.0 - p))) <= 5.0) {
            near.check(got, want, at(p));
        } else {
            far.check(got, want, at(p));
        }
    }
}

TEST(NormalQuantile, SymmetryAndClamps) {
    EXPECT_EQ(mvprob::phinv(0.5), 0.0);
    const double hi = mvprob::phinv(0.975), lo = mvprob::phinv(0.025);
    EXPECT_NEAR(hi, 1.96, 1e-4);
    EXPECT_NEAR(-lo / hi, 1.0, 1e-12);
    struct Case {
        double p, value;
    };
    for (const Case& c : {Case{0.0, -9.0}, Case{-0.1, -9.0}, Case{-kInf, -9.0}, Case{1.0, 9.0},
                          Case{1.1, 9.0}, Case{kInf, 9.0}, Case{kNaN, 9.0}}) {
        EXPECT_EQ(mvprob::phinv(c.p), c.value) << "p=" << c.p;
        EXPECT_EQ(phinv_(&c.p), c.value) << "p=" << c.p;
    }
}

// ---------------------------------------------------------------------------
// Student t distribution functions, reciprocal density and quantile.

// Absolute accuracy of the distribution functions: one or two units of 1.1e-16
// for small nu, growing with the nu/2-step series (measured 2.2e-16 up to nu = 30,
// 2.8e-16 at 50, 5.6e-16 at 100, 6.7e-15 at 1000 for studnt; 2.9e-15 at 1000 for
// mvstdt). Relative accuracy in the lower tail is not a property of these forms:
// they compute 1/2 + (a value near -1/2), so tiny probabilities are noise.
double cdf_tolerance(int nu) { return std::fmax(3.4e-16, 1e-17 * nu); }

TEST(StudentCdf, BothVariantsAccuracy) {
    const auto tab = load_reference("t_cdf.csv");
    Band s("studnt (abs, max(3.4e-16, 1e-17 nu))", 0.0, 0.0);
    Band m("mvstdt (abs, max(3.4e-16, 1e-17 nu))", 0.0, 0.0);
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const int nu = tab.integer(i, "nu");
        const double t = tab.number(i, "t"), want = tab.number(i, "cdf");
        s.check_within(mvprob::studnt(nu, t), want, cdf_tolerance(nu), at(nu, t));
        m.check_within(mvprob::mvstdt(nu, t), want, cdf_tolerance(nu), at(nu, t));
    }
}

TEST(StudentCdf, SmallAndNonPositiveDegreesOfFreedom) {
    EXPECT_EQ(mvprob::studnt(1, 1.0), 0.75);
    EXPECT_DOUBLE_EQ(mvprob::studnt(2, 1.0), (1.0 + 1.0 / std::sqrt(3.0)) / 2.0);
    EXPECT_EQ(mvprob::studnt(3, 0.0), 0.5);
    EXPECT_NEAR(mvprob::studnt(3, 1.0), 0.804, 1e-3);
    EXPECT_NEAR(mvprob::studnt(4, 2.0), 0.942, 1e-3);
    EXPECT_NEAR(mvprob::studnt(10, -1.5), 0.0823, 1e-4);
    // nu = 0 has no special case in studnt: (1 + t/|t|)/2, and NaN at t = 0 gives 0.
    for (double t : {0.1, 3.0, 1e150}) EXPECT_EQ(mvprob::studnt(0, t), 1.0) << t;
    for (double t : {0.0, -0.1, -3.0}) EXPECT_EQ(mvprob::studnt(0, t), 0.0) << t;
    // mvstdt falls back to the Chebyshev-series normal for every nu <= 0.
    EXPECT_EQ(mvprob::mvstdt(0, 0.0), 0.5);
    for (int nu : {0, -1, -3, -1000000, INT_MIN})
        for (double t : {-40.0, -1.0, 0.7, 2.0})
            EXPECT_EQ(bits(mvprob::mvstdt(nu, t)), bits(mvprob::mvphi(t))) << at(nu, t);
}

TEST(StudentCdf, NotANumberIsClampedByStudntOnly) {
    for (int nu : {3, 4, 7, 10}) {
        EXPECT_EQ(mvprob::studnt(nu, kNaN), 0.0) << nu;
        EXPECT_TRUE(std::isnan(mvprob::mvstdt(nu, kNaN))) << nu;
    }
}

// Huge and infinite t. For |t| beyond 1.34e154 the true distribution function
// rounds to 1 (t > 0) and to 0 (t < 0; below 3e-309 for nu = 2, far below the
// smallest double for nu >= 3), and the series forms would lose t once t*t
// overflows (they gave 0.5, 0 or NaN). Rows in pairs on both sides of the
// overflow of t*t: the last t whose square is finite still takes the series.
TEST(StudentCdf, HugeAndInfiniteArgumentsGiveTheLimits) {
    // The smallest t > 0 with t*t = inf (1.3407807929942597e154) and the double below it.
    double first = std::sqrt(std::numeric_limits<double>::max());
    while (first * first < kInf) first = std::nextafter(first, kInf);
    const double last = std::nextafter(first, 0.0);
    ASSERT_LT(last * last, kInf);
    struct Case {
        bool mvstdt;
        int nu;
        double t;
        double want;
        const char* what;
    };
    const Case cases[] = {
        {false, 4, 1e300, 1.0, "gave 0.5"},
        {false, 4, -1e300, 0.0, ""},
        {false, 3, kInf, 1.0, "gave 0"},
        {false, 3, -kInf, 0.0, ""},
        {false, 2, kInf, 1.0, "gave NaN"},
        {false, 2, -kInf, 0.0, "gave NaN"},
        {false, 2, first, 1.0, "first t with t*t = inf"},
        {false, 2, last, 1.0, "last t with t*t finite: the closed form"},
        {false, 2, -first, 0.0, "true value 2.8e-309"},
        {false, 2, -last, 0.0, "the closed form"},
        {false, 5, first, 1.0, ""},
        {false, 5, last, 1.0, "odd series"},
        {false, 6, -first, 0.0, ""},
        {false, 6, -last, 0.0, "even series"},
        {false, 50, std::numeric_limits<double>::max(), 1.0, ""},
        {false, 1000, -1e200, 0.0, ""},
        {false, 1, kInf, 1.0, "nu = 1: the atan form as it is"},
        {false, 1, -1e300, 0.0, "nu = 1: the atan form as it is"},
        {false, INT_MAX, kInf, 1.0, "no series to run"},
        {false, INT_MAX, -kInf, 0.0, "no series to run"},
        {true, 2, kInf, 1.0, "gave NaN"},
        {true, 2, -kInf, 0.0, "gave NaN"},
        {true, 3, 1e300, 1.0, "gave NaN"},
        {true, 4, -1e300, 0.0, ""},
        {true, 7, first, 1.0, ""},
        {true, 7, last, 1.0, "odd series"},
        {true, 8, -first, 0.0, ""},
        {true, 1, -kInf, 0.0, "nu = 1: the atan form as it is"},
        {true, 0, kInf, 1.0, "nu <= 0: the normal form as it is"},
        {true, -3, -1e300, 0.0, "nu <= 0: the normal form as it is"},
    };
    for (const Case& c : cases) {
        const double got = c.mvstdt ? mvprob::mvstdt(c.nu, c.t) : mvprob::studnt(c.nu, c.t);
        EXPECT_EQ(bits(got), bits(c.want))
            << (c.mvstdt ? "mvstdt " : "studnt ") << at(c.nu, c.t) << " " << c.what << ": got "
            << got;
        const double exported = c.mvstdt ? mvstdt_(&c.nu, &c.t) : studnt_(&c.nu, &c.t);
        EXPECT_EQ(bits(exported), bits(got)) << "C routine, " << at(c.nu, c.t);
    }
}

TEST(StudentDensity, ReciprocalMatchesReferenceDensity) {
    const auto tab = load_reference("t_cdf.csv");
    // 1/stdjac against the density, relative: measured 5.1e-16 (nu <= 5), 1.2e-15
    // (nu <= 15), 2.2e-15 (30), 3.8e-15 (50), 8.1e-15 (100), 7.9e-14 (1000): the
    // density constant is a product of about nu/2 rounded factors.
    Band b("1/stdjac (rel, (8 + nu) 1e-16)", 0.0, 0.0);
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const int nu = tab.integer(i, "nu");
        const double t = tab.number(i, "t"), want = tab.number(i, "pdf");
        if (want == 0.0) continue;  // below 1e-300, written as 0
        DensityCache cache;
        const double got = 1.0 / mvprob::stdjac(nu, t, cache);
        b.check_within(got, want, (8e-16 + 1e-16 * nu) * want, at(nu, t));
    }
}

TEST(StudentDensity, ClosedFormsAndDensityConstants) {
    DensityCache cache;
    EXPECT_EQ(mvprob::stdjac(1, 1.0, cache), 2.0 * kPi);
    EXPECT_DOUBLE_EQ(mvprob::stdjac(2, 0.0, cache), 2.0 * std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(mvprob::stdjac(3, 0.0, cache), kPi * std::sqrt(3.0) / 2.0);
    EXPECT_NEAR(mvprob::stdjac(4, 1.0, cache), 4.66, 0.005);
    EXPECT_DOUBLE_EQ(mvprob::density_constant(3), kPi * std::sqrt(3.0) / 2.0);
    EXPECT_DOUBLE_EQ(mvprob::density_constant(4), 8.0 / 3.0);
    EXPECT_NEAR(mvprob::density_constant(5), 2.63, 0.005);
    EXPECT_NEAR(mvprob::density_constant(6), 2.61, 0.005);
}

TEST(StudentDensity, IntegerPowerIsExactWhereThePowerIs) {
    // 2^-k for k > 1023 would need the reciprocal of an overflowed power.
    for (int k = -1023; k <= 1023; ++k) EXPECT_EQ(mvprob::ipow(2.0, k), std::ldexp(1.0, k)) << k;
    EXPECT_EQ(mvprob::ipow(2.0, -1024), 0.0);
    double p = 1.0;
    for (int k = 0; k <= 33; ++k, p *= 3.0) {  // 3^33 < 2^53: every product exact
        EXPECT_EQ(mvprob::ipow(3.0, k), p) << k;
        EXPECT_EQ(mvprob::ipow(-3.0, k), (k % 2 ? -p : p)) << k;
    }
    EXPECT_EQ(mvprob::ipow(kNaN, 0), 1.0);
    // |INT_MIN| has no 32-bit magnitude; the power is still well defined.
    EXPECT_EQ(mvprob::ipow(1.0, INT_MIN), 1.0);
    EXPECT_EQ(mvprob::ipow(-1.0, INT_MIN), 1.0);
    EXPECT_EQ(mvprob::ipow(2.0, INT_MIN), 0.0);
    EXPECT_EQ(mvprob::ipow(0.5, INT_MIN), kInf);
    EXPECT_EQ(mvprob::ipow(0.5, INT_MAX), 0.0);
}

// The cache rules, on an explicit cache: the constant is recomputed exactly when
// nu (as a double) differs from the saved one. A sentinel planted in the cache
// shows whether a call used the saved constant or recomputed it.
TEST(StudentDensityCache, RecomputesOnlyWhenDegreesOfFreedomChange) {
    DensityCache cache;
    EXPECT_EQ(cache.nu, 0.0);
    EXPECT_EQ(cache.constant, 0.0);

    // 5, then 5 again: computed once; the second call uses the saved constant.
    mvprob::stdjac(5, 0.5, cache);
    EXPECT_EQ(cache.nu, 5.0);
    EXPECT_EQ(cache.constant, mvprob::density_constant(5));
    cache.constant = 1.0;  // sentinel
    EXPECT_EQ(mvprob::stdjac(5, 0.0, cache), 1.0);  // 1 * q^3 with q = 1
    EXPECT_EQ(cache.constant, 1.0);

    // 6, then 5: each is recomputed.
    EXPECT_EQ(mvprob::stdjac(6, 0.0, cache), mvprob::density_constant(6));
    EXPECT_EQ(cache.nu, 6.0);
    cache.constant = 1.0;
    EXPECT_EQ(mvprob::stdjac(5, 0.0, cache), mvprob::density_constant(5));
    EXPECT_EQ(cache.nu, 5.0);
}

TEST(StudentDensityCache, OneAndTwoDegreesOfFreedomNeitherReadNorWriteIt) {
    DensityCache planted;
    planted.nu = 7.0;
    planted.constant = 99.0;
    for (int nu : {1, 2})
        for (double t : {0.0, -1.5, 3.0}) {
            DensityCache fresh;
            EXPECT_EQ(mvprob::stdjac(nu, t, planted), mvprob::stdjac(nu, t, fresh)) << at(nu, t);
            EXPECT_EQ(planted.nu, 7.0);
            EXPECT_EQ(planted.constant, 99.0);
        }
}

TEST(StudentDensityCache, ZeroDegreesOfFreedomMatchesTheInitialEntry) {
    // First call with nu = 0 on the zero cache: 0.0 == 0.0, the saved constant 0.0
    // is used and nothing is written; the result is 0 * sqrt(q), q = +inf or NaN.
    DensityCache cache;
    EXPECT_TRUE(std::isnan(mvprob::stdjac(0, 1.0, cache)));
    EXPECT_TRUE(std::isnan(mvprob::stdjac(0, 0.0, cache)));
    EXPECT_EQ(cache.nu, 0.0);
    EXPECT_EQ(cache.constant, 0.0);
    // With a planted constant the match is visible: 5 * q^0 * sqrt(+inf).
    cache.constant = 5.0;
    EXPECT_EQ(mvprob::stdjac(0, 1.0, cache), kInf);
    EXPECT_EQ(cache.constant, 5.0);
}

TEST(StudentDensityCache, QuantileUsesItOnlyForTheRefinement) {
    DensityCache cache;
    mvprob::stdinv(7, 0.9, cache);
    EXPECT_EQ(cache.nu, 7.0);
    EXPECT_EQ(cache.constant, mvprob::density_constant(7));
    // No refinement, so no density: nu = 1 and 2, p outside (0, 1), and t = 0 at p = 1/2.
    const DensityCache before = cache;
    for (int nu : {1, 2, 5})
        for (double p : {0.0, 1.0, kNaN, 0.5, 0.9}) {
            if (nu == 5 && p == 0.9) continue;
            mvprob::stdinv(nu, p, cache);
            EXPECT_EQ(cache.nu, before.nu) << at(nu, p);
        }
    mvprob::stdinv(5, 0.9, cache);
    EXPECT_EQ(cache.nu, 5.0);
}

// Quantile accuracy. nu = 1 and 2 are closed forms: nu = 2 keeps full relative
// accuracy everywhere; nu = 1 loses it to the rounding of 2p - 1 (an error of about
// 4e-17 in p, so relative error below 6e-17/min(p, 1-p)); below 1.1e-16 it returns
// tan of the double nearest -pi/2, about -1.6e16, whatever the true quantile.
// For nu >= 3 one Halley step solves studnt(nu, t) = p, whose absolute accuracy is
// about 1e-16: relative accuracy is then good down to min(p, 1-p) ~ 1e-8 and lost
// beyond about 1e-12 (the deep tail keeps only the sign and the order of magnitude).
TEST(StudentQuantile, Accuracy) {
    const auto tab = load_reference("t_quantile.csv");
    Band two("stdinv nu=2 (rel, measured 2.1e-16)", 0.0, 3.2e-16);
    Band zero("stdinv nu>=3, |x| < 1e-6 near p = 1/2 (abs, measured 5.1e-17)", 1e-16, 0.0);
    Band body("stdinv nu>=3, min(p,1-p) >= 1e-3 (rel, measured 1.3e-13 at nu=1000)", 0.0, 2e-13);
    Band tail8("stdinv nu>=3, 1e-8 <= min(p,1-p) < 1e-3 (rel, measured 2.1e-9)", 0.0, 3.2e-9);
    Band tail12("stdinv nu>=3, 1e-12 <= min(p,1-p) < 1e-8 (rel, measured 8.3e-6)", 0.0, 1.25e-5);
    Band deep("stdinv nu>=3, min(p,1-p) < 1e-12 (rel, measured 0.67)", 0.0, 0.7);
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const int nu = tab.integer(i, "nu");
        const double p = tab.number(i, "p"), want = tab.number(i, "x");
        const double pmin = std::fmin(p, 1.0 - p);
        DensityCache cache;
        const double got = mvprob::stdinv(nu, p, cache);
        ASSERT_TRUE(std::isfinite(got)) << at(nu, p);
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << at(nu, p);
        if (nu == 1) continue;  // below
        if (nu == 2) two.check(got, want, at(nu, p));
        else if (std::fabs(want) < 1e-6) zero.check(got, want, at(nu, p));
        else if (pmin >= 1e-3) body.check(got, want, at(nu, p));
        else if (pmin >= 1e-8) tail8.check(got, want, at(nu, p));
        else if (pmin >= 1e-12) tail12.check(got, want, at(nu, p));
        else deep.check(got, want, at(nu, p));
    }
}

TEST(StudentQuantile, CauchyErrorFollowsTheRoundingOfTwoPMinusOne) {
    const auto tab = load_reference("t_quantile.csv");
    Band b("stdinv nu=1 (rel, 6e-17/min(p,1-p); measured 3.8e-17/min(p,1-p))", 0.0, 0.0);
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        if (tab.integer(i, "nu") != 1) continue;
        const double p = tab.number(i, "p"), want = tab.number(i, "x");
        const double pmin = std::fmin(p, 1.0 - p);
        DensityCache cache;
        const double got = mvprob::stdinv(1, p, cache);
        if (2.0 * p - 1.0 == -1.0) {
            // p below 2^-55: 2p - 1 rounds to -1, tan of the double nearest -pi/2.
            EXPECT_EQ(got, std::tan(kPi * -1.0 / 2.0)) << at(1, p);
            EXPECT_NEAR(got, -1.633123935319537e16, 1.0) << at(1, p);
        } else {
            b.check_within(got, want, 6e-17 / pmin * std::fabs(want), at(1, p));
        }
    }
}

TEST(StudentQuantile, RefinedValueSolvesTheDistributionFunction) {
    // For nu >= 3 the Halley step makes studnt(nu, stdinv(nu, p)) agree with p to the
    // absolute accuracy of studnt itself (measured 2.5e-16 up to nu = 30, 5e-16 at 100,
    // 7.1e-15 at 1000).
    const auto tab = load_reference("t_quantile.csv");
    Band b("studnt(nu, stdinv(nu, p)) - p (abs, max(3.4e-16, 1e-17 nu))", 0.0, 0.0);
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const int nu = tab.integer(i, "nu");
        if (nu < 3) continue;
        const double p = tab.number(i, "p");
        DensityCache cache;
        const double t = mvprob::stdinv(nu, p, cache);
        b.check_within(mvprob::studnt(nu, t), p, cdf_tolerance(nu), at(nu, p));
    }
}

TEST(StudentQuantile, LargeFiniteValuesOutsideTheOpenInterval) {
    struct Case {
        int nu;
        double tinf;
    };
    // about 2.0e15, 5.3e7, 1.8e5, 2.19e3, 95.5, 16.7
    for (const Case& c : {Case{1, 2.0e15}, Case{2, 5.3e7}, Case{3, 1.8e5}, Case{5, 2.19e3},
                          Case{10, 95.5}, Case{30, 16.7}}) {
        DensityCache cache;
        for (double p : {0.0, -1.0, -kInf}) {
            const double v = mvprob::stdinv(c.nu, p, cache);
            EXPECT_LT(v, 0.0) << at(c.nu, p);
            EXPECT_NEAR(-v / c.tinf, 1.0, 0.02) << at(c.nu, p);
        }
        for (double p : {1.0, 2.0, kInf, kNaN}) {
            const double v = mvprob::stdinv(c.nu, p, cache);
            EXPECT_NEAR(v / c.tinf, 1.0, 0.02) << at(c.nu, p);
        }
        EXPECT_EQ(cache.nu, 0.0);  // no density needed
    }
}

TEST(StudentQuantile, CentreIsZeroWithoutRefinement) {
    for (int nu : {3, 4, 5, 6, 11, 100, 1000}) {
        DensityCache cache;
        const double v = mvprob::stdinv(nu, 0.5, cache);
        EXPECT_EQ(bits(v), bits(0.0)) << nu;
        EXPECT_EQ(cache.nu, 0.0) << nu;
    }
}

// In the far tails the density overflows (stdjac = +inf), the Halley correction
// becomes 2e/0 and the written step would return +-inf; the unrefined start value
// is returned instead, and it is accurate there (nu = 3, p = 1e-300: 7.6e-9).
TEST(StudentQuantile, NonFiniteRefinementReturnsTheStartValue) {
    DensityCache cache;
    const double t = mvprob::stdinv(3, 1e-300, cache);
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_NEAR(t / -1.033110836044653e100, 1.0, 1e-8);
    EXPECT_EQ(mvprob::stdjac(3, t, cache), kInf);  // the step's density overflows here

    for (int nu : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 20, 30, 50, 100, 1000})
        for (double e = -320; e <= -17; e += 1.0) {
            const double p = std::pow(10.0, e);
            const double lo = mvprob::stdinv(nu, p, cache);
            const double hi = mvprob::stdinv(nu, 1.0 - p, cache);
            EXPECT_TRUE(std::isfinite(lo) && lo < 0.0) << at(nu, p) << " gives " << lo;
            EXPECT_TRUE(std::isfinite(hi) && hi > 0.0) << at(nu, 1.0 - p) << " gives " << hi;
        }
}

// ---------------------------------------------------------------------------
// Arguments outside every domain: no crash, no out-of-bounds access and no
// undefined behaviour (the sanitizer build runs this table), the C routines agree
// with the core, and the documented guarantees hold where there are any.

TEST(UnivariateBadInput, NeverCrashAndKeepTheDocumentedGuarantees) {
    const double xs[] = {kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 0.5, -2.0, 1.0, 2.0, 1e300, -1e300,
                         std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                         -std::numeric_limits<double>::denorm_min()};
    // Loops over nu take about nu/2 steps; INT_MIN and the other negatives skip them.
    const int nus[] = {INT_MIN, INT_MIN + 1, -1000000, -7, -2, -1, 0, 1, 2, 3, 4, 999999, 1000000};
    for (double x : xs) {
        const double a = mvprob::phi(x), b = mvprob::mvphi(x), q = mvprob::phinv(x);
        EXPECT_TRUE(same(a, phi_(&x)) && same(b, mvphi_(&x)) && same(q, phinv_(&x))) << at(x);
        if (!std::isnan(x)) {
            EXPECT_TRUE(a >= 0.0 && a <= 1.0) << "phi " << at(x);
            EXPECT_TRUE(b >= 0.0 && b <= 1.0) << "mvphi " << at(x);
        }
        EXPECT_TRUE(std::fabs(q) <= 40.0) << "phinv " << at(x);

        for (int nu : nus) {
            const double s = mvprob::studnt(nu, x), m = mvprob::mvstdt(nu, x);
            DensityCache cache;
            const double j = mvprob::stdjac(nu, x, cache);
            const double v = mvprob::stdinv(nu, x, cache);
            EXPECT_TRUE(same(s, studnt_(&nu, &x))) << "studnt_ " << at(nu, x);
            EXPECT_TRUE(same(m, mvstdt_(&nu, &x))) << "mvstdt_ " << at(nu, x);
            EXPECT_TRUE(same(j, stdjac_(&nu, &x))) << "stdjac_ " << at(nu, x);
            EXPECT_TRUE(same(v, stdinv_(&nu, &x))) << "stdinv_ " << at(nu, x);
            if (nu != 1 && nu != 2) {
                EXPECT_TRUE(s >= 0.0) << "studnt clamp " << at(nu, x);
            }
            if (nu <= 0) {
                EXPECT_TRUE(same(m, mvprob::mvphi(x))) << "mvstdt " << at(nu, x);
            } else if (nu >= 3) {
                EXPECT_TRUE(std::isnan(m) || m >= 0.0) << "mvstdt clamp " << at(nu, x);
            }
            if (nu >= 1 && !(x > 0.0 && x < 1.0)) {
                EXPECT_EQ(std::signbit(v), 2.0 * x < 1.0) << "stdinv sign " << at(nu, x);
            }
        }
    }
    // INT_MAX only where no loop over nu runs: the quantile outside (0, 1), and the
    // density with the constant already in the cache.
    const int big = INT_MAX;
    for (double p : {0.0, 1.0, kNaN, -kInf}) {
        DensityCache cache;
        const double v = mvprob::stdinv(big, p, cache);
        EXPECT_TRUE(same(v, stdinv_(&big, &p)));
        EXPECT_TRUE(std::isfinite(v)) << "p=" << p;
    }
    DensityCache cache;
    cache.nu = static_cast<double>(INT_MAX);
    cache.constant = 2.5;
    for (double t : {0.0, 1.0, -1e5, kNaN, kInf}) {
        const double j = mvprob::stdjac(big, t, cache);
        if (t == 0.0) {
            EXPECT_EQ(j, 2.5);
        }
        EXPECT_EQ(cache.constant, 2.5);
    }
}

}  // namespace
