// The tilting method in the API: its automatic choice and its solution.
#pragma once

#include "api/problem.hpp"
#include "mvprob.hpp"

namespace mvprob::api {

struct Workspace;

// The automatic choice takes the tilting method for a problem of three or
// more restricted variables when the largest probability it can have, the
// smallest of its univariate interval probabilities U, is at most
// kTiltingBelow and the absolute tolerance asks for better than
// kTiltingAbsoluteShare of U (a relative demand the other methods cannot meet
// in the tails); every problem with more than max_lattice_classic_variables
// restricted variables too.
inline constexpr double kTiltingBelow = 1e-3;
inline constexpr double kTiltingAbsoluteShare = 1e-2;
bool prefers_tilting(const StandardProblem& p, Distribution dist, int df, const Options& options);

// Minimax exponential tilting on the lattice points, on the options'
// threads. A problem the tilting cannot take (a variable that is a linear
// function of the others to rounding) goes to the lattice method when it has
// at most max_lattice_classic_variables restricted variables.
Result solve_tilting(const StandardProblem& p, Distribution dist, int df, const Options& options,
                     Workspace& ws, Result (*fallback)(const StandardProblem&, Distribution, int,
                                                       const Options&, Workspace&));

}  // namespace mvprob::api
