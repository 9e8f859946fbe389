// Pieces of the one-dimensional adaptive quadratures (one factor, three
// variables, the bivariate chi mixture): the first partition's cuts around a
// narrow layer, and the split of the interval of largest error.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace mvprob::api {

// Appends the points in (lo, hi) around a layer at centre of width w: the
// centre and 1, 4, 16, ... widths on both sides while below reach, so that
// some interval of the first partition is about as wide as the layer and its
// rule sees it. A layer of no width (an exact step) gets cuts from the
// resolution of its centre on.
inline void cuts_around(std::vector<double>& cuts, double centre, double w, double reach,
                        double lo, double hi) {
    if (!std::isfinite(centre)) return;
    const auto add = [&](double x) {
        if (x > lo && x < hi) cuts.push_back(x);
    };
    add(centre);
    const double first =
        std::fmax(w, 4.0 * std::numeric_limits<double>::epsilon() * std::fmax(1.0, std::fabs(centre)));
    if (!std::isfinite(first)) return;
    for (double d = first; d < reach; d = d * 4) {
        add(centre - d);
        add(centre + d);
    }
}

// The heap order of the intervals: the largest error estimate on top.
template <class Interval>
bool larger_error(const Interval& x, const Interval& y) {
    return x.error < y.error;
}

// Replaces the heap's top (the interval of largest error) by the rule's
// intervals on its two halves, cut at mid.
template <class Interval, class Rule>
void split_worst(std::vector<Interval>& heap, double mid, const Rule& rule) {
    const Interval worst = heap.front();
    std::pop_heap(heap.begin(), heap.end(), larger_error<Interval>);
    heap.back() = rule(worst.lo, mid);
    std::push_heap(heap.begin(), heap.end(), larger_error<Interval>);
    heap.push_back(rule(mid, worst.hi));
    std::push_heap(heap.begin(), heap.end(), larger_error<Interval>);
}

}  // namespace mvprob::api
