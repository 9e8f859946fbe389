// Fuzz harness: the bivariate routines bvnu_, bvn_, mvbvu_, mvbvn_, mvbvtl_,
// mvbvt_, smvbvt_, mvbvtc_. Each input is a sequence of calls with every
// argument fuzzed (limits, correlations, codes of any value, nu); each call is
// made twice and must give the same bits.
//
// Promises checked for valid input, that is no NaN among the arguments a call
// uses, |r| <= 1, codes 0, 1 or 2 (the rectangle routines; mvbvtc_ maps every
// code to 0 or 1 by parity, so any code is valid there) and lower <= upper
// under code 2:
//   - the value is a probability: within [0, 1] up to the routines' own
//     accuracy (bvnu_ family 1e-8, as its difference of 5.3e-9 from mvbvu_
//     says; mvbvu_ family 1e-15; bivariate t 1e-8, its even-nu series having
//     an absolute error up to 2e-9 for large limits);
//   - the far-limit forms: bvnu_ / mvbvu_ with |h| or |k| > 40 exactly 0, 1
//     or Phi of the family; mvbvtl_ by its documented order of rules;
//   - documented identities that hold to the bit: smvbvt_ stores what mvbvt_
//     returns, mvbvt_ for nu < 1 is mvbvn_, codes outside the table give NaN
//     (bvn_) or 1.0 (mvbvn_, mvbvt_).
// Outside the valid region only the absence of crashes and the repeatability
// are checked.
//
// Excluded from the probability check of the Student t routines (documented
// in src/bivariate/student_t.hpp, the known inaccuracy of the series): limits
// with 1e14 < |h| <= 1e150 (for odd nu the series fails once both limits
// exceed about 5e14, and gives NaN once h k max(|h|, |k|) overflows). Limits
// at or below 1e14 and beyond 1e150 (infinite ones included) are checked.
// nu is kept within |nu| <= 100000 (the series costs about nu/2 steps).
#include <algorithm>
#include <cmath>

#include "fuzz.hpp"
#include "mvprob.h"

namespace {

constexpr double kFirstFamily = 1e-8;
constexpr double kSecondFamily = 1e-15;
constexpr double kStudent = 1e-8;

int code(fuzz::Input& in) {
    // Mostly the codes of the interface, sometimes any int.
    return in.choice(4) == 0 ? in.integer() : in.choice(3);
}

// A limit where the bivariate t series is documented to be right.
bool series_limit(double x) {
    return std::fabs(x) <= 1e14 || std::fabs(x) > 1e150;
}

// The limits that the codes of a rectangle use: all of them valid (not NaN,
// and for the t routines where the series is right), lower <= upper under
// code 2.
bool valid_rectangle(const double* lower, const double* upper, const int* infin, bool student) {
    for (int i = 0; i < 2; ++i) {
        if (infin[i] < 0 || infin[i] > 2) return false;
        const bool lo = infin[i] != 0, up = infin[i] != 1;
        if (lo && (std::isnan(lower[i]) || (student && !series_limit(lower[i])))) return false;
        if (up && (std::isnan(upper[i]) || (student && !series_limit(upper[i])))) return false;
        if (infin[i] == 2 && !(lower[i] <= upper[i])) return false;
    }
    return true;
}

// As above for the complement region: any code, mapped to 0 or 1 (odd: the
// lower limit; even: the upper) unless it is 2.
bool valid_complement(const double* lower, const double* upper, const int* infin, bool student) {
    for (int i = 0; i < 2; ++i) {
        const bool both = infin[i] == 2;
        const bool lo = both || (infin[i] % 2 != 0);
        const bool up = both || !lo;
        if (lo && (std::isnan(lower[i]) || (student && !series_limit(lower[i])))) return false;
        if (up && (std::isnan(upper[i]) || (student && !series_limit(upper[i])))) return false;
        if (both && !(lower[i] <= upper[i])) return false;
    }
    return true;
}

bool valid_correlation(double r) {
    return r >= -1.0 && r <= 1.0;
}

// The far-limit rule of bvnu_ / mvbvu_ (the header of mvprob.h).
void check_far_orthant(double h, double k, double r, double v, bool second) {
    if (std::isnan(h) || std::isnan(k) || std::isnan(r)) return;
    if (!(std::fabs(h) > 40 || std::fabs(k) > 40)) return;
    auto phi = [second](double z) { return second ? mvphi_(&z) : phi_(&z); };
    double expect;
    if (h > 40 || k > 40) {
        expect = 0.0;
    } else if (h < -40 && k < -40) {
        expect = 1.0;
    } else if (h < -40) {
        expect = phi(-k);
    } else {
        expect = phi(-h);
    }
    FUZZ_CHECK(fuzz::same(v, expect), "%s(%a, %a, %a) = %a, far-limit form %a",
               second ? "mvbvu_" : "bvnu_", h, k, r, v, expect);
}

// The documented order of rules of mvbvtl_ (nu >= 1, no NaN argument).
void check_lower_orthant_rules(int nu, double h, double k, double r, double v) {
    if (nu < 1 || std::isnan(h) || std::isnan(k) || std::isnan(r)) return;
    auto F = [nu](double t) { return studnt_(&nu, &t); };
    double expect;
    if (h < -1e150 || k < -1e150) {
        expect = 0.0;
    } else if (h > 1e150) {
        expect = F(k);
    } else if (k > 1e150) {
        expect = F(h);
    } else if (r >= 1) {
        expect = F(std::min(h, k));
    } else if (r <= -1) {
        expect = std::max(0.0, F(h) - F(-k));
    } else {
        return;  // the series
    }
    FUZZ_CHECK(fuzz::same(v, expect), "mvbvtl_(%d, %a, %a, %a) = %a, rule gives %a", nu, h, k, r, v,
               expect);
}

void rectangle_args(fuzz::Input& in, double* lower, double* upper, int* infin, double& r) {
    for (int i = 0; i < 2; ++i) {
        lower[i] = in.real();
        upper[i] = in.real();
        infin[i] = code(in);
    }
    r = in.real();
    // Often an ordered pair, so that the valid region is well explored.
    if (in.flag()) {
        for (int i = 0; i < 2; ++i) {
            if (lower[i] > upper[i]) std::swap(lower[i], upper[i]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    for (int step = 0; step < 48 && !in.empty(); ++step) {
        switch (in.choice(5)) {
            case 0: {  // upper orthants, both families
                const double h = in.real(), k = in.real();
                double r = in.real();
                if (in.flag()) r = std::fmod(r, 1.0);
                const bool second = in.flag();
                auto f = [&] { return second ? mvbvu_(&h, &k, &r) : bvnu_(&h, &k, &r); };
                const double v = f();
                const char* name = second ? "mvbvu_" : "bvnu_";
                FUZZ_CHECK(fuzz::same(v, f()), "%s(%a, %a, %a) not repeatable", name, h, k, r);
                if (!std::isnan(h) && !std::isnan(k) && valid_correlation(r)) {
                    FUZZ_CHECK(fuzz::probability(v, second ? kSecondFamily : kFirstFamily),
                               "%s(%a, %a, %a) = %a", name, h, k, r, v);
                }
                check_far_orthant(h, k, r, v, second);
                break;
            }
            case 1: {  // rectangles, both normal families
                double lower[2], upper[2], r;
                int infin[2];
                rectangle_args(in, lower, upper, infin, r);
                const bool second = in.flag();
                auto f = [&] {
                    return second ? mvbvn_(lower, upper, infin, &r) : bvn_(lower, upper, infin, &r);
                };
                const double v = f();
                const char* name = second ? "mvbvn_" : "bvn_";
                FUZZ_CHECK(fuzz::same(v, f()), "%s not repeatable", name);
                const bool codes = infin[0] >= 0 && infin[0] <= 2 && infin[1] >= 0 && infin[1] <= 2;
                if (!codes) {
                    FUZZ_CHECK(second ? v == 1.0 : std::isnan(v), "%s with codes (%d, %d) = %a",
                               name, infin[0], infin[1], v);
                } else if (valid_rectangle(lower, upper, infin, false) && valid_correlation(r)) {
                    FUZZ_CHECK(fuzz::probability(v, second ? kSecondFamily : kFirstFamily),
                               "%s([%a, %a] x [%a, %a], codes (%d, %d), r %a) = %a", name, lower[0],
                               upper[0], lower[1], upper[1], infin[0], infin[1], r, v);
                }
                break;
            }
            case 2: {  // the bivariate t lower orthant
                const int nu = fuzz::degrees(in);
                const double h = in.real(), k = in.real();
                double r = in.real();
                if (in.flag()) r = std::fmod(r, 1.0);
                const double v = mvbvtl_(&nu, &h, &k, &r);
                FUZZ_CHECK(fuzz::same(v, mvbvtl_(&nu, &h, &k, &r)),
                           "mvbvtl_(%d, %a, %a, %a) not repeatable", nu, h, k, r);
                check_lower_orthant_rules(nu, h, k, r, v);
                if (nu >= 1 && !std::isnan(h) && !std::isnan(k) && valid_correlation(r) &&
                    series_limit(h) && series_limit(k)) {
                    FUZZ_CHECK(fuzz::probability(v, kStudent), "mvbvtl_(%d, %a, %a, %a) = %a", nu,
                               h, k, r, v);
                }
                break;
            }
            case 3: {  // the bivariate t rectangle, stored and returned
                const int nu = fuzz::degrees(in);
                double lower[2], upper[2], r;
                int infin[2];
                rectangle_args(in, lower, upper, infin, r);
                const double v = mvbvt_(&nu, lower, upper, infin, &r);
                double stored = -7.0;
                smvbvt_(&stored, &nu, lower, upper, infin, &r);
                FUZZ_CHECK(fuzz::same(v, stored), "smvbvt_ stored %a, mvbvt_ returned %a", stored,
                           v);
                FUZZ_CHECK(fuzz::same(v, mvbvt_(&nu, lower, upper, infin, &r)),
                           "mvbvt_ not repeatable");
                if (nu < 1) {
                    FUZZ_CHECK(fuzz::same(v, mvbvn_(lower, upper, infin, &r)),
                               "mvbvt_(%d, ...) = %a is not mvbvn_", nu, v);
                }
                const bool codes = infin[0] >= 0 && infin[0] <= 2 && infin[1] >= 0 && infin[1] <= 2;
                if (!codes) {
                    FUZZ_CHECK(v == 1.0, "mvbvt_ with codes (%d, %d) = %a", infin[0], infin[1], v);
                } else if (valid_rectangle(lower, upper, infin, nu >= 1) && valid_correlation(r)) {
                    FUZZ_CHECK(fuzz::probability(v, nu >= 1 ? kStudent : kSecondFamily),
                               "mvbvt_(%d, [%a, %a] x [%a, %a], codes (%d, %d), r %a) = %a", nu,
                               lower[0], upper[0], lower[1], upper[1], infin[0], infin[1], r, v);
                }
                break;
            }
            default: {  // the complement region
                const int nu = fuzz::degrees(in);
                double lower[2], upper[2], r;
                int infin[2];
                rectangle_args(in, lower, upper, infin, r);
                const double v = mvbvtc_(&nu, lower, upper, infin, &r);
                FUZZ_CHECK(fuzz::same(v, mvbvtc_(&nu, lower, upper, infin, &r)),
                           "mvbvtc_ not repeatable");
                if (valid_complement(lower, upper, infin, nu >= 1) && valid_correlation(r)) {
                    // Up to four pieces, each with the accuracy of its family.
                    FUZZ_CHECK(fuzz::probability(v, 4 * (nu >= 1 ? kStudent : kSecondFamily)),
                               "mvbvtc_(%d, [%a, %a] x [%a, %a], codes (%d, %d), r %a) = %a", nu,
                               lower[0], upper[0], lower[1], upper[1], infin[0], infin[1], r, v);
                }
                break;
            }
        }
    }
    return 0;
}
