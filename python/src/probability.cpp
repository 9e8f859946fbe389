// normal_probability and t_probability for numpy arrays: the shapes of the
// arguments decide between one problem (a Result) and a batch with one matrix
// (arrays of each field); the library checks the values and computes, with
// the GIL released.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bindings.hpp"
#include "mvprob.hpp"
#include "mvprob_api.h"

namespace mvprob::python {

namespace {

using Shape = std::vector<py::ssize_t>;

// Shortest text that reads back to x (as the library writes numbers).
std::string text(double x) {
    // The longest shortest-form double has 24 characters (-2.2250738585072014e-308), so 32 leave
    // room and the error code needs no test. to_chars writes no NUL, hence the string is built
    // from the two pointers.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
}

std::string text(const Shape& shape) {
    std::string s = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) s += ", ";
        s += std::to_string(shape[i]);
    }
    // Written as Python prints a tuple: (3,) for one axis, (4, 3) for two and () for a scalar.
    return s + (shape.size() == 1 ? ",)" : ")");
}

Shape shape_of(const py::array& a) { return Shape(a.shape(), a.shape() + a.ndim()); }

std::string type_name(py::handle h) { return Py_TYPE(h.ptr())->tp_name; }

// ---- scalar arguments ---------------------------------------------------------

double number(py::handle h, const char* name) {
    // -1.0 is both an ordinary value and the error return, so only the pending Python error tells
    // them apart. It is cleared before the throw because the C++ exception replaces it.
    const double d = PyFloat_AsDouble(h.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be a number, not " + type_name(h));
    }
    return d;
}

// An integer argument: an int (or anything with __index__), or a number with
// an integral value such as 1e6.
long long integer(py::handle h, const char* name) {
    // Integers take this path to stay exact: through a double, values above 2^53 would be rounded.
    // A Python float, or an instance of a subclass of it, goes to the test for an integral value
    // below.
    if (!PyFloat_Check(h.ptr()) && PyIndex_Check(h.ptr())) {
        PyObject* index = PyNumber_Index(h.ptr());
        if (index == nullptr) throw py::error_already_set();
        // On overflow the call returns -1 and sets this flag without raising a Python error, so
        // the flag has to be tested. The reference from PyNumber_Index is ours and is released
        // before the throw, so that neither way out leaks it.
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
        Py_DECREF(index);
        if (overflow != 0) {
            throw py::value_error(std::string(name) + " = " + py::str(h).cast<std::string>() +
                                  ": out of range");
        }
        return v;
    }
    const double d = number(h, name);
    // Written as a negated equality so that NaN, which equals nothing, is rejected here too. An
    // infinity equals its own floor and passes on to the range test.
    if (!(d == std::floor(d))) {
        throw py::value_error(std::string(name) + " = " + text(d) + ": must be an integer");
    }
    // The cast below is undefined for a value that long long cannot hold. The bound is 2^63
    // because a double holds it exactly, which it cannot do for the largest long long, 2^63 - 1.
    // The test is symmetric, so a float of exactly -2^63 is refused as well.
    if (!(std::fabs(d) < 0x1p63)) {
        throw py::value_error(std::string(name) + " = " + text(d) + ": out of range");
    }
    return static_cast<long long>(d);
}

// Goes through long long so that a value such as 3000000000 raises ValueError instead of being
// narrowed to some other int.
int small_integer(py::handle h, const char* name) {
    const long long v = integer(h, name);
    if (v < INT_MIN || v > INT_MAX) {
        throw py::value_error(std::string(name) + " = " + std::to_string(v) + ": out of range");
    }
    return static_cast<int>(v);
}

Method method_of(py::handle h) {
    if (!PyUnicode_Check(h.ptr())) {
        throw py::type_error("method must be a str, not " + type_name(h));
    }
    const std::string s = h.cast<std::string>();
    if (s == "auto") return Method::automatic;
    if (s == "adaptive") return Method::adaptive;
    if (s == "lattice") return Method::lattice;
    if (s == "tilting") return Method::tilting;
    throw py::value_error("method = '" + s +
                          "': must be 'auto', 'adaptive', 'lattice' or 'tilting'");
}

// The options as given; the library checks their values.
Options options_of(py::handle abs_tol, py::handle rel_tol, py::handle max_evaluations,
                   py::handle threads, py::handle method) {
    Options o;
    o.abs_tol = number(abs_tol, "abs_tol");
    o.rel_tol = number(rel_tol, "rel_tol");
    o.max_evaluations = integer(max_evaluations, "max_evaluations");
    o.threads = small_integer(threads, "threads");
    o.method = method_of(method);
    return o;
}

// Degrees of freedom of the probabilities: any number (2.5, 1e6, inf); the
// library rejects what is not > 0 with a message naming df.
double df_of(py::handle h) { return number(h, "df"); }

// ---- array arguments ----------------------------------------------------------

// The problem as the library takes it: spans over arrays that this object
// keeps alive while the GIL is released.
struct Problem {
    bool normal = true;
    const char* matrix_name = "cov";
    const char* mean_name = "mean";
    Array lower, upper, matrix;
    std::vector<double> mean;
    bool has_mean = false;
    double df = 0.0;
    Options options;
    Shape shape;  // of the limits: (n,) for one problem, (..., n) for a batch

    std::span<const double> lower_span() const { return {lower.data(), std::size_t(lower.size())}; }
    std::span<const double> upper_span() const { return {upper.data(), std::size_t(upper.size())}; }
    std::span<const double> matrix_span() const {
        return {matrix.data(), std::size_t(matrix.size())};
    }
    // When the caller passed None the library gets an empty span. The span points into this
    // object, so the Problem must outlive the call that uses it.
    std::span<const double> mean_span() const {
        return has_mean ? std::span<const double>(mean) : std::span<const double>{};
    }
};

// The shape that numpy broadcasting gives a and b, or false if none.
bool broadcast(const Shape& a, const Shape& b, Shape& out) {
    // Axes are matched from the last one backwards, and a missing leading axis counts as 1. For
    // (5, 1, 3) and (4, 3) the pairs are 3 with 3, 1 with 4, and 5 with 1, which gives (5, 4, 3).
    const std::size_t nd = std::max(a.size(), b.size());
    out.assign(nd, 1);
    for (std::size_t i = 0; i < nd; ++i) {
        const py::ssize_t x = i < a.size() ? a[a.size() - 1 - i] : 1;
        const py::ssize_t y = i < b.size() ? b[b.size() - 1 - i] : 1;
        if (x != y && x != 1 && y != 1) return false;
        // Takes the other length when one is 1, rather than the larger of the two, so that an axis
        // of length 0 against 1 stays 0 and an empty batch stays empty.
        out[nd - 1 - i] = x == 1 ? y : x;
    }
    return true;
}

// a broadcast to shape, as a C-contiguous array (a copy unless it has that shape).
Array broadcast_to(const Array& a, const Shape& shape) {
    // Equal shapes share the same buffer: copying an Array only adds a reference.
    if (shape_of(a) == shape) return a;
    py::tuple t(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) t[i] = shape[i];
    // numpy returns a view that repeats elements through zero strides. to_array turns it into a
    // contiguous copy, which the spans need because they describe plain runs of doubles.
    return to_array(py::module_::import("numpy").attr("broadcast_to")(a, t), "limits");
}

// Needs p.matrix to be set already, since n is read from it. Afterwards p.shape has at least one
// axis, which compute and batch rely on.
void set_limits(Problem& p, py::handle lower, py::handle upper) {
    p.lower = to_array(lower, "lower");
    p.upper = to_array(upper, "upper");
    const py::ssize_t n = p.matrix.shape(0);
    const Shape ls = shape_of(p.lower), us = shape_of(p.upper);
    if (ls.size() == 1 && us.size() == 1) {
        // One problem as given: the library names a difference of lengths.
        p.shape = ls;
        // Two 1-D limits are never stretched against each other: lengths 3 and 1 would broadcast
        // in numpy, but here they go to the library as they are. The shape has one axis, so
        // compute still treats them as one problem.
        if (ls[0] != us[0]) return;
    } else if (!broadcast(ls, us, p.shape)) {
        throw py::value_error("lower of shape " + text(ls) + " and upper of shape " + text(us) +
                              " do not broadcast together");
    } else if (p.shape.empty()) {
        p.shape = {n};  // scalar limits: the same for every variable
    }
    // The last axis has to be n already; only scalar limits are spread over the variables. With a
    // 3 x 3 matrix, limits of shapes (10, 1) and () broadcast to (10, 1) and are rejected here.
    if (p.shape.back() != n) {
        throw py::value_error("lower and upper have " + std::to_string(p.shape.back()) +
                              " values per problem but " + p.matrix_name + " is " +
                              std::to_string(n) + " x " + std::to_string(n));
    }
    p.lower = broadcast_to(p.lower, p.shape);
    p.upper = broadcast_to(p.upper, p.shape);
}

Problem problem(bool normal, py::handle lower, py::handle upper, py::handle matrix,
                py::handle mean, const Options& options, double df) {
    Problem p;
    p.normal = normal;
    p.matrix_name = normal ? "cov" : "scale";
    p.mean_name = normal ? "mean" : "location";
    p.options = options;
    p.df = df;
    p.matrix = to_array(matrix, p.matrix_name);
    const Shape ms = shape_of(p.matrix);
    if (ms.size() != 2 || ms[0] != ms[1]) {
        throw py::value_error(std::string(p.matrix_name) + " has shape " + text(ms) +
                              ": it must be a square matrix (n x n)");
    }
    const py::ssize_t n = ms[0];
    if (!mean.is_none()) {
        const Array m = to_array(mean, p.mean_name);
        if (m.ndim() == 0) {
            p.mean.assign(static_cast<std::size_t>(n), *m.data());
        } else if (m.ndim() == 1) {
            p.mean.assign(m.data(), m.data() + m.size());  // the library checks the length
        } else {
            throw py::value_error(std::string(p.mean_name) + " has shape " + text(shape_of(m)) +
                                  ": it must be a vector of n values");
        }
        p.has_mean = true;
    }
    set_limits(p, lower, upper);
    return p;
}

// ---- computing ----------------------------------------------------------------

Result one(const Problem& p) {
    // While this object lives no Python object may be created or have its reference count changed;
    // the spans only read memory that p keeps alive. Its destructor takes the GIL back on return
    // and also when an exception leaves the call, before pybind11 turns that into a Python error.
    py::gil_scoped_release release;
    if (p.normal) {
        return normal_probability(p.lower_span(), p.upper_span(), p.matrix_span(), p.mean_span(),
                                  p.options);
    }
    return t_probability(p.lower_span(), p.upper_span(), p.matrix_span(), p.df, p.mean_span(),
                         p.options);
}

// Raises ValueError, with the library's message, for what every problem of a
// batch shares (the matrix, the mean, df, the options), checked by the
// library without limits. Faults of a row's limits stay with that row.
void check_shared(const Problem& p) {
    const std::string fault =
        p.normal ? check(NormalProblem{{}, {}, p.matrix_span(), p.mean_span(), nullptr}, p.options)
                 : check(TProblem{{}, {}, p.matrix_span(), p.df, p.mean_span(), nullptr}, p.options);
    if (!fault.empty()) throw py::value_error(fault);
}

// A numpy array of fixed-width strings: name(result) for every result.
template <class Name>
py::array names_array(const Shape& shape, const std::vector<Result>& results, Name name) {
    // Starts at 1 so that an empty batch still gets a valid string type. With 'converged' and
    // 'budget_spent' among the names the width is 12 and the type <U12.
    std::size_t width = 1;
    for (const Result& r : results) width = std::max(width, std::strlen(name(r)));
    py::array out(py::dtype("<U" + std::to_string(width)), shape);
    auto* item = static_cast<std::uint32_t*>(out.mutable_data());
    for (const Result& r : results) {
        const char* s = name(r);
        // Each item is exactly width 32-bit characters. Once s reaches its NUL it stays there, so
        // the rest is filled with zeros, which numpy strips when it reads the item.
        for (std::size_t k = 0; k < width; ++k, ++item) {
            *item = *s != '\0' ? static_cast<unsigned char>(*s++) : 0u;
        }
    }
    return out;
}

// The fields of a batch's results as arrays of the batch's shape.
py::tuple fields(const std::vector<Result>& results, const Shape& shape) {
    py::array_t<double> value(shape), error(shape), bound(shape), log_value(shape),
        log_bound(shape);
    py::array_t<std::int64_t> evaluations(shape);
    double* v = value.mutable_data();
    double* e = error.mutable_data();
    double* b = bound.mutable_data();
    double* lv = log_value.mutable_data();
    double* lb = log_bound.mutable_data();
    std::int64_t* k = evaluations.mutable_data();
    for (std::size_t i = 0; i < results.size(); ++i) {
        v[i] = results[i].value;
        e[i] = results[i].error;
        b[i] = results[i].error_bound;
        lv[i] = results[i].log_value;
        lb[i] = results[i].log_error_bound;
        k[i] = results[i].evaluations;
    }
    py::array status =
        names_array(shape, results, [](const Result& r) { return status_name(r.status); });
    py::array method =
        names_array(shape, results, [](const Result& r) {
            // No method answered a row the library rejected.
            return r.status == Status::invalid_input ? "" : method_name(r.method);
        });
    py::array message(py::dtype("O"), shape);
    auto** m = static_cast<PyObject**>(message.mutable_data());
    const py::str empty("");
    for (std::size_t i = 0; i < results.size(); ++i) {
        py::str s = results[i].message.empty() ? empty : py::str(results[i].message);
        Py_XDECREF(m[i]);
        m[i] = s.release().ptr();
    }
    return py::make_tuple(value, error, bound, log_value, log_bound, evaluations, status, method,
                          message);
}

// The solver of the batches that ask for threads = 0 (made at the first
// such batch, kept for the process); other thread counts get a solver of
// their own for the call.
Solver& default_batch_solver() {
    static Solver* const solver = new Solver();
    return *solver;
}

// A batch is streamed to the solver's threads by a runner thread while this
// thread, without the GIL, waits for it and looks for signals every 20 ms:
// when a handler raises (Ctrl-C: KeyboardInterrupt), the batch is stopped (no
// problem is started after the next result in order is done), its threads
// are waited for and the exception propagates. A progress callable is called
// from here, with the GIL, as progress(done, total): at most every 0.1 s
// while the batch runs and once at its end; an exception it raises stops
// the batch as Ctrl-C does.
struct BatchStopped {};

py::object batch(const Problem& p, py::handle progress) {
    check_shared(p);
    const Shape shape(p.shape.begin(), p.shape.end() - 1);
    const std::size_t n = static_cast<std::size_t>(p.matrix.shape(0));
    const std::size_t count = n == 0 ? 0 : p.lower_span().size() / n;
    std::unique_ptr<Solver> own;
    if (p.options.threads != 0) own = std::make_unique<Solver>(p.options);
    Solver& solver = own ? *own : default_batch_solver();

    std::vector<Result> results(count);
    std::atomic<bool> cancel{false};
    std::atomic<std::size_t> done_count{0};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
    std::thread runner([&] {
        try {
            solver.stream(
                [&](Solver::Queue& q) {
                    // The problems take the call's options (the solver's
                    // defaults are its own).
                    for (std::size_t i = 0; i < count && !q.stopped(); ++i) {
                        if (cancel.load(std::memory_order_relaxed)) throw BatchStopped{};
                        const auto lower = p.lower_span().subspan(i * n, n);
                        const auto upper = p.upper_span().subspan(i * n, n);
                        if (p.normal) {
                            q.submit(NormalProblem{lower, upper, p.matrix_span(), p.mean_span(),
                                                   &p.options});
                        } else {
                            q.submit(TProblem{lower, upper, p.matrix_span(), p.df, p.mean_span(),
                                              &p.options});
                        }
                    }
                },
                [&](std::size_t i, const Result& r) {
                    if (cancel.load(std::memory_order_relaxed)) throw BatchStopped{};
                    results[i] = r;
                    done_count.store(i + 1, std::memory_order_relaxed);
                });
        } catch (const BatchStopped&) {
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    });
    auto stop = [&] {
        cancel.store(true, std::memory_order_relaxed);
        py::gil_scoped_release release;
        runner.join();
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point reported = Clock::now();
    for (;;) {
        bool over = false;
        {
            py::gil_scoped_release release;
            std::unique_lock<std::mutex> lock(mutex);
            over = done.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished; });
        }
        if (over) break;
        if (PyErr_CheckSignals() != 0) {
            stop();
            throw py::error_already_set();
        }
        if (progress && Clock::now() - reported >= std::chrono::milliseconds(100)) {
            reported = Clock::now();
            try {
                progress(done_count.load(std::memory_order_relaxed), count);
            } catch (...) {
                stop();
                throw;
            }
        }
    }
    runner.join();
    if (failure) std::rethrow_exception(failure);
    if (progress) progress(count, count);
    return fields(results, shape);
}

py::object compute(const Problem& p, py::handle progress) {
    if (p.shape.size() == 1) return py::cast(one(p));
    return batch(p, progress.is_none() ? py::object() : py::reinterpret_borrow<py::object>(progress));
}

// ---- the Result class -----------------------------------------------------------

std::string repr(const Result& r) {
    auto f = [](double x) { return py::repr(py::float_(x)).cast<std::string>(); };
    std::string s = "Result(value=" + f(r.value) + ", error=" + f(r.error) +
                    ", error_bound=" + f(r.error_bound) + ", log_value=" + f(r.log_value) +
                    ", log_error_bound=" + f(r.log_error_bound) +
                    ", evaluations=" + std::to_string(r.evaluations) + ", status='" +
                    status_name(r.status) + "', method='" + method_name(r.method) + "'";
    if (!r.message.empty()) s += ", message=" + py::repr(py::str(r.message)).cast<std::string>();
    return s + ")";
}

constexpr const char* kResultDoc = R"doc(The result of one problem.

value        the probability
error        the method's own error estimate
error_bound  a conservative bound on |value - true probability|
log_value    the natural log of the probability: finite whenever it is positive, also
             where value underflows to 0; -inf for an exact 0
log_error_bound  a bound on |log_value - log(true probability)|
evaluations  integrand evaluations spent
status       'converged' (error_bound meets max(abs_tol, rel_tol * |value|)),
             'budget_spent' (max_evaluations was spent first: the best value and its bound)
method       the method that answered: 'adaptive', 'lattice' or 'direct' (closed form or exact)
message      empty (a problem the library rejects raises ValueError instead)
)doc";

}  // namespace

Array to_array(py::handle h, const char* name) {
    // ensure returns a null array and clears the Python error when the conversion fails, so the
    // TypeError has to be raised here.
    Array a = Array::ensure(h);
    if (!a) throw py::type_error(std::string(name) + " must be an array of numbers, not " +
                                 type_name(h));
    // numpy allows arrays at any address (one unpickled from a buffer, say);
    // the library reads doubles at their own alignment.
    if (reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) != 0) {
        // Built from a pointer with no base object, the array copies the data into memory that
        // numpy allocates, and that is aligned for doubles.
        return Array(Shape(a.shape(), a.shape() + a.ndim()), a.data());
    }
    return a;
}

int degrees_of_freedom(double df) {
    if (!(df == std::floor(df)) || std::isinf(df)) {
        throw py::value_error("df = " + text(df) + ": degrees of freedom must be an integer");
    }
    if (df < 1.0) {
        throw py::value_error("df = " + text(df) + ": degrees of freedom must be at least 1");
    }
    if (df > INT_MAX) throw py::value_error("df = " + text(df) + ": out of range");
    return static_cast<int>(df);
}
void bind_probability(py::module_& m) {
    py::class_<Result>(m, "Result", kResultDoc)
        .def_readonly("value", &Result::value)
        .def_readonly("error", &Result::error)
        .def_readonly("error_bound", &Result::error_bound)
        .def_readonly("log_value", &Result::log_value)
        .def_readonly("log_error_bound", &Result::log_error_bound)
        .def_readonly("evaluations", &Result::evaluations)
        .def_property_readonly("status", [](const Result& r) { return status_name(r.status); })
        .def_property_readonly("method", [](const Result& r) { return method_name(r.method); })
        .def_readonly("message", &Result::message)
        .def("__repr__", &repr)
        .def(py::pickle(
            [](const Result& r) {
                return py::make_tuple(r.value, r.error, r.error_bound, r.evaluations,
                                      static_cast<int>(r.status), static_cast<int>(r.method),
                                      r.message, r.log_value, r.log_error_bound);
            },
            [](const py::tuple& t) {
                Result r;
                r.value = t[0].cast<double>();
                r.error = t[1].cast<double>();
                r.error_bound = t[2].cast<double>();
                r.evaluations = t[3].cast<std::int64_t>();
                r.status = static_cast<Status>(t[4].cast<int>());
                r.method = static_cast<Method>(t[5].cast<int>());
                r.message = t[6].cast<std::string>();
                if (t.size() >= 9) {
                    r.log_value = t[7].cast<double>();
                    r.log_error_bound = t[8].cast<double>();
                } else {
                    // A pickle of a version without the log fields.
                    r.log_value = std::log(r.value);
                    r.log_error_bound = r.value > r.error_bound
                                            ? -std::log1p(-r.error_bound / r.value)
                                            : std::numeric_limits<double>::infinity();
                }
                return r;
            }));

    m.def(
        "normal_probability",
        [](py::handle lower, py::handle upper, py::handle cov, py::handle mean,
           py::handle abs_tol, py::handle rel_tol, py::handle max_evaluations,
           py::handle threads, py::handle method, py::handle progress) {
            const Options o = options_of(abs_tol, rel_tol, max_evaluations, threads, method);
            return compute(problem(true, lower, upper, cov, mean, o, 0), progress);
        },
        "normal_probability(lower, upper, cov, mean, abs_tol, rel_tol, max_evaluations, "
        "threads, method, progress): a Result for 1-D limits, else a tuple of the fields' "
        "arrays; progress (None or a callable) is called as progress(done, total) during a "
        "batch.");
    m.def(
        "t_probability",
        [](py::handle lower, py::handle upper, py::handle scale, py::handle df,
           py::handle location, py::handle abs_tol, py::handle rel_tol,
           py::handle max_evaluations, py::handle threads, py::handle method,
           py::handle progress) {
            const Options o = options_of(abs_tol, rel_tol, max_evaluations, threads, method);
            return compute(problem(false, lower, upper, scale, location, o, df_of(df)), progress);
        },
        "t_probability(lower, upper, scale, df, location, abs_tol, rel_tol, max_evaluations, "
        "threads, method, progress): as normal_probability.");

    const Options defaults;
    py::dict d;
    d["abs_tol"] = defaults.abs_tol;
    d["rel_tol"] = defaults.rel_tol;
    d["max_evaluations"] = defaults.max_evaluations;
    d["threads"] = defaults.threads;
    m.attr("default_options") = d;
    m.attr("max_variables") = max_variables;
    m.attr("max_adaptive_variables") = max_adaptive_variables;
    m.attr("version") = mvprob_version();
}

}  // namespace mvprob::python
