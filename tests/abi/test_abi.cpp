// The exported set of libmvprob.so: every routine of the C interface resolves
// by name through dlopen/dlsym, and the dynamic symbol table defines nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "elf_symbols.hpp"

namespace {

using mvprob::test::defined_dynamic_symbols;
using mvprob::test::soname;

// The 34 routines of the C interface.
const std::set<std::string> kRoutines = {
    "adapt_",  "adbase_", "basrul_", "bsinit_", "bvn_",    "bvnu_",   "differ_",
    "fncmvt_", "fulsum_", "limits_", "mvbvn_",  "mvbvt_",  "mvbvtc_", "mvbvtl_",
    "mvbvu_",  "mvnfnc_", "mvnnit_", "mvphi_",  "mvstdt_", "mvtlms_", "mvtnit_",
    "mvtsrt_", "ncvsrt_", "phi_",    "phinv_",  "rcswap_", "rulnrm_", "sadmvn_",
    "sadmvt_", "smvbvt_", "stdinv_", "stdjac_", "studnt_", "trestr_"};

// The classic routines' ABI never changes, nor does their SONAME, whatever the
// release version.
TEST(Abi, SonameIsZeroForGood) {
    EXPECT_EQ(soname(MVPROB_LIBRARY_PATH), "libmvprob.so.0");
}

TEST(Abi, EveryRoutineResolvesByName) {
    // RTLD_NOW binds every undefined symbol at load, so an unresolved dependency fails here and
    // not at a later call.
    void* lib = dlopen(MVPROB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // EXPECT lets the loop go on, so one run reports all missing names. dlsym on a handle also
    // searches the library's dependencies; the symbol-table test below shows that the library
    // itself defines the names.
    for (const std::string& name : kRoutines)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name << " is not exported";
    dlclose(lib);
}

TEST(Abi, ExportsNothingElse) {
    const std::set<std::string> defined = defined_dynamic_symbols(MVPROB_LIBRARY_PATH);
    // An unreadable file yields an empty set, which would otherwise pass the check for extra
    // names.
    ASSERT_FALSE(defined.empty()) << "no dynamic symbols read from " << MVPROB_LIBRARY_PATH;
    std::vector<std::string> extra;
    // set_difference needs both ranges sorted alike, which std::set ensures.
    std::set_difference(defined.begin(), defined.end(), kRoutines.begin(), kRoutines.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(extra.empty()) << "unexpected export: " << (extra.empty() ? "" : extra.front())
                               << " (" << extra.size() << " in all)";
    // With no extra names, equal sizes mean equal sets, so this catches a missing routine.
    EXPECT_EQ(defined.size(), kRoutines.size());
}

}  // namespace
