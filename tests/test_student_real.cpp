// The Student t distribution functions of real degrees of freedom against
// high-precision values: the integer-df reference tables and the real-df
// tables of tools/truth/t_real_truth.py.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "reference.hpp"
#include "univariate/gamma_ratio.hpp"
#include "univariate/student_t_real.hpp"

namespace mvprob {
namespace {

using test::load_reference;
using test::parse_double;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Relative error; a truth of 0 (written for values below 1e-300) is matched
// by any result below 1e-300.
double rel_error(double got, double truth) {
    if (truth == 0.0) return std::fabs(got) < 1e-300 ? 0.0 : 1.0;
    return std::fabs(got - truth) / std::fabs(truth);
}

struct Worst {
    double err = 0.0;
    std::string where;
    void add(double e, const std::string& w) {
        if (!(e <= err)) {  // NaN counts as worst
            err = std::isnan(e) ? kInf : e;
            where = w;
        }
    }
};

// cdf and ccdf in relative terms wherever the truth is a normal double, in
// both tables; the subnormal range is checked to its absolute rounding.
TEST(StudentReal, DistributionFunctionRelativeInBothTails) {
    for (const char* file : {"t_cdf.csv", "t_real_cdf.csv", "t_series_cdf.csv"}) {
        const auto tab = load_reference(file);
        const std::string df_col = tab.header[0];
        Worst worst;
        for (std::size_t i = 0; i < tab.rows.size(); ++i) {
            const double df = tab.number(i, df_col);
            const double t = tab.number(i, "t");
            const double cdf = tab.number(i, "cdf");
            const double ccdf = tab.number(i, "ccdf");
            const std::string w = std::string(file) + " df=" + tab.text(i, df_col) + " t=" + tab.text(i, "t");
            if (cdf >= DBL_MIN || cdf == 0.0) worst.add(rel_error(student_cdf(df, t), cdf), w + " cdf");
            if (ccdf >= DBL_MIN || ccdf == 0.0) worst.add(rel_error(student_ccdf(df, t), ccdf), w + " ccdf");
            if (cdf > 0.0 && cdf < DBL_MIN) {
                EXPECT_NEAR(student_cdf(df, t), cdf, 1e-320) << w;
            }
        }
        EXPECT_LE(worst.err, 1e-14) << worst.where;
    }
}

// The logs, also where the probability underflows: relative to the log.
TEST(StudentReal, LogDistributionFunctionBeyondTheDoubleRange) {
    const auto tab = load_reference("t_real_cdf.csv");
    Worst worst;
    int underflowing = 0;
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const double df = tab.number(i, "df");
        const double t = tab.number(i, "t");
        const std::string w = "df=" + tab.text(i, "df") + " t=" + tab.text(i, "t");
        for (const char* col : {"log_cdf", "log_ccdf"}) {
            const double truth = tab.number(i, col);
            const double got = std::string(col) == "log_cdf" ? student_log_cdf(df, t)
                                                             : student_log_ccdf(df, t);
            if (truth < -709.0) ++underflowing;
            // The log's absolute error is the probability's relative error.
            const double e = std::fabs(got - truth) / std::fmax(1.0, std::fabs(truth));
            worst.add(e, w + " " + col);
        }
    }
    EXPECT_GT(underflowing, 50);
    EXPECT_LE(worst.err, 1e-14) << worst.where;
}

// Quantiles in relative terms from p = 1e-300 to 1 - 1e-16, both tables.
TEST(StudentReal, QuantileRelative) {
    for (const char* file : {"t_quantile.csv", "t_real_quantile.csv"}) {
        const auto tab = load_reference(file);
        const std::string df_col = tab.header[0];
        Worst worst;
        for (std::size_t i = 0; i < tab.rows.size(); ++i) {
            const double df = tab.number(i, df_col);
            const double p = tab.number(i, "p");
            const double x = tab.number(i, "x");
            const std::string w = std::string(file) + " df=" + tab.text(i, df_col) + " p=" + tab.text(i, "p");
            const double got = student_quantile(df, p);
            // A quantile beyond the doubles (df = 0.5, p = 1e-200: -1e400) is -inf.
            worst.add(x == 0.0 ? std::fabs(got) : (std::isinf(x) && got == x ? 0.0 : rel_error(got, x)), w);
            // The upper quantile of q is minus the quantile of q.
            if (p < 0.5) {
                EXPECT_EQ(student_upper_quantile(df, p), -got) << w;
            }
        }
        EXPECT_LE(worst.err, 4e-15) << worst.where;
    }
}

// Densities of the integer table; the normal limit; the edges of the domain.
TEST(StudentReal, DensityNormalLimitAndDomain) {
    const auto tab = load_reference("t_cdf.csv");
    Worst worst;
    for (std::size_t i = 0; i < tab.rows.size(); ++i) {
        const double pdf = tab.number(i, "pdf");
        if (!(pdf >= DBL_MIN)) continue;
        const double df = tab.number(i, "nu");
        const double t = tab.number(i, "t");
        worst.add(rel_error(student_pdf(df, t), pdf), "nu=" + tab.text(i, "nu") + " t=" + tab.text(i, "t"));
    }
    EXPECT_LE(worst.err, 1e-13) << worst.where;

    // df = inf is the normal distribution, also far in the tail.
    const auto nt = load_reference("normal_cdf.csv");
    Worst normal;
    for (std::size_t i = 0; i < nt.rows.size(); ++i) {
        const double z = nt.number(i, "z");
        const double cdf = nt.number(i, "cdf");
        if (cdf >= DBL_MIN) normal.add(rel_error(student_cdf(kInf, z), cdf), "z=" + nt.text(i, "z"));
        if (cdf >= DBL_MIN) normal.add(rel_error(student_cdf(1e300, z), cdf), "df=1e300 z=" + nt.text(i, "z"));
    }
    EXPECT_LE(normal.err, 1e-14) << normal.where;
    EXPECT_NEAR(student_log_cdf(kInf, -40.0), -804.6084420137538, 1e-12);
    EXPECT_NEAR(student_quantile(kInf, 1e-300), -37.04709629936120, 1e-12);

    errno = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double df : {0.0, -1.0, nan, -kInf}) {
        EXPECT_TRUE(std::isnan(student_cdf(df, 1.0)));
        EXPECT_TRUE(std::isnan(student_log_ccdf(df, 1.0)));
        EXPECT_TRUE(std::isnan(student_quantile(df, 0.3)));
        EXPECT_TRUE(std::isnan(student_pdf(df, 0.3)));
    }
    EXPECT_TRUE(std::isnan(student_cdf(2.5, nan)));
    EXPECT_TRUE(std::isnan(student_quantile(2.5, 1.5)));
    EXPECT_TRUE(std::isnan(student_quantile(2.5, nan)));
    EXPECT_EQ(student_quantile(2.5, 0.0), -kInf);
    EXPECT_EQ(student_quantile(2.5, 1.0), kInf);
    EXPECT_EQ(student_cdf(2.5, -kInf), 0.0);
    EXPECT_EQ(student_cdf(2.5, kInf), 1.0);
    EXPECT_EQ(student_log_cdf(2.5, -kInf), -kInf);
    EXPECT_EQ(student_cdf(0.5, 0.0), 0.5);
    EXPECT_EQ(student_quantile(0.5, 0.5), 0.0);
    // Underflow and overflow inside leave errno as it was.
    student_cdf(1e6, -1e5);
    student_log_cdf(0.01, -1e300);
    student_quantile(0.05, 1e-300);
    student_pdf(3.0, 1e200);
    EXPECT_EQ(errno, 0);
}

// Gamma(a + 1/2) / Gamma(a) and the chi scale's log density keep their
// digits for huge arguments (tools/truth/gamma_ratio_truth.py).
TEST(StudentReal, GammaRatioAndChiScaleKeepTheirDigits) {
    const auto ratios = load_reference("gamma_ratio.csv");
    for (std::size_t i = 0; i < ratios.rows.size(); ++i) {
        const double a = ratios.number(i, "a");
        const double truth = ratios.number(i, "ratio");
        EXPECT_LE(rel_error(half_gamma_ratio(a), truth), 2e-15) << "a=" << ratios.text(i, "a");
    }
    const auto chi = load_reference("chi_scale_density.csv");
    for (std::size_t i = 0; i < chi.rows.size(); ++i) {
        const double nu = chi.number(i, "nu");
        const double s = chi.number(i, "s");
        const double truth = chi.number(i, "log_density");
        EXPECT_NEAR(chi_scale_log_density(nu, s), truth, 1e-14 * std::fmax(1.0, std::fabs(truth)))
            << "nu=" << chi.text(i, "nu") << " s=" << chi.text(i, "s");
    }
}

}  // namespace
}  // namespace mvprob
