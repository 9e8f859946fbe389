// The univariate and bivariate distribution functions over arrays: the core's
// routines element by element, so each value has the bits of the classic C
// routine (mvphi_, phinv_, mvbvn_, mvbvt_), with the GIL released; the
// univariate Student t functions are those of real df (relative accuracy in
// both tails, any df > 0 and inf), not the classic studnt_ and stdinv_. The Python side broadcasts the arguments; every array here is
// flat, and arrays of one call have one length (limits two values per item).
//
// Where the classic routines answer with a convention of their own, these
// answer as numpy does: NaN for a NaN argument, +-inf for the quantile at 0
// and 1, NaN outside [0, 1], and 0 for an empty rectangle. Probabilities are
// kept in [0, 1]: the routines' rounding can step just outside (mvbvn_ gives
// -1.4e-17 for a rectangle of probability 2.7e-22, studnt_ 1 + 2.2e-16).
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "bivariate/normal.hpp"
#include "bivariate/student_t.hpp"
#include "univariate/normal.hpp"
#include "univariate/student_t.hpp"
#include "univariate/student_t_real.hpp"

namespace mvprob::python {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// out[i] = f(i) for every i, without the GIL.
template <class F>
py::array_t<double> each(py::ssize_t size, F f) {
    py::array_t<double> out(size);
    double* o = out.mutable_data();
    {
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < size; ++i) o[i] = f(i);
    }
    return out;
}

void check_sizes(py::ssize_t a, py::ssize_t b) {
    if (a != b) throw py::value_error("arguments of different sizes after broadcasting");
}

std::vector<int> degrees(const Array& df) {
    std::vector<int> out(static_cast<std::size_t>(df.size()));
    const double* d = df.data();
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A run of equal values is checked once.
        out[i] = i > 0 && d[i] == d[i - 1] ? out[i - 1] : degrees_of_freedom(d[i]);
    }
    return out;
}

// Shortest text that reads back to x (as the library writes numbers).
std::string number_text(double x) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
}

// Real degrees of freedom: any number > 0, or inf (the normal distribution).
std::vector<double> real_degrees(const Array& df) {
    std::vector<double> out(static_cast<std::size_t>(df.size()));
    const double* d = df.data();
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!(d[i] > 0.0)) {
            throw py::value_error("df = " + number_text(d[i]) +
                                  ": degrees of freedom must be a number > 0 (or inf for the "
                                  "normal distribution)");
        }
        out[i] = d[i];
    }
    return out;
}

// A probability v kept in [0, 1]; NaN stays NaN.
double probability(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// A quantile function q on (0, 1), with its limits at 0 and 1.
template <class Q>
double quantile(double p, Q q) {
    if (p > 0.0 && p < 1.0) return q(p);
    if (p == 0.0) return -kInf;
    if (p == 1.0) return kInf;
    return kNaN;
}

void check_correlations(const Array& r) {
    for (py::ssize_t i = 0; i < r.size(); ++i) {
        const double x = r.data()[i];
        if (std::fabs(x) > 1.0) {
            throw py::value_error("r = " + py::repr(py::float_(x)).cast<std::string>() +
                                  ": a correlation must lie in [-1, 1]");
        }
    }
}

// The rectangle of item i as limits and limit-type codes (0: upper limit only,
// 1: lower limit only, 2: both; no limit at all is "upper limit +inf"), and
// f(lower, upper, infin, r) of it in [0, 1]; NaN if an argument is NaN, 0 if
// the rectangle is empty.
template <class F>
double rectangle(const double* lower, const double* upper, double r, F f) {
    if (std::isnan(lower[0]) || std::isnan(lower[1]) || std::isnan(upper[0]) ||
        std::isnan(upper[1]) || std::isnan(r)) {
        return kNaN;
    }
    int infin[2];
    for (int k = 0; k < 2; ++k) {
        if (lower[k] > upper[k] || lower[k] == kInf || upper[k] == -kInf) return 0.0;
        infin[k] = lower[k] == -kInf ? 0 : (upper[k] == kInf ? 1 : 2);
    }
    return probability(f(lower, upper, infin, r));
}

}  // namespace

void bind_distributions(py::module_& m) {
    m.def("normal_cdf", [](py::handle xs) {
        const Array x = to_array(xs, "x");
        const double* v = x.data();
        return each(x.size(), [&](py::ssize_t i) {
            return std::isnan(v[i]) ? kNaN : probability(mvphi(v[i]));
        });
    });
    m.def("normal_ppf", [](py::handle ps) {
        const Array p = to_array(ps, "p");
        const double* v = p.data();
        return each(p.size(), [&](py::ssize_t i) { return quantile(v[i], phinv); });
    });
    m.def("t_cdf", [](py::handle xs, py::handle dfs) {
        const Array x = to_array(xs, "x"), df = to_array(dfs, "df");
        check_sizes(x.size(), df.size());
        const std::vector<double> nu = real_degrees(df);
        const double* v = x.data();
        return each(x.size(), [&](py::ssize_t i) {
            return std::isnan(v[i]) ? kNaN : student_cdf(nu[i], v[i]);
        });
    });
    m.def("t_ppf", [](py::handle ps, py::handle dfs) {
        const Array p = to_array(ps, "p"), df = to_array(dfs, "df");
        check_sizes(p.size(), df.size());
        const std::vector<double> nu = real_degrees(df);
        const double* v = p.data();
        return each(p.size(), [&](py::ssize_t i) {
            return quantile(v[i], [&](double q) { return student_quantile(nu[i], q); });
        });
    });
    m.def("bivariate_normal", [](py::handle lowers, py::handle uppers, py::handle rs) {
        const Array lower = to_array(lowers, "lower"), upper = to_array(uppers, "upper"),
                    r = to_array(rs, "r");
        check_sizes(lower.size(), 2 * r.size());
        check_sizes(upper.size(), 2 * r.size());
        check_correlations(r);
        const double *lo = lower.data(), *up = upper.data(), *c = r.data();
        return each(r.size(), [&](py::ssize_t i) {
            return rectangle(lo + 2 * i, up + 2 * i, c[i], mvbvn);
        });
    });
    m.def("bivariate_t",
          [](py::handle lowers, py::handle uppers, py::handle rs, py::handle dfs) {
              const Array lower = to_array(lowers, "lower"), upper = to_array(uppers, "upper"),
                          r = to_array(rs, "r"), df = to_array(dfs, "df");
              check_sizes(lower.size(), 2 * r.size());
              check_sizes(upper.size(), 2 * r.size());
              check_sizes(df.size(), r.size());
              check_correlations(r);
              const std::vector<int> nu = degrees(df);
              const double *lo = lower.data(), *up = upper.data(), *c = r.data();
              return each(r.size(), [&](py::ssize_t i) {
                  return rectangle(lo + 2 * i, up + 2 * i, c[i],
                                   [&](const double* a, const double* b, const int* infin,
                                       double q) { return mvbvt(nu[i], a, b, infin, q); });
              });
          });
}

}  // namespace mvprob::python
