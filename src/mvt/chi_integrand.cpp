#include "mvt/chi_integrand.hpp"

#include <cerrno>
#include <cmath>

#include <boost/math/special_functions/gamma.hpp>

#include "mvn/reorder.hpp"
#include "univariate/boost_policy.hpp"
#include "univariate/gamma_ratio.hpp"
#include "univariate/normal.hpp"

namespace mvprob {

namespace {

using Quiet = QuietPolicy;

// The scale is kept within [1e-150, 1e150]: at 0 or infinity a limit of 0
// would give 0 * inf; beyond these ends every finite standardised limit
// (|a| <= 1e150 after the far-limit rule) is 0 or infinite to the normal
// distribution function already.
constexpr double kScaleMin = 1e-150;
constexpr double kScaleMax = 1e150;

// As in the normal integrand: a position with no conditional spread left.
void step_limits(double a, double b, int infin, double& d, double& e) {
    auto step = [](double x) { return (1.0 + (std::signbit(x) ? -1.0 : 1.0)) / 2.0; };
    d = (infin < 0 || infin == 0) ? 0.0 : step(a);
    e = (infin < 0 || infin == 1) ? 1.0 : step(b);
}

}  // namespace

void chi_init(int n, double df, const double* correl, const double* lower, const double* upper,
              const int* infin, ChiIntegrand& state) {
    double y[NormalIntegrand::capacity];
    int infis = 0;
    double d = 0.0, e = 0.0;
    NormalIntegrand& s = state.normal;
    ncvsrt(n, lower, upper, correl, infin, y, infis, s.a, s.b, s.infi, s.cov, d, e);
    s.saved_d = d;
    s.saved_e = e;
    state.m = n - infis;
    state.df = df;
}

double chi_scale(double df, double u) {
    const int saved = errno;
    const double a = 0.5 * df;
    const double g = u <= 0.5 ? boost::math::gamma_p_inv(a, u, Quiet())
                              : boost::math::gamma_q_inv(a, 1.0 - u, Quiet());
    errno = saved;
    double s = std::sqrt(g / a);
    if (!(s >= kScaleMin)) s = kScaleMin;  // also a NaN from u = 0
    if (!(s <= kScaleMax)) s = kScaleMax;
    return s;
}

double chi_point(double df, double u, double& weight) {
    if (df < kChiWeightedFrom) {
        weight = 1.0;
        return chi_scale(df, u);
    }
    const double a = 0.5 * df;
    const double z = phinv(u);
    const double c = -2.0 / (9.0 * df) + z * std::sqrt(2.0 / (9.0 * df));
    if (!(c > -1.0)) {
        weight = 0.0;
        return kScaleMin;
    }
    const double l = std::log1p(c);
    const double d = std::expm1(1.5 * l);  // S - 1
    // log w = -corr(a) + a G(d) + z^2/2 - log(1 + d) + log(1 + c)/2, corr the
    // Stirling remainder of log Gamma(a) (its next term is below 1e-17 here).
    const double corr = 1.0 / (12.0 * a) - 1.0 / (360.0 * a * a * a);
    weight = std::exp(-corr + a * chi_log_shape(d) + 0.5 * z * z - std::log1p(d) + 0.5 * l);
    return 1.0 + d;
}

double chi_value(const double* w, const ChiIntegrand& state) {
    const NormalIntegrand& st = state.normal;
    const int m = state.m;
    double weight = 1.0;
    const double scale = chi_point(state.df, w[0], weight);
    const OneBased<const double> av{st.a}, bv{st.b};
    const OneBased<const int> iv{st.infi};
    const double* const cov = st.cov;
    double y_store[NormalIntegrand::capacity];
    const OneBased<double> y{y_store};

    double dc = 0.0, ec = 1.0;
    limits(scale * av[1], scale * bv[1], iv[1], dc, ec);
    double p = ec - dc;
    for (int i = 1; i < m; ++i) {
        y[i] = phinv(dc + w[i] * (ec - dc));
        double s = 0.0;
        for (int j = 1; j <= i; ++j) s = s + cov[tri(i + 1, j)] * y[j];
        const double lo = scale * av[i + 1] - s;
        const double hi = scale * bv[i + 1] - s;
        if (cov[tri(i + 1, i + 1)] > 0.0) {
            limits(lo, hi, iv[i + 1], dc, ec);
        } else {
            step_limits(lo, hi, iv[i + 1], dc, ec);
        }
        p = p * (ec - dc);
    }
    return p * weight;
}

}  // namespace mvprob
