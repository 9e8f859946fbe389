#include "api/fold_direct.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

#include "api/gauss_kronrod.hpp"
#include "cubature/tolerance.hpp"
#include "mvt/chi_integrand.hpp"
#include "univariate/tails.hpp"

namespace mvprob::api {

namespace {

constexpr double kEps = DBL_EPSILON;
// The three-dimensional polyhedron is cut to |z_i| <= kBox: the mass left
// out is at most 6 Phi(-40) < 1e-348, below the doubles.
constexpr double kBox = 40.0;
// The two-dimensional polygons are cut to |z_i| <= kPlane (their corners
// place the rule's cuts alone; the rays see every constraint that passes
// within kMargin of the polygon, and the t's see all).
constexpr double kPlane = kBox;
constexpr double kMargin = 1e-6;
constexpr double kDensity = 0.3989422804014327;  // the largest normal density

// One piece of an adaptive rule.
struct Piece {
    double lo, hi, value, error, rounding;
};

bool larger_error(const Piece& x, const Piece& y) { return x.error < y.error; }

// The Kronrod rule on [lo, hi] of f(x, rounding&) (value, absolute rounding).
template <class F>
Piece kronrod(const F& f, double lo, double hi) {
    using namespace gk15;
    const double centre = 0.5 * (lo + hi);
    const double half = 0.5 * (hi - lo);
    double rc = 0.0;
    const double fc = f(centre, rc);
    double k = kKronrod[7] * fc;
    double g = kGauss[3] * fc;
    double rounding = kKronrod[7] * rc;
    for (int i = 0; i < 7; ++i) {
        const double dx = half * kNodes[i];
        double r1 = 0.0, r2 = 0.0;
        const double f1 = f(centre - dx, r1);
        const double f2 = f(centre + dx, r2);
        k = k + kKronrod[i] * (f1 + f2);
        if (i % 2 == 1) g = g + kGauss[i / 2] * (f1 + f2);
        rounding = rounding + kKronrod[i] * (r1 + r2);
    }
    // The weights are within 1.001 of their sum 2 (rounding of the nodes and
    // of the half-width: a relative 4 eps of each term).
    rounding = (1.001 * rounding + 24 * kEps * std::fabs(k)) * half;
    return Piece{lo, hi, k * half, std::fabs((k - g) * half), rounding};
}

struct Adaptive {
    double value = 0.0, bound = 0.0;
    std::int64_t evaluations = 0;
    bool met = false;
};

// Adaptive Gauss-Kronrod quadrature of f over the partition cuts (sorted,
// both ends included) until error + rounding + extra (times scale) meets
// the tolerance or the budget is spent. The result is scaled by scale.
// spent: when given, the evaluations counted against the budget (an
// integrand that itself integrates).
template <class F>
Adaptive adaptive(const F& f, const std::vector<double>& cuts, double scale, double extra,
                  std::int64_t budget, double abs_tol, double rel_tol, std::vector<Piece>& pieces,
                  const std::int64_t* spent = nullptr) {
    pieces.clear();
    Adaptive out;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        if (cuts[k + 1] > cuts[k]) pieces.push_back(kronrod(f, cuts[k], cuts[k + 1]));
    }
    out.evaluations = static_cast<std::int64_t>(pieces.size()) * gk15::kPoints;
    std::make_heap(pieces.begin(), pieces.end(), larger_error);
    for (;;) {
        double value = 0.0, error = 0.0, rounding = 0.0;
        for (const Piece& q : pieces) {
            value = value + q.value;
            error = error + q.error;
            rounding = rounding + q.rounding;
        }
        rounding = rounding + static_cast<double>(pieces.size() + 2) * kEps * std::fabs(value);
        out.value = value * scale;
        out.bound = (error + rounding) * scale * (1 + 4 * kEps) + extra;
        if (out.bound <= tolerance(abs_tol, rel_tol, out.value)) {
            out.met = true;
            return out;
        }
        // What is left to gain is below the rounding and the allowance:
        // more pieces no longer help.
        if (error * scale < 0.125 * (rounding * scale + extra)) return out;
        const std::int64_t so_far = spent != nullptr ? *spent : out.evaluations;
        if (pieces.empty() || so_far + 2 * gk15::kPoints > budget) return out;
        const Piece worst = pieces.front();
        const double mid = 0.5 * (worst.lo + worst.hi);
        if (!(mid > worst.lo && mid < worst.hi) || worst.error == 0.0) return out;
        std::pop_heap(pieces.begin(), pieces.end(), larger_error);
        pieces.back() = kronrod(f, worst.lo, mid);
        std::push_heap(pieces.begin(), pieces.end(), larger_error);
        pieces.push_back(kronrod(f, mid, worst.hi));
        std::push_heap(pieces.begin(), pieces.end(), larger_error);
        out.evaluations += 2 * gk15::kPoints;
    }
}

// A constraint of the plane, a . z <= c, with an absolute bound of the
// rounding of c.
struct Line {
    double a0, a1, c, cerr;
};

// A corner of a polygon; label: the constraint whose line carries the edge
// to the next corner (-1 for the square's).
struct Corner {
    double x, y;
    int label;
};

// The polygon of the lines within the square |z_i| <= kPlane,
// counter-clockwise, in poly; empty when they leave no area there.
void polygon(const std::vector<Line>& lines, std::vector<Corner>& poly, std::vector<Corner>& next) {
    poly.clear();
    poly.push_back(Corner{kPlane, kPlane, -1});
    poly.push_back(Corner{-kPlane, kPlane, -1});
    poly.push_back(Corner{-kPlane, -kPlane, -1});
    poly.push_back(Corner{kPlane, -kPlane, -1});
    for (std::size_t q = 0; q < lines.size() && poly.size() >= 3; ++q) {
        const Line& h = lines[q];
        next.clear();
        const std::size_t n = poly.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Corner& p = poly[k];
            const Corner& r = poly[(k + 1) % n];
            const double sp = h.a0 * p.x + h.a1 * p.y - h.c;
            const double sr = h.a0 * r.x + h.a1 * r.y - h.c;
            auto cut = [&](int label) {
                const double t = sp / (sp - sr);
                next.push_back(Corner{p.x + t * (r.x - p.x), p.y + t * (r.y - p.y), label});
            };
            if (sp < 0.0 && sr > 0.0) {
                next.push_back(p);
                cut(static_cast<int>(q));
            } else if (sp == 0.0 && sr > 0.0) {
                next.push_back(Corner{p.x, p.y, static_cast<int>(q)});
            } else if (sp <= 0.0) {
                next.push_back(p);
            } else if (sr < 0.0) {
                cut(p.label);
            }
        }
        poly.swap(next);
    }
    if (poly.size() < 3) poly.clear();
}

// The lines that pass within kMargin of the polygon (the others cut
// nothing of it, whatever the rounding of its corners).
void near_lines(const std::vector<Line>& lines, const std::vector<Corner>& poly,
                std::vector<Line>& kept) {
    kept.clear();
    for (const Line& h : lines) {
        const double m = -kMargin * (std::fabs(h.a0) + std::fabs(h.a1));
        bool near = false;
        for (const Corner& c : poly) {
            if (h.a0 * c.x + h.a1 * c.y - h.c >= m) {
                near = true;
                break;
            }
        }
        if (near) kept.push_back(h);
    }
}

// Sorts the corners' coordinates, drops repeats and moves the ends out by
// 1e-9 (the clipping's rounding of the corners cannot cut off any of the
// region: beyond it the integrand is exactly 0).
void widen(std::vector<double>& cuts) {
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.empty()) return;
    cuts.front() = cuts.front() - 1e-9 * (1.0 + std::fabs(cuts.front()));
    cuts.back() = cuts.back() + 1e-9 * (1.0 + std::fabs(cuts.back()));
}

// A region that the clipping finds empty may be a sliver no wider than its
// rounding (40 eps per constraint across the box of width 80, at most the
// largest density): its mass per constraint.
constexpr double kSliver = 40 * kBox * kEps * 2 * kBox * kDensity;

// The probability of z_1 between the lines' limits at z_0, times phi(z_0),
// with an absolute bound of its rounding.
struct Column {
    const std::vector<Line>* lines;

    double operator()(double z0, double& rounding) const {
        double lo = -HUGE_VAL, hi = HUGE_VAL, dlo = 0.0, dhi = 0.0;
        for (const Line& h : *lines) {
            const double t = h.a0 * z0;
            if (h.a1 == 0.0) {
                if (t > h.c) {
                    rounding = 0.0;
                    return 0.0;
                }
                continue;
            }
            const double x = (h.c - t) / h.a1;
            // c - t to 2 eps of |c| + |t| (with c's own rounding), the
            // quotient to one more rounding.
            const double dx =
                (2 * kEps * (std::fabs(h.c) + std::fabs(t)) + h.cerr) / std::fabs(h.a1) +
                2 * kEps * std::fabs(x);
            if (h.a1 > 0.0) {
                if (x < hi) {
                    hi = x;
                    dhi = dx;
                }
            } else if (x > lo) {
                lo = x;
                dlo = dx;
            }
        }
        const double phi = std::exp(log_normal_density(z0));
        if (!(lo < hi)) {
            // Empty, to within the rounding of its ends: at most that width.
            rounding = lo - hi <= dlo + dhi ? phi * kDensity * (dlo + dhi) : 0.0;
            return 0.0;
        }
        const double p = normal_interval(lo, hi);
        const double value = phi * p;
        // Each end's rounding times the density there; Phi's and phi's
        // relative rounding (the exponent's relative to its size).
        const double ends = (std::isfinite(lo) ? std::exp(log_normal_density(lo)) * dlo : 0.0) +
                            (std::isfinite(hi) ? std::exp(log_normal_density(hi)) * dhi : 0.0);
        rounding = phi * ends * 1.01 +
                   value * (4 * kNormalTailRelative + 8 * kEps * (2 + z0 * z0));
        return value;
    }
};

// P(z in the polygon of the lines) for two independent standard normals:
// the integral over z_0 of phi(z_0) times z_1's probability between the
// lines, cut at the polygon's corners (inside |z| <= kBox: the mass beyond
// is below the doubles).
Adaptive plane(const std::vector<Line>& lines, double extra, std::int64_t budget, double abs_tol,
               double rel_tol, std::vector<Corner>& poly, std::vector<Corner>& next,
               std::vector<Line>& seen, std::vector<double>& cuts, std::vector<Piece>& pieces) {
    polygon(lines, poly, next);
    Adaptive out;
    if (poly.empty()) {
        // Nothing, or a strip no wider than the constraints' rounding.
        double w = 0.0;
        for (const Line& l : lines) w = w + l.cerr;
        out.bound = kDensity * w + kSliver * static_cast<double>(lines.size()) + extra;
        out.met = out.bound <= tolerance(abs_tol, rel_tol, 0.0);
        out.evaluations = 1;
        return out;
    }
    near_lines(lines, poly, seen);
    cuts.clear();
    for (const Corner& c : poly) cuts.push_back(c.x);
    widen(cuts);
    const Column column{&seen};
    return adaptive(column, cuts, 1.0, extra, budget, abs_tol, rel_tol, pieces);
}

// The normal probability of the polytope scaled by s about the origin
// (s = 1: itself); cerr: the rounding of its scaled limits.
Adaptive rank_two(const std::vector<Halfspace>& h, double s, double extra, std::int64_t budget,
                  double abs_tol, double rel_tol) {
    std::vector<Line> lines, seen;
    for (const Halfspace& q : h) {
        const double c = s * q.c;
        lines.push_back(Line{q.a[0], q.a[1], c, s == 1.0 ? 0.0 : 4 * kEps * std::fabs(c)});
    }
    std::vector<Corner> poly, next;
    std::vector<double> cuts;
    std::vector<Piece> pieces;
    return plane(lines, extra, budget, abs_tol, rel_tol, poly, next, seen, cuts, pieces);
}

// ---- Rank 3 (normal) ----

struct Point {
    double v[3];
};

struct Face {
    int label;  // -1 for the box
    std::vector<Point> pts;
};

double eval(const Halfspace& h, const Point& p) {
    return h.a[0] * p.v[0] + h.a[1] * p.v[1] + h.a[2] * p.v[2] - h.c;
}

// Cuts the convex polyhedron (its faces) by the halfspace h.
void clip(std::vector<Face>& faces, const Halfspace& h, int label, std::vector<Point>& cap) {
    cap.clear();
    std::vector<Face> kept;
    kept.reserve(faces.size() + 1);
    for (Face& f : faces) {
        std::vector<Point> out;
        const std::size_t n = f.pts.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Point& p = f.pts[k];
            const Point& r = f.pts[(k + 1) % n];
            const double sp = eval(h, p), sr = eval(h, r);
            if (sp <= 0.0) out.push_back(p);
            if (sp == 0.0) cap.push_back(p);
            if ((sp < 0.0 && sr > 0.0) || (sp > 0.0 && sr < 0.0)) {
                const double t = sr - sp;
                Point x;
                for (int i = 0; i < 3; ++i) x.v[i] = (sr * p.v[i] - sp * r.v[i]) / t;
                out.push_back(x);
                cap.push_back(x);
            }
        }
        if (out.size() >= 3) kept.push_back(Face{f.label, std::move(out)});
    }
    faces.swap(kept);
    if (cap.size() < 3) return;
    // The cap: its points in order of angle around their centre in the plane.
    Point c{{0, 0, 0}};
    for (const Point& p : cap)
        for (int i = 0; i < 3; ++i) c.v[i] = c.v[i] + p.v[i] / static_cast<double>(cap.size());
    const double na = std::sqrt(h.a[0] * h.a[0] + h.a[1] * h.a[1] + h.a[2] * h.a[2]);
    const double n[3] = {h.a[0] / na, h.a[1] / na, h.a[2] / na};
    double e1[3] = {0, 0, 0};
    double far = 0.0;
    for (const Point& p : cap) {
        double d[3], len = 0.0;
        for (int i = 0; i < 3; ++i) d[i] = p.v[i] - c.v[i];
        const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
        for (int i = 0; i < 3; ++i) {
            d[i] = d[i] - dn * n[i];
            len = len + d[i] * d[i];
        }
        if (len > far) {
            far = len;
            for (int i = 0; i < 3; ++i) e1[i] = d[i];
        }
    }
    if (!(far > 1e-26)) return;  // the plane touches an edge or a corner
    far = std::sqrt(far);
    for (double& x : e1) x = x / far;
    const double e2[3] = {n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2],
                          n[0] * e1[1] - n[1] * e1[0]};
    std::vector<std::pair<double, Point>> order;
    for (const Point& p : cap) {
        double x = 0.0, y = 0.0;
        for (int i = 0; i < 3; ++i) {
            x = x + (p.v[i] - c.v[i]) * e1[i];
            y = y + (p.v[i] - c.v[i]) * e2[i];
        }
        order.emplace_back(std::atan2(y, x), p);
    }
    std::sort(order.begin(), order.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    Face f{label, {}};
    for (const auto& o : order) {
        if (!f.pts.empty()) {
            const Point& q = f.pts.back();
            double d = 0.0;
            for (int i = 0; i < 3; ++i) d = std::fmax(d, std::fabs(q.v[i] - o.second.v[i]));
            if (d <= 1e-13 * kBox) continue;
        }
        f.pts.push_back(o.second);
    }
    if (f.pts.size() >= 3) faces.push_back(std::move(f));
}

Adaptive rank_three(const std::vector<Halfspace>& given, double scale, double extra,
                    std::int64_t budget, double abs_tol, double rel_tol) {
    std::vector<Halfspace> h = given;
    for (Halfspace& q : h) q.c = scale * q.c;
    const double rel_c = scale == 1.0 ? 0.0 : 4 * kEps;
    // The box |z_i| <= kBox as six faces.
    std::vector<Face> faces;
    for (int axis = 0; axis < 3; ++axis) {
        for (double side : {-1.0, 1.0}) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            Face f{-1, {}};
            const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& cr : corners) {
                Point p;
                p.v[axis] = side * kBox;
                p.v[u] = cr[0] * kBox;
                p.v[v] = cr[1] * kBox;
                f.pts.push_back(p);
            }
            faces.push_back(std::move(f));
        }
    }
    std::vector<Point> cap;
    for (std::size_t q = 0; q < h.size() && !faces.empty(); ++q) {
        clip(faces, h[q], static_cast<int>(q), cap);
    }
    // 6 Phi(-40), the mass beyond the box, is below the doubles: nothing.
    Adaptive out;
    if (faces.size() < 4) {
        out.bound = kSliver * kDensity * static_cast<double>(h.size()) + extra;
        out.met = out.bound <= tolerance(abs_tol, rel_tol, 0.0);
        return out;
    }
    // The halfspaces whose plane passes within kMargin of the polyhedron
    // (the others cut nothing of it inside the box); its corners' z_0 cut
    // the outer rule.
    std::vector<Halfspace> kept;
    std::vector<double> cuts;
    for (const Face& f : faces)
        for (const Point& p : f.pts) cuts.push_back(p.v[0]);
    for (const Halfspace& s : h) {
        const double m = -kMargin * (std::fabs(s.a[0]) + std::fabs(s.a[1]) + std::fabs(s.a[2]));
        bool near = false;
        for (const Face& f : faces) {
            for (const Point& p : f.pts) {
                if (eval(s, p) >= m) {
                    near = true;
                    break;
                }
            }
            if (near) break;
        }
        if (near) kept.push_back(s);
    }
    widen(cuts);
    if (cuts.size() < 2) {
        out.bound = extra;
        out.met = out.bound <= tolerance(abs_tol, rel_tol, 0.0);
        return out;
    }
    // The inner (slice) tolerance: a quarter of each side of the outer's, so
    // that their integral against phi(z_0) is at most half of it.
    const double inner_abs = 0.25 * abs_tol, inner_rel = 0.25 * rel_tol;
    std::int64_t used = 0;
    std::vector<Line> lines, seen_lines;
    std::vector<Corner> poly, next;
    std::vector<double> inner_cuts;
    std::vector<Piece> inner_pieces;
    auto slice = [&](double z0, double& rounding) {
        lines.clear();
        for (const Halfspace& s : kept) {
            const double t = s.a[0] * z0;
            lines.push_back(Line{s.a[1], s.a[2], s.c - t,
                                 2 * kEps * (std::fabs(s.c) + std::fabs(t)) + rel_c * std::fabs(s.c)});
        }
        const double phi = std::exp(log_normal_density(z0));
        if (used >= budget) {
            // The budget is spent: the slice's probability is only known to
            // lie in [0, 1].
            rounding = phi;
            return 0.0;
        }
        const std::int64_t left = std::max<std::int64_t>(gk15::kPoints * 4, (budget - used) / 64);
        const Adaptive a = plane(lines, 0.0, std::min<std::int64_t>(left, 20000), inner_abs,
                                 inner_rel, poly, next, seen_lines, inner_cuts, inner_pieces);
        used += a.evaluations;
        rounding = phi * (a.bound + a.value * 8 * kEps * (2 + z0 * z0));
        return phi * a.value;
    };
    std::vector<Piece> pieces;
    Adaptive o = adaptive(slice, cuts, 1.0, extra, budget, abs_tol, rel_tol, pieces, &used);
    o.evaluations = used;
    return o;
}

// The Student t: X = Z / S with S = sqrt(W / df) independent of Z, so the box
// holds where Z lies in the polytope scaled by S, and P = int_0^1 P(S(u) K) du
// over the quantile u of S (api/chi_direct.hpp's form): a bounded integrand
// of u, its ends (S to 0 and without bound) cut short; each node's normal
// probability to a quarter of the tolerance, its bound part of the node's.
Adaptive chi_mixture(const std::vector<Halfspace>& h, int rank, double df, double extra,
                     std::int64_t budget, double abs_tol, double rel_tol) {
    static constexpr double kCuts[] = {0.0,  1e-12, 1e-6, 1e-3, 0.02, 0.1,      0.25,     0.5,
                                       0.75, 0.9,   0.98, 1 - 1e-3, 1 - 1e-6, 1 - 1e-12, 1.0};
    const std::vector<double> cuts(std::begin(kCuts), std::end(kCuts));
    std::int64_t used = 0;
    const double inner_abs = 0.25 * abs_tol, inner_rel = 0.25 * rel_tol;
    auto node = [&](double u, double& rounding) {
        double weight = 1.0;
        const double s = chi_point(df, u, weight);
        if (used >= budget) {
            rounding = weight;  // the budget is spent: a node in [0, 1]
            return 0.0;
        }
        const std::int64_t left = std::max<std::int64_t>(gk15::kPoints * 4, (budget - used) / 64);
        const std::int64_t inner_budget = std::min<std::int64_t>(left, rank == 2 ? 20000 : 400000);
        const Adaptive a = rank == 2
                               ? rank_two(h, s, 0.0, inner_budget, inner_abs, inner_rel)
                               : rank_three(h, s, 0.0, inner_budget, inner_abs, inner_rel);
        used += a.evaluations;
        // The scale's own rounding (some ulp of the quantile) moves the limits
        // by that: counted in the scaled limits' rounding above.
        rounding = weight * a.bound;
        return weight * a.value;
    };
    std::vector<Piece> pieces;
    Adaptive o = adaptive(node, cuts, 1.0, extra, budget, abs_tol, rel_tol, pieces, &used);
    o.evaluations = used;
    return o;
}

}  // namespace

void fold_halfspaces(const FoldedProblem& f, std::vector<Halfspace>& h) {
    h.clear();
    auto add = [&](int i, const double* coef, double lo, double hi) {
        Halfspace s{{0, 0, 0}, 0};
        for (int j = 0; j < i; ++j) s.a[j] = coef[j];
        s.a[i] = 1.0;
        if (std::isfinite(hi)) {
            s.c = hi;
            h.push_back(s);
        }
        if (std::isfinite(lo)) {
            Halfspace t{{-s.a[0], -s.a[1], -s.a[2]}, -lo};
            h.push_back(t);
        }
    };
    for (int i = 0; i < f.rank; ++i) {
        add(i, f.rows.data() + static_cast<std::ptrdiff_t>(i) * (i - 1) / 2, f.lower[i], f.upper[i]);
    }
    for (std::size_t q = 0; q < f.at.size(); ++q) {
        add(f.at[q], f.coef.data() + f.coef_start[q], f.flo[q], f.fhi[q]);
    }
}

bool fold_direct(const FoldedProblem& f, double df, std::int64_t budget, double abs_tol,
                 double rel_tol, Outcome& out) {
    if (f.rank < 2 || f.rank > 3) return false;
    std::vector<Halfspace> h;
    fold_halfspaces(f, h);
    Adaptive a;
    if (df == 0.0) {
        a = f.rank == 2 ? rank_two(h, 1.0, f.neglected, budget, abs_tol, rel_tol)
                        : rank_three(h, 1.0, f.neglected, budget, abs_tol, rel_tol);
    } else {
        a = chi_mixture(h, f.rank, df, f.neglected_t, budget, abs_tol, rel_tol);
    }
    out = Outcome{};
    out.value = a.value;
    out.error = a.bound;
    out.error_bound = a.bound;
    out.evaluations = a.evaluations;
    out.converged = a.met;
    return true;
}

}  // namespace mvprob::api
