// Fuzz harness: the Student t group mvtlms_, mvtsrt_, mvtnit_, fncmvt_,
// sadmvt_, with arrays of exactly the lengths their contracts give.
//
// Promises checked:
//   - mvtlms_: (0, 1) for a negative code, otherwise studnt_ of each used
//     limit, to the bit;
//   - mvtsrt_ / mvtnit_: infis counts the negative codes, the codes come back
//     reordered with the negative ones last, mvtnit_ returns 0.0; for n > 20
//     mvtnit_ writes infis = 0 and d = e = NaN only; for valid input (see
//     problem.hpp, and nu >= 1) d <= e within [0, 1];
//   - fncmvt_: NaN for nvar >= 20; after mvtnit_ with valid input a
//     probability at any point of the open cube;
//   - sadmvt_: status 0, 1 or 2; n outside 1..20 or nu < 1 gives value 0,
//     error 1, status 2; for valid input and status 0 or 1 a value and error
//     that are numbers, error >= 0, the value within [0, 1] up to its own
//     error estimate (plus 1e-12);
//   - every call repeated after a call on another problem (the static
//     storage and the density cache in between) gives the same bits.
// nu is kept within |nu| <= 100000 for the routines of one interval and
// within 1..200 (and a few values outside) for the integrand and the driver,
// whose cost grows linearly with nu per evaluation; budgets at most 5000.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fuzz.hpp"
#include "mvprob.h"
#include "problem.hpp"

namespace {

constexpr int kMaxBudget = 5000;

int small_nu(fuzz::Input& in) {
    if (in.choice(8) == 0) {
        const int nu = in.integer();
        return nu > 200 ? 1 + nu % 200 : nu;
    }
    return in.integer_in(1, in.flag() ? 8 : 200);
}

// The rounding error of the Student t distribution function: 2e-14 + 1e-16 nu.
double slack(int nu) {
    return 2e-14 + 1e-16 * std::fabs(static_cast<double>(nu));
}

void interval(fuzz::Input& in) {
    const int nu = fuzz::degrees(in);
    const double a = in.real(), b = in.real();
    const int infin = in.integer();
    double d = -7.0, e = -7.0;
    mvtlms_(&nu, &a, &b, &infin, &d, &e);
    double d_expect = 0.0, e_expect = 1.0;
    if (infin >= 0) {
        if (infin != 0) d_expect = studnt_(&nu, &a);
        if (infin != 1) e_expect = studnt_(&nu, &b);
    }
    FUZZ_CHECK(fuzz::same(d, d_expect) && fuzz::same(e, e_expect),
               "mvtlms_(%d, %a, %a, %d) = (%a, %a)", nu, a, b, infin, d, e);
}

void reorder(fuzz::Input& in) {
    const fuzz::Problem p(in, 1, 12, -2, 30);
    const int nu = small_nu(in);
    const fuzz::Reordered r = fuzz::reorder_twice(p, "mvtsrt_", [&](fuzz::Reordered& o) {
        mvtsrt_(&p.n, &nu, p.lower.data(), p.upper.data(), p.correl.data(), p.infin.data(),
                o.y.data(), &o.infis, o.a.data(), o.b.data(), o.infi.data(), o.cov.data(), &o.d,
                &o.e);
    });
    if (p.n < 1) return;
    if (p.valid && nu >= 1 && r.infis < p.n) {
        FUZZ_CHECK(r.d >= -slack(nu) && r.e <= 1.0 + slack(nu) && r.d <= r.e + 2 * slack(nu),
                   "mvtsrt_(nu %d): first interval (%a, %a)", nu, r.d, r.e);
    }
}

void integrand(fuzz::Input& in) {
    const fuzz::Problem p(in, 1, 12, -2, 40);
    const int nu = small_nu(in);
    int infis = -5;
    double d = -7.0, e = -7.0;
    const double r = mvtnit_(&p.n, &nu, p.correl.data(), p.lower.data(), p.upper.data(),
                             p.infin.data(), &infis, &d, &e);
    FUZZ_CHECK(r == 0.0 && !std::signbit(r), "mvtnit_ returned %a", r);
    if (p.n > 20) {
        FUZZ_CHECK(infis == 0 && std::isnan(d) && std::isnan(e),
                   "mvtnit_ with n = %d: infis %d, d %a, e %a", p.n, infis, d, e);
        return;
    }
    if (p.n < 1) return;
    int nvar = p.n - infis - 1;
    if (in.choice(8) == 0) nvar = in.integer_in(-2, 25);
    if (nvar < 0) return;
    std::vector<double> w(static_cast<std::size_t>(nvar));
    const bool open = in.choice(4) != 0;
    for (auto& v : w) v = open ? (in.u16() + 0.5) / 65536.0 : in.real();
    const double v = fncmvt_(&nvar, w.data());
    // The density cache switched to other degrees of freedom in between.
    const int other = nu == 3 ? 4 : 3;
    const double half = 0.5;
    (void)stdjac_(&other, &half);
    FUZZ_CHECK(fuzz::same(v, fncmvt_(&nvar, w.data())), "fncmvt_ not repeatable");
    if (nvar >= 20) {
        FUZZ_CHECK(std::isnan(v), "fncmvt_(%d) = %a", nvar, v);
        return;
    }
    if (p.valid && nu >= 1 && open && nvar == p.n - infis - 1) {
        FUZZ_CHECK(fuzz::probability(v, (p.n + 1) * slack(nu)), "fncmvt_(%d), nu %d = %a", nvar, nu,
                   v);
    }
}

struct Answer {
    double error = -3.0, value = -3.0;
    int inform = -3;
};

Answer solve(const fuzz::Problem& p, int nu, int maxpts, double abseps, double releps) {
    Answer a;
    sadmvt_(&p.n, &nu, p.lower.data(), p.upper.data(), p.infin.data(), p.correl.data(), &maxpts,
            &abseps, &releps, &a.error, &a.value, &a.inform);
    return a;
}

void driver(fuzz::Input& in) {
    const fuzz::Problem p(in, 1, 7, -3, 30);
    const int nu = small_nu(in);
    const int maxpts = fuzz::budget(in, kMaxBudget);
    const double abseps = in.flag() ? in.real_in(0.0, 1e-3) : in.real();
    const double releps = in.flag() ? 0.0 : in.real();
    fuzz::context().clear();
    fuzz::note("sadmvt_ nu %d maxpts %d abseps %a releps %a, ", nu, maxpts, abseps, releps);
    p.describe();
    const Answer a = solve(p, nu, maxpts, abseps, releps);
    FUZZ_CHECK(a.inform >= 0 && a.inform <= 2, "sadmvt_ status %d", a.inform);
    const fuzz::Problem q(in, 1, 5, 1, 5);
    (void)solve(q, small_nu(in), fuzz::budget(in, kMaxBudget), 1e-3, 0.0);
    const Answer again = solve(p, nu, maxpts, abseps, releps);
    FUZZ_CHECK(fuzz::same(a.value, again.value) && fuzz::same(a.error, again.error) &&
                   a.inform == again.inform,
               "sadmvt_ not repeatable: (%a, %a, %d) then (%a, %a, %d)", a.value, a.error, a.inform,
               again.value, again.error, again.inform);
    if (p.n < 1 || p.n > 20 || nu < 1) {
        FUZZ_CHECK(a.value == 0.0 && a.error == 1.0 && a.inform == 2,
                   "sadmvt_ with n = %d, nu = %d: (%a, %a, %d)", p.n, nu, a.value, a.error,
                   a.inform);
        return;
    }
    if (!p.valid || a.inform == 2) return;
    FUZZ_CHECK(!std::isnan(a.value) && !std::isnan(a.error) && a.error >= 0.0,
               "sadmvt_ (n = %d, nu = %d, status %d): value %a, error %a", p.n, nu, a.inform,
               a.value, a.error);
    FUZZ_CHECK(fuzz::probability(a.value, a.error + 1e-12),
               "sadmvt_ (n = %d, nu = %d, status %d): value %a, error %a", p.n, nu, a.inform,
               a.value, a.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::context().clear();
    for (int step = 0; step < 8 && !in.empty(); ++step) {
        switch (in.choice(5)) {
            case 0: interval(in); break;
            case 1: reorder(in); break;
            case 2: integrand(in); break;
            default: driver(in); break;
        }
    }
    return 0;
}
