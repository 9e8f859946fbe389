# What the Python package needs, found before the option that builds it:
# Debian's interpreter with its development files and numpy, and pybind11's
# CMake package. Sets MVPROB_PYTHON_PARTS_FOUND.
#
# The interpreter is /usr/bin/python3 when it exists: Debian's python3-numpy,
# python3-pytest and python3-dask are installed for that one, and another
# python3 earlier on PATH (pyenv, a virtual environment) would be found first
# otherwise. -DPython3_EXECUTABLE=... chooses another.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
      "The Python interpreter the package is built and tested for")
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module NumPy QUIET)
if(Python3_FOUND)
  find_package(pybind11 CONFIG QUIET)
endif()
if(Python3_FOUND AND pybind11_FOUND)
  set(MVPROB_PYTHON_PARTS_FOUND ON)
else()
  set(MVPROB_PYTHON_PARTS_FOUND OFF)
endif()
