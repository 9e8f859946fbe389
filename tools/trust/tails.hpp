// The trust tool's tail families (tails.cpp).
#pragma once

#include <string>

#include "mvprob.hpp"

namespace trust {

struct TailOptions {
    std::string file;            // the one-factor truth (tests/data/tails_onefactor.csv)
    mvprob::Method method = mvprob::Method::automatic;
    double rel_tol = 1e-3;
    std::int64_t budget = 0;     // 0: the library's default
    std::string family, dist;
    int min_n = 0, max_n = 100;
    int jobs = 6;
    int worst = 0;
    bool check = false;          // fail unless <= max_off % off and the bound covers >= min_cover %
    double max_off = 1.0, min_cover = 99.0;
    std::string bits;            // if set: every answer exactly, one line per problem
};

// Runs the tail families and prints their tables; the exit status.
int run_tails(const TailOptions& options);

}  // namespace trust
