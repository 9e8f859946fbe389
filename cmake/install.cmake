# Install rules: the two libraries, the public headers, the Fortran module and
# the examples; the CMake package (mvprobConfig.cmake, its version
# file and the exported targets mvprob::mvprob and mvprob::classic) and the
# pkg-config files mvprob.pc and mvprob-classic.pc. Destinations are those of
# GNUInstallDirs, relative to the prefix, so that the installed tree can move
# (cmake --install --prefix, DESTDIR, cpack, dpkg -x).
include(CMakePackageConfigHelpers)

# The MVPROB_INSTALL_*DIR places are set at the top (CMakeLists.txt).
if(NOT DEFINED MVPROB_INSTALL_FORTRAN_MODDIR)
  set(MVPROB_INSTALL_FORTRAN_MODDIR "") # set by fortran/ when it is built
endif()

# The libraries: libmvprob.so.0.2.0 with its SONAME link libmvprob.so.0 and
# libmvprob_api.so.1.0.2.0 with libmvprob_api.so.1 (each library's own ABI
# number: CMakeLists.txt), and the development links (.so).
# Components, one per Debian package (cmake/package.cmake): classic and api
# (each shared library with its SONAME link), dev (everything to build against
# them), tool (src/cli), python (python/), examples (the example programs, in
# no Debian package).
install(TARGETS mvprob EXPORT mvprobTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT classic NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS mvprob_api EXPORT mvprobTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT api NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The headers, and the Fortran module's source beside them.
install(FILES
  include/mvprob.h include/mvprob.hpp include/mvprob_api.h
  "${PROJECT_BINARY_DIR}/include/mvprob_version.h"
  fortran/mvprob.f90
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The compiled Fortran module, for the compiler that built it only: a .mod
# file is read by the same compiler and major version alone.
if(TARGET mvprob_fortran)
  install(FILES "$<TARGET_PROPERTY:mvprob_fortran,Fortran_MODULE_DIRECTORY>/mvprob.mod"
          DESTINATION ${MVPROB_INSTALL_FORTRAN_MODDIR} COMPONENT dev)
endif()

# The command-line tool has its own install rule, with its run path (src/cli).

# The example programs, with a run path from their directory to the libraries,
# and their sources.
file(RELATIVE_PATH MVPROB_EXAMPLE_TO_LIB
  "${CMAKE_INSTALL_PREFIX}/${MVPROB_INSTALL_EXAMPLEDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
foreach(example IN ITEMS mvprob_example mvprob_api_example mvprob_api_example_c
                        mvprob_fortran_example)
  if(TARGET ${example})
    set_target_properties(${example} PROPERTIES INSTALL_RPATH "$ORIGIN/${MVPROB_EXAMPLE_TO_LIB}")
    install(TARGETS ${example} RUNTIME DESTINATION ${MVPROB_INSTALL_EXAMPLEDIR}
            COMPONENT examples)
  endif()
endforeach()
install(FILES examples/example.c examples/api_example.cpp examples/api_example.c
              fortran/example.f90
        DESTINATION ${MVPROB_INSTALL_DOCDIR}/examples COMPONENT dev)
# (The Debian build installs each package's copyright and changelogs instead:
# cmake/debian.cmake.)
if(NOT MVPROB_DEBIAN)
  install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${MVPROB_INSTALL_DOCDIR} COMPONENT dev)
endif()

# The CMake package: find_package(mvprob 0.2) accepts any 0.x from 0.2 on (the
# version is the sources' promise; a program built against another ABI of
# libmvprob_api is told by the loader, through the SONAME).
install(EXPORT mvprobTargets NAMESPACE mvprob:: DESTINATION ${MVPROB_INSTALL_CMAKEDIR}
        COMPONENT dev)
configure_package_config_file(cmake/mvprobConfig.cmake.in
  "${PROJECT_BINARY_DIR}/package/mvprobConfig.cmake"
  INSTALL_DESTINATION ${MVPROB_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/mvprobConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/package/mvprobConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/mvprobConfigVersion.cmake"
  DESTINATION ${MVPROB_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: mvprob (the API for C++: its Cflags carry -std=c++20, which
# mvprob.hpp needs), mvprob-c (the same library for C, with no C++ flag) and
# mvprob-classic. The prefix is found from the .pc file's own place
# (${pcfiledir}), so that the files stay right wherever the tree is installed
# or unpacked; the Debian build's files say /usr.
if(MVPROB_DEBIAN)
  set(MVPROB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH MVPROB_PC_TO_PREFIX
    "${CMAKE_INSTALL_PREFIX}/${MVPROB_INSTALL_PKGCONFIGDIR}" "${CMAKE_INSTALL_PREFIX}")
  string(REGEX REPLACE "/$" "" MVPROB_PC_TO_PREFIX "${MVPROB_PC_TO_PREFIX}")
  set(MVPROB_PC_PREFIX "\${pcfiledir}/${MVPROB_PC_TO_PREFIX}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(MVPROB_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(MVPROB_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(pc IN ITEMS mvprob mvprob-c mvprob-classic)
  configure_file(cmake/${pc}.pc.in "${PROJECT_BINARY_DIR}/package/${pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/package/${pc}.pc" DESTINATION ${MVPROB_INSTALL_PKGCONFIGDIR}
          COMPONENT dev)
endforeach()
