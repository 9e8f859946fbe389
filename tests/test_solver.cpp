// mvprob::Solver and its C form: the bits of the free functions whatever
// the solver, the thread count, the batch or the calling threads; mixed
// ordered batches; no thread started per call.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mvprob.hpp"
#include "mvprob_api.h"

namespace {

using mvprob::AnyProblem;
using mvprob::Method;
using mvprob::NormalProblem;
using mvprob::Options;
using mvprob::Result;
using mvprob::Solver;
using mvprob::TProblem;
using Vec = std::vector<double>;

// Serves as an open limit: a lower limit of -kInf or an upper limit of kInf leaves that side of a
// variable unbounded.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares the doubles as raw bytes, not with ==, so 0.0 and -0.0 differ and two NaNs with the
// same bits match. The evaluation count, status and method must agree as well. The message text is
// not compared.
bool same_bits(const Result& a, const Result& b) {
    return std::memcmp(&a.value, &b.value, sizeof(double)) == 0 &&
           std::memcmp(&a.error_bound, &b.error_bound, sizeof(double)) == 0 &&
           std::memcmp(&a.error, &b.error, sizeof(double)) == 0 &&
           a.evaluations == b.evaluations && a.status == b.status && a.method == b.method;
}

// Fills the whole row-major n by n matrix with rho * scale, then overwrites the diagonal with
// scale. For n = 3, rho = 0.4 and scale = 2 the off-diagonal entries are 0.8 and the diagonal 2.
// The matrix is positive definite only for -1/(n-1) < rho < 1, a bound other tests cross on
// purpose to get invalid input.
Vec equicorrelated(int n, double rho, double scale = 1.0) {
    Vec c(static_cast<std::size_t>(n) * n, rho * scale);
    for (int i = 0; i < n; ++i) c[static_cast<std::size_t>(i) * n + i] = scale;
    return c;
}

// Problems that reach each path: quadrature (3), adaptive with splits (6),
// lattice (25), normal and t, with per-problem options.
struct Case {
    // Chooses between the t and the normal function in free_call and solver_call. df is read only
    // when this is true and is 0 otherwise.
    bool t;
    int df;
    Vec lower, upper, matrix;
    Options options;
};

// Returns six cases in a fixed order: for each of n = 3, 6 and 25 the normal problem, then the t
// problem with 5 degrees of freedom. Even indices are therefore normal and odd ones t, which the
// tests rely on when they mix kinds by index.
std::vector<Case> cases() {
    std::vector<Case> out;
    Options adaptive;
    adaptive.abs_tol = 1e-6;
    adaptive.method = Method::adaptive;
    Options lattice;
    lattice.abs_tol = 1e-4;
    lattice.method = Method::lattice;
    for (const int n : {3, 6, 25}) {
        for (const bool t : {false, true}) {
            Case c{t, t ? 5 : 0, Vec(n, -1.0), Vec(n, 1.5), equicorrelated(n, 0.4, 2.0),
                   n == 25 ? lattice : adaptive};
            // Makes the first variable one-sided, so each case combines an infinite limit with
            // finite ones.
            c.lower[0] = -kInf;
            out.push_back(c);
        }
    }
    return out;
}

// Runs the case through the library's free functions, which give the reference results. The
// options come as a separate argument so that a test can change the thread count without touching
// the case. The empty braces stand for the mean.
Result free_call(const Case& c, const Options& o) {
    return c.t ? mvprob::t_probability(c.lower, c.upper, c.matrix, c.df, {}, o)
               : mvprob::normal_probability(c.lower, c.upper, c.matrix, {}, o);
}

// The counterpart of free_call on a given solver, with the same arguments in the same order, so
// that a difference in bits can come only from the solver's path.
Result solver_call(Solver& s, const Case& c, const Options& o) {
    return c.t ? s.t_probability(c.lower, c.upper, c.matrix, c.df, {}, o)
               : s.normal_probability(c.lower, c.upper, c.matrix, {}, o);
}

// The ids of the process's threads now.
std::set<long> thread_ids() {
    std::set<long> ids;
    // On Linux this directory has one numeric entry per thread of the process. The names "." and
    // ".." are skipped by their first character. If the directory cannot be opened the set stays
    // empty.
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
        }
        closedir(d);
    }
    return ids;
}

TEST(Solver, OneProblemCallsGiveTheBitsOfTheFreeFunctions) {
    const std::vector<Case> all = cases();
    std::vector<Result> expected;
    for (const Case& c : all) {
        // A copy, because the thread count is set to 1 here while the shared case keeps its
        // options. The single-threaded free call is the reference for every combination below.
        Options o = c.options;
        o.threads = 1;
        expected.push_back(free_call(c, o));
    }
    for (const int threads : {1, 4}) {
        Options defaults;
        defaults.threads = threads;
        Solver s(defaults);
        EXPECT_EQ(s.threads(), threads);
        for (int round = 0; round < 2; ++round) {  // the second reuses the workspaces
            for (std::size_t i = 0; i < all.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "threads " << threads << " case " << i);
                // Asks for thread counts that agree and disagree with the pool: with a pool of 1
                // the value 3 is more than it has, with a pool of 4 it is fewer. The bits must not
                // depend on it.
                for (const int call_threads : {0, 1, threads, 3}) {
                    Options o = all[i].options;
                    o.threads = call_threads;
                    EXPECT_TRUE(same_bits(solver_call(s, all[i], o), expected[i]));
                    EXPECT_TRUE(same_bits(free_call(all[i], o), expected[i]));
                }
            }
        }
    }
}

TEST(Solver, DefaultsApplyAndBadInputThrows) {
    Options defaults;
    defaults.abs_tol = 1e-3;
    defaults.method = Method::lattice;
    defaults.threads = 2;
    Solver s(defaults);
    EXPECT_EQ(s.defaults().abs_tol, 1e-3);
    const Vec lower(5, -1.0), upper(5, 1.0), cov = equicorrelated(5, 0.3);
    // No options are passed, so the tolerance, method and thread count must come from the solver.
    // The free call below gets the same defaults explicitly and must return the same bits.
    const Result with_defaults = s.normal_probability(lower, upper, cov);
    EXPECT_EQ(with_defaults.method, Method::lattice);
    EXPECT_TRUE(same_bits(with_defaults, mvprob::normal_probability(lower, upper, cov, {}, defaults)));
    // Five variables need 25 matrix entries, so 4 must be rejected. The next line rejects 0
    // degrees of freedom. Both single calls report bad input by throwing, unlike the batches,
    // which report it as a status.
    EXPECT_THROW(s.normal_probability(lower, upper, Vec(4, 1.0)), std::invalid_argument);
    EXPECT_THROW(s.t_probability(lower, upper, cov, 0), std::invalid_argument);
}

TEST(Solver, MixedBatchesInOrderWithTheBitsOfSingleCalls) {
    const std::vector<Case> all = cases();
    // Normal and t problems interleaved, several times over, some with the
    // solver's defaults and some with options of their own.
    std::vector<NormalProblem> normals;
    std::vector<TProblem> ts;
    // The entries of mixed hold pointers to elements of these two vectors, so neither may
    // reallocate while it is filled. Four repetitions of three normal and three t cases put 12
    // problems in each, well below 64. More cases or repetitions must stay within the reserve.
    normals.reserve(64);
    ts.reserve(64);
    std::vector<AnyProblem> mixed;
    std::vector<Result> expected;
    Options defaults;
    defaults.threads = 4;
    // Must be set before the loop, since the expected results of the odd repetitions are computed
    // from these defaults. Later only the thread count changes, which must not alter the bits.
    defaults.abs_tol = 1e-4;
    for (int rep = 0; rep < 4; ++rep) {
        for (const Case& c : all) {
            // Even repetitions point at the case's own options, which live in the constant vector
            // all and so outlast the batch. Odd ones pass null, and the solver's defaults apply.
            const Options* own = rep % 2 == 0 ? &c.options : nullptr;
            // The reference has to use the options the solver will end up with: the problem's own
            // ones if present, otherwise the defaults.
            Options o = own != nullptr ? *own : defaults;
            o.threads = 1;
            expected.push_back(free_call(c, o));
            if (c.t) {
                ts.push_back(TProblem{c.lower, c.upper, c.matrix, double(c.df), {}, own});
                mixed.push_back(AnyProblem{nullptr, &ts.back()});
            } else {
                normals.push_back(NormalProblem{c.lower, c.upper, c.matrix, {}, own});
                mixed.push_back(AnyProblem{&normals.back(), nullptr});
            }
        }
    }
    for (const int threads : {1, 3, 8}) {
        defaults.threads = threads;
        Solver s(defaults);
        std::vector<std::size_t> order;
        std::atomic<int> inside{0};
        bool overlapped = false;
        s.solve(mixed, [&](std::size_t i, const Result& r) {
            // fetch_add returns the count before the addition, so anything but 0 means another
            // callback was still running. The matching fetch_sub at the end of the callback brings
            // the count back to 0.
            overlapped = overlapped || inside.fetch_add(1) != 0;
            order.push_back(i);
            EXPECT_TRUE(same_bits(r, expected[i])) << "threads " << threads << " problem " << i;
            inside.fetch_sub(1);
        });
        ASSERT_EQ(order.size(), mixed.size());
        // Position i of the delivery order must hold index i, so results come in the order of
        // submission whichever thread finishes first.
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
        EXPECT_FALSE(overlapped);
        // The collecting forms.
        const std::vector<Result> got = s.solve(mixed);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_bits(got[i], expected[i]));
        const std::vector<Result> only_t = s.t_probabilities(ts);
        ASSERT_EQ(only_t.size(), ts.size());
    }
}

TEST(Solver, MalformedEntriesAndCallbackExceptions) {
    Options defaults;
    defaults.threads = 3;
    Solver s(defaults);
    const Vec lower(4, -1.0), upper(4, 1.0), cov = equicorrelated(4, 0.2);
    NormalProblem n{lower, upper, cov, {}, nullptr};
    TProblem t{lower, upper, cov, 3, {}, nullptr};
    // An entry is valid when exactly one of its two pointers is set. The entry with neither and
    // the entry with both must come back as invalid_input, while the valid ones around them still
    // converge and the call does not throw.
    std::vector<AnyProblem> bad{{&n, nullptr}, {nullptr, nullptr}, {&n, &t}, {nullptr, &t}};
    const std::vector<Result> r = s.solve(bad);
    EXPECT_EQ(r[0].status, mvprob::Status::converged);
    EXPECT_EQ(r[1].status, mvprob::Status::invalid_input);
    EXPECT_EQ(r[2].status, mvprob::Status::invalid_input);
    EXPECT_EQ(r[3].status, mvprob::Status::converged);

    // An exception of the callback ends the batch and comes out of solve;
    // the solver stays usable.
    std::vector<AnyProblem> many(200, AnyProblem{&n, nullptr});
    std::size_t delivered = 0;
    EXPECT_THROW(s.solve(many,
                         [&](std::size_t i, const Result&) {
                             ++delivered;
                             if (i == 5) throw std::runtime_error("stop");
                         }),
                 std::runtime_error);
    // The callback counts before it throws, so indices 0 to 5 give 6. A larger count would mean
    // that results were still delivered after the exception.
    EXPECT_EQ(delivered, 6u);
    EXPECT_EQ(s.solve(many).size(), many.size());
}

// Streams: problems submitted one at a time (some as jobs of the caller's
// own that make their problem on the solver's thread), results in order with
// the bits of single calls, never more than the window between submission
// and delivery.
TEST(Solver, StreamsDeliverInOrderWithTheBitsOfSingleCalls) {
    const std::vector<Case> all = cases();
    Options defaults;
    defaults.abs_tol = 1e-4;
    std::vector<Result> expected;
    // Points into all, which is constant here, so the pointers stay valid for every stream below.
    std::vector<const Case*> order_of;
    for (int rep = 0; rep < 3; ++rep) {
        for (const Case& c : all) {
            // The middle repetition uses the solver's defaults. With six cases these are indices 6
            // to 11, the same ones for which the feed below finds i / all.size() == 1 and passes
            // null options.
            Options o = rep == 1 ? defaults : c.options;
            o.threads = 1;
            expected.push_back(free_call(c, o));
            order_of.push_back(&c);
        }
    }
    for (const int threads : {1, 3, 8}) {
        for (const std::size_t window : {std::size_t{1}, std::size_t{4}, std::size_t{0}}) {
            defaults.threads = threads;
            Solver s(defaults);
            std::vector<std::size_t> got;
            std::atomic<int> inside{0};
            bool overlapped = false, wrong_bits = false, too_many = false;
            // Gives every submission a slot of its own that exists before the stream starts and
            // does not move until it has returned. A local problem in the feed's loop would end
            // with its iteration, possibly before it is computed.
            std::vector<NormalProblem> normals(expected.size());
            std::vector<TProblem> ts(expected.size());
            s.stream(
                [&](Solver::Queue& q) {
                    for (std::size_t i = 0; i < expected.size(); ++i) {
                        const Case& c = *order_of[i];
                        const Options* own = i / all.size() == 1 ? nullptr : &c.options;
                        std::size_t at = 0;
                        // Every third submission is a job, not a ready problem: of the 18 these
                        // are 2, 5, 8, 11, 14 and 17. They fall on cases 2 and 5, one normal with
                        // 6 variables and one t with 25, so both branches of the job run.
                        if (i % 3 == 2) {
                            // The job may run after this iteration has ended. c refers to an
                            // element of all, which lives on, so capturing it by reference is
                            // enough. own is a local pointer and has to be copied.
                            at = q.submit([&c, own](Solver::Worker& w) {
                                return c.t ? w.t_probability(TProblem{c.lower, c.upper, c.matrix,
                                                                      static_cast<double>(c.df), {}, own})
                                           : w.normal_probability(
                                                 NormalProblem{c.lower, c.upper, c.matrix, {}, own});
                            });
                        } else if (c.t) {
                            ts[i] = TProblem{c.lower, c.upper, c.matrix, static_cast<double>(c.df), {}, own};
                            at = q.submit(ts[i]);
                        } else {
                            normals[i] = NormalProblem{c.lower, c.upper, c.matrix, {}, own};
                            at = q.submit(normals[i]);
                        }
                        EXPECT_EQ(at, i);
                        // A window of 0 selects a default, checked here as 64 problems per thread,
                        // for example 192 with three threads.
                        const std::size_t limit = window == 0 ? 64u * s.threads() : window;
                        too_many = too_many || q.submitted() - q.delivered() > limit;
                    }
                },
                [&](std::size_t i, const Result& r) {
                    overlapped = overlapped || inside.fetch_add(1) != 0;
                    got.push_back(i);
                    // Mismatches are collected in a flag and checked after the stream, where the
                    // message can name the thread count and the window.
                    wrong_bits = wrong_bits || !same_bits(r, expected[i]);
                    inside.fetch_sub(1);
                },
                window);
            ASSERT_EQ(got.size(), expected.size()) << threads << " threads, window " << window;
            for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i);
            EXPECT_FALSE(overlapped);
            EXPECT_FALSE(wrong_bits) << threads << " threads, window " << window;
            EXPECT_FALSE(too_many);
        }
    }
}

TEST(Solver, StreamFailures) {
    Options defaults;
    defaults.threads = 3;
    Solver s(defaults);
    const Vec lower(4, -1.0), upper(4, 1.0), cov = equicorrelated(4, 0.2);
    const NormalProblem n{lower, upper, cov, {}, nullptr};
    // A job's exception is its problem's invalid_input; bad input too.
    const Vec bad_cov = equicorrelated(4, 2.0);
    const NormalProblem bad{lower, upper, bad_cov, {}, nullptr};
    // Sized before the stream because the callback stores each result by its index.
    std::vector<Result> r(3);
    s.stream(
        [&](Solver::Queue& q) {
            // The return type has to be written out: the body only throws, so the compiler would
            // deduce void instead of Result.
            q.submit([](Solver::Worker&) -> Result { throw std::runtime_error("unreadable"); });
            q.submit(bad);
            q.submit(n);
        },
        [&](std::size_t i, const Result& x) { r[i] = x; });
    EXPECT_EQ(r[0].status, mvprob::Status::invalid_input);
    EXPECT_NE(r[0].message.find("unreadable"), std::string::npos);
    EXPECT_EQ(r[1].status, mvprob::Status::invalid_input);
    EXPECT_EQ(r[2].status, mvprob::Status::converged);

    // The callback's exception stops the stream: the feed sees stopped().
    std::size_t delivered = 0, submitted = 0;
    EXPECT_THROW(s.stream(
                     [&](Solver::Queue& q) {
                         // The limit on submitted keeps the loop finite if stopped() never became
                         // true. In that case submitted would reach 100000 and the check after the
                         // stream would fail.
                         while (!q.stopped() && submitted < 100000) {
                             q.submit(n);
                             ++submitted;
                         }
                     },
                     [&](std::size_t i, const Result&) {
                         ++delivered;
                         if (i == 5) throw std::runtime_error("stop");
                     },
                     8),
                 std::runtime_error);
    EXPECT_EQ(delivered, 6u);
    EXPECT_LT(submitted, 100000u);
    // The feed's own exception, after what it submitted is delivered.
    delivered = 0;
    EXPECT_THROW(s.stream(
                     [&](Solver::Queue& q) {
                         for (int k = 0; k < 10; ++k) q.submit(n);
                         // The type differs from the runtime_error used above, so the check shows
                         // that the feed's own exception comes out of stream. All ten problems
                         // submitted before it must still reach the callback.
                         throw std::logic_error("input ended badly");
                     },
                     [&](std::size_t, const Result&) { ++delivered; }),
                 std::logic_error);
    EXPECT_EQ(delivered, 10u);
    EXPECT_EQ(s.solve(std::vector<AnyProblem>(20, AnyProblem{&n, nullptr})).size(), 20u);
}

TEST(Solver, StreamWithIdleWorkOfTheCallingThread) {
    const Vec lower(4, -1.0), upper(4, 1.0), cov = equicorrelated(4, 0.2);
    const NormalProblem n{lower, upper, cov, {}, nullptr};
    Options o;
    o.threads = 1;
    const Result expected = mvprob::normal_probability(lower, upper, cov, {}, o);
    const std::thread::id caller = std::this_thread::get_id();
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Options defaults;
        defaults.threads = threads;
        Solver s(defaults);
        // Atomic because the jobs that count here can run on several of the solver's threads at
        // once.
        std::atomic<int> on_caller{0};
        int idles = 0, idles_elsewhere = 0, delivered = 0;
        bool wrong_bits = false;
        s.stream(
            [&](Solver::Queue& q) {
                for (int k = 0; k < 30; ++k) {
                    q.submit([&](Solver::Worker& w) {
                        if (std::this_thread::get_id() == caller) ++on_caller;
                        // Each job takes at least 4 ms, longer than the 2 ms interval given for
                        // the idle work, and the window holds only 4 of the 30 jobs. The calling
                        // thread thus has to wait, which gives the idle work its chance to run.
                        std::this_thread::sleep_for(std::chrono::milliseconds(4));
                        return w.normal_probability(n);
                    });
                }
            },
            [&](std::size_t i, const Result& r) {
                // The number delivered so far doubles as the expected index, so this checks the
                // order without storing it.
                EXPECT_EQ(i, static_cast<std::size_t>(delivered));
                ++delivered;
                wrong_bits = wrong_bits || !same_bits(r, expected);
            },
            4,
            [&] {
                ++idles;
                if (std::this_thread::get_id() != caller) ++idles_elsewhere;
            },
            std::chrono::milliseconds(2));
        EXPECT_EQ(delivered, 30);
        EXPECT_FALSE(wrong_bits);
        EXPECT_GT(idles, 0);
        EXPECT_EQ(idles_elsewhere, 0);
        // The calling thread computes only when it is the solver's only thread.
        if (threads == 1) {
            EXPECT_EQ(on_caller.load(), 30);
        } else {
            EXPECT_EQ(on_caller.load(), 0);
        }
        // An exception of the idle work comes out, after what was submitted
        // is delivered.
        delivered = 0;
        // Raised in the loop's increment, which runs only after submit has returned. A submit that
        // leaves by an exception is not counted, so the final comparison with delivered covers
        // exactly the accepted jobs.
        int submitted = 0;
        EXPECT_THROW(s.stream(
                         [&](Solver::Queue& q) {
                             for (int k = 0; k < 10; ++k, ++submitted) {
                                 q.submit([&](Solver::Worker& w) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                     return w.normal_probability(n);
                                 });
                             }
                         },
                         [&](std::size_t, const Result&) { ++delivered; }, 2,
                         [] { throw std::runtime_error("idle failed"); },
                         std::chrono::milliseconds(1)),
                     std::runtime_error);
        EXPECT_EQ(delivered, submitted);
    }
}

TEST(Solver, ConcurrentCallersGetTheSameBits) {
    const std::vector<Case> all = cases();
    std::vector<Result> expected;
    for (const Case& c : all) expected.push_back(free_call(c, c.options));
    Options defaults;
    defaults.threads = 4;
    Solver s(defaults);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int k = 0; k < 4; ++k) {
        // k is captured by value because the loop changes it while earlier threads are still
        // running. Everything else is shared by reference and outlives the threads, which are
        // joined below.
        callers.emplace_back([&, k] {
            for (int rep = 0; rep < 3; ++rep) {
                for (std::size_t i = 0; i < all.size(); ++i) {
                    // Each caller starts at a different case, so different problems overlap in the
                    // solver. With six cases, caller 3 at i = 4 takes case (4 + 3) % 6 = 1.
                    const Case& c = all[(i + static_cast<std::size_t>(k)) % all.size()];
                    const std::size_t at = (i + static_cast<std::size_t>(k)) % all.size();
                    if (!same_bits(solver_call(s, c, c.options), expected[at])) ++wrong;
                    // Free calls run between the solver calls, so both paths are active in the
                    // process at the same time and must still give the reference bits.
                    if (!same_bits(free_call(c, c.options), expected[at])) ++wrong;
                }
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Solver, NoThreadIsStartedPerCall) {
    Options defaults;
    defaults.threads = 4;
    Solver s(defaults);
    // A problem that splits over the pool (adaptive, six variables, beyond
    // the first 10^5 coordinates) and a batch.
    const Vec lower(7, -1.0), upper(7, 1.0), cov = equicorrelated(7, 0.5);
    Options o;
    o.threads = 4;
    o.abs_tol = 1e-7;
    o.method = Method::adaptive;
    // Run once before the snapshot, so that threads created by a first call count as already
    // present. Only threads started by later calls can then appear as unknown.
    s.normal_probability(lower, upper, cov, {}, o);
    // Every thread seen while the calls run, sampled by a watcher.
    const std::set<long> before = thread_ids();
    std::set<long> seen;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done.load()) {
            const std::set<long> now = thread_ids();
            seen.insert(now.begin(), now.end());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int k = 0; k < 3; ++k) {
        const Result r = s.normal_probability(lower, upper, cov, {}, o);
        // Confirms that the problem is large enough to go past the first 10^5 evaluations, where
        // the work is split over the pool. A cheaper problem would not exercise the splitting.
        EXPECT_GT(r.evaluations, 100000);
    }
    NormalProblem p{lower, upper, cov, {}, nullptr};
    // All 16 entries point to the same problem, which must outlive the batch.
    std::vector<AnyProblem> batch(16, AnyProblem{&p, nullptr});
    s.solve(batch);
    s.stream([&](Solver::Queue& q) { for (int k = 0; k < 16; ++k) q.submit(p); },
             [](std::size_t, const Result&) {});
    done.store(true);
    // The watcher alone writes seen, so it has to be joined before the set is read.
    watcher.join();
    // Only the threads that were there, and the watcher.
    std::size_t unknown = 0;
    for (const long id : seen) unknown += before.count(id) == 0;
    EXPECT_LE(unknown, 1u);
    EXPECT_GE(before.size(), 4u);  // the pool's three workers and this thread
}

// The message of the computing call's rejection, or "" when it computes.
template <class Call>
std::string thrown(Call call) {
    // Only invalid_argument is turned into text. Any other exception leaves the function and fails
    // the test. The empty string for a call that computes matches what check returns for accepted
    // input, so the two can be compared directly.
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

TEST(Check, GivesTheMessageOfTheComputingCallWithoutComputing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Vec good = equicorrelated(3, 0.5);
    Vec asymmetric = good;
    // Entry 1 is row 0, column 1. Its mirror at index 3 keeps 0.5, so the matrix is no longer
    // symmetric.
    asymmetric[1] = 0.2;
    // With three variables and rho = -0.9 one eigenvalue is 1 + 2 * (-0.9) = -0.8, so this
    // symmetric matrix is no covariance matrix.
    Vec indefinite = equicorrelated(3, -0.9);
    Options bad_tol;
    bad_tol.abs_tol = -1.0;
    Options bad_budget;
    bad_budget.max_evaluations = -5;
    const int too_many = mvprob::max_variables + 1;
    struct Row {
        Vec lower, upper, matrix, mean;
        // 0 selects the normal functions and any other value the t functions, negative ones
        // included. A t problem with df = 0 therefore cannot be written as a row and is checked in
        // the next test.
        int df;
        Options options;
    };
    const std::vector<Row> rows = {
        {Vec(3, -1.0), Vec(3, 1.0), good, {}, 0, {}},            // accepted
        {Vec(3, -1.0), Vec(3, 1.0), good, {}, 4, {}},            // accepted (t)
        {Vec(3, 1.0), Vec(3, -1.0), good, {}, 0, {}},            // empty box: accepted
        {Vec(3, -1.0), Vec(2, 1.0), good, {}, 0, {}},            // sizes
        {Vec(3, -1.0), Vec(3, 1.0), Vec(8, 0.1), {}, 0, {}},     // matrix size
        {Vec(3, -1.0), Vec(3, 1.0), asymmetric, {}, 0, {}},
        {Vec(3, -1.0), Vec(3, 1.0), indefinite, {}, 0, {}},
        {Vec(3, -1.0), Vec(3, 1.0), good, Vec(2, 0.0), 0, {}},   // mean size
        {Vec(3, -1.0), Vec(3, 1.0), good, Vec{0.0, nan, 0.0}, 0, {}},
        {Vec{-1.0, nan, -1.0}, Vec(3, 1.0), good, {}, 0, {}},   // a limit
        {Vec(3, -1.0), Vec(3, 1.0), good, {}, 0, bad_tol},
        {Vec(3, -1.0), Vec(3, 1.0), good, {}, 0, bad_budget},
        {Vec(3, -1.0), Vec(3, 1.0), good, {}, -2, {}},           // df
        {Vec(3, -1.0), Vec(3, 1.0), good, {}, 1000000000, {}},
        {Vec(too_many, -1.0), Vec(too_many, 1.0), equicorrelated(too_many, 0.1), {}, 0, {}},
    };
    int rejected = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        const Row& r = rows[i];
        std::string expected, got;
        if (r.df == 0) {
            expected = thrown([&] { mvprob::normal_probability(r.lower, r.upper, r.matrix, r.mean, r.options); });
            got = mvprob::check(NormalProblem{r.lower, r.upper, r.matrix, r.mean, nullptr}, r.options);
        } else {
            expected = thrown([&] { mvprob::t_probability(r.lower, r.upper, r.matrix, r.df, r.mean, r.options); });
            got = mvprob::check(TProblem{r.lower, r.upper, r.matrix, double(r.df), r.mean, nullptr}, r.options);
        }
        EXPECT_EQ(got, expected);
        rejected += !got.empty();
        // The problem's own options replace the ones given.
        if (r.df == 0) {
            // The second argument holds plain default options, so the rows with a bad tolerance or
            // budget can give the expected message only if the problem's own options are the ones
            // examined.
            EXPECT_EQ(mvprob::check(NormalProblem{r.lower, r.upper, r.matrix, r.mean, &r.options},
                                    Options{}),
                      expected);
        }
        // C: the same message and status.
        mvprob_options o = mvprob_default_options();
        // Only the tolerance and the evaluation budget differ between rows, so these two fields
        // carry a row's options over to the C structure.
        o.abs_tol = r.options.abs_tol;
        o.max_evaluations = r.options.max_evaluations;
        mvprob_result c{};
        // The C functions take one n for all arrays and cannot see their lengths. Rows with
        // mismatched sizes would make them read past the end of an array, so those rows are tested
        // in C++ only.
        if (r.lower.size() == r.upper.size() && r.matrix.size() == r.lower.size() * r.lower.size() &&
            (r.mean.empty() || r.mean.size() == r.lower.size())) {
            const int n = static_cast<int>(r.lower.size());
            const double* mean = r.mean.empty() ? nullptr : r.mean.data();
            const int status = mvprob_check(n, r.lower.data(), r.upper.data(), r.matrix.data(), r.df,
                                            mean, &o, &c);
            mvprob_result computed{};
            const int computed_status =
                r.df == 0 ? mvprob_normal_probability(n, r.lower.data(), r.upper.data(),
                                                      r.matrix.data(), mean, &o, &computed)
                          : mvprob_t_probability(n, r.lower.data(), r.upper.data(), r.matrix.data(),
                                                 r.df, mean, &o, &computed);
            // Compares only whether each call rejects the input, because an accepted check returns
            // 0 while the computing call returns the status of its computation.
            EXPECT_EQ(status == MVPROB_INVALID_INPUT, computed_status == MVPROB_INVALID_INPUT);
            EXPECT_EQ(status, expected.empty() && n <= mvprob::max_variables ? 0 : MVPROB_INVALID_INPUT);
            if (status == MVPROB_INVALID_INPUT) {
                EXPECT_EQ(std::string(c.message), std::string(computed.message));
            } else {
                EXPECT_EQ(c.message[0], '\0');
            }
        }
    }
    EXPECT_GE(rejected, 10);
}

TEST(Check, WithoutLimitsChecksWhatABatchShares) {
    const Vec good = equicorrelated(4, 0.3);
    // With both limits empty there is no box to check, and the number of variables has to follow
    // from the matrix: 16 entries give 4.
    EXPECT_EQ(mvprob::check(NormalProblem{{}, {}, good, {}, nullptr}), "");
    EXPECT_EQ(mvprob::check(TProblem{{}, {}, good, 3, Vec(4, 1.0), nullptr}), "");
    EXPECT_NE(mvprob::check(NormalProblem{{}, {}, Vec(5, 0.1), {}, nullptr}), "");      // not square
    EXPECT_NE(mvprob::check(NormalProblem{{}, {}, good, Vec(3, 0.0), nullptr}), "");    // mean size
    EXPECT_NE(mvprob::check(TProblem{{}, {}, good, 0, {}, nullptr}), "");               // df
    // For four variables the smallest eigenvalue is 1 + 3 * (-0.5) = -0.5, so the matrix is
    // rejected although its size is right.
    EXPECT_NE(mvprob::check(NormalProblem{{}, {}, equicorrelated(4, -0.5), {}, nullptr}), "");
    const Vec unit{1.0};
    EXPECT_EQ(mvprob::check(TProblem{{}, {}, unit, -1, {}, nullptr}),
              thrown([&] { mvprob::t_probability(Vec{0.0}, Vec{1.0}, unit, -1); }));
    mvprob_result c{};
    EXPECT_EQ(mvprob_check(4, nullptr, nullptr, good.data(), 0, nullptr, nullptr, &c), 0);
    EXPECT_EQ(c.message[0], '\0');
    // The matrix data serves here merely as a non-null lower limit with enough elements. Limits
    // must be given both or not at all, so one null pointer alone is invalid.
    EXPECT_EQ(mvprob_check(4, good.data(), nullptr, good.data(), 0, nullptr, nullptr, &c),
              MVPROB_INVALID_INPUT);
    EXPECT_EQ(mvprob_check(4, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &c),
              MVPROB_INVALID_INPUT);
    // Without a result structure there is nowhere to put a message, so the return value alone
    // reports the error.
    EXPECT_EQ(mvprob_check(4, nullptr, nullptr, good.data(), 0, nullptr, nullptr, nullptr),
              MVPROB_INVALID_INPUT);
}

TEST(SolverC, CreateCallDestroy) {
    const double lower[4] = {-1, -1, -kInf, -1}, upper[4] = {1, 1.5, 1, kInf};
    const Vec cov = equicorrelated(4, 0.3);
    mvprob_options o = mvprob_default_options();
    o.threads = 2;
    o.abs_tol = 1e-6;
    mvprob_solver* s = mvprob_solver_create(&o);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(mvprob_solver_threads(s), 2);
    mvprob_result a{}, b{}, c{};
    // Null options mean the solver's defaults, which were copied from o at creation. The free call
    // below gets o itself and must therefore match in value and evaluation count.
    EXPECT_EQ(mvprob_solver_normal_probability(s, 4, lower, upper, cov.data(), nullptr, nullptr, &a),
              MVPROB_CONVERGED);
    EXPECT_EQ(mvprob_normal_probability(4, lower, upper, cov.data(), nullptr, &o, &b),
              MVPROB_CONVERGED);
    EXPECT_EQ(std::memcmp(&a.value, &b.value, sizeof(double)), 0);
    EXPECT_EQ(a.evaluations, b.evaluations);
    // Here the options are passed explicitly, the other way to reach the same settings.
    EXPECT_EQ(mvprob_solver_t_probability(s, 4, lower, upper, cov.data(), 4, nullptr, &o, &c),
              MVPROB_CONVERGED);
    mvprob_result d{};
    EXPECT_EQ(mvprob_t_probability(4, lower, upper, cov.data(), 4, nullptr, &o, &d), MVPROB_CONVERGED);
    EXPECT_EQ(std::memcmp(&c.value, &d.value, sizeof(double)), 0);
    EXPECT_EQ(mvprob_solver_normal_probability(s, 0, lower, upper, cov.data(), nullptr, nullptr, &a),
              MVPROB_INVALID_INPUT);
    // The caller owns the handle from create and ends it here. The calls that follow use a null
    // handle: computing reports invalid input, the thread count is 0, and destroying null does
    // nothing.
    mvprob_solver_destroy(s);
    EXPECT_EQ(mvprob_solver_normal_probability(nullptr, 4, lower, upper, cov.data(), nullptr,
                                               nullptr, &a),
              MVPROB_INVALID_INPUT);
    EXPECT_EQ(mvprob_solver_threads(nullptr), 0);
    mvprob_solver_destroy(nullptr);
}

}  // namespace
