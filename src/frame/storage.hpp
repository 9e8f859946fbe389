// The library's static storage: the only state of the C interface.
// Everything here is zero when the library is loaded.
#pragma once

#include "univariate/student_t.hpp"

namespace mvprob::frame {

// Density constant cache of stdjac_, shared by stdinv_ and the Student t integrand.
extern DensityCache density_cache;

}  // namespace mvprob::frame
