// Exported cubature engine routines: read the arguments through their
// addresses and run the engine templates on the host's integrand.
#include <cstdint>

#include "cubature/adapt.hpp"
#include "cubature/basic_rule.hpp"
#include "cubature/rules.hpp"
#include "cubature/subdivision.hpp"
#include "mvprob.h"

namespace {

// The host's integrand, called with the host's own nvar address.
struct HostIntegrand {
    mvprob_integrand fcn;
    // Kept as the host's address and not as a copy, so the variable must stay alive for every
    // evaluation; each wrapper builds its adapter for a single call.
    const int* nvar;
    // The dimension supplied by the engine is ignored: fcn receives the stored address, and the
    // wrappers pass the value behind that same address to the engine.
    double operator()(int, const double* x) const { return fcn(nvar, x); }
};

}  // namespace

extern "C" {

// For nvar = 3 and ngen = 6, wts needs 4 * 6 = 24 doubles and gens 3 * 6 = 18; with ngen = 5 the
// call clears 20 and 15 entries and builds no rule.
void bsinit_(const int* nvar, double* wts, const int* ngen, double* gens) {
    mvprob::bsinit(*nvar, wts, *ngen, gens);
}

// The int set sizes select the 32-bit overload. bsinit already normalises its own columns, and a
// second pass here would subtract column 1 from them again.
void rulnrm_(const int* ngen, const int* nrule, const int* genpts, double* wts,
             const double* rscale) {
    mvprob::rulnrm(*ngen, *nrule, genpts, wts, *rscale);
}

double fulsum_(const int* nvar, const double* centre, const double* hwid, double* x, double* g,
               mvprob_integrand fcn) {
    HostIntegrand f{fcn, nvar};
    return mvprob::fulsum(*nvar, centre, hwid, x, g, f);
}

void basrul_(const int* nvar, const double* a, const double* b, const double* hwid,
             mvprob_integrand fcn, const double* wts, const int* ngen, double* gens,
             double* centre, double* z, double* err, double* est) {
    HostIntegrand f{fcn, nvar};
    mvprob::basrul(*nvar, a, b, hwid, f, wts, *ngen, gens, centre, z, *err, *est);
}

// axis is input and output: the candidate is the axis after the stored one, so with nvar = 3 a
// stored 3 makes axis 1 the candidate that keeps ties.
void differ_(const int* nvar, const double* a, const double* b, const double* hwid, double* z,
             double* dif, mvprob_integrand fcn, int* axis, int* ndifev) {
    HostIntegrand f{fcn, nvar};
    // The engine counts in 64 bits, 4 * nvar + 1 per cell: 8 cells in 3 variables give 8 * 13 =
    // 104. The host's counter is an int, hence the conversion below.
    std::int64_t evaluations = 0;
    mvprob::differ(*nvar, a, b, hwid, z, dif, f, *axis, evaluations);
    *ndifev = mvprob::engine_detail::saturated(evaluations);
}

void trestr_(const int* ireg, const int* nrgn, double* heap, const double* rgnerr) {
    mvprob::trestr(*ireg, *nrgn, heap, rgnerr);
}

void adbase_(const int* nvar, int* minevl, const int* maxevl, mvprob_integrand fcn,
             const double* abstol, const double* reltol, double* errest, double* result,
             int* nrgn, const int* maxrgn, const int* nrpts, const int* ngen, double* rgnerr,
             double* rgnval, double* heap, double* rgnlo, double* rgnhi, double* rgnmsh,
             double* wts, double* gens, double* lo, double* hi, double* hwid, double* msh,
             double* scr, int* inform) {
    HostIntegrand f{fcn, nvar};
    mvprob::adbase(*nvar, *minevl, *maxevl, f, *abstol, *reltol, *errest, *result, *nrgn,
                   *maxrgn, *nrpts, *ngen, rgnerr, rgnval, heap, rgnlo, rgnhi, rgnmsh, wts,
                   gens, lo, hi, hwid, msh, scr, *inform);
}

void adapt_(const int* nvar, int* minevl, const int* maxevl, mvprob_integrand fcn,
            const double* abstol, const double* reltol, const int* lwork, double* work,
            double* errest, double* result, int* inform) {
    HostIntegrand f{fcn, nvar};
    mvprob::adapt(*nvar, *minevl, *maxevl, f, *abstol, *reltol, *lwork, work, *errest, *result,
                  *inform);
}

}  // extern "C"
