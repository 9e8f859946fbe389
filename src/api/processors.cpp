// The processor count of the API, the tool and Python.
#include "api/batch.hpp"
#include "mvprob.hpp"
#include "mvprob_api.h"

namespace mvprob {

int processor_count() { return api::processor_count(); }

}  // namespace mvprob

extern "C" int mvprob_processor_count(void) { return mvprob::api::processor_count(); }
