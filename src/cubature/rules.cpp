#include "cubature/rules.hpp"

#include <cmath>
#include <cstdint>

namespace mvprob {

namespace {

// Generator coordinates.
constexpr double kLambda2 = 0.4060572379347534;  // nvar <= 11
constexpr double kLambda3 = 0.9559073262613459;  // sqrt(kC)
constexpr double kLambda4 = 0.9219544586593516;  // sqrt(0.85f)
constexpr double kLambda5 = 0.6860757944689124;  // sqrt(kF)
constexpr double kC = 0.9137588164001152;
constexpr double kF = 0.4706999957561493;  // 0.4707f widened

// Basic-rule weights.
constexpr double kW51 = 0.009708932700129751;
constexpr double kWLast = 0.3551433219313008;  // all-lambda5 set, before scaling by 2^-nvar
constexpr double kW31 = 0.06862336983104259;
constexpr double kW21 = 0.12359395219125428;
constexpr double kW61Large = 0.0887858304828252;  // kWLast / 4, two-coordinate set

// Null-rule weights.
constexpr double kB2 = 0.10597749065401021;
constexpr double kW22 = 0.42350648800684787;
constexpr double kW24 = 1.0108209567340347;
constexpr double kW52 = 0.03326858569717101;  // also wts(5,3)
constexpr double kW43 = 0.9649074638168894;
constexpr double kW33 = -0.7151829222917399;

// Constants of the nvar >= 12 construction.
constexpr double kXa = 0.44305882064396596;
constexpr double kXb = 1.9717317546930044;
constexpr double kXc = 0.9412764492003456;
constexpr double kXd = 5.169019574179603;
constexpr double kW31a = 16.474499851465225;
constexpr double kW31b = 85.01826974492488;
constexpr double kW21Large = 0.980084429777186;
constexpr double kB2Large = 27.412764492003458;
constexpr double kW22Large = -1.5687940820005766;

constexpr int kNullRules = 4;
constexpr double kNullScale = 2.0;

// Column-major views, positions from 1.
struct Weights {
    double* w;
    int ngen;
    double& operator()(int j, int k) const {
        return w[static_cast<std::int64_t>(k - 1) * ngen + (j - 1)];
    }
};
struct Generators {
    double* g;
    int nvar;
    double& operator()(int i, int j) const {
        return g[static_cast<std::int64_t>(j - 1) * nvar + (i - 1)];
    }
};

// <u, v> = sum over j of (genpts(j) u(j)) v(j), in increasing j from 0.
template <class Count>
double inner(const Weights& w, const Count* genpts, int u, int v) {
    double sum = 0.0;
    for (int j = 1; j <= w.ngen; ++j) {
        sum = sum + (static_cast<double>(genpts[j - 1]) * w(j, u)) * w(j, v);
    }
    return sum;
}

template <class Count>
void normalise(int ngen, int nrule, const Count* genpts, double* wts, double rscale) {
    // With fewer than two columns there is nothing to normalise (and with
    // none, not even a first column to read).
    if (nrule <= 1) return;
    const Weights w{wts, ngen};
    const double q = inner(w, genpts, 1, 1);
    for (int k = 2; k <= nrule; ++k) {
        for (int j = 1; j <= ngen; ++j) w(j, k) = w(j, k) - w(j, 1);
        for (int m = 2; m <= k - 1; ++m) {
            const double alpha = -inner(w, genpts, m, k) / q;
            for (int j = 1; j <= ngen; ++j) w(j, k) = w(j, k) + alpha * w(j, m);
        }
        const double qk = inner(w, genpts, k, k);
        const double scale = std::sqrt(q / qk);
        for (int j = 1; j <= ngen; ++j) w(j, k) = w(j, k) * scale;
    }
    for (int k = 2; k <= nrule; ++k) {
        for (int j = 1; j <= ngen; ++j) w(j, k) = w(j, k) / rscale;
    }
}

}  // namespace

void rulnrm(int ngen, int nrule, const int* genpts, double* wts, double rscale) {
    normalise(ngen, nrule, genpts, wts, rscale);
}

void rulnrm(int ngen, int nrule, const std::int64_t* genpts, double* wts, double rscale) {
    normalise(ngen, nrule, genpts, wts, rscale);
}

void bsinit(int nvar, double* wts, int ngen, double* gens) {
    const Weights w{wts, ngen};
    const Generators g{gens, nvar};

    // Step 1: clear the tables; set sizes (64 bits, exact in double).
    for (std::int64_t k = 0; k < std::int64_t{4} * ngen; ++k) wts[k] = 0.0;
    for (std::int64_t k = 0; k < std::int64_t{nvar} * ngen; ++k) gens[k] = 0.0;
    // Only the pairing of adapt fills the tables: any other ngen (too few
    // columns for the sets of nvar variables) or an nvar below 1 clears them.
    if (nvar < 1 || ngen != rule_generators(nvar)) return;
    const std::int64_t n = nvar;
    std::int64_t genpts[6] = {1, 2 * n, 2 * n, 2 * n, 2 * n * (n - 1), 0};
    w(5, 1) = kW51;
    const double d = static_cast<double>(2 * n - 2);

    double lambda2 = 0.0;
    double b2 = 0.0;
    if (nvar <= 11) {
        // Step 2: the all-coordinates set of 2^nvar points.
        const double two_n = std::ldexp(1.0, nvar);
        w(ngen, 1) = kWLast / two_n;
        w(3, 1) = kW31 - d * w(5, 1);
        w(2, 1) = kW21;
        genpts[ngen - 1] = nvar >= 0 ? (std::int64_t{1} << nvar) : 0;
        for (int i = 1; i <= nvar; ++i) g(i, ngen) = kLambda5;
        lambda2 = kLambda2;
        b2 = kB2;
        w(2, 2) = kW22;
        w(2, 4) = kW24;
    } else {
        // Step 3: the two-coordinate sixth set and the X formulas.
        const double t = static_cast<double>(35 * (n - 1));
        const double x = (kXa * t / 9 - kXb) / (kXc * t / 9 - kXd);
        w(3, 1) = (15 - 21 * (x + kF) + kW31a * x) / (kW31b * (kC - x)) - kW51 * d;
        w(2, 1) = kW21Large / (210 * x * (x - kF) * (x - kC));
        w(6, 1) = kW61Large;
        genpts[5] = 2 * n * (n - 1);
        g(1, 6) = kLambda5;
        g(2, 6) = kLambda5;
        lambda2 = std::sqrt(x);
        b2 = (3 - 5 * x) / (kB2Large * (kC - x));
        w(2, 2) = kW22Large / (30 * x * (x - kC));
        w(2, 4) = 1 / (6 * x);
    }

    // Steps 4 and 5: null-rule weights.
    if (nvar >= 2) {
        w(5, 2) = kW52;
        w(5, 3) = kW52;
    }
    w(3, 2) = b2 - d * w(5, 2);
    w(4, 3) = kW43;
    w(3, 3) = kW33 - d * w(5, 3);

    // Step 6: generator coordinates.
    if (nvar >= 1) {
        g(1, 2) = lambda2;
        g(1, 3) = kLambda3;
        g(1, 4) = kLambda4;
    }
    if (nvar >= 2) {
        g(1, 5) = kLambda3;
        g(2, 5) = kLambda3;
    }

    // Step 7: centre weights complete each column, subtracting in row order.
    for (int k = 1; k <= kNullRules; ++k) {
        double c = 1.0;
        for (int j = 2; j <= ngen; ++j) c = c - static_cast<double>(genpts[j - 1]) * w(j, k);
        w(1, k) = c;
    }

    // Step 8.
    normalise(ngen, kNullRules, genpts, wts, kNullScale);
}

}  // namespace mvprob
