// Gauss-Legendre rules on [-1, 1] for the bivariate normal quadratures.
//
// Each rule is stored as the negative half of its nodes x(i) with the matching
// weights w(i); the rule is symmetric, so every node is used as the pair
// +-x(i). A rule with n pairs is the 2n-point Gauss-Legendre rule. The values
// are the library's fixed table (up to 16 significant digits), not
// necessarily the nearest doubles to the exact nodes and weights.
//
// Constant data only: safe to use from any number of threads.
#pragma once

namespace mvprob::gauss_legendre {

// One rule: `pairs` node pairs, nodes x[0 .. pairs-1] and weights w[0 .. pairs-1]
// (positions 1 .. pairs of the table).
struct Rule {
    int pairs;
    const double* x;
    const double* w;

    // Node and weight at position i = 1 .. pairs.
    constexpr double node(int i) const { return x[i - 1]; }
    constexpr double weight(int i) const { return w[i - 1]; }
};

inline constexpr double kNodes3[] = {-0.9324695142031522, -0.6612093864662647,
                                     -0.238619186083197};
inline constexpr double kWeights3[] = {0.1713244923791705, 0.3607615730481384,
                                       0.4679139345726904};

inline constexpr double kNodes6[] = {-0.9815606342467191, -0.904117256370475,
                                     -0.769902674194305,  -0.5873179542866171,
                                     -0.3678314989981802, -0.1252334085114692};
inline constexpr double kWeights6[] = {0.04717533638651177, 0.1069393259953183,
                                       0.1600783285433464,  0.2031674267230659,
                                       0.2334925365383547,  0.2491470458134029};

inline constexpr double kNodes10[] = {
    -0.9931285991850949, -0.9639719272779138, -0.912234428251326,  -0.8391169718222188,
    -0.7463319064601508, -0.636053680726515,  -0.5108670019508271, -0.3737060887154196,
    -0.2277858511416451, -0.07652652113349732};
inline constexpr double kWeights10[] = {
    0.01761400713915212, 0.04060142980038694, 0.06267204833410905, 0.08327674157670475,
    0.1019301198172404,  0.1181945319615184,  0.1316886384491766,  0.1420961093183821,
    0.1491729864726037,  0.1527533871307259};

inline constexpr Rule kRule3{3, kNodes3, kWeights3};
inline constexpr Rule kRule6{6, kNodes6, kWeights6};
inline constexpr Rule kRule10{10, kNodes10, kWeights10};

}  // namespace mvprob::gauss_legendre
