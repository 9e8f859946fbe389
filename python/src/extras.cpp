// Densities, equicoordinate quantiles and gradients for the package
// (python/mvprob/_extras.py gives them their documented signatures).
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "mvprob.hpp"

namespace mvprob::python {

namespace {

// Flattens whatever shape it is given in row-major order, so [[1, 0.5], [0.5, 1]] arrives as 1,
// 0.5, 0.5, 1. None gives an empty vector, which is how an omitted mean is passed on. The result
// is a copy that belongs to C++, so callers can keep using it after releasing the GIL.
std::vector<double> values(py::handle h, const char* name) {
    if (h.is_none()) return {};
    const Array a = to_array(h, name);
    return std::vector<double>(a.data(), a.data() + a.size());
}

// Copies the settings unchecked; fields not set here, such as the method, keep the defaults of
// Options.
Options options(double abs_tol, double rel_tol, long long max_evaluations, int threads,
                unsigned long long seed) {
    Options o;
    o.abs_tol = abs_tol;
    o.rel_tol = rel_tol;
    o.max_evaluations = max_evaluations;
    o.threads = threads;
    o.seed = seed;
    return o;
}

Tail tail_of(const std::string& t) {
    if (t == "lower") return Tail::lower;
    if (t == "upper") return Tail::upper;
    if (t == "both") return Tail::both;
    throw py::value_error("tail = '" + t + "': must be 'lower', 'upper' or 'both'");
}

// With rows = 0 the result is one-dimensional; otherwise it is rows x rows and v must hold rows *
// rows values, since no size is checked: rows = 3 reads 9. numpy receives its own copy, so v may
// die afterwards.
py::array_t<double> array(const std::vector<double>& v, std::size_t rows = 0) {
    if (rows == 0) return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
    const py::ssize_t n = static_cast<py::ssize_t>(rows);
    return py::array_t<double>({n, n}, v.data());
}

// Builds Python objects, so the GIL must be held.
py::dict gradient_dict(const GradientResult& g, bool with_cov) {
    const std::size_t n = g.d_upper.size();
    py::dict d;
    d["value"] = g.value;
    d["error_bound"] = g.error_bound;
    d["d_upper"] = array(g.d_upper);
    d["d_upper_bound"] = array(g.d_upper_bound);
    d["d_lower"] = array(g.d_lower);
    d["d_lower_bound"] = array(g.d_lower_bound);
    d["d_mean"] = array(g.d_mean);
    d["d_mean_bound"] = array(g.d_mean_bound);
    // The covariance keys are left out, not set to None, when there is nothing to report, so a
    // reader must test for them.
    if (with_cov && !g.d_cov.empty()) {
        d["d_cov"] = array(g.d_cov, n);
        d["d_cov_bound"] = array(g.d_cov_bound, n);
    }
    d["evaluations"] = g.evaluations;
    d["status"] = status_name(g.status);
    d["message"] = g.message;
    return d;
}

}  // namespace

void bind_extras(py::module_& m) {
    m.def("density",
          [](py::handle x, py::handle matrix, py::handle mean, double df, bool log) {
              const std::vector<double> xs = values(x, "x"), s = values(matrix, "matrix"),
                                        mu = values(mean, "mean");
              // Only +inf selects the normal density; -inf and NaN go on to the t routine as df.
              // The work stays on the log scale until the end: a log density of -800 is returned
              // intact with log, while its exponential underflows to 0.
              const double v = std::isinf(df) && df > 0 ? normal_log_density(xs, s, mu)
                                                        : t_log_density(xs, s, df, mu);
              return log ? v : std::exp(v);
          });
    m.def("quantile",
          [](py::handle ps, py::handle matrix, py::handle mean, double df, const std::string& tail,
             double abs_tol, double rel_tol, long long max_evaluations, int threads,
             unsigned long long seed) {
              const std::vector<double> p = values(ps, "p"), s = values(matrix, "matrix"),
                                        mu = values(mean, "mean");
              const Options o = options(abs_tol, rel_tol, max_evaluations, threads, seed);
              const Tail t = tail_of(tail);
              std::vector<QuantileResult> out;
              {
                  // Everything taken from Python was converted above; the block ends before
                  // exceptions and rows are made, which need the GIL again.
                  py::gil_scoped_release release;
                  if (p.size() == 1) {
                      // One search: its probabilities on the threads asked for.
                      out.push_back(std::isinf(df) && df > 0 ? normal_quantile(p[0], s, mu, t, o)
                                                             : t_quantile(p[0], s, df, mu, t, o));
                  } else {
                      // Many: one search per thread (each with the bits of its own call).
                      std::vector<QuantileProblem> batch(p.size());
                      // s and mu are shared by every problem and outlive the call to quantiles;
                      // only p differs between entries.
                      for (std::size_t k = 0; k < p.size(); ++k) {
                          batch[k].p = p[k];
                          batch[k].matrix = s;
                          batch[k].df = df;
                          batch[k].mean = mu;
                          batch[k].tail = t;
                      }
                      out = quantiles(batch, o);
                  }
              }
              // Checked before any row is built: one rejected p fails the whole call, with the
              // message of the first in order. Other statuses are reported in their row.
              for (const QuantileResult& q : out) {
                  if (q.status == Status::invalid_input) throw py::value_error(q.message);
              }
              py::list rows;
              for (const QuantileResult& q : out) {
                  // Fields are read by position, so their order is part of the interface.
                  rows.append(py::make_tuple(q.value, q.error_bound, q.probability,
                                             q.probability_error_bound, q.evaluations,
                                             q.iterations, status_name(q.status), q.message));
              }
              return rows;
          });
    m.def("gradient",
          [](py::handle lower, py::handle upper, py::handle matrix, py::handle mean, double df,
             bool with_cov, bool log, double abs_tol, double rel_tol, long long max_evaluations,
             int threads, unsigned long long seed) {
              const std::vector<double> lo = values(lower, "lower"), up = values(upper, "upper"),
                                        s = values(matrix, "matrix"), mu = values(mean, "mean");
              const Options given = options(abs_tol, rel_tol, max_evaluations, threads, seed);
              // For log, the gradient is computed under options derived from the caller's, while
              // log_gradient below receives the caller's own.
              const Options o = log ? log_gradient_options(given) : given;
              GradientResult g;
              const bool normal = std::isinf(df) && df > 0;
              {
                  py::gil_scoped_release release;
                  g = normal ? normal_probability_gradient(lo, up, s, mu, with_cov, o)
                             : t_probability_gradient(lo, up, s, df, mu, o);
                  if (log) g = log_gradient(g, given);
              }
              // The t routine takes no with_cov, so covariance derivatives are returned for the
              // normal case alone.
              return gradient_dict(g, normal && with_cov);
          });
}

}  // namespace mvprob::python
