// The exported set of libmvprob_api.so: exactly the documented C functions and
// C++ functions of the API, nothing of the core or of the standard library.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "elf_symbols.hpp"

namespace {

using mvprob::test::defined_dynamic_symbols;
using mvprob::test::soname;

// Plain names, as the dynamic symbol table holds them, which is why dlsym can look them up
// directly. The list serves two tests: one asks the loader for each name, the other requires the
// exported set without C++ mangling to equal it. A new C function therefore needs an entry here,
// or the second test fails; a removed one fails both until its entry goes too. The order of the
// entries does not matter.
const std::set<std::string> kCFunctions = {
    "mvprob_default_options",      "mvprob_normal_probability", "mvprob_t_probability",
    "mvprob_normal_probabilities", "mvprob_t_probabilities",    "mvprob_status_message",
    "mvprob_version",              "mvprob_processor_count",      "mvprob_solver_create",
    "mvprob_solver_destroy",       "mvprob_solver_threads",       "mvprob_solver_normal_probability",
    "mvprob_solver_t_probability", "mvprob_normal_density",     "mvprob_t_density",
    "mvprob_normal_quantile",      "mvprob_t_quantile",         "mvprob_normal_quantiles",
    "mvprob_t_quantiles",
    "mvprob_normal_probability_gradient", "mvprob_t_probability_gradient", "mvprob_check"};

// The C++ functions, as the demangler writes them.
const std::set<std::string> kCxxFunctions = {
    "mvprob::normal_probability(std::span<double const, 18446744073709551615ul>, "
    "std::span<double const, 18446744073709551615ul>, std::span<double const, "
    "18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, mvprob::Options "
    "const&)",
    // Real degrees of freedom, and the integer ones of 0.2 (kept for its callers).
    "mvprob::t_probability(std::span<double const, 18446744073709551615ul>, std::span<double "
    "const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, double, "
    "std::span<double const, 18446744073709551615ul>, mvprob::Options const&)",
    "mvprob::t_probability(std::span<double const, 18446744073709551615ul>, std::span<double "
    "const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, int, "
    "std::span<double const, 18446744073709551615ul>, mvprob::Options const&)",
    "mvprob::normal_probabilities(std::span<mvprob::NormalProblem const, "
    "18446744073709551615ul>, mvprob::Options const&)",
    "mvprob::t_probabilities(std::span<mvprob::TProblem const, 18446744073709551615ul>, "
    "mvprob::Options const&)",
    "mvprob::normal_probabilities(std::span<mvprob::NormalProblem const, "
    "18446744073709551615ul>, mvprob::Options const&, std::function<void (unsigned long, "
    "mvprob::Result const&)> const&)",
    "mvprob::t_probabilities(std::span<mvprob::TProblem const, 18446744073709551615ul>, "
    "mvprob::Options const&, std::function<void (unsigned long, mvprob::Result const&)> "
    "const&)",
    "mvprob::normal_probabilities(std::span<double const, 18446744073709551615ul>, "
    "std::span<double const, 18446744073709551615ul>, std::span<double const, "
    "18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, mvprob::Options "
    "const&)",
    "mvprob::t_probabilities(std::span<double const, 18446744073709551615ul>, std::span<double "
    "const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, double, "
    "std::span<double const, 18446744073709551615ul>, mvprob::Options const&)",
    "mvprob::t_probabilities(std::span<double const, 18446744073709551615ul>, std::span<double "
    "const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, int, "
    "std::span<double const, 18446744073709551615ul>, mvprob::Options const&)",
    "mvprob::status_name(mvprob::Status)",
    "mvprob::method_name(mvprob::Method)",
    "mvprob::version()",
    "mvprob::processor_count()",
    "mvprob::check[abi:cxx11](mvprob::NormalProblem const&, mvprob::Options const&)",
    "mvprob::check[abi:cxx11](mvprob::TProblem const&, mvprob::Options const&)",
    // The solver's members.
    "mvprob::Solver::Solver(mvprob::Options const&)",
    "mvprob::Solver::~Solver()",
    "mvprob::Solver::stream(std::function<void (mvprob::Solver::Queue&)> const&, "
    "std::function<void (unsigned long, mvprob::Result const&)> const&, unsigned long)",
    "mvprob::Solver::stream(std::function<void (mvprob::Solver::Queue&)> const&, "
    "std::function<void (unsigned long, mvprob::Result const&)> const&, unsigned long, "
    "std::function<void ()> const&, std::chrono::duration<long, std::ratio<1l, 1000l> >)",
    "mvprob::Solver::Queue::submit(mvprob::NormalProblem const&)",
    "mvprob::Solver::Queue::submit(mvprob::TProblem const&)",
    "mvprob::Solver::Queue::submit(std::function<mvprob::Result (mvprob::Solver::Worker&)>)",
    "mvprob::Solver::Queue::drain(unsigned long)",
    "mvprob::Solver::Queue::stopped() const",
    "mvprob::Solver::Queue::submitted() const",
    "mvprob::Solver::Queue::delivered() const",
    "mvprob::Solver::Worker::normal_probability(mvprob::NormalProblem const&)",
    "mvprob::Solver::Worker::t_probability(mvprob::TProblem const&)",
    "mvprob::Solver::threads() const",
    "mvprob::Solver::defaults() const",
    "mvprob::Solver::normal_probability(std::span<double const, 18446744073709551615ul>, "
    "std::span<double const, 18446744073709551615ul>, std::span<double const, "
    "18446744073709551615ul>, std::span<double const, 18446744073709551615ul>)",
    "mvprob::Solver::normal_probability(std::span<double const, 18446744073709551615ul>, "
    "std::span<double const, 18446744073709551615ul>, std::span<double const, "
    "18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, mvprob::Options "
    "const&)",
    "mvprob::Solver::t_probability(std::span<double const, 18446744073709551615ul>, "
    "std::span<double const, 18446744073709551615ul>, std::span<double const, "
    "18446744073709551615ul>, double, std::span<double const, 18446744073709551615ul>)",
    "mvprob::Solver::t_probability(std::span<double const, 18446744073709551615ul>, "
    "std::span<double const, 18446744073709551615ul>, std::span<double const, "
    "18446744073709551615ul>, double, std::span<double const, 18446744073709551615ul>, "
    "mvprob::Options const&)",
    "mvprob::Solver::normal_probabilities(std::span<mvprob::NormalProblem const, "
    "18446744073709551615ul>)",
    "mvprob::Solver::t_probabilities(std::span<mvprob::TProblem const, 18446744073709551615ul>)",
    "mvprob::Solver::solve(std::span<mvprob::AnyProblem const, 18446744073709551615ul>)",
    "mvprob::Solver::solve(std::span<mvprob::AnyProblem const, 18446744073709551615ul>, "
    "std::function<void (unsigned long, mvprob::Result const&)> const&)",
    "mvprob::log_gradient(mvprob::GradientResult const&, mvprob::Options const&)",
    "mvprob::normal_density(std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>)",
    "mvprob::normal_log_density(std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>)",
    "mvprob::t_density(std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, double, std::span<double const, 18446744073709551615ul>)",
    "mvprob::t_log_density(std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, double, std::span<double const, 18446744073709551615ul>)",
    "mvprob::normal_quantile(double, std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, mvprob::Tail, mvprob::Options const&)",
    "mvprob::t_quantile(double, std::span<double const, 18446744073709551615ul>, double, std::span<double const, 18446744073709551615ul>, mvprob::Tail, mvprob::Options const&)",
    "mvprob::normal_probability_gradient(std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, bool, mvprob::Options const&)",
    "mvprob::t_probability_gradient(std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, std::span<double const, 18446744073709551615ul>, double, std::span<double const, 18446744073709551615ul>, mvprob::Options const&)",
    "mvprob::tail_name(mvprob::Tail)",
    "mvprob::quantiles(std::span<mvprob::QuantileProblem const, 18446744073709551615ul>, mvprob::Options const&)",
    "mvprob::Solver::quantiles(std::span<mvprob::QuantileProblem const, 18446744073709551615ul>)",
    "mvprob::Solver::quantiles(std::span<mvprob::QuantileProblem const, 18446744073709551615ul>, "
    "std::function<void (unsigned long, mvprob::QuantileResult const&)> const&)",
};

// Turns a mangled symbol into the signature text used in kCxxFunctions, for example
// _ZN6mvprob7versionEv into mvprob::version(). A name the demangler rejects comes back unchanged,
// so it still reaches the comparison and appears there in its raw form instead of being lost.
std::string demangled(const std::string& name) {
    int status = 0;
    // With a null output buffer __cxa_demangle allocates the result with malloc, and the caller
    // owns it. It has to be released with free, not delete, hence the explicit deleter; on failure
    // the pointer is null and the deleter is not called.
    std::unique_ptr<char, decltype(&std::free)> d(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    // The text is copied into the returned string before d goes out of scope and frees the buffer.
    return status == 0 && d ? std::string(d.get()) : name;
}

// The API's own ABI number (MVPROB_API_SOVERSION), not the release version's
// major: 0 was release 0.2.0's ABI, which the present one is not.
TEST(ApiAbi, SonameCarriesTheApiAbiNumber) {
    // The check below uses the same macro on its expected side, so a library and a test both built
    // with 0 would agree there; this line is what rejects that number. The std::string makes the
    // comparison one of contents, where two character pointers would be compared by address.
    EXPECT_NE(std::string(MVPROB_SOVERSION), "0");
    // With the macro at "1" the expected name is libmvprob_api.so.1. soname() returns an empty
    // string for a file it cannot read or one without a DT_SONAME entry, and that fails here too,
    // because the expected text is never empty.
    EXPECT_EQ(soname(MVPROB_API_LIBRARY_PATH),
              std::string("libmvprob_api.so.") + MVPROB_SOVERSION);
}

// Complements the symbol table test below: here the dynamic loader itself has to load the library
// and find each name, so a library that has the right table but does not load is caught as well.
TEST(ApiAbi, EveryCFunctionResolvesByName) {
    // RTLD_NOW resolves the library's undefined symbols during the load, so a missing dependency
    // shows up here with a dlerror text and not at some later first call. RTLD_LOCAL keeps its
    // exports out of the lookup for libraries loaded afterwards.
    void* lib = dlopen(MVPROB_API_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // This has to end the test: on glibc a null handle means RTLD_DEFAULT, and the lookups below
    // would then search the whole process instead of this library.
    ASSERT_NE(lib, nullptr) << dlerror();
    // EXPECT lets the loop go on after a miss, so one run reports all missing names and still
    // reaches dlclose.
    for (const std::string& name : kCFunctions)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name << " is not exported";
    dlclose(lib);
}

// Set equality works in both directions: a missing function and an unexpected export each fail. An
// unreadable library gives an empty symbol set, which fails as well, since neither expected set is
// empty.
TEST(ApiAbi, ExportsExactlyTheDocumentedNames) {
    // Sets of signatures, not of symbols: the Itanium ABI emits complete-object and base-object
    // variants of a constructor or destructor, such as C1 and C2, and both demangle to the same
    // text. They collapse into one element here, so mvprob::Solver::Solver needs only one entry.
    std::set<std::string> c, cxx;
    // The names are the global and weak symbols the library defines; its imports are already left
    // out. Weak ones matter because template instantiations from the standard library are usually
    // weak, and a leaked one has to show up here.
    for (const std::string& name : defined_dynamic_symbols(MVPROB_API_LIBRARY_PATH)) {
        // rfind with position 0 can match only at the start, so this is a prefix test; _Z opens
        // each mangled name in the Itanium C++ ABI.
        if (name.rfind("_Z", 0) == 0) {
            // Type information and vtables carry the prefix too and demangle to texts such as
            // "typeinfo for ...", so exporting one for a class also breaks the comparison.
            cxx.insert(demangled(name));
        } else {
            // Whatever lacks the prefix counts as a C name. A routine of the core such as mvphi_,
            // were it exported, would land here and fail the first comparison.
            c.insert(name);
        }
    }
    EXPECT_EQ(c, kCFunctions);
    // The match is character by character, so the entries depend on how the demangler spells
    // types. The long number is std::dynamic_extent, the default extent of std::span, equal to
    // 2^64 - 1 with a 64-bit size_t. Aliases appear expanded, as in the std::chrono::duration
    // argument of stream, and the [abi:cxx11] tag on check is part of its symbol. Changing a
    // parameter type, even from int to double, makes a different entry.
    EXPECT_EQ(cxx, kCxxFunctions);
}

}  // namespace
