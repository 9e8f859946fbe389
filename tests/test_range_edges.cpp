// Problems at the edge of the range of doubles and exact steps, each of which
// once made a method loop without end, return a NaN bound, or claim more
// accuracy than its rounding allows. Every answer here must be a number with
// a bound that holds (checked against the truth where it is known), and
// come back at once.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "mvprob.hpp"

namespace {

using mvprob::Options;
using mvprob::Result;
using mvprob::Status;
using Vec = std::vector<double>;

Options budget(std::int64_t evaluations, double abs_tol = 0.0, double rel_tol = 0.0) {
    Options o;
    o.max_evaluations = evaluations;
    o.abs_tol = abs_tol;
    o.rel_tol = rel_tol;
    o.threads = 1;
    return o;
}

// A probability with a bound: a number in [0, 1], a bound >= 0, and a
// converged answer only where the bound meets the tolerance (or is the
// rounding of a closed form, below the value).
void expect_sound(const Result& r, const Options& o, const std::string& what) {
    SCOPED_TRACE(what + ": " + r.message);
    ASSERT_NE(r.status, Status::invalid_input);
    EXPECT_GE(r.value, 0.0);
    EXPECT_LE(r.value, 1.0);
    EXPECT_GE(r.error_bound, 0.0);  // false for NaN
    EXPECT_FALSE(std::isnan(r.log_value));
    if (r.status == Status::converged) {
        const double tol = std::fmax(o.abs_tol, o.rel_tol * r.value);
        const bool closed = r.method == mvprob::Method::direct;
        EXPECT_TRUE(r.error_bound <= tol || (closed && r.error_bound <= r.value))
            << "bound " << r.error_bound << " value " << r.value;
        EXPECT_TRUE(r.message.empty());
    }
}

TEST(RangeEdges, LimitsNearTheLargestDouble) {
    struct Case {
        const char* what;
        Vec lower, upper, cov, mean;
        double truth;  // < 0: not known
    };
    const double big = DBL_MAX;
    const std::vector<Case> cases = {
        // (37 + 0.82) / 8.68 = 4.36 to a finite upper limit whose standardised
        // value is still finite: the tail's rounding term was inf * 0.
        {"one tail to DBL_MAX", {0x1.28p+5}, {big}, {0x1.2d2cp+6}, {-0x1.a5a5a5a5a5a5ap-1},
         6.5335132866159187e-06},
        // Beyond the log scale: the square of the limit overflows.
        {"one interval beyond 1e154", {0x1.dd55745cbb7edp+514}, {big}, {0x1p-38}, {}, 0.0},
        // A pair some 10^4..10^5 standard deviations out.
        {"pair far out",
         {0x1.fcc1fcc1fccp-6, 0x1.3d827d827d828p+2},
         {0x1.2c0c6c0c6c0c6p+2, 0x1.3e42fe42fe43p+2},
         {0x1.fd942e3b1ee22p-32, -0x1.9d1ddf36214e6p-32, -0x1.9d1ddf36214e6p-32,
          0x1.869aac9092867p-32},
         {-0x1.5151515151518p-3, -0x1.5151515151518p-3},
         0.0},
        // Six variables with limits of 1e300 and 1e155 in the tail integrand.
        {"six with limits of 1e300",
         {-0x1.3fed3fed3fedp-2, 0x1.01dec1dec1decp+2, -0x1.4p+2, -0x1.7e43c8800759cp+996,
          -0x1.fa1efa1efa1fp+0, -0x1.1b9b9b9b9b9bap+1},
         {0x1.dd55745cbb7edp+514, 0x1.3ffd7ffd7ffd8p+2, 0x0p+0, -0x1.fa1efa1efa1fp+0,
          0x1.dd55745cbb7edp+514, 0x1.e3710760e8bf4p-26},
         {
          0x1p+4, -0x1.05ad05ad05adp+3, -0x1.1147114711471p+3,
          -0x1.0345034503451p+2, 0x1.31df31df31df3p+2, 0x1.22ed22ed22ed2p+1,
          -0x1.05ad05ad05adp+3, 0x1.241f7587c6f02p+3, 0x1.163bb3ae5120fp+2,
          0x1.d2eb0aa842658p+2, -0x1.1b2c31f048b46p+3, -0x1.06251d7634c74p+3,
          -0x1.1147114711471p+3, 0x1.163bb3ae5120fp+2, 0x1.d5c05170cd214p+3,
          0x1.f4b23b8e826adp+2, 0x1.b82db739b646p-2, -0x1.4d2454215b1e7p+2,
          -0x1.0345034503451p+2, 0x1.d2eb0aa842658p+2, 0x1.f4b23b8e826adp+2,
          0x1.3770df4e872c3p+3, -0x1.91b16f034c553p+2, -0x1.481e0123ba297p+3,
          0x1.31df31df31df3p+2, -0x1.1b2c31f048b46p+3, 0x1.b82db739b646p-2,
          -0x1.91b16f034c553p+2, 0x1.5dcae7fa722ap+3, 0x1.12a03b4f63fe8p+3,
          0x1.22ed22ed22ed2p+1, -0x1.06251d7634c74p+3, -0x1.4d2454215b1e7p+2,
          -0x1.481e0123ba297p+3, 0x1.12a03b4f63fe8p+3, 0x1.7cf22534cd777p+3},
         {},
         -1.0},
    };
    for (const Case& c : cases) {
        for (std::int64_t b : {std::int64_t{2700}, std::int64_t{100000}}) {
            const Options o = budget(b, 4.6e-3);
            Result r;
            try {
                r = mvprob::normal_probability(c.lower, c.upper, c.cov, c.mean, o);
            } catch (const std::invalid_argument& e) {
                ADD_FAILURE() << c.what << ": rejected: " << e.what();
                continue;
            }
            expect_sound(r, o, c.what);
            if (c.truth >= 0.0) {
                EXPECT_LE(std::fabs(r.value - c.truth), r.error_bound) << c.what;
            }
        }
    }
}

// A narrow interval near the mean: the difference of two error functions,
// whose rounding is relative to the difference (its bound was relative to
// the tails, 10^5 times too large). Truth by 40-digit arithmetic from the
// rounded standardised limits.
TEST(RangeEdges, NarrowIntervalNearTheMeanHasARelativeBound) {
    const Vec lower{-0x1.57dcd7dcd7dcdp+1}, upper{-0x1.57d7d7d7d7d7dp+1}, cov{0x1p+38};
    const Options o = budget(0);
    const Result r = mvprob::normal_probability(lower, upper, cov, {}, o);
    expect_sound(r, o, "narrow interval");
    const double truth = 1.161092565933901781e-10;
    EXPECT_LE(std::fabs(r.value - truth), r.error_bound);
    EXPECT_LT(r.error_bound, 1e-9 * truth);
}

// Exact steps: a correlation of exactly +-1 between conditional variables
// gives a layer of no width, around which the quadratures placed cuts at
// widths 0, 0, 0, ... without end.
TEST(RangeEdges, LayersOfNoWidthEnd) {
    {
        const Vec lower{-0x1.4p+2, -0x1.609ce09ce09cep+1, -0x1.21d7e1d7e1d7ep+2};
        const Vec upper{-0x1.dfd9dfd9dfdap-3, 0x1.93ee93ee93ee8p+0, 0x1.17fe97fe97feap+1};
        const Vec cov{0x1p-35,           0x1.8d8d8d8d8d8d9p-36, 0x1.fed3fed3fed4p-36,
                      0x1.8d8d8d8d8d8d9p-36, 0x1.4e453c332a212p-36, 0x1.8cb4b3dbdb03p-36,
                      0x1.fed3fed3fed4p-36,  0x1.8cb4b3dbdb03p-36,  0x1.fda8b791717a3p-36};
        const Options o = budget(2678, 0x1.4667acce13348p-7);
        expect_sound(mvprob::normal_probability(lower, upper, cov, {}, o), o, "three");
    }
    {
        const Vec lower{-0x1.f5f5f5f5f5f6p-2, -0x1.d62c562c562c6p+1, 0x1.3b0efb0efb0fp+2,
                        -0x1.3ee07ee07ee08p+2, -0x1.183598359835ap+1};
        const Vec upper{-0x1.2df52df52df5p-2, -0x1.c5c445c445c44p+1, 0x1.3d7ffd7ffd8p+2,
                        0x1.1a811a811a8p-7, 0x1.3933f933f934p+2};
        const double c0 = 0x1.6b7a15a33fcc7p+1, c1 = 0x1.b34cf7343b1b8p+0,
                     c2 = 0x1.6b065a5949ac4p+1, c3 = 0x1.7bbf7bbf7bbf8p+1,
                     c4 = 0x1.f4046b27e24b5p+0, c5 = 0x1.1886e86eb8568p+1,
                     c6 = 0x1.2573257325732p+1, c7 = 0x1.d3e6032c32727p+1,
                     c8 = 0x1.e973e973e973fp+1, c9 = 0x1.3f403f403f404p+2;
        const Vec cov{c0, c1, c2, c3, c3, c1, c4, c5, c6, c6, c2, c5, c7,
                      c8, c8, c3, c6, c8, c9, 4.0, c3, c6, c8, 4.0, 4.0};
        const Vec mean{0x1.1d1d1d1d1d1dp-1, 0x1.1d1d1d1d1d1dp-1, 0x1.2003200320032p+0,
                       0x1.1d1d1d1d1d1dp-1, 0.0};
        const Options o = budget(660);
        expect_sound(mvprob::normal_probability(lower, upper, cov, mean, o), o, "five");
    }
}

// A Student t problem whose tilting parameters Newton's method leaves far
// from the optimum (a matrix of scale 1e-8): its log ratios were inf - inf,
// and the NaN estimate came back as the answer.
TEST(RangeEdges, TiltingWithoutUsableParametersHandsOn) {
    const Vec lower{-0x1.d8c058c058c06p+1, -0x1.c5c445c445c44p+1, -0x1.3d737d737d738p+2,
                    -0x1.1a7fda7fda7fep+2, -0x1.192f992f992fap+1};
    const Vec upper{-0x1.e155e155e156p-2, -0x1.2df52df52df5p-2, -0x1.35fc35fc35fc4p+0,
                    0x1.aceeaceeacee8p+0, -0x1.180d980d980dap+1};
    const Vec scale{
        0x1.0dae85b87dc27p-27,  -0x1.7090537336562p-28, -0x1.009100910091p-30,
        0x1.fffa0ff21fe8p-36,   0x1.dc41389894fp-30,    -0x1.7090537336562p-28,
        0x1.489baec1d4e7fp-28,  -0x1.31b931b931b94p-30, -0x1.1d20a8ac3437cp-29,
        -0x1.85ae1a42aed74p-29, -0x1.009100910091p-30,  -0x1.31b931b931b94p-30,
        0x1.a32a783f0d53ap-28,  0x1.bddbbddbbddbcp-28,  0x1.47ddcc1e505eep-28,
        0x1.fffa0ff21fe8p-36,   -0x1.1d20a8ac3437cp-29, 0x1.bddbbddbbddbcp-28,
        0x1.0fdc0fe40fec1p-27,  0x1.89fb61fd39ff1p-28,  0x1.dc41389894fp-30,
        -0x1.85ae1a42aed74p-29, 0x1.47ddcc1e505eep-28,  0x1.89fb61fd39ff1p-28,
        0x1.8a5e40c6772ebp-28};
    const Vec location{0x1.3fa13fa13fa2p-4, 0.0, 0.0, 0.0, 0.0};
    const Options o = budget(125);
    const Result r = mvprob::t_probability(lower, upper, scale, 2, location, o);
    expect_sound(r, o, "t tilting");
    EXPECT_LE(r.evaluations, 125);
}

// A Student t of df near 0 has almost all its mass at infinity: the
// probability of a bounded interval underflows, and its closed form's bound
// (the smallest normal double) is absolute, so at tolerance 0 it is not
// converged.
TEST(RangeEdges, UnderflowedStudentIntervalIsNotConvergedAtToleranceZero) {
    for (const double df : {5e-324, 1e-310}) {  // subnormal: refused
        try {
            (void)mvprob::t_probability(Vec{0.047}, Vec{9.0}, Vec{0.5}, df, {}, budget(1795));
            ADD_FAILURE() << "df " << df << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("below the smallest normal double"),
                      std::string::npos)
                << e.what();
        }
    }
    for (const double df : {DBL_MIN, 1e-300, 1e-120}) {
        SCOPED_TRACE(df);
        const Options o = budget(1795);
        const Result r = mvprob::t_probability(Vec{0.047}, Vec{9.0}, Vec{0.5}, df, {}, o);
        EXPECT_NE(r.status, Status::converged);
        EXPECT_GE(r.error_bound, DBL_MIN);
        EXPECT_LT(r.value, DBL_MIN);
    }
}

}  // namespace
