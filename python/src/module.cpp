// The extension module mvprob._mvprob. The package mvprob (python/mvprob)
// gives its functions their documented signatures and numpy conventions.
#include "bindings.hpp"

PYBIND11_MODULE(_mvprob, m) {
    m.doc() = "The compiled part of the mvprob package: use the functions of mvprob.";
    mvprob::python::bind_probability(m);
    mvprob::python::bind_distributions(m);
    mvprob::python::bind_extras(m);
}
