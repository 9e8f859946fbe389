"""The results of many problems."""

import numpy as np

FIELDS = ("value", "error", "error_bound", "log_value", "log_error_bound", "evaluations",
          "status", "method", "message")


class Results:
    """The results of many problems: one array per field, all of one shape
    (the shape of the limits without their last axis).

    value        float64  the probabilities (NaN where status is 'invalid_input')
    error        float64  the method's own error estimates
    error_bound  float64  conservative bounds on |value - true probability|
    log_value    float64  natural logs of the probabilities (finite where value underflows)
    log_error_bound float64  bounds on |log_value - log(true probability)|
    evaluations  int64    integrand evaluations spent
    status       str      'converged', 'budget_spent' or 'invalid_input'
    method       str      'adaptive', 'lattice' or 'direct' ('' where status is 'invalid_input')
    message      object   why the library rejected a row; '' otherwise

    Compare fields as arrays: ``r.value[r.status == 'converged']``.
    """

    __slots__ = FIELDS

    def __init__(self, value, error, error_bound, log_value, log_error_bound, evaluations,
                 status, method, message):
        self.value = value
        self.error = error
        self.error_bound = error_bound
        self.log_value = log_value
        self.log_error_bound = log_error_bound
        self.evaluations = evaluations
        self.status = status
        self.method = method
        self.message = message

    @property
    def shape(self):
        return self.value.shape

    def __len__(self):
        return len(self.value)

    def __repr__(self):
        statuses, counts = np.unique(np.asarray(self.status), return_counts=True)
        tally = ", ".join(f"{s}={c}" for s, c in zip(statuses, counts))
        return f"Results(shape={self.shape}{', ' if tally else ''}{tally})"
