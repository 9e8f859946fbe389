# CPack script around the package generators (cmake/package.cmake), run
# before each package is made and after all are.
#   before: the DEB generator makes Debian packages only from the Debian
#           build, whose layout, run paths and documentation are Debian's.
#   after:  what CPack does not write into the control archive: each
#           package's Multi-Arch field, and for the libraries the ldconfig
#           trigger in place of CPack's maintainer scripts that run ldconfig.
#           Each package is unpacked, its control files changed, and built
#           again with dpkg-deb (its files stay as they are).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_MVPROB_DEBIAN)
  message(FATAL_ERROR "The Debian packages are made from the Debian build: "
                      "cmake --workflow --preset deb (see docs/packaging.md)")
endif()
if(NOT DEFINED CPACK_PACKAGE_FILES)
  return()
endif()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field "${deb}" Package
                  OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --field ${deb}: exit ${rc}")
  endif()
  set(multiarch "")
  foreach(pair IN LISTS CPACK_MVPROB_MULTIARCH)
    if(pair MATCHES "^${name}:(.+)$")
      set(multiarch "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT multiarch AND NOT name MATCHES "^lib.*[0-9]$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${deb}: exit ${rc}")
  endif()
  if(multiarch)
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]+\n)" "\\1\\2Multi-Arch: ${multiarch}\n"
           control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  # A library package: dpkg's ldconfig trigger instead of calls of ldconfig.
  if(name MATCHES "^lib.*[0-9]$")
    foreach(script IN ITEMS postinst postrm)
      if(EXISTS "${tree}/DEBIAN/${script}")
        file(STRINGS "${tree}/DEBIAN/${script}" lines REGEX "^[^#]")
        foreach(line IN LISTS lines)
          if(NOT line MATCHES "ldconfig|^ *(set -e|fi|then|if .*)$")
            message(FATAL_ERROR "${name}: ${script} does more than run ldconfig: '${line}'")
          endif()
        endforeach()
        file(REMOVE "${tree}/DEBIAN/${script}")
      endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  file(REMOVE_RECURSE "${tree}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${deb}: exit ${rc}")
  endif()
endforeach()
