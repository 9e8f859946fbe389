// One problem from the caller's arguments to its Result: checks, standard
// form, the direct answers and the integration methods.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api/chi_tail.hpp"
#include "api/fold.hpp"
#include "api/one_factor.hpp"
#include "api/problem.hpp"
#include "api/tail_integrand.hpp"
#include "api/trivariate.hpp"
#include "lattice/lattice.hpp"
#include "cubature/batch.hpp"
#include "cubature/totals.hpp"
#include "mvn/integrand.hpp"
#include "mvprob.hpp"
#include "mvt/chi_integrand.hpp"
#include "mvt/integrand.hpp"
#include "parallel/thread_pool.hpp"
#include "tilting/tilting.hpp"
#include "univariate/student_t.hpp"

namespace mvprob::api {

// Everything one problem computation writes. One per call or per batch
// worker; a worker reuses it from problem to problem. The integrand states
// are made when a problem first needs them.
struct Workspace {
    Standardisation matrix;
    StandardProblem problem;
    std::unique_ptr<NormalIntegrand> normal;
    std::unique_ptr<TailNormalState> tail;  // the normal integrand of the adaptive and lattice methods
    std::unique_ptr<StudentIntegrand> student;
    DensityCache cache;
    std::vector<double> work;
    RegionTotals totals;  // the adaptive engine's running region totals
    std::vector<QuadratureInterval> intervals;
    std::vector<FactorInterval> factor_outer, factor_inner;  // one-factor quadratures
    OneFactor factor;
    std::unique_ptr<LatticeWorkspace> lattice;
    // Where the engine collects the points of a step (made on first use).
    std::unique_ptr<BatchStorage> batch;
    // Threads inside one problem: 1 for a batch worker (one problem per
    // thread); a one-problem call sets its resolved Options::threads. The
    // pool is started at the first split of a batch, the per-thread density
    // caches are made on first use.
    int threads = 1;
    std::unique_ptr<DeferredPool> pool;
    std::vector<DensityCache> caches;
    // One block per thread of a lattice round, left uninitialised (scratch:
    // the pages of a thread that never helps are never touched).
    std::unique_ptr<LatticeBlock[]> blocks;
    int block_count = 0;
    LatticeBlock* lattice_blocks(int threads) {
        if (block_count < threads) {
            blocks.reset(new LatticeBlock[static_cast<std::size_t>(threads)]);
            block_count = threads;
        }
        return blocks.get();
    }
    // The tilting method's prepared problem and each thread's scratch.
    std::unique_ptr<TiltingProblem> tilting;
    std::vector<double> tilting_scratch;
    // A problem with dependent variables, folded (api/fold.hpp).
    std::unique_ptr<FoldedProblem> folded;
    FoldedProblem& fold_state() {
        if (!folded) folded = std::make_unique<FoldedProblem>();
        return *folded;
    }

    LatticeWorkspace& lattice_state() {
        if (!lattice) lattice.reset(new LatticeWorkspace);
        return *lattice;
    }
    TiltingProblem& tilting_state() {
        if (!tilting) tilting = std::make_unique<TiltingProblem>();
        return *tilting;
    }
    TailNormalState& tail_state() {
        if (!tail) tail = std::make_unique<TailNormalState>();
        return *tail;
    }
    NormalIntegrand& normal_state() {
        if (!normal) normal.reset(new NormalIntegrand);
        return *normal;
    }
    std::unique_ptr<ChiTailState> chi;  // Student t in the normal form
    ChiTailState& chi_state() {
        if (!chi) chi = std::make_unique<ChiTailState>();
        return *chi;
    }
    StudentIntegrand& student_state() {
        if (!student) student = std::make_unique<StudentIntegrand>();
        return *student;
    }
};

// A workspace, its large arrays left unset until a problem writes them.
inline std::unique_ptr<Workspace> make_workspace() { return std::unique_ptr<Workspace>(new Workspace); }

// The threads a one-problem call uses inside its problem: options.threads,
// or the hardware's for 0 (at least 1).
int single_problem_threads(int threads);

// The caller's problem, as the one-problem functions and the batches take it.
struct Arguments {
    Distribution distribution = Distribution::normal;
    std::span<const double> lower;
    std::span<const double> upper;
    std::span<const double> matrix;
    std::span<const double> mean;
    double df = 0.0;  // Student t: real > 0, or inf (the normal distribution)
};

// A rejected problem's result.
Result invalid(std::string message);

// Checks and solves a problem (matrix and limits); a fault gives an
// invalid_input result with its message.
Result compute(const Arguments& args, const Options& options, Workspace& ws);

// Solves a problem whose matrix is already standardised in `matrix` (and
// whose degrees of freedom and options are checked): checks the limits,
// then integrates.
Result compute_limits(const Standardisation& matrix, Distribution distribution, double df,
                      std::span<const double> lower, std::span<const double> upper,
                      const Options& options, Workspace& ws);

// Names in messages for a distribution's matrix and mean.
inline const char* matrix_name(Distribution d) { return d == Distribution::normal ? "cov" : "scale"; }
inline const char* mean_name(Distribution d) { return d == Distribution::normal ? "mean" : "location"; }

}  // namespace mvprob::api
