// Folded problems of rank 2 and 3 answered by their geometry.
//
// After folding (api/fold.hpp) every restricted variable is a linear function
// of rank independent standard normal positions z, so the box is a convex
// polytope K = {z : l <= A z <= u} in rank dimensions and P = P(z in K),
// for the Student t P(z / r in K) with r the chi variable over sqrt(df).
//
// Rank 2, by the polar form: the direction of z (or of z / r) is uniform on
// the circle and independent of its length R, and along the ray of angle t
// the polytope is one interval [rho_in(t), rho_out(t)] of R (convex), so
//     P = (1 / 2 pi) * int_0^{2 pi} S(rho_in(t)) - S(rho_out(t)) dt,
// S the survival function of R: exp(-rho^2 / 2) for the normal,
// (1 + rho^2 / df)^(-df / 2) for the t. The ray's entering and leaving
// edges change only at the angles of the polygon's vertices (and of its
// unbounded edges), so between them the integrand is smooth: the 15-point
// Gauss-Kronrod rule on each piece, bisected where its estimate is largest.
//
// Rank 3 (normal): conditioning on z_0, P = int phi(z_0) P2(K(z_0)) dz_0 with
// K(z_0) the two-dimensional slice, answered by the polar form; the slice
// changes its shape only at the z_0 of the polyhedron's vertices, which cut
// the outer rule.
//
// The bound: the rules' estimates |K - G|, each node's rounding (the
// positions along a ray carry the rounding of their constraint and of the
// direction, moved through S), and what folding moved.
#pragma once

#include <cstdint>
#include <vector>

#include "api/adaptive.hpp"
#include "api/fold.hpp"

namespace mvprob::api {

// A constraint a . z <= c on the independent positions (unused entries 0).
struct Halfspace {
    double a[3];
    double c;
};

// Answers a folded problem of rank 2 or 3 (the normal for df = 0, else the
// Student t of df degrees of freedom, rank 2 only). False when it is not of
// such a rank (or a t of rank 3): not for this method.
bool fold_direct(const FoldedProblem& f, double df, std::int64_t budget, double abs_tol,
                 double rel_tol, Outcome& out);

// The constraints of a folded problem as halfspaces of its rank dimensions.
void fold_halfspaces(const FoldedProblem& f, std::vector<Halfspace>& h);

}  // namespace mvprob::api
