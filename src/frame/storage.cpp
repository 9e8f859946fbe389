/*
 * Defines the static objects through which exported routines share state between calls.
 */
#include "frame/storage.hpp"

namespace mvprob::frame {

DensityCache density_cache{};

NormalWorkspace normal_workspace{};

StudentWorkspace student_workspace{};

}  // namespace mvprob::frame
