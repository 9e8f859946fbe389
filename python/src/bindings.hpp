// The extension module mvprob._mvprob: what its parts share.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

namespace mvprob::python {

namespace py = pybind11;

// A numpy array of doubles, C-contiguous: the input arrays are converted to
// this (a copy only when they are not already so).
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The argument h as such an array; TypeError naming `name` if it is not numeric.
Array to_array(py::handle h, const char* name);

// Integer degrees of freedom of the classic univariate and bivariate routines:
// an integer >= 1 (an integral float is accepted), else ValueError naming df.
int degrees_of_freedom(double df);

// The multivariate probabilities: normal_probability, t_probability, Result.
void bind_probability(py::module_& m);

// The vectorised univariate and bivariate distribution functions.
void bind_distributions(py::module_& m);

// Densities, equicoordinate quantiles and gradients.
void bind_extras(py::module_& m);

}  // namespace mvprob::python
