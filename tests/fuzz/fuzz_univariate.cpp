// Fuzz harness: the univariate routines phi_, mvphi_, phinv_, studnt_,
// mvstdt_, stdinv_, stdjac_. Each input is a sequence of calls; every call is
// made twice (the second must give the same bits), the density cache of
// stdjac_ and stdinv_ is switched between degrees of freedom in between.
//
// Promises checked: Phi in [0, 1] for z not NaN; phinv_ finite, -9 for p <= 0 and
// +9 for p >= 1 or NaN; the Student t distribution
// functions in [0, 1] (up to their rounding error, 2e-14 + 1e-16 nu) for
// nu >= 1 (any nu for mvstdt_) and t not NaN, 1 or 0 once t*t overflows; the
// quantile not NaN for p not NaN; the reciprocal density positive, not NaN,
// for finite t.
//
// Degrees of freedom are kept within |nu| <= 100000: the t routines' cost
// grows linearly with nu (a documented property; studnt_ at INT_MAX takes
// seconds), which would only slow the search.
#include <cmath>

#include "fuzz.hpp"
#include "mvprob.h"

namespace {

// The rounding error of the Student t series grows with its length: within
// 2e-14 + 1e-16 nu of the truth (the bound the API gives its direct answers).
double slack(int nu) {
    return 2e-14 + 1e-16 * std::fabs(static_cast<double>(nu));
}

// Calls stdjac_ with another nu, so that the next call of the cache's users
// finds the cache holding a different nu.
void disturb_cache(int nu) {
    const int other = nu == 3 ? 4 : 3;
    const double t = 0.5;
    (void)stdjac_(&other, &t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        switch (in.choice(7)) {
            case 0:
            case 1: {
                const double z = in.real();
                const bool rational = in.flag();
                auto f = [&] { return rational ? phi_(&z) : mvphi_(&z); };
                const double v = f();
                FUZZ_CHECK(fuzz::same(v, f()), "%s(%a) not repeatable",
                           rational ? "phi_" : "mvphi_", z);
                if (!std::isnan(z)) {
                    FUZZ_CHECK(fuzz::probability(v, 0.0), "%s(%a) = %a",
                               rational ? "phi_" : "mvphi_", z, v);
                }
                break;
            }
            case 2: {
                const double p = in.real();
                const double x = phinv_(&p);
                FUZZ_CHECK(fuzz::same(x, phinv_(&p)), "phinv_(%a) not repeatable", p);
                FUZZ_CHECK(std::isfinite(x), "phinv_(%a) = %a", p, x);
                if (p <= 0.0) FUZZ_CHECK(x == -9.0, "phinv_(%a) = %a, not -9", p, x);
                if (!(p < 1.0) && !(p <= 0.0)) FUZZ_CHECK(x == 9.0, "phinv_(%a) = %a, not 9", p, x);
                break;
            }
            case 3:
            case 4: {
                const int nu = fuzz::degrees(in);
                const double t = in.real();
                const bool second = in.flag();
                auto f = [&] { return second ? mvstdt_(&nu, &t) : studnt_(&nu, &t); };
                const double v = f();
                FUZZ_CHECK(fuzz::same(v, f()), "%s(%d, %a) not repeatable",
                           second ? "mvstdt_" : "studnt_", nu, t);
                if ((nu >= 1 || second) && !std::isnan(t)) {
                    FUZZ_CHECK(fuzz::probability(v, second && nu <= 0 ? 0.0 : slack(nu)),
                               "%s(%d, %a) = %a", second ? "mvstdt_" : "studnt_", nu, t, v);
                    // Where t*t overflows (nu >= 2; mvstdt_ is the normal
                    // form for nu <= 0, exact there too): the limits.
                    if (std::isinf(t * t) && (nu >= 2 || (second && nu <= 0))) {
                        FUZZ_CHECK(v == (t > 0 ? 1.0 : 0.0), "%s(%d, %a) = %a at a far limit",
                                   second ? "mvstdt_" : "studnt_", nu, t, v);
                    }
                }
                break;
            }
            case 5: {
                const int nu = fuzz::degrees(in);
                const double p = in.real();
                const double x = stdinv_(&nu, &p);
                disturb_cache(nu);
                const double again = stdinv_(&nu, &p);
                FUZZ_CHECK(fuzz::same(x, again), "stdinv_(%d, %a) = %a, then %a", nu, p, x, again);
                if (nu >= 1 && !std::isnan(p)) {
                    FUZZ_CHECK(!std::isnan(x), "stdinv_(%d, %a) = %a", nu, p, x);
                }
                break;
            }
            default: {
                const int nu = fuzz::degrees(in);
                const double t = in.real();
                const double j = stdjac_(&nu, &t);
                disturb_cache(nu);
                const double again = stdjac_(&nu, &t);
                FUZZ_CHECK(fuzz::same(j, again), "stdjac_(%d, %a) = %a, then %a", nu, t, j, again);
                if (nu >= 1 && std::isfinite(t)) {
                    FUZZ_CHECK(j > 0.0, "stdjac_(%d, %a) = %a", nu, t, j);
                }
                break;
            }
        }
    }
    return 0;
}
