// Evaluation of an integrand at many points at once.
//
// An integrand is any callable double f(int nvar, const double* x). One that
// can do better on many independent points (interleaving their dependency
// chains, or splitting them over threads) also provides
//     void evaluate(int nvar, int count, const double* x, double* values) const;
// which writes values[k] = f(nvar, x + k * nvar) for k = 0 .. count - 1, the
// same bits as the point-by-point call. Points are stored one after another,
// nvar coordinates each.
#pragma once

#include <cstdint>

namespace mvprob {

template <class Integrand>
concept BatchIntegrand = requires(Integrand& f, int nvar, int count, const double* x,
                                  double* values) { f.evaluate(nvar, count, x, values); };

// values[k] = fcn(nvar, x + k * nvar), k = 0 .. count - 1, through the
// integrand's own batch evaluation where it has one.
template <class Integrand>
void evaluate_batch(Integrand& fcn, int nvar, int count, const double* x, double* values) {
    if constexpr (BatchIntegrand<Integrand>) {
        fcn.evaluate(nvar, count, x, values);
    } else {
        for (int k = 0; k < count; ++k) {
            values[k] = fcn(nvar, x + static_cast<std::int64_t>(k) * nvar);
        }
    }
}

// Caller-owned storage in which the cubature engine collects the points of
// one step before it hands them to the integrand as one batch: room for
// max_points points of at most point_doubles coordinates in all, their values,
// and one byte per point for the engine's own bookkeeping. The engine never
// allocates; a step with more points than fit is evaluated in several batches.
struct BatchBuffer {
    double* points = nullptr;
    double* values = nullptr;
    unsigned char* tags = nullptr;
    std::int64_t point_doubles = 0;
    int max_points = 0;

    // The points of nvar coordinates that fit (0 when none does).
    int capacity(int nvar) const {
        if (nvar < 1 || points == nullptr || values == nullptr || tags == nullptr) return 0;
        const std::int64_t fit = point_doubles / nvar;
        return static_cast<int>(fit < max_points ? fit : max_points);
    }
};

// Fixed storage for a BatchBuffer, to be placed in a workspace: 8192 points,
// 65536 coordinates (every step of a one-cell region fits in one batch up to
// 19 integration variables). About 580 KB.
struct BatchStorage {
    static constexpr int kPoints = 8192;
    static constexpr std::int64_t kDoubles = 65536;

    double points[kDoubles];
    double values[kPoints];
    unsigned char tags[kPoints];

    BatchBuffer view() { return BatchBuffer{points, values, tags, kDoubles, kPoints}; }
};

}  // namespace mvprob
