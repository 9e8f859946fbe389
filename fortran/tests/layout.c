/* The C side of the Fortran test: sizes and member offsets of the API's
 * structs as the C compiler lays them out, for the bind(c) types to match. */
#include <stddef.h>

#include "mvprob_api.h"

void mvprob_test_options_layout(size_t* out) {
    out[0] = sizeof(mvprob_options);
    out[1] = offsetof(mvprob_options, max_evaluations);
    out[2] = offsetof(mvprob_options, abs_tol);
    out[3] = offsetof(mvprob_options, rel_tol);
    out[4] = offsetof(mvprob_options, threads);
    out[5] = offsetof(mvprob_options, method);
    out[6] = offsetof(mvprob_options, seed);
}

void mvprob_test_result_layout(size_t* out) {
    out[0] = sizeof(mvprob_result);
    out[1] = offsetof(mvprob_result, value);
    out[2] = offsetof(mvprob_result, error);
    out[3] = offsetof(mvprob_result, error_bound);
    out[4] = offsetof(mvprob_result, evaluations);
    out[5] = offsetof(mvprob_result, status);
    out[6] = offsetof(mvprob_result, method);
    out[7] = offsetof(mvprob_result, message);
    out[8] = offsetof(mvprob_result, log_value);
    out[9] = offsetof(mvprob_result, log_error_bound);
}
