// Fuzz harness: the checked C API (mvprob_api.h): mvprob_normal_probability,
// mvprob_t_probability and the batch functions mvprob_normal_probabilities,
// mvprob_t_probabilities, with arbitrary sizes up to a small cap, arbitrary
// limits, matrices, means, degrees of freedom and options (NaN tolerances,
// negative or huge budgets and thread counts, unknown methods), and NULL
// pointers. Arrays have exactly the sizes the header gives.
//
// Promises checked (mvprob_api.h):
//   - never a crash; the status 0, 1 or 2, returned as well as stored (a
//     batch returns the largest of its results' statuses);
//   - the message NUL-terminated within MVPROB_MESSAGE_SIZE, not empty for a
//     rejected input, empty for a converged one; a rejected result has NaN
//     value, error and error bound;
//   - for status 0 and 1: the value within [0, 1], error_bound >= 0 (not
//     NaN), evaluations >= 0, the method one that answers; for status 0 the
//     bound within max(abs_tol, rel_tol |value|);
//   - the same input gives the same bits on a repeated call, and every
//     result of a batch has the bits of the one-problem call with the same
//     options.
// Budgets are kept at most 3000 evaluations, n at most 8 (a few values
// beyond, rejected), df any double (integers 1..200 most often, reals, inf,
// and invalid values: 0, negative, NaN).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz.hpp"
#include "mvprob_api.h"

namespace {

constexpr int kMaxBudget = 3000;

bool same_result(const mvprob_result& a, const mvprob_result& b) {
    return fuzz::same(a.value, b.value) && fuzz::same(a.error, b.error) &&
           fuzz::same(a.error_bound, b.error_bound) && a.evaluations == b.evaluations &&
           a.status == b.status && a.method == b.method &&
           std::strncmp(a.message, b.message, MVPROB_MESSAGE_SIZE) == 0;
}

void check_result(const mvprob_result& r, const mvprob_options* o) {
    FUZZ_CHECK(r.status >= 0 && r.status <= 2, "status %d", r.status);
    FUZZ_CHECK(std::memchr(r.message, '\0', MVPROB_MESSAGE_SIZE) != nullptr,
               "message not terminated");
    if (r.status == MVPROB_INVALID_INPUT) {
        FUZZ_CHECK(r.message[0] != '\0', "rejected without a message");
        FUZZ_CHECK(std::isnan(r.value) && std::isnan(r.error) && std::isnan(r.error_bound),
                   "rejected (%s) with value %a, error %a, bound %a", r.message, r.value, r.error,
                   r.error_bound);
        return;
    }
    // budget_spent may say why the method stopped short; a converged answer says nothing.
    FUZZ_CHECK(r.status != MVPROB_CONVERGED || r.message[0] == '\0',
               "converged with the message \"%s\"", r.message);
    FUZZ_CHECK(r.value >= 0.0 && r.value <= 1.0, "status %d with value %a", r.status, r.value);
    FUZZ_CHECK(r.error_bound >= 0.0, "status %d with error bound %a", r.status, r.error_bound);
    FUZZ_CHECK(r.evaluations >= 0, "evaluations %lld", static_cast<long long>(r.evaluations));
    FUZZ_CHECK(r.method == MVPROB_METHOD_ADAPTIVE || r.method == MVPROB_METHOD_LATTICE ||
                   r.method == MVPROB_METHOD_DIRECT || r.method == MVPROB_METHOD_TILTING,
               "method %d", r.method);
    if (r.status == MVPROB_CONVERGED) {
        const mvprob_options d = mvprob_default_options();
        const double abs_tol = o ? o->abs_tol : d.abs_tol, rel_tol = o ? o->rel_tol : d.rel_tol;
        double tol = std::max(abs_tol, rel_tol * std::fabs(r.value));
        // A closed form is converged whatever the tolerance: its bound is its
        // rounding, which no budget lowers. It is relative to the value, but
        // not small where the standardised limits' rounding is large against
        // a narrow interval's width: it stays below the value.
        if (r.method == MVPROB_METHOD_DIRECT) {
            tol = std::max(tol, std::max(std::fabs(r.value), 0x1p-1074));
        }
        FUZZ_CHECK(r.error_bound <= tol, "converged with bound %a above %a", r.error_bound, tol);
    }
}

// The problems of one call: count rows of n limits, one matrix, one mean.
struct Call {
    bool student = false;
    int n = 0, count = 1;
    double df = 0.0;
    std::vector<double> lower, upper, matrix, mean;
    bool null_lower = false, null_upper = false, null_matrix = false, has_mean = false;
    bool has_options = true, batch = false;
    mvprob_options options{};

    explicit Call(fuzz::Input& in) {
        student = in.flag();
        batch = in.flag();
        n = in.choice(12) == 0 ? in.integer() : in.integer_in(1, in.flag() ? 3 : 8);
        count = batch ? (in.choice(8) == 0 ? in.integer_in(-2, 0) : in.integer_in(1, 4)) : 1;
        const std::size_t k = n >= 1 && n <= 8 ? static_cast<std::size_t>(n) : 0;
        const std::size_t rows = count > 0 ? static_cast<std::size_t>(count) : 0;
        lower.resize(rows * k);
        upper.resize(rows * k);
        const int limits = in.choice(3);
        for (std::size_t i = 0; i < rows * k; ++i) {
            auto limit = [&] {
                if (limits == 1 || (limits == 2 && in.flag())) return in.real_in(-5.0, 5.0);
                return in.real();
            };
            lower[i] = limit();
            upper[i] = limit();
            if (in.choice(4) != 0 && lower[i] > upper[i]) std::swap(lower[i], upper[i]);
        }
        matrix.resize(k * k);
        switch (in.choice(3)) {
            case 0:
                for (double& v : matrix) v = in.real();
                break;
            default: {
                // A A^T: symmetric, positive semidefinite (singular when A has few columns).
                const std::size_t cols =
                    1 + in.choice(static_cast<int>(std::max<std::size_t>(k, 1)));
                std::vector<double> a(k * cols);
                const double scale = in.flag() ? 1.0 : std::ldexp(1.0, in.integer_in(-20, 20));
                for (double& v : a) v = in.real_in(-2.0, 2.0) * scale;
                for (std::size_t i = 0; i < k; ++i) {
                    for (std::size_t j = 0; j < k; ++j) {
                        double s = 0.0;
                        for (std::size_t c = 0; c < cols; ++c)
                            s += a[i * cols + c] * a[j * cols + c];
                        matrix[i * k + j] = s;
                    }
                }
                if (in.flag()) {
                    for (std::size_t i = 0; i < k; ++i)
                        matrix[i * k + i] += in.real_in(0.0, 1.0) * scale * scale;
                }
                break;
            }
        }
        has_mean = in.flag();
        mean.resize(has_mean ? k : 0);
        for (double& v : mean) v = in.flag() ? in.real_in(-2.0, 2.0) : in.real();
        if (student) {
            const int c = in.choice(12);
            df = c == 0   ? static_cast<double>(in.integer())
                 : c == 1 ? (in.flag() ? HUGE_VAL : 0.0)
                 : c == 2 ? in.real()
                 : c == 3 ? in.real_in(0.05, 50.0)
                          : static_cast<double>(in.integer_in(1, c < 6 ? 8 : 200));
        }
        const int nulls = in.choice(16);
        null_lower = nulls == 1;
        null_upper = nulls == 2;
        null_matrix = nulls == 3;
        // NULL options mean the default budget of 10^6 evaluations: only
        // where no integration is that long (closed forms, at most two
        // variables; three may go on to an integration method).
        has_options = !(nulls == 4 && n >= 1 && n <= 2);
        options = mvprob_default_options();
        options.max_evaluations =
            in.flag() ? in.integer_in(0, kMaxBudget) : static_cast<std::int64_t>(in.u64());
        if (options.max_evaluations > kMaxBudget || options.max_evaluations < -kMaxBudget) {
            options.max_evaluations %= kMaxBudget + 1;
        }
        options.abs_tol = in.flag() ? in.real_in(0.0, 1e-2) : in.real();
        options.rel_tol = in.flag() ? 0.0 : in.real();
        options.threads = in.choice(4) == 0 ? in.integer() : in.integer_in(0, 4);
        options.method = in.choice(6) == 0 ? in.integer() : in.choice(3);
        describe();
    }

    void describe() const {
        fuzz::context().clear();
        fuzz::note(
            "%s n %d count %d df %a; options %s: max_evaluations %lld abs_tol %a rel_tol %a "
            "threads %d method %d; nulls %d%d%d",
            student ? "t" : "normal", n, count, df, has_options ? "given" : "NULL",
            static_cast<long long>(options.max_evaluations), options.abs_tol, options.rel_tol,
            options.threads, options.method, null_lower, null_upper, null_matrix);
        auto list = [](const char* name, const std::vector<double>& v) {
            fuzz::note("\n  %s:", name);
            for (double x : v) fuzz::note(" %a", x);
        };
        list("lower", lower);
        list("upper", upper);
        list("matrix", matrix);
        if (has_mean) list("mean", mean);
        // FUZZ_SHOW=1 prints every call before it is made (to find a slow one).
        if (std::getenv("FUZZ_SHOW")) {
            std::fprintf(stderr, "while calling: %s\n", fuzz::context().c_str());
        }
    }

    const double* lo() const { return null_lower ? nullptr : lower.data(); }
    const double* up() const { return null_upper ? nullptr : upper.data(); }
    const double* mat() const { return null_matrix ? nullptr : matrix.data(); }
    const double* mu() const { return has_mean ? mean.data() : nullptr; }
    const mvprob_options* opt() const { return has_options ? &options : nullptr; }

    // Only n <= 8 has arrays of the sizes the header gives; larger n is
    // passed only with NULL arrays (rejected before any access).
    bool sized() const { return n >= 1 && n <= 8; }

    int one(const double* l, const double* u, mvprob_result* r) const {
        if (!sized()) {
            return student
                       ? mvprob_t_probability(n, nullptr, nullptr, nullptr, df, nullptr, opt(), r)
                       : mvprob_normal_probability(n, nullptr, nullptr, nullptr, nullptr, opt(), r);
        }
        return student ? mvprob_t_probability(n, l, u, mat(), df, mu(), opt(), r)
                       : mvprob_normal_probability(n, l, u, mat(), mu(), opt(), r);
    }
    int many(mvprob_result* r) const {
        if (!sized()) {
            return student ? mvprob_t_probabilities(count, n, nullptr, nullptr, nullptr, df,
                                                    nullptr, opt(), r)
                           : mvprob_normal_probabilities(count, n, nullptr, nullptr, nullptr,
                                                         nullptr, opt(), r);
        }
        return student ? mvprob_t_probabilities(count, n, lo(), up(), mat(), df, mu(), opt(), r)
                       : mvprob_normal_probabilities(count, n, lo(), up(), mat(), mu(), opt(), r);
    }
};

void single(const Call& c) {
    mvprob_result r, again;
    std::memset(&r, 0x5a, sizeof r);
    std::memset(&again, 0xa5, sizeof again);
    const int status = c.one(c.lo(), c.up(), &r);
    FUZZ_CHECK(status == r.status, "returned %d, stored %d", status, r.status);
    check_result(r, c.opt());
    (void)c.one(c.lo(), c.up(), &again);
    FUZZ_CHECK(same_result(r, again), "not repeatable: %a then %a", r.value, again.value);
    if (!c.sized()) FUZZ_CHECK(status == MVPROB_INVALID_INPUT, "n = %d accepted", c.n);
    // A NULL result pointer is reported, not written.
    FUZZ_CHECK(c.one(c.lo(), c.up(), nullptr) == MVPROB_INVALID_INPUT, "NULL result accepted");
}

void batch(const Call& c) {
    const std::size_t rows = c.count > 0 ? static_cast<std::size_t>(c.count) : 0;
    // Exactly count results (an array of none for count 0, not NULL).
    std::unique_ptr<mvprob_result[]> r(new mvprob_result[rows]), again(new mvprob_result[rows]);
    for (std::size_t i = 0; i < rows; ++i) std::memset(&r[i], 0x5a, sizeof r[i]);
    const int status = c.many(r.get());
    if (c.count < 0) {
        FUZZ_CHECK(status == MVPROB_INVALID_INPUT, "count %d gave %d", c.count, status);
        return;
    }
    int worst = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        check_result(r[i], c.opt());
        worst = std::max(worst, r[i].status);
    }
    FUZZ_CHECK(status == worst, "batch returned %d, its largest status is %d", status, worst);
    (void)c.many(again.get());
    for (std::size_t i = 0; i < rows; ++i) {
        FUZZ_CHECK(same_result(r[i], again[i]), "batch result %zu not repeatable", i);
    }
    // Every row as a problem of its own, when the call's arguments are usable.
    if (!c.sized() || c.null_lower || c.null_upper || c.null_matrix) return;
    const std::size_t k = static_cast<std::size_t>(c.n);
    for (std::size_t i = 0; i < rows; ++i) {
        mvprob_result one;
        (void)c.one(c.lower.data() + i * k, c.upper.data() + i * k, &one);
        FUZZ_CHECK(same_result(one, r[i]),
                   "batch row %zu: %a (status %d, %s), alone %a (status %d, %s)", i, r[i].value,
                   r[i].status, r[i].message, one.value, one.status, one.message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    for (int step = 0; step < 3 && !in.empty(); ++step) {
        const Call c(in);
        if (c.batch) {
            batch(c);
        } else {
            single(c);
        }
    }
    return 0;
}
