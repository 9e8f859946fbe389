// Gradients of a rectangle probability: in the limits and the mean (the
// density at a limit times the conditional probability of the others) and,
// for the normal, in the covariance (Plackett's identity: second derivatives
// in the limits, two-variable densities at the corners times the conditional
// probabilities of the rest). The conditional problems run as one batch.
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/extras.hpp"
#include "mvprob.hpp"

namespace mvprob {

namespace {

using api::Distribution;

// One conditional problem: the box of the variables outside the conditioned
// set, their conditional mean and matrix, its degrees of freedom, and the
// density of the conditioned variables at their values (the factor).
struct Conditional {
    std::vector<double> lower, upper, matrix, mean;
    double df = HUGE_VAL;
    double factor = 0.0;
    Options options;
    // Filled from the batch.
    double value = 1.0;
    double bound = 0.0;
    bool converged = true;
};

struct Input {
    int n;
    std::span<const double> lower, upper, matrix, mean;  // mean: n values
    double df;  // inf: normal
};

double at(std::span<const double> m, int n, int i, int j) {
    return m[static_cast<std::size_t>(i) * n + j];
}

// The problem given X[a[k]] = x[k] for the k < count (1 or 2) conditioned
// variables. Returns false when their matrix is singular (no density).
bool condition(const Input& in, const int* a, const double* x, int count, const Options& options,
               Conditional& out) {
    const int n = in.n;
    // The conditioned block, its inverse and the deviations.
    double s[2][2] = {{0, 0}, {0, 0}}, inv[2][2] = {{0, 0}, {0, 0}}, d[2] = {0, 0};
    for (int u = 0; u < count; ++u) {
        d[u] = x[u] - in.mean[a[u]];
        for (int v = 0; v < count; ++v) s[u][v] = at(in.matrix, n, a[u], a[v]);
    }
    double det = 0.0;
    if (count == 1) {
        det = s[0][0];
        if (!(det > 0.0)) return false;
        inv[0][0] = 1.0 / det;
    } else {
        det = s[0][0] * s[1][1] - s[0][1] * s[1][0];
        if (!(det > 1e-14 * s[0][0] * s[1][1])) return false;
        inv[0][0] = s[1][1] / det;
        inv[1][1] = s[0][0] / det;
        inv[0][1] = -s[0][1] / det;
        inv[1][0] = -s[1][0] / det;
    }
    double q = 0.0;
    for (int u = 0; u < count; ++u)
        for (int v = 0; v < count; ++v) q = q + d[u] * inv[u][v] * d[v];
    // The density of the conditioned variables at x.
    const double k = count;
    double log_density = -0.5 * k * 1.8378770664093454836 - 0.5 * std::log(det);
    if (std::isinf(in.df)) {
        log_density = log_density - 0.5 * q;
    } else {
        log_density = log_density + api::log_gamma_ratio_term(in.df, count) -
                      0.5 * (in.df + k) * std::log1p(q / in.df);
    }
    out.factor = std::exp(log_density);
    // The rest: conditional mean and matrix; t: df + count and the scale
    // multiplied by (df + q) / (df + count).
    std::vector<int> rest;
    for (int i = 0; i < n; ++i) {
        bool conditioned = false;
        for (int u = 0; u < count; ++u) conditioned = conditioned || a[u] == i;
        if (!conditioned) rest.push_back(i);
    }
    const int m = static_cast<int>(rest.size());
    const double scale = std::isinf(in.df) ? 1.0 : (in.df + q) / (in.df + k);
    out.df = std::isinf(in.df) ? HUGE_VAL : in.df + k;
    out.lower.resize(m);
    out.upper.resize(m);
    out.mean.resize(m);
    out.matrix.resize(static_cast<std::size_t>(m) * m);
    std::vector<double> w(static_cast<std::size_t>(m) * 2, 0.0);  // rows of S_ra S_aa^-1
    for (int r = 0; r < m; ++r) {
        const int i = rest[r];
        out.lower[r] = in.lower[i];
        out.upper[r] = in.upper[i];
        double mu = in.mean[i];
        for (int u = 0; u < count; ++u) {
            double c = 0.0;
            for (int v = 0; v < count; ++v) c = c + at(in.matrix, n, i, a[v]) * inv[v][u];
            w[2 * r + u] = c;
            mu = mu + c * d[u];
        }
        out.mean[r] = mu;
    }
    for (int r = 0; r < m; ++r) {
        for (int t = 0; t <= r; ++t) {
            double v = at(in.matrix, n, rest[r], rest[t]);
            for (int u = 0; u < count; ++u) v = v - w[2 * r + u] * at(in.matrix, n, a[u], rest[t]);
            v = v * scale;
            if (r == t && v < 0.0) v = 0.0;
            out.matrix[static_cast<std::size_t>(r) * m + t] = v;
            out.matrix[static_cast<std::size_t>(t) * m + r] = v;
        }
    }
    // Each entry to the caller's tolerance: the probability to abs_tol / factor.
    out.options = options;
    out.options.abs_tol = std::fmin(1.0, options.abs_tol / out.factor);
    if (!(out.options.abs_tol >= 0.0)) out.options.abs_tol = 1.0;
    return true;
}

// Computes every conditional probability, as one batch.
void run(std::vector<Conditional>& cs, const Options& options, std::int64_t& evaluations) {
    std::vector<std::size_t> index;
    for (std::size_t k = 0; k < cs.size(); ++k) {
        if (cs[k].factor == 0.0) {
            cs[k].value = 0.0;
            continue;
        }
        if (cs[k].lower.empty()) continue;  // nothing left: probability 1
        index.push_back(k);
    }
    if (index.empty()) return;
    std::vector<int> dfs(index.size(), 0);
    const bool normal = std::isinf(cs[index[0]].df);
    std::vector<Result> results;
    if (normal) {
        std::vector<NormalProblem> ps;
        for (std::size_t k : index)
            ps.push_back({cs[k].lower, cs[k].upper, cs[k].matrix, cs[k].mean, &cs[k].options});
        results = normal_probabilities(ps, options);
    } else {
        std::vector<TProblem> ps;
        for (std::size_t k : index)
            ps.push_back({cs[k].lower, cs[k].upper, cs[k].matrix, api::integration_df(cs[k].df),
                          cs[k].mean, &cs[k].options});
        results = t_probabilities(ps, options);
    }
    for (std::size_t j = 0; j < index.size(); ++j) {
        Conditional& c = cs[index[j]];
        const Result& r = results[j];
        if (r.status == Status::invalid_input) throw std::invalid_argument(r.message);
        c.value = r.value;
        c.bound = r.error_bound;
        c.converged = r.status == Status::converged;
        evaluations += r.evaluations;
    }
}

GradientResult gradient(Distribution distribution, std::span<const double> lower,
                        std::span<const double> upper, std::span<const double> matrix,
                        std::span<const double> mean, double df, bool with_cov,
                        const Options& options) {
    api::PreparedProblem problem(distribution, matrix, mean, df, options);
    const int n = problem.n();
    if (static_cast<int>(lower.size()) != n || static_cast<int>(upper.size()) != n) {
        throw std::invalid_argument("lower and upper must have n = " + std::to_string(n) +
                                    " values (lower " + std::to_string(lower.size()) +
                                    ", upper " + std::to_string(upper.size()) + ")");
    }
    const Result p = problem.probability(lower, upper, options);
    if (p.status == Status::invalid_input) throw std::invalid_argument(p.message);
    GradientResult out;
    out.value = p.value;
    out.error_bound = p.error_bound;
    out.evaluations = p.evaluations;
    bool converged = p.status == Status::converged;
    const std::vector<double>& mu = problem.matrix().mean;
    const std::vector<double>& sigma = problem.matrix().sigma;
    const Input in{n, lower, upper, matrix, mu,
                   distribution == Distribution::normal ? HUGE_VAL : df};

    // An empty box (some lower above its upper) has P = 0 around it: every derivative 0.
    bool empty = false;
    for (int i = 0; i < n; ++i) empty = empty || !(lower[i] <= upper[i]);

    // The limits: conditional problems at each finite limit of a variable of positive variance.
    std::vector<Conditional> cs;
    std::vector<int> at_upper(n, -1), at_lower(n, -1);
    for (int i = 0; i < n && !empty; ++i) {
        if (!(sigma[i] > 0.0)) continue;
        for (int side = 0; side < 2; ++side) {
            const double x = side == 0 ? upper[i] : lower[i];
            if (std::isinf(x)) continue;
            Conditional c;
            if (!condition(in, &i, &x, 1, options, c)) continue;
            (side == 0 ? at_upper : at_lower)[i] = static_cast<int>(cs.size());
            cs.push_back(std::move(c));
        }
    }
    // The covariance: each pair's corners with two finite limits.
    struct Corner {
        int i, j, k;
        double sign;
    };
    std::vector<Corner> corners;
    const bool cov = with_cov && distribution == Distribution::normal;
    for (int i = 0; i < n && cov && !empty; ++i) {
        if (!(sigma[i] > 0.0)) continue;
        for (int j = i + 1; j < n; ++j) {
            if (!(sigma[j] > 0.0)) continue;
            for (int si = 0; si < 2; ++si) {
                for (int sj = 0; sj < 2; ++sj) {
                    const double x[2] = {si == 0 ? upper[i] : lower[i],
                                         sj == 0 ? upper[j] : lower[j]};
                    if (std::isinf(x[0]) || std::isinf(x[1])) continue;
                    const int a[2] = {i, j};
                    Conditional c;
                    if (!condition(in, a, x, 2, options, c)) continue;
                    corners.push_back({i, j, static_cast<int>(cs.size()), si == sj ? 1.0 : -1.0});
                    cs.push_back(std::move(c));
                }
            }
        }
    }
    run(cs, options, out.evaluations);
    for (const Conditional& c : cs) converged = converged && c.converged;

    out.d_upper.assign(n, 0.0);
    out.d_upper_bound.assign(n, 0.0);
    out.d_lower.assign(n, 0.0);
    out.d_lower_bound.assign(n, 0.0);
    out.d_mean.assign(n, 0.0);
    out.d_mean_bound.assign(n, 0.0);
    // Rounding of a product of a density and a probability, relative.
    constexpr double kRound = 1e-14;
    for (int i = 0; i < n; ++i) {
        if (at_upper[i] >= 0) {
            const Conditional& c = cs[at_upper[i]];
            out.d_upper[i] = c.factor * c.value;
            out.d_upper_bound[i] = c.factor * c.bound + kRound * out.d_upper[i];
        }
        if (at_lower[i] >= 0) {
            const Conditional& c = cs[at_lower[i]];
            out.d_lower[i] = -c.factor * c.value;
            out.d_lower_bound[i] = c.factor * c.bound - kRound * out.d_lower[i];
        }
        out.d_mean[i] = -(out.d_upper[i] + out.d_lower[i]);
        out.d_mean_bound[i] = out.d_upper_bound[i] + out.d_lower_bound[i];
    }
    if (cov) {
        const std::size_t nn = static_cast<std::size_t>(n) * n;
        // H[i][j] = the second derivative of P in the limits of i and j.
        std::vector<double> h(nn, 0.0), hb(nn, 0.0);
        for (const Corner& k : corners) {
            const Conditional& c = cs[k.k];
            const double v = k.sign * c.factor * c.value;
            const double b = c.factor * c.bound + kRound * std::fabs(v);
            for (const std::size_t e : {static_cast<std::size_t>(k.i) * n + k.j,
                                        static_cast<std::size_t>(k.j) * n + k.i}) {
                h[e] = h[e] + v;
                hb[e] = hb[e] + b;
            }
        }
        out.d_cov.assign(nn, 0.0);
        out.d_cov_bound.assign(nn, 0.0);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                if (i == j) continue;
                out.d_cov[static_cast<std::size_t>(i) * n + j] = 0.5 * h[static_cast<std::size_t>(i) * n + j];
                out.d_cov_bound[static_cast<std::size_t>(i) * n + j] = 0.5 * hb[static_cast<std::size_t>(i) * n + j];
            }
            if (!(sigma[i] > 0.0)) continue;
            // The diagonal, by the heat equation: half the second derivative in
            // limit i, from the density's slope at the limits and the shift of
            // the others' conditional means.
            const double sii = at(matrix, n, i, i);
            double v = 0.0, b = 0.0;
            if (!std::isinf(upper[i])) {
                v = v - (upper[i] - mu[i]) / sii * out.d_upper[i];
                b = b + std::fabs(upper[i] - mu[i]) / sii * out.d_upper_bound[i];
            }
            if (!std::isinf(lower[i])) {
                v = v - (lower[i] - mu[i]) / sii * out.d_lower[i];
                b = b + std::fabs(lower[i] - mu[i]) / sii * out.d_lower_bound[i];
            }
            for (int k = 0; k < n; ++k) {
                if (k == i) continue;
                const double beta = at(matrix, n, k, i) / sii;
                v = v - beta * h[static_cast<std::size_t>(i) * n + k];
                b = b + std::fabs(beta) * hb[static_cast<std::size_t>(i) * n + k];
            }
            out.d_cov[static_cast<std::size_t>(i) * n + i] = 0.5 * v;
            out.d_cov_bound[static_cast<std::size_t>(i) * n + i] = 0.5 * b + kRound * std::fabs(v);
        }
    }
    out.status = converged ? Status::converged : Status::budget_spent;
    if (!converged) out.message = "a probability of the gradient spent its budget";
    return out;
}

void to_log(std::vector<double>& d, std::vector<double>& b, double p, double bp) {
    for (std::size_t k = 0; k < d.size(); ++k) {
        const double v = d[k] / p;
        b[k] = p > bp ? (b[k] + std::fabs(d[k]) / p * bp) / (p - bp) : HUGE_VAL;
        d[k] = v;
    }
}

}  // namespace

GradientResult normal_probability_gradient(std::span<const double> lower,
                                           std::span<const double> upper,
                                           std::span<const double> cov,
                                           std::span<const double> mean, bool with_cov,
                                           const Options& options) {
    return gradient(Distribution::normal, lower, upper, cov, mean, HUGE_VAL, with_cov, options);
}

GradientResult t_probability_gradient(std::span<const double> lower,
                                      std::span<const double> upper,
                                      std::span<const double> scale, double df,
                                      std::span<const double> location, const Options& options) {
    api::checked_df(df);
    return gradient(std::isinf(df) ? Distribution::normal : Distribution::student, lower, upper,
                    scale, location, df, false, options);
}

GradientResult log_gradient(const GradientResult& g, const Options& options) {
    GradientResult out = g;
    const double p = g.value, bp = g.error_bound;
    out.value = std::log(p);
    out.error_bound = p > bp ? -std::log1p(-bp / p) : HUGE_VAL;
    to_log(out.d_upper, out.d_upper_bound, p, bp);
    to_log(out.d_lower, out.d_lower_bound, p, bp);
    to_log(out.d_mean, out.d_mean_bound, p, bp);
    to_log(out.d_cov, out.d_cov_bound, p, bp);
    if (out.status == Status::converged) {
        // Dividing by a P known to an absolute tolerance can leave every
        // entry far outside it: the linear status says nothing here.
        const double a = options.abs_tol, r = options.rel_tol;
        bool met = out.error_bound <= std::fmax(a, r);
        auto meets = [&](const std::vector<double>& d, const std::vector<double>& b) {
            for (std::size_t k = 0; k < d.size(); ++k) {
                if (!(b[k] <= std::fmax(a, r * std::fabs(d[k])))) met = false;
            }
        };
        meets(out.d_upper, out.d_upper_bound);
        meets(out.d_lower, out.d_lower_bound);
        meets(out.d_mean, out.d_mean_bound);
        meets(out.d_cov, out.d_cov_bound);
        if (!met) {
            out.status = Status::budget_spent;
            out.message = "on the log scale a bound exceeds its tolerance: compute the gradient "
                          "with a relative tolerance (log_gradient_options)";
        }
    }
    return out;
}

}  // namespace mvprob
