#include "frame/storage.hpp"

namespace mvprob::frame {

DensityCache density_cache{};

}  // namespace mvprob::frame
