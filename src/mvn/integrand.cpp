#include "mvn/integrand.hpp"

#include <cmath>
#include <limits>

#include "bivariate/normal.hpp"
#include "mvn/reorder.hpp"
#include "univariate/normal.hpp"

namespace mvprob {

namespace {

// Interval probabilities of a position with no conditional spread left: the
// variable equals the conditioning value s exactly, so each used limit gives a
// step, Phi((x - s)/sigma) as sigma -> 0: 1 when the sign bit of x - s is
// clear, 0 when it is set. An infinite lower limit gives 0 and an infinite
// upper limit 1, as in limits().
void step_limits(double a, double b, int infin, double& d, double& e) {
    auto step = [](double x) { return (1.0 + (std::signbit(x) ? -1.0 : 1.0)) / 2.0; };
    d = (infin < 0 || infin == 0) ? 0.0 : step(a);
    e = (infin < 0 || infin == 1) ? 1.0 : step(b);
}

}  // namespace

double mvnnit(int n, const double* correl, const double* lower, const double* upper,
              const int* infin, int& infis, double& d, double& e, NormalIntegrand& state) {
    if (n > NormalIntegrand::capacity) {
        infis = 0;
        d = std::numeric_limits<double>::quiet_NaN();
        e = d;
        return 0.0;
    }
    double y[NormalIntegrand::capacity];
    ncvsrt(n, lower, upper, correl, infin, y, infis, state.a, state.b, state.infi, state.cov, d,
           e);
    state.saved_d = d;
    state.saved_e = e;

    if (n - infis == 2) {
        // Position 2 is r*Z1 + Z2 in terms of independent standard normals,
        // or exactly r*Z1 when its diagonal is 0.
        const double r = state.cov[tri(2, 1)];
        if (state.cov[tri(2, 2)] != 0.0) {
            const double s = std::sqrt(1.0 + r * r);
            state.a[1] = state.a[1] / s;
            state.b[1] = state.b[1] / s;
            e = bvn(state.a, state.b, state.infi, r / s);
        } else if (r != 0.0) {
            const double s = std::fabs(r);
            state.a[1] = state.a[1] / s;
            state.b[1] = state.b[1] / s;
            e = bvn(state.a, state.b, state.infi, r / s);
        } else {
            double dc = 0.0, ec = 1.0;
            step_limits(state.a[1], state.b[1], state.infi[1], dc, ec);
            e = (state.saved_e - state.saved_d) * (ec - dc);
        }
        d = 0.0;
        infis = infis + 1;
    }
    return 0.0;
}

double mvnfnc(int nvar, const double* w, const NormalIntegrand& state) {
    if (nvar >= NormalIntegrand::capacity) return std::numeric_limits<double>::quiet_NaN();
    double p = state.saved_e - state.saved_d;
    if (nvar <= 0) return p;

    const OneBased<const double> wv{w}, av{state.a}, bv{state.b};
    const OneBased<const int> iv{state.infi};
    const double* const cov = state.cov;
    double y_store[NormalIntegrand::capacity];
    const OneBased<double> y{y_store};

    // Position i + 1 is conditioned on the values y(1 .. i) of the earlier ones.
    double dc = state.saved_d;
    double ec = state.saved_e;
    for (int i = 1; i <= nvar; ++i) {
        y[i] = phinv(dc + wv[i] * (ec - dc));
        double s = 0.0;
        for (int j = 1; j <= i; ++j) s = s + cov[tri(i + 1, j)] * y[j];
        if (cov[tri(i + 1, i + 1)] > 0.0) {
            limits(av[i + 1] - s, bv[i + 1] - s, iv[i + 1], dc, ec);
        } else {
            step_limits(av[i + 1] - s, bv[i + 1] - s, iv[i + 1], dc, ec);
        }
        p = p * (ec - dc);
    }
    return p;
}

namespace {

// Points evaluated in lockstep.
constexpr int kLanes = 8;

// mvnfnc at count <= kLanes points, 1 <= nvar < capacity, each lane with
// exactly the operations of mvnfnc.
void normal_lanes(int nvar, int count, const double* w, double* values,
                  const NormalIntegrand& state) {
    const OneBased<const double> av{state.a}, bv{state.b};
    const OneBased<const int> iv{state.infi};
    const double* const cov = state.cov;
    double y[kLanes][NormalIntegrand::capacity];
    double p[kLanes], dc[kLanes], ec[kLanes], s[kLanes];
    for (int l = 0; l < count; ++l) {
        p[l] = state.saved_e - state.saved_d;
        dc[l] = state.saved_d;
        ec[l] = state.saved_e;
    }
    for (int i = 1; i <= nvar; ++i) {
        for (int l = 0; l < count; ++l) {
            y[l][i - 1] = phinv(dc[l] + w[static_cast<std::ptrdiff_t>(l) * nvar + (i - 1)] *
                                            (ec[l] - dc[l]));
        }
        for (int l = 0; l < count; ++l) s[l] = 0.0;
        for (int j = 1; j <= i; ++j) {
            const double c = cov[tri(i + 1, j)];
            for (int l = 0; l < count; ++l) s[l] = s[l] + c * y[l][j - 1];
        }
        const double a = av[i + 1];
        const double b = bv[i + 1];
        const int code = iv[i + 1];
        if (cov[tri(i + 1, i + 1)] > 0.0) {
            for (int l = 0; l < count; ++l) limits(a - s[l], b - s[l], code, dc[l], ec[l]);
        } else {
            for (int l = 0; l < count; ++l) step_limits(a - s[l], b - s[l], code, dc[l], ec[l]);
        }
        for (int l = 0; l < count; ++l) p[l] = p[l] * (ec[l] - dc[l]);
    }
    for (int l = 0; l < count; ++l) values[l] = p[l];
}

}  // namespace

void mvnfnc_points(int nvar, int count, const double* w, double* values,
                   const NormalIntegrand& state) {
    if (nvar >= NormalIntegrand::capacity || nvar <= 0) {
        for (int k = 0; k < count; ++k) values[k] = mvnfnc(nvar, w, state);
        return;
    }
    for (int k = 0; k < count; k += kLanes) {
        const int lanes = count - k < kLanes ? count - k : kLanes;
        normal_lanes(nvar, lanes, w + static_cast<std::ptrdiff_t>(k) * nvar, values + k, state);
    }
}

}  // namespace mvprob
