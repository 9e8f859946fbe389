// The tilting method in the API: its automatic choice and its solution.
#pragma once

#include "api/problem.hpp"
#include "mvprob.hpp"

namespace mvprob::api {

struct Workspace;

// The automatic choice takes the tilting method for a problem of three or
// more restricted variables when the absolute tolerance asks for better than
// kTiltingAbsoluteShare of the probability and the probability is at most
// kTiltingBelow (a relative demand in the tails, which the other methods
// meet slowly or not at all). (Every problem with more than
// max_lattice_classic_variables restricted variables goes to it before.) The probability is
// judged by the ordering's estimate (prepare_tilting; for the Student t by
// the univariate bound alone), which is computed only
// when the absolute tolerance is below the smallest univariate interval
// probability (otherwise every method meets it at once). The prepared
// problem stays in the workspace for solve_tilting.
inline constexpr double kTiltingBelow = 1e-3;
// The Student t by its smallest univariate probability (its joint tail is
// of that order where the radial variable carries it).
inline constexpr double kTiltingBelowStudent = 2e-2;
// Three variables have a one-dimensional quadrature of their own, which
// reaches any tolerance down to its rounding (about 1e-15 absolute).
inline constexpr double kTiltingBelowForThree = 1e-12;
inline constexpr double kTiltingBelowForThreeStudent = 1e-6;
inline constexpr double kTiltingAbsoluteShare = 1e-2;
bool prefers_tilting(const StandardProblem& p, Distribution dist, double df, const Options& options,
                     Workspace& ws);

// Minimax exponential tilting on the lattice points, on the options'
// threads. A problem the tilting cannot take (a variable that is a linear
// function of the others to rounding) goes to the lattice method when it has
// at most max_lattice_classic_variables restricted variables.
// prepared: the workspace holds this problem's prepare_tilting already.
Result solve_tilting(const StandardProblem& p, Distribution dist, double df, const Options& options,
                     Workspace& ws, bool prepared, Result (*fallback)(const StandardProblem&, Distribution, double,
                                                       const Options&, Workspace&));

}  // namespace mvprob::api
