// The library's static storage: the only state of the C interface.
// Everything here is zero when the library is loaded.
#pragma once

#include "mvn/driver.hpp"
#include "mvt/driver.hpp"
#include "univariate/student_t.hpp"

namespace mvprob::frame {

// Density constant cache of stdjac_, shared by stdinv_ and the Student t integrand.
extern DensityCache density_cache;

// Work array of sadmvn_ and the one normal integrand that sadmvn_, mvnnit_ and
// mvnfnc_ share (sadmvn_ replaces the problem that mvnnit_ prepared).
extern NormalWorkspace normal_workspace;

// Work array of sadmvt_ and the one Student t integrand that sadmvt_, mvtnit_
// and fncmvt_ share (sadmvt_ replaces the problem that mvtnit_ prepared).
extern StudentWorkspace student_workspace;

}  // namespace mvprob::frame
