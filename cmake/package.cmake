# CPack: a tarball of the install tree (cpack -G TGZ) from any build, and in
# the Debian build (MVPROB_DEBIAN, the deb preset) the five Debian packages
# (cpack -G DEB), one per install component:
#   libmvprob0      classic libmvprob.so.0, the classic routines (Section libs)
#   libmvprob-api1  api     libmvprob_api.so.1, the checked API (Section libs);
#                           each library package is named after its SONAME
#                           (CMakeLists.txt), and the two move apart: the
#                           classic ABI never changes, the API's may
#   libmvprob-dev   dev     headers, .so links, CMake and pkg-config files, the
#                           Fortran module's source, example sources (the
#                           compiled Fortran module is for one compiler
#                           version: the Debian build has none)
#   mvprob          tool    the command-line tool and its manual page
#   python3-mvprob  python  the Python package for Debian's python3
set(CPACK_PACKAGE_NAME mvprob)
set(CPACK_PACKAGE_VENDOR "mvprob developers")
# The maintainer of the Debian packages: a distribution's packager sets their own.
set(MVPROB_DEBIAN_MAINTAINER "mvprob developers <mvprob-developers@mvprob.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${MVPROB_DEBIAN_MAINTAINER}")
# (Not in the Debian build, where CPack would put it above each package's own
# synopsis: there each component's description below is the whole text. CPack
# puts any summary there but its own default one, and takes the project's
# description when none is set: hence its default, word for word.)
if(MVPROB_DEBIAN)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
else()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_MVPROB_DEBIAN ${MVPROB_DEBIAN})
# The DEB generator is for the Debian build only (cmake/debian_package.cmake says so).
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian_package.cmake")

if(NOT MVPROB_DEBIAN)
  include(CPack)
  return()
endif()

# The Debian revision and the upstream version from the changelog's newest
# entry, which must be this version's.
file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/debian/changelog" head LIMIT_COUNT 1)
if(NOT head MATCHES "^mvprob \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: no version in its first line '${head}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog: the newest entry is for ${CMAKE_MATCH_1}, not "
                      "for this version ${PROJECT_VERSION}: add an entry for it")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_2}")
set(deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL classic api dev)
if(TARGET mvprob_cli)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
if(TARGET mvprob_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Depends from the binaries' own needs (dpkg-shlibdeps); the shlibs control
# file of each library package (libmvprob0: "libmvprob 0 libmvprob0 (>= ...)",
# libmvprob-api1: "libmvprob_api 1 libmvprob-api1 (>= ...)") and its ldconfig
# trigger.
find_program(MVPROB_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
mark_as_advanced(MVPROB_DPKG_SHLIBDEPS)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in each component's staging tree: the libraries are in
# the classic and api components', beside it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "../classic${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}"
  "../api${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg-shlibdeps does not know the libraries of this build as a package's:
# the packages that link them say so. The tool and the Python package link
# the API alone.
set(api_dep "${MVPROB_DEBIAN_API_PACKAGE} (>= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_CLASSIC_PACKAGE_NAME ${MVPROB_DEBIAN_CLASSIC_PACKAGE})
set(CPACK_DEBIAN_CLASSIC_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_CLASSIC_DESCRIPTION
"multivariate normal and Student t probabilities - classic routines
mvprob computes the probability that a multivariate normal or Student t
vector lies in a hyper-rectangle, with an error bound: by closed forms for
one to three variables, subregion-adaptive cubature and randomised lattice
rules for more, on any number of threads with the same bits.

This package holds the shared library libmvprob: the 34 classic routines
with their by-address calling convention (callable from C and Fortran),
whose exported set and results never change.")

set(CPACK_DEBIAN_API_PACKAGE_NAME ${MVPROB_DEBIAN_API_PACKAGE})
set(CPACK_DEBIAN_API_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_API_DESCRIPTION
"multivariate normal and Student t probabilities - checked API
mvprob computes the probability that a multivariate normal or Student t
vector lies in a hyper-rectangle, with an error bound: by closed forms for
one to three variables, subregion-adaptive cubature, randomised lattice
rules and exponential tilting for more, on any number of threads with the
same bits.

This package holds the shared library libmvprob_api: the checked,
re-entrant C and C++ API (probabilities, densities, quantiles, gradients,
batches of problems).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmvprob-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${MVPROB_DEBIAN_CLASSIC_PACKAGE} (= ${deb_version}), ${MVPROB_DEBIAN_API_PACKAGE} (= ${deb_version})")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
# Release 0.2.0 made one package, mvprob (version 0.2.0), with everything:
# its headers, package files and Python modules move to libmvprob-dev and
# python3-mvprob, which take them over from it on an upgrade.
set(moved_from "mvprob (<< 0.2.0-1~)")
set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "${moved_from}")
set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "${moved_from}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"multivariate normal and Student t probabilities - development files
mvprob computes the probability that a multivariate normal or Student t
vector lies in a hyper-rectangle, with an error bound.

This package holds what programs built against the libraries need: the
headers (mvprob.hpp for C++20, mvprob_api.h for C, mvprob.h for the classic
routines), the CMake package (find_package(mvprob): mvprob::mvprob,
mvprob::classic), the pkg-config files mvprob (C++), mvprob-c and
mvprob-classic, the source of the Fortran module mvprob (interfaces only,
for any Fortran 2018 compiler) and the sources of the example programs.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME mvprob)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION math)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${api_dep}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
"multivariate normal and Student t probabilities - command-line tool
mvprob computes the probability that a multivariate normal or Student t
vector lies in a hyper-rectangle, with an error bound.

This package holds the command-line tool mvprob: one problem from its
options (a line or JSON out), or many from JSON lines or CSV, computed on
all cores and written in input order.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-mvprob)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The extension is built for one Python version (its ABI tag), as dh_python3 says it.
set(py "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
math(EXPR py_next "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "${api_dep}, python3 (<< ${Python3_VERSION_MAJOR}.${py_next}), python3 (>= ${py}~), python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
set(CPACK_DEBIAN_PYTHON_PACKAGE_BREAKS "${moved_from}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_REPLACES "${moved_from}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  "${PROJECT_BINARY_DIR}/debian/python3-mvprob/postinst"
  "${PROJECT_BINARY_DIR}/debian/python3-mvprob/prerm")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"multivariate normal and Student t probabilities - Python 3 package
mvprob computes the probability that a multivariate normal or Student t
vector lies in a hyper-rectangle, with an error bound.

This package holds the Python 3 module mvprob: the checked API and the
univariate and bivariate distribution functions for numpy arrays, and with
Dask (mvprob.dask) many problems over a cluster.")

# Multi-Arch, which CPack does not write, is added by cmake/debian_package.cmake
# after the packages are made: libraries and development files are
# co-installable across architectures (everything architecture-dependent is
# under lib/<triplet>), the tool serves any architecture.
set(CPACK_MVPROB_MULTIARCH "${MVPROB_DEBIAN_CLASSIC_PACKAGE}:same" "${MVPROB_DEBIAN_API_PACKAGE}:same"
    "libmvprob-dev:same" "mvprob:foreign")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian_package.cmake")

include(CPack)
