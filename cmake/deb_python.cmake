# CPack pre-build script: Debian's python3 imports packages from
# /usr/lib/python3/dist-packages. The Python package is installed for the
# configured prefix (lib/python3.X/dist-packages, python/CMakeLists.txt); in the
# Debian package it moves to lib/python3/dist-packages, at the same depth, so
# that the extension's run path to the libraries stays right.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(lib "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/lib")
file(GLOB versioned LIST_DIRECTORIES true "${lib}/python3.*/dist-packages")
foreach(dir IN LISTS versioned)
  file(MAKE_DIRECTORY "${lib}/python3/dist-packages")
  file(GLOB entries LIST_DIRECTORIES true "${dir}/*")
  foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    file(RENAME "${entry}" "${lib}/python3/dist-packages/${name}")
  endforeach()
  get_filename_component(python_dir "${dir}" DIRECTORY)
  file(REMOVE_RECURSE "${python_dir}")
endforeach()
