// The 15-point Gauss-Kronrod rule on [-1, 1] and its embedded 7-point Gauss
// rule, shared by the API's one-dimensional quadratures (two variables in a
// tail, three variables, one-factor problems).
#pragma once

namespace mvprob::api::gk15 {

// The non-negative nodes, the last one 0; each positive node stands for a
// pair +-node.
inline constexpr double kNodes[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
// Kronrod weights of kNodes.
inline constexpr double kKronrod[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
// Gauss weights of the nodes 1, 3, 5 and 7 (0-based) of kNodes.
inline constexpr double kGauss[4] = {0.129484966168869693270611432679082,
                                     0.279705391489276667901467771423780,
                                     0.381830050505118944950369775488975,
                                     0.417959183673469387755102040816327};
// Points of the Kronrod rule.
inline constexpr int kPoints = 15;

}  // namespace mvprob::api::gk15
