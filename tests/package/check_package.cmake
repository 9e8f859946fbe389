# The package as a user takes it, in one of four modes (cmake -P):
#   install       cmake --install into a fresh prefix; then the layout, the
#                 installed programs and three consumers: C++ with
#                 find_package, C with pkg-config, Fortran with the module
#   deb           cpack -G DEB, the package's fields and contents, dpkg -x
#                 into a fresh root; then the same checks on root/usr
#   subdirectory  a CMake project with add_subdirectory of the source tree
#   fetchcontent  the same with FetchContent
#   system        the checks on /usr after dpkg -i (.ci/run), with no hints
# Definitions passed by tests/package/CMakeLists.txt (for .ci/run in the
# generated system-check.cmake, which includes this file): MODE, WORK,
# SOURCE_DIR, BINARY_DIR, GENERATOR, C_COMPILER, CXX_COMPILER,
# Fortran_COMPILER (empty without Fortran), SANITIZE, VERSION, LIBDIR,
# INCLUDEDIR, EXAMPLEDIR, DOCDIR, FORTRAN_MODDIR, HAVE_TOOL, HAVE_PYTHON, PYTHON,
# PYTHON_DIR.
cmake_minimum_required(VERSION 3.25)

set(here "${CMAKE_CURRENT_LIST_DIR}")
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
if(SANITIZE)
  set(san_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Runs a command with its output in WORK/<log>.log; on failure shows its end.
function(run log)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${WORK}")
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
                  OUTPUT_FILE "${WORK}/${log}.log" ERROR_FILE "${WORK}/${log}.log"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(READ "${WORK}/${log}.log" out)
    string(LENGTH "${out}" len)
    if(len GREATER 6000)
      math(EXPR start "${len} - 6000")
      string(SUBSTRING "${out}" ${start} -1 out)
    endif()
    string(JOIN " " cmd ${arg_COMMAND})
    fail("${log}: exit ${rc}\n  ${cmd}\n--- end of ${WORK}/${log}.log:\n${out}")
  endif()
  message(STATUS "${log}: ok")
endfunction()

# A CMake consumer project: configure, build, run its program.
function(consumer_project name source_dir)
  set(build "${WORK}/${name}")
  run(${name}-configure COMMAND ${CMAKE_COMMAND} -S "${source_dir}" -B "${build}"
      -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      "-DCMAKE_C_FLAGS=${san_flags}" "-DCMAKE_CXX_FLAGS=${san_flags}"
      "-DEXPECTED_VERSION=${VERSION}" ${ARGN})
  run(${name}-build COMMAND ${CMAKE_COMMAND} --build "${build}" --parallel 4)
  run(${name}-run COMMAND "${build}/consumer" "${VERSION}")
endfunction()

# The installed tree under prefix: libraries with their SONAME links, headers,
# package files, programs with a run path to the libraries.
function(check_layout prefix)
  set(lib "${prefix}/${LIBDIR}")
  foreach(name IN ITEMS mvprob mvprob_api)
    file(READ_SYMLINK "${lib}/lib${name}.so" dev)
    file(READ_SYMLINK "${lib}/lib${name}.so.${major}" soname)
    if(NOT dev STREQUAL "lib${name}.so.${major}" OR NOT soname STREQUAL "lib${name}.so.${VERSION}"
       OR IS_SYMLINK "${lib}/lib${name}.so.${VERSION}" OR NOT EXISTS "${lib}/lib${name}.so.${VERSION}")
      fail("lib${name}: expected lib${name}.so -> lib${name}.so.${major} -> lib${name}.so.${VERSION}"
           " (a file), found .so -> '${dev}', .so.${major} -> '${soname}'")
    endif()
    file(READ_ELF "${lib}/lib${name}.so.${VERSION}" RUNPATH runpath RPATH rpath)
    if(runpath OR rpath)
      fail("lib${name} has a run path: '${runpath}${rpath}'")
    endif()
  endforeach()
  set(expected
    "${INCLUDEDIR}/mvprob.h" "${INCLUDEDIR}/mvprob.hpp" "${INCLUDEDIR}/mvprob_api.h"
    "${INCLUDEDIR}/mvprob_version.h" "${INCLUDEDIR}/mvprob.f90"
    "${LIBDIR}/cmake/mvprob/mvprobConfig.cmake" "${LIBDIR}/cmake/mvprob/mvprobConfigVersion.cmake"
    "${LIBDIR}/cmake/mvprob/mvprobTargets.cmake"
    "${LIBDIR}/pkgconfig/mvprob.pc" "${LIBDIR}/pkgconfig/mvprob-classic.pc"
    "${EXAMPLEDIR}/mvprob_example"
    "${EXAMPLEDIR}/mvprob_api_example"
    "${EXAMPLEDIR}/mvprob_api_example_c"
    "${DOCDIR}/README.md" "${DOCDIR}/CHANGELOG.md" "${DOCDIR}/LICENSE"
    "${DOCDIR}/examples/example.c" "${DOCDIR}/examples/api_example.cpp"
    "${DOCDIR}/examples/api_example.c" "${DOCDIR}/examples/example.f90")
  if(Fortran_COMPILER)
    list(APPEND expected "${FORTRAN_MODDIR}/mvprob.mod"
                         "${EXAMPLEDIR}/mvprob_fortran_example")
  endif()
  if(HAVE_TOOL)
    list(APPEND expected "bin/mvprob")
  endif()
  foreach(file IN LISTS expected)
    if(NOT EXISTS "${prefix}/${file}")
      fail("not installed: ${prefix}/${file}")
    endif()
  endforeach()
  # Nothing of the build's own: no static archives (the core), no tests or benchmarks.
  if(MODE STREQUAL "system")
    execute_process(COMMAND dpkg-query --listfiles mvprob OUTPUT_VARIABLE files)
    string(REPLACE "\n" ";" files "${files}")
  else()
    file(GLOB_RECURSE files RELATIVE "${prefix}" "${prefix}/*")
  endif()
  set(stray "")
  foreach(file IN LISTS files)
    if(file MATCHES "(\\.a|(^|/)(test|bench)_[^/]*)$")
      list(APPEND stray "${file}")
    endif()
  endforeach()
  if(stray)
    fail("installed but not for users: ${stray}")
  endif()

  # The installed programs run with no help from the environment.
  set(programs "${EXAMPLEDIR}/mvprob_example"
               "${EXAMPLEDIR}/mvprob_api_example"
               "${EXAMPLEDIR}/mvprob_api_example_c")
  if(Fortran_COMPILER)
    list(APPEND programs "${EXAMPLEDIR}/mvprob_fortran_example")
  endif()
  if(HAVE_TOOL)
    list(APPEND programs "bin/mvprob")
  endif()
  foreach(program IN LISTS programs)
    file(READ_ELF "${prefix}/${program}" RUNPATH runpath)
    if(NOT runpath MATCHES "^\\$ORIGIN/")
      fail("${program}: run path '${runpath}', expected one relative to $ORIGIN")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd "${prefix}/${program}"
                    OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR deps MATCHES "not found")
      fail("${program}: libraries not found\n${deps}")
    endif()
    file(REAL_PATH "${prefix}/${LIBDIR}" reallib)
    string(REGEX MATCHALL "libmvprob[_a-z]*\\.so\\.${major} => [^ ]+" resolved "${deps}")
    if(NOT resolved)
      fail("${program} does not link libmvprob:\n${deps}")
    endif()
    foreach(line IN LISTS resolved)
      string(REGEX REPLACE ".* => " "" path "${line}")
      file(REAL_PATH "${path}" path)
      get_filename_component(dir "${path}" DIRECTORY)
      if(NOT dir STREQUAL reallib)
        fail("${program} finds ${line}, not in ${prefix}/${LIBDIR}:\n${deps}")
      endif()
    endforeach()
  endforeach()
  foreach(program IN LISTS programs)
    get_filename_component(name "${program}" NAME)
    set(args "")
    if(name STREQUAL "mvprob")  # the tool, on one problem
      set(args normal --lower 0 --upper inf --cov 4)
    endif()
    run(installed-${name} COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
        "${prefix}/${program}" ${args})
  endforeach()
endfunction()

# The three consumers of an installed tree. hints: tell CMake, pkg-config and
# the compilers where the tree is (off for the system's /usr).
function(check_consumers prefix hints)
  set(lib "${prefix}/${LIBDIR}")
  # C++ with find_package(mvprob 0.2 REQUIRED).
  if(hints)
    set(prefix_path "-DCMAKE_PREFIX_PATH=${prefix}")
  endif()
  consumer_project(find-package "${here}/cxx" ${prefix_path})

  # C with pkg-config: the version, the flags, a program run with LD_LIBRARY_PATH.
  if(hints)
    set(pc_env ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${lib}/pkgconfig")
  endif()
  execute_process(COMMAND ${pc_env} pkg-config --modversion mvprob mvprob-classic
                  OUTPUT_VARIABLE versions RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" versions "${versions}")
  if(NOT rc EQUAL 0 OR NOT versions STREQUAL "${VERSION};${VERSION}")
    fail("pkg-config --modversion mvprob mvprob-classic: '${versions}', expected ${VERSION} twice")
  endif()
  execute_process(COMMAND ${pc_env} pkg-config --exists "mvprob >= 0.2" "mvprob-classic >= 0.2"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("pkg-config: mvprob >= 0.2 not found")
  endif()
  execute_process(COMMAND ${pc_env} pkg-config --cflags --libs mvprob mvprob-classic
                  OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(NOT rc EQUAL 0 OR NOT "-lmvprob_api" IN_LIST flags OR NOT "-lmvprob" IN_LIST flags)
    fail("pkg-config --cflags --libs mvprob mvprob-classic: '${flags}'")
  endif()
  separate_arguments(san UNIX_COMMAND "${san_flags}")
  run(pkg-config-build COMMAND "${C_COMPILER}" ${san} "${here}/consumer.c" -o "${WORK}/c-consumer"
      ${flags} -lm)
  if(hints)
    set(ld_env ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib}")
  endif()
  run(pkg-config-run COMMAND ${ld_env} "${WORK}/c-consumer" "${VERSION}")

  # Fortran: the installed example with the installed mvprob.mod, and with the
  # module's installed source; run paths given with -Wl,-rpath.
  if(Fortran_COMPILER)
    set(example "${prefix}/${DOCDIR}/examples/example.f90")
    run(fortran-module-build COMMAND "${Fortran_COMPILER}" ${san} "-I${prefix}/${FORTRAN_MODDIR}"
        "${example}" -o "${WORK}/fortran-module" "-L${lib}" -lmvprob_api -lmvprob "-Wl,-rpath,${lib}")
    run(fortran-module-run COMMAND "${WORK}/fortran-module")
    file(MAKE_DIRECTORY "${WORK}/fortran-source")
    run(fortran-source-build WORKING_DIRECTORY "${WORK}/fortran-source"
        COMMAND "${Fortran_COMPILER}" ${san} "${prefix}/${INCLUDEDIR}/mvprob.f90" "${example}"
        -o "${WORK}/fortran-source/example" "-L${lib}" -lmvprob_api -lmvprob "-Wl,-rpath,${lib}")
    run(fortran-source-run COMMAND "${WORK}/fortran-source/example")
  endif()
endfunction()

# The Python package in site (a dist-packages directory): imported by Debian's
# python3 with nothing else on its path, it computes a probability with the
# libmvprob_api of prefix. (Not with the sanitizers: the interpreter would
# need their runtime preloaded.)
function(check_python prefix site)
  if(NOT HAVE_PYTHON OR SANITIZE)
    return()
  endif()
  if(NOT EXISTS "${site}/mvprob/__init__.py")
    fail("the Python package is not in ${site}")
  endif()
  set(probe [=[
import mvprob
r = mvprob.normal_probability([0.0, 0.0, 0.0], [float("inf")] * 3,
                              [[1.0, 0.5, 0.5], [0.5, 1.0, 0.5], [0.5, 0.5, 1.0]])
with open("/proc/self/maps") as maps:
    api = sorted({line.split()[-1] for line in maps if "libmvprob_api" in line})
print(mvprob.__file__)
print(api[0] if len(api) == 1 else api)
assert abs(r.value - 0.25) <= r.error_bound, (r.value, r.error_bound)
]=])
  if(site STREQUAL "/usr/lib/python3/dist-packages")
    set(path --unset=PYTHONPATH)
  else()
    set(path "PYTHONPATH=${site}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${path} --unset=LD_LIBRARY_PATH
                          "${PYTHON}" -c "${probe}"
                  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  string(REPLACE "\n" ";" lines "${out}")
  if(NOT rc EQUAL 0 OR NOT lines)
    fail("python3 with ${site}: exit ${rc}\n${out}${err}")
  endif()
  list(GET lines 0 package)
  list(GET lines 1 api)
  file(REAL_PATH "${package}" package)
  file(REAL_PATH "${site}/mvprob/__init__.py" expected)
  if(NOT package STREQUAL expected)
    fail("python3 imported ${package}, not ${expected}")
  endif()
  file(REAL_PATH "${prefix}/${LIBDIR}" reallib)
  file(REAL_PATH "${api}" api)
  get_filename_component(api_dir "${api}" DIRECTORY)
  if(NOT api_dir STREQUAL reallib)
    fail("the Python package loaded ${api}, not the libmvprob_api of ${prefix}/${LIBDIR}")
  endif()
  message(STATUS "python: ok")
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

if(MODE STREQUAL "install")
  set(prefix "${WORK}/prefix")
  run(install COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}")
  check_layout("${prefix}")
  check_consumers("${prefix}" ON)
  check_python("${prefix}" "${prefix}/${PYTHON_DIR}")

elseif(MODE STREQUAL "deb")
  run(cpack COMMAND cpack -G DEB --config "${BINARY_DIR}/CPackConfig.cmake" -B "${WORK}/deb")
  file(GLOB debs "${WORK}/deb/*.deb")
  list(LENGTH debs count)
  if(NOT count EQUAL 1)
    fail("cpack made ${count} .deb files: ${debs}")
  endif()
  execute_process(COMMAND dpkg-deb --field "${debs}" Package Version Depends
                  OUTPUT_VARIABLE fields RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT fields MATCHES "Package: mvprob\n" OR NOT fields MATCHES "Version: ${VERSION}\n"
     OR NOT fields MATCHES "Depends: [^\n]*libc6")
    fail("the package's fields:\n${fields}")
  endif()
  # The files sit under /usr, the libraries' links are symbolic links.
  execute_process(COMMAND dpkg-deb --contents "${debs}" OUTPUT_VARIABLE contents RESULT_VARIABLE rc)
  foreach(entry IN ITEMS
      "./usr/${LIBDIR}/libmvprob.so -> libmvprob.so.${major}"
      "./usr/${LIBDIR}/libmvprob.so.${major} -> libmvprob.so.${VERSION}"
      "./usr/${LIBDIR}/libmvprob_api.so -> libmvprob_api.so.${major}"
      "./usr/${LIBDIR}/libmvprob_api.so.${major} -> libmvprob_api.so.${VERSION}"
      "./usr/${INCLUDEDIR}/mvprob.hpp\n" "./usr/${INCLUDEDIR}/mvprob_api.h\n")
    string(FIND "${contents}" "${entry}" at)
    if(at EQUAL -1)
      fail("not in the package: '${entry}'\n${contents}")
    endif()
  endforeach()
  if(contents MATCHES " \\./(usr/local|home|tmp|work|root)")
    fail("the package has files outside the usual places:\n${contents}")
  endif()
  run(dpkg-x COMMAND dpkg-deb -x "${debs}" "${WORK}/root")
  check_layout("${WORK}/root/usr")
  check_consumers("${WORK}/root/usr" ON)
  check_python("${WORK}/root/usr" "${WORK}/root/usr/lib/python3/dist-packages")

elseif(MODE STREQUAL "system")
  check_layout("/usr")
  check_consumers("/usr" OFF)
  check_python("/usr" "/usr/lib/python3/dist-packages")

elseif(MODE STREQUAL "subdirectory" OR MODE STREQUAL "fetchcontent")
  if(MODE STREQUAL "fetchcontent")
    set(fetch ON)
  else()
    set(fetch OFF)
  endif()
  # No build type: mvprob must not impose its own.
  consumer_project(${MODE} "${here}/subproject" "-DMVPROB_SOURCE_DIR=${SOURCE_DIR}"
                   "-DUSE_FETCHCONTENT=${fetch}" "-DMVPROB_SANITIZE=${SANITIZE}" -DMVPROB_WERROR=ON)
  # The parent's install installs mvprob in mvprob's own places.
  run(${MODE}-install COMMAND ${CMAKE_COMMAND} --install "${WORK}/${MODE}" --prefix "${WORK}/prefix")
  foreach(file IN ITEMS "${DOCDIR}/README.md" "${LIBDIR}/cmake/mvprob/mvprobConfig.cmake"
                        "${LIBDIR}/pkgconfig/mvprob.pc" "${LIBDIR}/libmvprob_api.so.${VERSION}")
    if(NOT EXISTS "${WORK}/prefix/${file}")
      fail("the parent's install has no ${file}")
    endif()
  endforeach()
  if(EXISTS "${WORK}/prefix/share/doc/mvprob_consumer_subproject")
    fail("mvprob installed files into the parent's share/doc/mvprob_consumer_subproject")
  endif()
else()
  fail("unknown MODE '${MODE}'")
endif()
