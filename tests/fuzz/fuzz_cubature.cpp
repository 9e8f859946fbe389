// Fuzz harness: the cubature engine's directly callable routines bsinit_,
// rulnrm_, fulsum_, basrul_, differ_, trestr_, adbase_ and adapt_. Every
// array has exactly the length that the routine's contract in mvprob.h gives
// for the fuzzed counts (a zero length where a count is not positive), so
// AddressSanitizer sees any access beyond it. The host integrand checks that
// it is called with the caller's own nvar address and, where the region lies
// in the unit cube, at points strictly inside the open cube (0, 1)^nvar.
//
// Promises checked (mvprob.h and the engine's headers):
//   - bsinit_: for the pairing of adapt_ the basic rule's weights sum to 1
//     with the set sizes and the null rules to 0; any other pair only clears
//     the 4 ngen weights and nvar ngen generator entries;
//   - fulsum_: every point of the set once (the count of distinct signed
//     permutations), the generator restored;
//   - basrul_ / differ_: a region that cannot be walked evaluates nothing and
//     gives zeros; otherwise nrpts or 4 nvar + 1 evaluations per cell, a
//     constant integrand integrated exactly (to rounding), err >= 0, the axis
//     within 1..nvar;
//   - trestr_: the max-heap order after insertions and top updates;
//   - adapt_ / adbase_: status 0, 1 or 2; with status 2 nothing but minevl
//     written (the work array, errest and result untouched, nothing
//     evaluated) and minevl the rule size; otherwise minevl equal to the
//     evaluations made, status 0 only where the tolerance is met, no NaN with
//     status 0 for an integrand with finite values; a fresh call independent
//     of what the work array held; continuation calls on the same work array.
//   - every call repeated gives the same bits.
//
// Budgets and sizes are kept small so that one execution is fast: budgets
// and minevl at most 5000 evaluations, lwork at most 20000, at most 200
// regions for adbase_, regions of basrul_ / differ_ of at most a few hundred
// cells (their cost is (b - a) / (2 hwid) cells per axis, the caller's choice).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz.hpp"
#include "mvprob.h"

namespace {

constexpr int kMaxBudget = 5000;
constexpr int kMaxWork = 20000;
constexpr int kMaxRegions = 200;

// An array of exactly n doubles (none for n <= 0) on the heap, so that any
// access past it is seen.
struct Array {
    double* p;
    long n;
    explicit Array(long count, double fill = 0.0) : n(count > 0 ? count : 0) {
        p = new double[static_cast<std::size_t>(n)];
        for (long i = 0; i < n; ++i) p[i] = fill;
    }
    ~Array() { delete[] p; }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    void copy_from(const Array& o) {
        std::memcpy(p, o.p, sizeof(double) * static_cast<std::size_t>(std::min(n, o.n)));
    }
    bool same_as(const Array& o) const {
        return n == o.n && std::memcmp(p, o.p, sizeof(double) * static_cast<std::size_t>(n)) == 0;
    }
};

// ---- the host's integrand ------------------------------------------------------

struct Host {
    const int* nvar = nullptr;  // the address the caller handed over
    bool inside = false;        // check that points lie in the open unit cube
    int kind = 0;
    double c = 1.0;
    long calls = 0;
};
Host host;

double integrand(const int* nvar, const double* w) {
    FUZZ_CHECK(nvar == host.nvar, "integrand called with nvar at %p, the caller's is at %p",
               static_cast<const void*>(nvar), static_cast<const void*>(host.nvar));
    ++host.calls;
    const int n = *nvar;
    if (host.inside) {
        for (int i = 0; i < n; ++i) {
            FUZZ_CHECK(w[i] > 0.0 && w[i] < 1.0, "point coordinate %d of %d is %a", i + 1, n, w[i]);
        }
    }
    double v = 0.0;
    switch (host.kind) {
        case 0: v = host.c; break;
        case 1:
            v = 1.0;
            for (int i = 0; i < n; ++i) v *= 1.0 + w[i];
            break;
        case 2: {
            double s = 0.0;
            for (int i = 0; i < n; ++i) s += (w[i] - 0.5) * (w[i] - 0.5);
            v = std::exp(-100.0 * s);
            break;
        }
        case 3: v = n > 0 && w[0] < 0.5 ? 1.0 : 0.0; break;
        case 4: v = n > 0 && w[0] < 0.3 ? fuzz::kNaN : 1.0; break;
        default: v = n > 0 && w[0] > 0.9 ? fuzz::kInf : 0.5; break;
    }
    return v;
}

// Whether the integrand's values are finite numbers whose weighted sums
// cannot overflow.
bool finite_kind() {
    return host.kind <= 3 && std::fabs(host.c) <= 1e290;
}

void set_host(fuzz::Input& in, const int* nvar, bool inside) {
    host.nvar = nvar;
    host.inside = inside;
    host.kind = in.choice(6);
    host.c = host.kind == 0 ? (in.flag() ? 1.0 : in.real()) : 1.0;
    host.calls = 0;
}

// ---- sizes of the rule ---------------------------------------------------------

int rule_generators(int nvar) {
    return nvar == 1 ? 5 : 6;
}

long rule_points(int nvar) {
    if (nvar < 1) return 0;
    if (nvar == 1) return 9;
    const long n = nvar;
    if (n <= 11) return (1L << n) + 2 * n * (n + 2) + 1;
    return 2 * n * (2 * n + 1) + 1;
}

// Set sizes genpts(1..ngen) of the pairing of adapt_.
std::vector<double> set_sizes(int nvar) {
    const double n = nvar;
    if (nvar == 1) return {1, 2, 2, 2, 2};
    const double last = nvar <= 11 ? std::ldexp(1.0, nvar) : 2 * n * (n - 1);
    return {1, 2 * n, 2 * n, 2 * n, 2 * n * (n - 1), last};
}

int fold(int v, int lo, int hi) {
    if (v >= lo && v <= hi) return v;
    const long span = static_cast<long>(hi) - lo + 1;
    long r = (static_cast<long>(v) - lo) % span;
    if (r < 0) r += span;
    return static_cast<int>(lo + r);
}

int small_nvar(fuzz::Input& in, int hi) {
    return in.choice(8) == 0 ? fold(in.integer(), -3, hi) : in.integer_in(1, std::min(hi, 6));
}

// A budget: any int, folded into [-kMaxBudget, kMaxBudget] when outside.
int budget(fuzz::Input& in) {
    return fold(in.integer(), -kMaxBudget, kMaxBudget);
}

// ---- the routines ----------------------------------------------------------------

void rule_tables(fuzz::Input& in) {
    const int nvar = in.choice(4) == 0 ? fold(in.integer(), -40, 40) : in.integer_in(1, 40);
    const int ngen = in.flag() ? rule_generators(nvar) : fold(in.integer(), -8, 8);
    Array wts(4L * ngen, fuzz::kNaN), gens(static_cast<long>(nvar) * ngen, fuzz::kNaN);
    bsinit_(&nvar, wts.p, &ngen, gens.p);
    Array wts2(4L * ngen, 7.0), gens2(static_cast<long>(nvar) * ngen, 7.0);
    bsinit_(&nvar, wts2.p, &ngen, gens2.p);
    FUZZ_CHECK(wts.same_as(wts2) && gens.same_as(gens2),
               "bsinit_(%d, %d) depends on the old tables", nvar, ngen);
    if (nvar < 1 || ngen != rule_generators(nvar)) {
        for (long i = 0; i < wts.n; ++i)
            FUZZ_CHECK(wts.p[i] == 0.0, "bsinit_(%d, %d): weight %ld = %a", nvar, ngen, i,
                       wts.p[i]);
        for (long i = 0; i < gens.n; ++i)
            FUZZ_CHECK(gens.p[i] == 0.0, "bsinit_(%d, %d): generator entry %ld = %a", nvar, ngen, i,
                       gens.p[i]);
        return;
    }
    const std::vector<double> genpts = set_sizes(nvar);
    for (int k = 0; k < 4; ++k) {
        double sum = 0.0, scale = 0.0;
        for (int j = 0; j < ngen; ++j) {
            sum += genpts[j] * wts.p[k * ngen + j];
            scale += std::fabs(genpts[j] * wts.p[k * ngen + j]);
        }
        const double expect = k == 0 ? 1.0 : 0.0;
        FUZZ_CHECK(std::fabs(sum - expect) <= 1e-13 * std::max(1.0, scale),
                   "bsinit_(%d): rule %d sums to %a", nvar, k + 1, sum);
    }
    for (long i = 0; i < gens.n; ++i) {
        FUZZ_CHECK(gens.p[i] >= 0.0 && gens.p[i] < 1.0, "bsinit_(%d): generator entry %ld = %a",
                   nvar, i, gens.p[i]);
    }
}

void null_rules(fuzz::Input& in) {
    const int ngen = fold(in.integer(), -2, 8);
    const int nrule = fold(in.integer(), -2, 6);
    const double rscale = in.flag() ? 2.0 : in.real();
    std::vector<int> counts(static_cast<std::size_t>(std::max(ngen, 0)));
    for (int& c : counts) c = in.flag() ? in.integer_in(1, 64) : in.integer();
    int* genpts = new int[counts.size()];
    std::copy(counts.begin(), counts.end(), genpts);
    const long size = ngen > 0 && nrule > 0 ? static_cast<long>(ngen) * nrule : 0;
    Array wts(size), again(size);
    for (long i = 0; i < size; ++i) wts.p[i] = in.real();
    again.copy_from(wts);
    rulnrm_(&ngen, &nrule, genpts, wts.p, &rscale);
    rulnrm_(&ngen, &nrule, genpts, again.p, &rscale);
    FUZZ_CHECK(wts.same_as(again), "rulnrm_(%d, %d) not repeatable", ngen, nrule);
    delete[] genpts;
}

// A generator column of the rule of nvar variables, or fuzzed coordinates.
void generator(fuzz::Input& in, int nvar, double* g, bool& from_rule) {
    from_rule = in.flag() && nvar >= 1;
    if (from_rule) {
        const int ngen = rule_generators(nvar);
        Array wts(4L * ngen), gens(static_cast<long>(nvar) * ngen);
        bsinit_(&nvar, wts.p, &ngen, gens.p);
        const int j = in.choice(ngen);
        for (int i = 0; i < nvar; ++i) g[i] = gens.p[static_cast<long>(j) * nvar + i];
    } else {
        for (int i = 0; i < nvar; ++i) g[i] = in.real();
    }
}

// Distinct signed permutations of g (non-negative, any order): the points of its set.
double set_size(const double* g, int nvar) {
    std::vector<double> v(g, g + nvar);
    std::sort(v.begin(), v.end());
    double perms = 1.0;
    int run = 1;
    int nonzero = 0;
    for (int i = 0; i < nvar; ++i) {
        perms *= i + 1;
        if (i > 0 && v[i] == v[i - 1]) {
            ++run;
            perms /= run;
        } else {
            run = 1;
        }
        if (v[i] != 0.0) ++nonzero;
    }
    return perms * std::ldexp(1.0, nonzero);
}

void symmetric_sum(fuzz::Input& in) {
    const int nvar = small_nvar(in, 9);
    const long n = std::max(nvar, 0);
    Array centre(n), hwid(n), x(n), g(n);
    bool from_rule = false;
    generator(in, nvar, g.p, from_rule);
    // A set of n distinct coordinates has n! 2^n points: keep fuzzed ones small.
    if (!from_rule && nvar > 6) return;
    const bool cell = in.flag();
    for (long i = 0; i < n; ++i) {
        if (cell) {
            // A cell of the unit cube.
            hwid.p[i] = std::ldexp(1.0, -in.integer_in(1, 30)) * (in.flag() ? 1.0 : 0.75);
            centre.p[i] = hwid.p[i] + in.real_in(0.0, 1.0 - 2 * hwid.p[i]);
        } else {
            centre.p[i] = in.real();
            hwid.p[i] = in.real();
        }
    }
    const bool ordered = std::is_sorted(g.p, g.p + n, [](double a, double b) { return a > b; }) &&
                         std::all_of(g.p, g.p + n, [](double v) { return v >= 0.0; });
    const bool inside = cell && from_rule;
    set_host(in, &nvar, inside);
    Array g0(n);
    g0.copy_from(g);
    const double s = fulsum_(&nvar, centre.p, hwid.p, x.p, g.p, integrand);
    const long calls = host.calls;
    host.calls = 0;
    // A generator outside the contract (a negative coordinate) may come back
    // changed: the repeat starts from the same generator.
    Array g1(n);
    g1.copy_from(g0);
    const double again = fulsum_(&nvar, centre.p, hwid.p, x.p, g1.p, integrand);
    FUZZ_CHECK(fuzz::same(s, again), "fulsum_(%d) not repeatable", nvar);
    if (ordered && nvar >= 1 && nvar <= 9) {
        for (long i = 0; i < n; ++i) {
            FUZZ_CHECK(g.p[i] == g0.p[i], "fulsum_(%d): generator %ld came back as %a, was %a",
                       nvar, i, g.p[i], g0.p[i]);
        }
        const double expect = set_size(g0.p, nvar);
        FUZZ_CHECK(static_cast<double>(calls) == expect, "fulsum_(%d): %ld evaluations, %g points",
                   nvar, calls, expect);
    }
}

// A region for basrul_ / differ_: in the unit cube, m cells along each axis
// (hwid = (b - a) / (2 m)), or fuzzed corners and half-widths. inside: the
// region lies in the unit cube, tiled by its cells, with half-widths of at
// least 2^-30 (the engine's own passes treat narrower cells as possibly on
// the boundary).
struct Region {
    long n;
    Array a, b, hwid;
    double cells = 1.0;
    bool inside = true;
    bool walkable = true;
    Region(fuzz::Input& in, int nvar) : n(std::max(nvar, 0)), a(n), b(n), hwid(n) {
        const bool tiled = in.choice(3) != 0;
        for (long i = 0; i < n; ++i) {
            if (tiled) {
                const int m = in.integer_in(1, 3);
                double lo = in.real_in(0.0, 1.0), hi = in.real_in(0.0, 1.0);
                if (lo > hi) std::swap(lo, hi);
                if (hi - lo < 0x1p-20) hi = std::min(1.0, lo + 0.25), lo = hi - 0.25;
                a.p[i] = lo;
                b.p[i] = hi;
                hwid.p[i] = (hi - lo) / (2 * m);
            } else {
                a.p[i] = in.real();
                b.p[i] = in.real();
                hwid.p[i] = in.flag() ? (b.p[i] - a.p[i]) / (2 * in.integer_in(1, 3)) : in.real();
            }
            const double lo = a.p[i], hi = b.p[i], h = hwid.p[i];
            walkable =
                walkable && std::isfinite(lo) && std::isfinite(hi) && h > 0 && std::isfinite(h);
            inside = inside && tiled && lo >= 0.0 && hi <= 1.0 && lo < hi && h >= 0x1p-30;
            // Cells walked along the axis: centres a + h, a + 3h, ... below b.
            const double along =
                walkable ? (hi > lo + h ? std::floor((hi - lo - h) / (2 * h)) + 1 : 1.0) : 1.0;
            cells *= std::max(1.0, along);
        }
        inside = inside && walkable;
    }
};

void basic_rule(fuzz::Input& in) {
    const int nvar = small_nvar(in, 8);
    const long n = std::max(nvar, 0);
    const bool paired = in.choice(4) != 0;
    const int ngen = paired ? rule_generators(nvar) : fold(in.integer(), -1, 7);
    Array wts(4L * ngen), gens(static_cast<long>(nvar) * ngen);
    const bool tables = paired || in.flag();
    if (tables) {
        bsinit_(&nvar, wts.p, &ngen, gens.p);
    } else {
        for (long i = 0; i < wts.n; ++i) wts.p[i] = in.real();
        for (long i = 0; i < gens.n; ++i) gens.p[i] = in.real();
    }
    Region region(in, nvar);
    const bool rule = paired && nvar >= 1;
    // The cost is the caller's choice; keep it small. A fuzzed generator of
    // n distinct nonzero coordinates has n! 2^n points.
    double per_cell = static_cast<double>(std::max(rule_points(nvar), 1L));
    if (!tables) {
        per_cell = 1.0;
        for (long i = 1; i <= n; ++i) per_cell *= 2.0 * static_cast<double>(i);
    }
    if (region.walkable && region.cells * per_cell * std::max(ngen, 1) > 60000) return;
    Array centre(n), z(n), gens0(gens.n);
    gens0.copy_from(gens);
    double err = fuzz::kNaN, est = fuzz::kNaN;
    set_host(in, &nvar, region.inside && rule);
    basrul_(&nvar, region.a.p, region.b.p, region.hwid.p, integrand, wts.p, &ngen, gens.p, centre.p,
            z.p, &err, &est);
    const long calls = host.calls;
    double err2 = 0.0, est2 = 0.0;
    host.calls = 0;
    // Generators outside the contract (negative or unordered coordinates)
    // may come back changed: the repeat starts from the same tables.
    gens.copy_from(gens0);
    basrul_(&nvar, region.a.p, region.b.p, region.hwid.p, integrand, wts.p, &ngen, gens.p, centre.p,
            z.p, &err2, &est2);
    FUZZ_CHECK(fuzz::same(err, err2) && fuzz::same(est, est2), "basrul_(%d) not repeatable", nvar);
    if (nvar >= 1 && !region.walkable) {
        FUZZ_CHECK(calls == 0 && err == 0.0 && est == 0.0,
                   "basrul_(%d) on a region that cannot be walked: %ld evaluations, err %a, est %a",
                   nvar, calls, err, est);
        return;
    }
    if (!rule || !region.inside) return;
    FUZZ_CHECK(static_cast<double>(calls) == region.cells * static_cast<double>(rule_points(nvar)),
               "basrul_(%d): %ld evaluations for %g cells", nvar, calls, region.cells);
    if (finite_kind()) FUZZ_CHECK(err >= 0.0, "basrul_(%d): err = %a", nvar, err);
    if (host.kind == 0 && std::fabs(host.c) <= 1e290) {
        double volume = 1.0;
        for (long i = 0; i < n; ++i) volume *= 2 * region.hwid.p[i];
        const double expect = host.c * volume * region.cells;
        FUZZ_CHECK(std::fabs(est - expect) <= 1e-12 * std::fabs(expect) + 1e-300,
                   "basrul_(%d): constant %a over %g cells of volume %a gives %a", nvar, host.c,
                   region.cells, volume, est);
    }
}

void subdivision(fuzz::Input& in) {
    const int nvar = small_nvar(in, 8);
    const long n = std::max(nvar, 0);
    Region region(in, nvar);
    if (region.walkable && region.cells * (4.0 * n + 1) > 60000) return;
    Array z(n), dif(n, -3.0);
    int axis = in.flag() ? in.integer_in(0, std::max(nvar, 0)) : in.integer();
    const int axis0 = axis;
    int ndifev = -5;
    set_host(in, &nvar, region.inside);
    differ_(&nvar, region.a.p, region.b.p, region.hwid.p, z.p, dif.p, integrand, &axis, &ndifev);
    const long calls = host.calls;
    Array dif2(n);
    int axis2 = axis0, ndifev2 = -5;
    differ_(&nvar, region.a.p, region.b.p, region.hwid.p, z.p, dif2.p, integrand, &axis2, &ndifev2);
    FUZZ_CHECK(axis == axis2 && ndifev == ndifev2 && (nvar < 2 || dif.same_as(dif2)),
               "differ_(%d) not repeatable", nvar);
    if (nvar < 1) return;
    FUZZ_CHECK(axis >= 1 && axis <= nvar, "differ_(%d) chose axis %d (from %d)", nvar, axis, axis0);
    FUZZ_CHECK(ndifev == calls, "differ_(%d): ndifev %d, %ld evaluations", nvar, ndifev, calls);
    if (nvar >= 2 && !region.walkable) {
        FUZZ_CHECK(calls == 0, "differ_(%d) evaluated a region that cannot be walked", nvar);
        for (long i = 0; i < n; ++i)
            FUZZ_CHECK(dif.p[i] == 0.0, "differ_(%d): dif %ld = %a", nvar, i, dif.p[i]);
    }
    if (nvar >= 2 && region.inside) {
        FUZZ_CHECK(static_cast<double>(calls) == region.cells * (4.0 * nvar + 1),
                   "differ_(%d): %ld evaluations for %g cells", nvar, calls, region.cells);
    }
}

void heap(fuzz::Input& in) {
    const int nrgn = fold(in.integer(), -2, 64);
    const long n = std::max(nrgn, 0);
    Array h(n), err(n);
    const bool garbage = in.choice(4) == 0;
    for (long i = 0; i < n; ++i) {
        err.p[i] = garbage ? in.real() : in.real_in(0.0, 8.0);
        if (!garbage && in.choice(4) == 0) err.p[i] = std::floor(err.p[i]);  // ties
        h.p[i] = garbage ? in.real() : 0.0;
    }
    if (garbage) {
        const int ireg = in.integer();
        trestr_(&ireg, &nrgn, h.p, err.p);
        return;
    }
    // Insert regions 1..nrgn in turn, then update the top a few times.
    auto ordered = [&](int size) {
        for (int k = 2; k <= size; ++k) {
            const double key = err.p[static_cast<long>(h.p[k - 1]) - 1];
            const double parent = err.p[static_cast<long>(h.p[k / 2 - 1]) - 1];
            if (key > parent) return false;
        }
        return true;
    };
    for (int k = 1; k <= nrgn; ++k) {
        trestr_(&k, &k, h.p, err.p);
        FUZZ_CHECK(ordered(k), "trestr_: heap order broken after inserting region %d", k);
    }
    for (int t = 0; t < 4 && nrgn >= 1; ++t) {
        const int top = static_cast<int>(h.p[0]);
        FUZZ_CHECK(top >= 1 && top <= nrgn, "trestr_: top %d", top);
        err.p[top - 1] = in.real_in(0.0, 8.0);
        trestr_(&top, &nrgn, h.p, err.p);
        FUZZ_CHECK(ordered(nrgn), "trestr_: heap order broken after updating region %d", top);
    }
    std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
    for (long k = 0; k < n; ++k) {
        const long r = static_cast<long>(h.p[k]);
        FUZZ_CHECK(r >= 1 && r <= n && !seen[r], "trestr_: heap entry %ld is %a", k + 1, h.p[k]);
        seen[r] = 1;
    }
}

// Status 2: only minevl written, set to the rule size.
void check_rejected(int nvar, int minevl, long calls) {
    FUZZ_CHECK(calls == 0, "rejected call made %ld evaluations", calls);
    const long size = nvar < 1 ? -1 : std::min<long>(rule_points(nvar), 2147483647L);
    if (size >= 0)
        FUZZ_CHECK(minevl == size, "rejected call: minevl %d, rule size %ld", minevl, size);
}

void check_done(int inform, int minevl, long calls, double errest, double result, double abstol,
                double reltol, int asked) {
    FUZZ_CHECK(minevl == calls, "minevl %d, %ld evaluations made", minevl, calls);
    if (inform == 0) {
        double tol;
        const double rel = reltol * std::fabs(result);
        if (std::isnan(abstol))
            tol = rel;
        else if (std::isnan(rel))
            tol = abstol;
        else
            tol = std::max(abstol, rel);
        FUZZ_CHECK(!(errest > tol), "status 0 with errest %a above the tolerance %a", errest, tol);
        if (asked >= 0)
            FUZZ_CHECK(calls >= asked, "status 0 after %ld evaluations, %d asked", calls, asked);
        // (On regions the engine made: host.inside says so.)
        if (finite_kind() && host.inside) {
            FUZZ_CHECK(!std::isnan(result) && !std::isnan(errest),
                       "status 0 with result %a, errest %a", result, errest);
        }
    }
}

void adaptive(fuzz::Input& in) {
    const int nvar = small_nvar(in, 30);
    const int lwork = in.flag() ? 8000 : fold(in.integer(), -10, kMaxWork);
    int minevl = in.choice(3) == 0 ? budget(in) : 0;
    const int maxevl = budget(in);
    const double abstol = in.flag() ? in.real_in(0.0, 1e-2) : in.real();
    const double reltol = in.flag() ? 0.0 : in.real();
    // Points inside the open cube: a fresh call, and continuations of the
    // regions it stored. (A continuation of a work array that adapt_ did not
    // fill is outside the contract: its regions can lie anywhere.)
    set_host(in, &nvar, minevl >= 0);
    fuzz::context().clear();
    fuzz::note(
        "adapt_ nvar %d lwork %d minevl %d maxevl %d abstol %a reltol %a integrand %d (c %a)", nvar,
        lwork, minevl, maxevl, abstol, reltol, host.kind, host.c);

    // A fresh call must not depend on what the work array held.
    Array work(lwork, fuzz::kNaN), other(lwork, 3.5);
    const Array before(lwork, fuzz::kNaN);
    double errest = -1.0, result = -2.0;
    int inform = -1;
    const int asked = minevl;
    int m2 = minevl;
    adapt_(&nvar, &minevl, &maxevl, integrand, &abstol, &reltol, &lwork, work.p, &errest, &result,
           &inform);
    const long calls = host.calls;
    FUZZ_CHECK(inform >= 0 && inform <= 2, "adapt_ status %d", inform);
    double e2 = -1.0, r2 = -2.0;
    int i2 = -1;
    host.calls = 0;
    adapt_(&nvar, &m2, &maxevl, integrand, &abstol, &reltol, &lwork, other.p, &e2, &r2, &i2);
    FUZZ_CHECK(asked < 0 ||
                   i2 == inform && m2 == minevl && fuzz::same(e2, errest) && fuzz::same(r2, result),
               "adapt_(%d): a fresh call depends on the old work array", nvar);
    if (inform == 2) {
        check_rejected(nvar, minevl, calls);
        FUZZ_CHECK(work.same_as(before) && errest == -1.0 && result == -2.0,
                   "rejected adapt_ call wrote more than minevl");
        return;
    } else {
        check_done(inform, minevl, calls, errest, result, abstol, reltol, asked);
        // The same work array holds the same regions whichever array was used.
        FUZZ_CHECK(work.n == other.n, "work sizes");
    }

    // Continuations with new budgets and tolerances.
    for (int round = 0; round < 3 && !in.empty(); ++round) {
        int m = -1 - in.choice(3);
        const int mx = budget(in);
        const double at = in.flag() ? abstol / 4 : in.real();
        const double rt = in.flag() ? reltol : in.real();
        const Array kept(lwork);
        std::memcpy(kept.p, work.p, sizeof(double) * static_cast<std::size_t>(kept.n));
        double e = -1.0, r = -2.0;
        int status = -1;
        host.calls = 0;
        adapt_(&nvar, &m, &mx, integrand, &at, &rt, &lwork, work.p, &e, &r, &status);
        FUZZ_CHECK(status >= 0 && status <= 2, "adapt_ continuation status %d", status);
        if (status == 2) {
            check_rejected(nvar, m, host.calls);
            FUZZ_CHECK(work.same_as(kept) && e == -1.0 && r == -2.0,
                       "rejected continuation wrote more than minevl");
        } else {
            check_done(status, m, host.calls, e, r, at, rt, -1);
        }
    }
}

void adaptive_body(fuzz::Input& in) {
    const int nvar = in.choice(6) == 0 ? fold(in.integer(), -3, 10) : in.integer_in(1, 5);
    const long n = std::max(nvar, 0);
    const int maxrgn = in.flag() ? in.integer_in(1, 64) : fold(in.integer(), -3, kMaxRegions);
    const long points = rule_points(nvar);
    int nrpts = in.choice(4) != 0 ? static_cast<int>(points) : in.integer();
    int ngen = in.choice(4) != 0 ? rule_generators(nvar) : fold(in.integer(), -1, 8);
    int minevl = in.choice(3) == 0 ? budget(in) : 0;
    // A stated rule size below the real one lets the initial mesh grow past
    // the budget (its cost is counted in stated sizes): keep such calls small.
    if (nrpts < points && minevl > 200) minevl = 200;
    const int maxevl = budget(in);
    const double abstol = in.flag() ? in.real_in(0.0, 1e-2) : in.real();
    const double reltol = in.flag() ? 0.0 : in.real();
    const long m = std::max(maxrgn, 0);
    Array rgnerr(m, -1), rgnval(m, -1), heapv(m, -1), rgnlo(n * m, -1), rgnhi(n * m, -1),
        rgnmsh(n * m, -1), wts(4L * std::max(ngen, 0)), gens(n * std::max(ngen, 0)), lo(n), hi(n),
        hwid(n), msh(n), scr(2 * n);
    double errest = -1.0, result = -2.0;
    int nrgn = in.flag() ? 0 : in.integer();
    int inform = -1;
    // As for adapt_: points inside for a fresh call and its continuation.
    set_host(in, &nvar, minevl >= 0);
    fuzz::context().clear();
    fuzz::note(
        "adbase_ nvar %d maxrgn %d nrpts %d ngen %d minevl %d maxevl %d abstol %a reltol %a "
        "nrgn %d integrand %d (c %a)",
        nvar, maxrgn, nrpts, ngen, minevl, maxevl, abstol, reltol, nrgn, host.kind, host.c);
    const int asked = minevl;
    adbase_(&nvar, &minevl, &maxevl, integrand, &abstol, &reltol, &errest, &result, &nrgn, &maxrgn,
            &nrpts, &ngen, rgnerr.p, rgnval.p, heapv.p, rgnlo.p, rgnhi.p, rgnmsh.p, wts.p, gens.p,
            lo.p, hi.p, hwid.p, msh.p, scr.p, &inform);
    FUZZ_CHECK(inform >= 0 && inform <= 2, "adbase_ status %d", inform);
    if (inform == 2) {
        check_rejected(nvar, minevl, host.calls);
        for (long i = 0; i < m; ++i)
            FUZZ_CHECK(rgnerr.p[i] == -1 && heapv.p[i] == -1, "rejected adbase_ wrote its arrays");
        FUZZ_CHECK(errest == -1.0 && result == -2.0, "rejected adbase_ wrote errest or result");
        return;
    } else {
        check_done(inform, minevl, host.calls, errest, result, abstol, reltol, asked);
        FUZZ_CHECK(nrgn >= 1 && nrgn <= maxrgn, "adbase_: nrgn %d of %d", nrgn, maxrgn);
    }
    // A continuation on the regions it stored.
    int more = -1;
    const int mx = budget(in);
    // A count of stored regions changed by the caller: fewer regions are
    // still regions the engine made, more are not.
    const int stored = nrgn;
    if (in.choice(4) == 0) nrgn = in.integer();
    host.inside = host.inside && nrgn <= stored;
    inform = -1;
    host.calls = 0;
    adbase_(&nvar, &more, &mx, integrand, &abstol, &reltol, &errest, &result, &nrgn, &maxrgn,
            &nrpts, &ngen, rgnerr.p, rgnval.p, heapv.p, rgnlo.p, rgnhi.p, rgnmsh.p, wts.p, gens.p,
            lo.p, hi.p, hwid.p, msh.p, scr.p, &inform);
    FUZZ_CHECK(inform >= 0 && inform <= 2, "adbase_ continuation status %d", inform);
    if (inform == 2) {
        check_rejected(nvar, more, host.calls);
    } else {
        check_done(inform, more, host.calls, errest, result, abstol, reltol, -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::context().clear();
    for (int step = 0; step < 4 && !in.empty(); ++step) {
        switch (in.choice(8)) {
            case 0: rule_tables(in); break;
            case 1: null_rules(in); break;
            case 2: symmetric_sum(in); break;
            case 3: basic_rule(in); break;
            case 4: subdivision(in); break;
            case 5: heap(in); break;
            case 6: adaptive(in); break;
            default: adaptive_body(in); break;
        }
    }
    return 0;
}
