#include "frame/storage.hpp"

namespace mvprob::frame {

DensityCache density_cache{};

NormalWorkspace normal_workspace{};

}  // namespace mvprob::frame
