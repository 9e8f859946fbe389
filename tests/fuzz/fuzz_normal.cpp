// Fuzz harness: the normal group limits_, rcswap_, ncvsrt_, mvnnit_,
// mvnfnc_, sadmvn_, with arrays of exactly the lengths their contracts give
// (n limits and codes, n(n-1)/2 packed correlations, n(n+1)/2 entries of the
// packed factor; mvnfnc_ a point of nvar coordinates).
//
// Promises checked:
//   - limits_: (0, 1) for a negative code, (0, Phi(b)), (Phi(a), 1) and
//     (Phi(a), Phi(b)) otherwise, Phi = phi_, to the bit;
//   - rcswap_: an exchange done twice restores every array;
//   - ncvsrt_ / mvnnit_: infis counts the negative codes, the codes come back
//     reordered with the negative ones last, mvnnit_ returns 0.0; for valid
//     input d <= e within [0, 1];
//   - mvnfnc_ after mvnnit_: for valid input a probability at any point of
//     the open cube (a product of interval probabilities);
//   - sadmvn_: status 0, 1 or 2; n outside 1..20 gives value 0, error 1,
//     status 2; for valid input (see problem.hpp) and status 0 or 1 a value
//     and error that are numbers, error >= 0, the value within [0, 1] up to
//     its own error estimate (plus 1e-8, the accuracy of the bivariate
//     answer of the first family);
//   - every call repeated after a call on another problem (the group's
//     static storage in between) gives the same bits.
// Budgets: maxpts at most 5000 (any value, folded), so an execution is fast.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fuzz.hpp"
#include "mvprob.h"
#include "problem.hpp"

namespace {

constexpr int kMaxBudget = 5000;

void interval(fuzz::Input& in) {
    const double a = in.real(), b = in.real();
    const int infin = in.integer();
    double d = -7.0, e = -7.0;
    limits_(&a, &b, &infin, &d, &e);
    double d_expect = 0.0, e_expect = 1.0;
    if (infin >= 0) {
        if (infin != 0) d_expect = phi_(&a);
        if (infin != 1) e_expect = phi_(&b);
    }
    FUZZ_CHECK(fuzz::same(d, d_expect) && fuzz::same(e, e_expect), "limits_(%a, %a, %d) = (%a, %a)",
               a, b, infin, d, e);
}

void exchange(fuzz::Input& in) {
    const int n = in.integer_in(1, 25);
    const std::size_t m = static_cast<std::size_t>(n);
    std::vector<double> a(m), b(m), cov(m * (m + 1) / 2);
    std::vector<int> infi(m);
    for (auto& v : a) v = in.real();
    for (auto& v : b) v = in.real();
    for (auto& v : cov) v = in.real();
    for (auto& v : infi) v = in.integer();
    const int i = in.integer_in(1, n), j = in.integer_in(1, n);
    const auto a0 = a, b0 = b, cov0 = cov;
    const auto infi0 = infi;
    rcswap_(&i, &j, a.data(), b.data(), infi.data(), &n, cov.data());
    if (i <= j) {
        rcswap_(&i, &j, a.data(), b.data(), infi.data(), &n, cov.data());
        FUZZ_CHECK(fuzz::same_vector(a, a0) && fuzz::same_vector(b, b0) &&
                       fuzz::same_vector(cov, cov0) && infi == infi0,
                   "rcswap_(%d, %d) twice changed the arrays (n = %d)", i, j, n);
    }
}

void reorder(fuzz::Input& in) {
    const fuzz::Problem p(in, 1, 12, -2, 30);
    const fuzz::Reordered r = fuzz::reorder_twice(p, "ncvsrt_", [&](fuzz::Reordered& o) {
        ncvsrt_(&p.n, p.lower.data(), p.upper.data(), p.correl.data(), p.infin.data(),
                o.y.data(), &o.infis, o.a.data(), o.b.data(), o.infi.data(), o.cov.data(), &o.d,
                &o.e);
    });
    if (p.n < 1) return;
    if (p.valid && r.infis < p.n) {
        FUZZ_CHECK(r.d >= 0.0 && r.e <= 1.0 && r.d <= r.e, "ncvsrt_: first interval (%a, %a)",
                   r.d, r.e);
    }
}

void integrand(fuzz::Input& in) {
    const fuzz::Problem p(in, 1, 12, -2, 100);
    int infis = -5;
    double d = -7.0, e = -7.0;
    const double r = mvnnit_(&p.n, p.correl.data(), p.lower.data(), p.upper.data(), p.infin.data(),
                             &infis, &d, &e);
    FUZZ_CHECK(r == 0.0 && !std::signbit(r), "mvnnit_ returned %a", r);
    if (p.n < 1) return;
    const int nvar = p.n - infis - 1;
    if (nvar < 0) return;
    if (nvar == 0 && p.valid) {
        // One finite variable, or two answered by the bivariate routine: e - d.
        FUZZ_CHECK(fuzz::probability(e - d, 1e-8), "mvnnit_: e - d = %a", e - d);
    }
    std::vector<double> w(static_cast<std::size_t>(nvar));
    const bool open = in.choice(4) != 0;
    for (auto& v : w) v = open ? (in.u16() + 0.5) / 65536.0 : in.real();
    const double v = mvnfnc_(&nvar, w.data());
    FUZZ_CHECK(fuzz::same(v, mvnfnc_(&nvar, w.data())), "mvnfnc_ not repeatable");
    if (p.valid && open) FUZZ_CHECK(fuzz::probability(v, 1e-15), "mvnfnc_(%d) = %a", nvar, v);
}

struct Answer {
    double error = -3.0, value = -3.0;
    int inform = -3;
};

Answer solve(const fuzz::Problem& p, int maxpts, double abseps, double releps) {
    Answer a;
    sadmvn_(&p.n, p.lower.data(), p.upper.data(), p.infin.data(), p.correl.data(), &maxpts, &abseps,
            &releps, &a.error, &a.value, &a.inform);
    return a;
}

void driver(fuzz::Input& in) {
    const fuzz::Problem p(in, 1, 8, -3, 30);
    const int maxpts = fuzz::budget(in, kMaxBudget);
    const double abseps = in.flag() ? in.real_in(0.0, 1e-3) : in.real();
    const double releps = in.flag() ? 0.0 : in.real();
    fuzz::context().clear();
    fuzz::note("sadmvn_ maxpts %d abseps %a releps %a, ", maxpts, abseps, releps);
    p.describe();
    const Answer a = solve(p, maxpts, abseps, releps);
    FUZZ_CHECK(a.inform >= 0 && a.inform <= 2, "sadmvn_ status %d", a.inform);
    // Another problem in between, then the same one again.
    const fuzz::Problem q(in, 1, 6, 1, 6);
    (void)solve(q, fuzz::budget(in, kMaxBudget), 1e-3, 0.0);
    const Answer again = solve(p, maxpts, abseps, releps);
    FUZZ_CHECK(fuzz::same(a.value, again.value) && fuzz::same(a.error, again.error) &&
                   a.inform == again.inform,
               "sadmvn_ not repeatable: (%a, %a, %d) then (%a, %a, %d)", a.value, a.error, a.inform,
               again.value, again.error, again.inform);
    if (p.n < 1 || p.n > 20) {
        FUZZ_CHECK(a.value == 0.0 && a.error == 1.0 && a.inform == 2,
                   "sadmvn_ with n = %d: (%a, %a, %d)", p.n, a.value, a.error, a.inform);
        return;
    }
    if (!p.valid || a.inform == 2) return;
    FUZZ_CHECK(!std::isnan(a.value) && !std::isnan(a.error) && a.error >= 0.0,
               "sadmvn_ (n = %d, status %d): value %a, error %a", p.n, a.inform, a.value, a.error);
    const double slack = a.error + 1e-8;
    FUZZ_CHECK(fuzz::probability(a.value, slack), "sadmvn_ (n = %d, status %d): value %a, error %a",
               p.n, a.inform, a.value, a.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::context().clear();
    for (int step = 0; step < 8 && !in.empty(); ++step) {
        switch (in.choice(6)) {
            case 0: interval(in); break;
            case 1: exchange(in); break;
            case 2: reorder(in); break;
            case 3: integrand(in); break;
            default: driver(in); break;
        }
    }
    return 0;
}
