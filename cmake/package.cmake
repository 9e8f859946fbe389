# The Debian package (cpack -G DEB, in the build directory) and a tarball
# (cpack -G TGZ): everything the install rules install, under /usr.
set(CPACK_PACKAGE_NAME mvprob)
set(CPACK_PACKAGE_VENDOR "mvprob developers")
set(CPACK_PACKAGE_CONTACT "mvprob developers <mvprob@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Probabilities that a multivariate normal or Student t vector lies in a hyper-rectangle, \
with error bounds: the checked C and C++ API (libmvprob_api), the 34 classic routines \
(libmvprob), their headers, a Fortran module, the CMake package and pkg-config files.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shlibs control file (libmvprob 0, libmvprob_api 0) and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Depends from the libraries' own needs (libc6, libstdc++6, libgcc-s1), where
# dpkg-shlibdeps (dpkg-dev) is there; the package's own libraries are found in it.
find_program(MVPROB_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(MVPROB_DPKG_SHLIBDEPS)
if(MVPROB_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# The Python package where Debian's python3 finds it, and what it imports.
if(TARGET mvprob_python)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask")
endif()
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb_python.cmake")

include(CPack)
