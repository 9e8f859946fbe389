# The package as a user takes it, in one of five modes (cmake -P):
#   install       cmake --install into a fresh prefix; then the layout, the
#                 installed programs and the consumers: C++ with
#                 find_package, C and C++ with pkg-config, Fortran with the
#                 module and with its source
#   deb           the Debian packages from the deb preset (a build of its own
#                 in WORK/build, cpack -G DEB into WORK/debs), their fields
#                 and contents, lintian (where installed) with no error,
#                 dpkg -x into a fresh root; then the same checks on root/usr
#   subdirectory  a CMake project with add_subdirectory of the source tree
#   fetchcontent  the same with FetchContent
#   system        the checks on /usr after dpkg -i of the Debian packages
#                 (.ci/run), with no hints
# Definitions passed by tests/package/CMakeLists.txt (for .ci/run in the
# generated system-check.cmake, which includes this file): MODE, WORK,
# SOURCE_DIR, BINARY_DIR, GENERATOR, C_COMPILER, CXX_COMPILER,
# Fortran_COMPILER (empty without Fortran), SANITIZE, VERSION,
# CLASSIC_SOVERSION, API_SOVERSION (the libraries' ABI numbers), LIBDIR,
# INCLUDEDIR, EXAMPLEDIR, DOCDIR, FORTRAN_MODDIR, HAVE_TOOL, HAVE_PYTHON, PYTHON,
# PYTHON_DIR, MULTIARCH, LINTIAN (empty where lintian is not installed).
cmake_minimum_required(VERSION 3.25)

set(here "${CMAKE_CURRENT_LIST_DIR}")
# Each library: name, SONAME number, the version its file carries.
set(libraries "mvprob!${CLASSIC_SOVERSION}!${VERSION}"
              "mvprob_api!${API_SOVERSION}!${API_SOVERSION}.${VERSION}")
set(classic_package "libmvprob${CLASSIC_SOVERSION}")
set(api_package "libmvprob-api${API_SOVERSION}")
# The Debian packages' layout (cmake/debian.cmake): the multiarch library
# directory, each package's documentation, no compiled Fortran module, no
# example programs, no run paths.
set(debian OFF)
if(MODE STREQUAL "deb" OR MODE STREQUAL "system")
  set(debian ON)
  set(LIBDIR "lib/${MULTIARCH}")
  set(DOCDIR "share/doc/libmvprob-dev")
  set(PYTHON_DIR "lib/python3/dist-packages")
  set(packages ${classic_package} ${api_package} libmvprob-dev)
  if(HAVE_TOOL)
    list(APPEND packages mvprob)
  endif()
  if(HAVE_PYTHON)
    list(APPEND packages python3-mvprob)
  endif()
endif()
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
  foreach(row IN LISTS libraries)
    string(REPLACE "!" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 so)
    list(GET row 2 file_version)
    set(file "lib${name}.so.${file_version}")
    file(READ_SYMLINK "${lib}/lib${name}.so" dev)
    file(READ_SYMLINK "${lib}/lib${name}.so.${so}" soname)
    if(NOT dev STREQUAL "lib${name}.so.${so}" OR NOT soname STREQUAL "${file}"
       OR IS_SYMLINK "${lib}/${file}" OR NOT EXISTS "${lib}/${file}")
      fail("lib${name}: expected lib${name}.so -> lib${name}.so.${so} -> ${file}"
           " (a file), found .so -> '${dev}', .so.${so} -> '${soname}'")
    endif()
    file(READ_ELF "${lib}/${file}" RUNPATH runpath RPATH rpath)
    if(runpath OR rpath)
      fail("lib${name} has a run path: '${runpath}${rpath}'")
    endif()
  endforeach()
  set(expected
    "${INCLUDEDIR}/mvprob.h" "${INCLUDEDIR}/mvprob.hpp" "${INCLUDEDIR}/mvprob_api.h"
    "${INCLUDEDIR}/mvprob_version.h" "${INCLUDEDIR}/mvprob.f90"
    "${LIBDIR}/cmake/mvprob/mvprobConfig.cmake" "${LIBDIR}/cmake/mvprob/mvprobConfigVersion.cmake"
    "${LIBDIR}/cmake/mvprob/mvprobTargets.cmake" "${LIBDIR}/pkgconfig/mvprob.pc"
    "${LIBDIR}/pkgconfig/mvprob-c.pc" "${LIBDIR}/pkgconfig/mvprob-classic.pc"
    "${DOCDIR}/examples/example.c" "${DOCDIR}/examples/api_example.cpp"
    "${DOCDIR}/examples/api_example.c" "${DOCDIR}/examples/example.f90")
  set(programs "")
  if(debian)
    foreach(package IN LISTS packages)
      list(APPEND expected "share/doc/${package}/copyright" "share/doc/${package}/changelog.Debian.gz"
                           "share/doc/${package}/changelog.gz")
    endforeach()
    if(HAVE_TOOL)
      list(APPEND expected "share/man/man1/mvprob.1.gz")
    endif()
  else()
    set(programs "${EXAMPLEDIR}/mvprob_example" "${EXAMPLEDIR}/mvprob_api_example"
                 "${EXAMPLEDIR}/mvprob_api_example_c")
    list(APPEND expected "${DOCDIR}/README.md" "${DOCDIR}/CHANGELOG.md" "${DOCDIR}/LICENSE")
    if(Fortran_COMPILER)
      list(APPEND expected "${FORTRAN_MODDIR}/mvprob.mod")
      list(APPEND programs "${EXAMPLEDIR}/mvprob_fortran_example")
    endif()
  endif()
  if(HAVE_TOOL)
    list(APPEND programs "bin/mvprob")
  endif()
  list(APPEND expected ${programs})
  foreach(file IN LISTS expected)
    if(NOT EXISTS "${prefix}/${file}")
      fail("not installed: ${prefix}/${file}")
    endif()
  endforeach()
  # Nothing of the build's own: no static archives (the core), no tests or benchmarks.
  if(MODE STREQUAL "system")
    execute_process(COMMAND dpkg-query --listfiles ${packages} OUTPUT_VARIABLE files)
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

  # The installed programs run with no help from the environment: a run path
  # relative to themselves, or in the Debian packages none (the libraries are
  # in the loader's path; in a tree unpacked elsewhere LD_LIBRARY_PATH says
  # where).
  set(env --unset=LD_LIBRARY_PATH)
  if(MODE STREQUAL "deb")
    set(env "LD_LIBRARY_PATH=${prefix}/${LIBDIR}")
  endif()
  foreach(program IN LISTS programs)
    file(READ_ELF "${prefix}/${program}" RUNPATH runpath RPATH rpath)
    if(debian AND (runpath OR rpath))
      fail("${program}: run path '${runpath}${rpath}' in a Debian package")
    elseif(NOT debian AND NOT runpath MATCHES "^\\$ORIGIN/")
      fail("${program}: run path '${runpath}', expected one relative to $ORIGIN")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ldd "${prefix}/${program}"
                    OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR deps MATCHES "not found")
      fail("${program}: libraries not found\n${deps}")
    endif()
    file(REAL_PATH "${prefix}/${LIBDIR}" reallib)
    # Each library by its present SONAME (a program that needs another ABI's
    # libmvprob_api was built against the wrong one).
    string(REGEX MATCHALL "libmvprob[_a-z]*\\.so\\.[0-9]+ => [^ ]+" resolved "${deps}")
    if(NOT resolved)
      fail("${program} does not link libmvprob:\n${deps}")
    endif()
    foreach(line IN LISTS resolved)
      if(NOT line MATCHES "^libmvprob\\.so\\.${CLASSIC_SOVERSION} "
         AND NOT line MATCHES "^libmvprob_api\\.so\\.${API_SOVERSION} ")
        fail("${program} needs ${line}, expected libmvprob.so.${CLASSIC_SOVERSION} or "
             "libmvprob_api.so.${API_SOVERSION}:\n${deps}")
      endif()
    endforeach()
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
    run(installed-${name} COMMAND ${CMAKE_COMMAND} -E env ${env} "${prefix}/${program}" ${args})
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

  # pkg-config: the versions; C with mvprob-c and mvprob-classic (with
  # -Werror: no C++ flag may reach the C compiler); C++ with mvprob and nothing
  # else, under the compiler's default standard (C++17 for gcc 12), so that
  # mvprob.pc must give C++20; and mvprob.hpp under C++17 refused by its
  # #error, with the message that says what to do. Programs run with
  # LD_LIBRARY_PATH where the libraries are not in the loader's path.
  # (The Debian packages' files say prefix=/usr: for the unpacked tree the
  # prefix is given.)
  if(hints)
    set(pc_env ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${lib}/pkgconfig" pkg-config)
    if(debian)
      list(APPEND pc_env "--define-variable=prefix=${prefix}")
    endif()
    set(ld_env ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib}")
  else()
    set(pc_env pkg-config)
  endif()
  execute_process(COMMAND ${pc_env} --modversion mvprob mvprob-c mvprob-classic
                  OUTPUT_VARIABLE versions RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" versions "${versions}")
  if(NOT rc EQUAL 0 OR NOT versions STREQUAL "${VERSION};${VERSION};${VERSION}")
    fail("pkg-config --modversion mvprob mvprob-c mvprob-classic: '${versions}', expected "
         "${VERSION} three times")
  endif()
  execute_process(COMMAND ${pc_env} --exists "mvprob >= 0.2" "mvprob-classic >= 0.2"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("pkg-config: mvprob >= 0.2 not found")
  endif()
  separate_arguments(san UNIX_COMMAND "${san_flags}")
  foreach(lang IN ITEMS c cpp)
    if(lang STREQUAL "c")
      set(modules mvprob-c mvprob-classic)
      set(compiler "${C_COMPILER}")
    else()
      set(modules mvprob mvprob-classic)
      set(compiler "${CXX_COMPILER}")
    endif()
    execute_process(COMMAND ${pc_env} --cflags --libs ${modules}
                    OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(cxx20 OFF)
    if("-std=c++20" IN_LIST flags)
      set(cxx20 ON)
    endif()
    if(NOT rc EQUAL 0 OR NOT "-lmvprob_api" IN_LIST flags OR NOT "-lmvprob" IN_LIST flags
       OR (lang STREQUAL "c" AND cxx20) OR (lang STREQUAL "cpp" AND NOT cxx20))
      fail("pkg-config --cflags --libs ${modules}: '${flags}'")
    endif()
    run(pkg-config-${lang}-build COMMAND "${compiler}" ${san} -Werror "${here}/consumer.${lang}"
        -o "${WORK}/${lang}-consumer" ${flags} -lm)
    run(pkg-config-${lang}-run COMMAND ${ld_env} "${WORK}/${lang}-consumer" "${VERSION}")
  endforeach()
  execute_process(COMMAND "${CXX_COMPILER}" ${flags} -std=c++17 -fsyntax-only "${here}/consumer.cpp"
                  ERROR_VARIABLE err OUTPUT_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 OR NOT err MATCHES "#error \"?mvprob.hpp needs C\\+\\+20 or later: compile with -std=c\\+\\+20")
    fail("mvprob.hpp under -std=c++17: exit ${rc}, expected its #error:\n${err}")
  endif()
  message(STATUS "mvprob.hpp under C++17: refused with its message")

  # Fortran: the installed example with the installed mvprob.mod (not in the
  # Debian packages), and with the module's installed source; run paths given
  # with -Wl,-rpath.
  if(Fortran_COMPILER AND NOT debian)
    set(example "${prefix}/${DOCDIR}/examples/example.f90")
    run(fortran-module-build COMMAND "${Fortran_COMPILER}" ${san} "-I${prefix}/${FORTRAN_MODDIR}"
        "${example}" -o "${WORK}/fortran-module" "-L${lib}" -lmvprob_api -lmvprob "-Wl,-rpath,${lib}")
    run(fortran-module-run COMMAND "${WORK}/fortran-module")
  endif()
  if(Fortran_COMPILER)
    set(example "${prefix}/${DOCDIR}/examples/example.f90")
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
  # (The Debian package's extension has no run path: LD_LIBRARY_PATH for a tree
  # unpacked elsewhere.)
  set(ld --unset=LD_LIBRARY_PATH)
  if(MODE STREQUAL "deb")
    set(ld "LD_LIBRARY_PATH=${prefix}/${LIBDIR}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${path} ${ld}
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
  # Built as a distribution builds them: the deb preset in a tree of its own.
  set(options -DMVPROB_BUILD_TOOL=${HAVE_TOOL} -DMVPROB_BUILD_PYTHON=${HAVE_PYTHON})
  if(HAVE_PYTHON)
    list(APPEND options "-DPython3_EXECUTABLE=${PYTHON}")
  endif()
  run(deb-configure WORKING_DIRECTORY "${SOURCE_DIR}"
      COMMAND ${CMAKE_COMMAND} --preset deb -B "${WORK}/build" ${options})
  run(deb-build COMMAND ${CMAKE_COMMAND} --build "${WORK}/build" --parallel 8)
  run(deb-cpack COMMAND cpack -G DEB --config "${WORK}/build/CPackConfig.cmake" -B "${WORK}/debs")

  # Each package: its fields, and its files in its own places only. Table
  # (fields separated by '!'): package, section, Multi-Arch (- for none), what
  # Depends must hold, the files it may hold (directories aside).
  set(lib "lib/${MULTIARCH}")
  set(table
    "${classic_package}!libs!same!^libc6 \\([^)]+\\)$!^usr/(${lib}/libmvprob\\.so\\.(${CLASSIC_SOVERSION}|${VERSION})|share/doc/${classic_package}/[^/]+)$"
    "${api_package}!libs!same!^libc6 .*libstdc!^usr/(${lib}/libmvprob_api\\.so\\.${API_SOVERSION}(\\.${VERSION})?|share/doc/${api_package}/[^/]+)$"
    "libmvprob-dev!libdevel!same!^${classic_package} \\(= ${VERSION}-[^)]+\\), ${api_package} \\(= ${VERSION}-[^)]+\\)$!^usr/(include/mvprob[_a-z]*\\.(h|hpp|f90)|${lib}/libmvprob(_api)?\\.so|${lib}/cmake/mvprob/mvprob[A-Za-z-]*\\.cmake|${lib}/pkgconfig/mvprob(-c|-classic)?\\.pc|share/doc/libmvprob-dev/(examples/)?[^/]+)$"
    "mvprob!math!foreign!^${api_package} \\(>= ${VERSION}\\), libc6!^usr/(bin/mvprob|share/man/man1/mvprob\\.1\\.gz|share/doc/mvprob/[^/]+)$"
    "python3-mvprob!python!-!^${api_package} \\(>= ${VERSION}\\), python3 \\(<< [^)]+\\), python3 \\(>= [^)]+\\), python3-numpy, libc6!^usr/(lib/python3/dist-packages/mvprob/[_a-z0-9.-]+\\.(py|so)|share/doc/python3-mvprob/[^/]+)$")
  set(debs "")
  foreach(row IN LISTS table)
    string(REPLACE "!" ";" row "${row}")
    list(GET row 0 package)
    if(NOT package IN_LIST packages)
      continue()
    endif()
    list(GET row 1 section)
    list(GET row 2 multiarch)
    list(GET row 3 depends)
    list(GET row 4 allowed)
    file(GLOB deb "${WORK}/debs/${package}_*.deb")
    if(NOT deb)
      fail("cpack made no ${package}_*.deb in ${WORK}/debs")
    endif()
    list(APPEND debs "${deb}")
    execute_process(COMMAND dpkg-deb --field "${deb}" Version Section Multi-Arch Depends Description
                    OUTPUT_VARIABLE fields RESULT_VARIABLE rc)
    string(REGEX MATCH "Depends: ([^\n]*)" ignored "${fields}")
    set(dep "${CMAKE_MATCH_1}")
    if(NOT rc EQUAL 0 OR NOT fields MATCHES "Version: ${VERSION}-[0-9]+\n"
       OR NOT fields MATCHES "Section: ${section}\n" OR NOT dep MATCHES "${depends}"
       OR dep MATCHES "gfortran"
       OR NOT fields MATCHES "\nDescription: multivariate normal and Student t probabilities - [^\n]+\n [^\n]"
       OR (multiarch STREQUAL "-" AND fields MATCHES "Multi-Arch:")
       OR (NOT multiarch STREQUAL "-" AND NOT fields MATCHES "Multi-Arch: ${multiarch}\n"))
      fail("${package}: the fields are not as expected (Section ${section}, Multi-Arch "
           "${multiarch}, Depends matching '${depends}', none on gfortran, the package's own "
           "synopsis):\n${fields}")
    endif()
    # A library package: the shlibs line of its own library (programs linked
    # with it depend on this package), dpkg's ldconfig trigger, no
    # maintainer scripts.
    if(section STREQUAL "libs")
      if(package STREQUAL classic_package)
        set(shlibs "libmvprob ${CLASSIC_SOVERSION} ${package}")
      else()
        set(shlibs "libmvprob_api ${API_SOVERSION} ${package}")
      endif()
      execute_process(COMMAND dpkg-deb --info "${deb}" shlibs OUTPUT_VARIABLE shlibs_file)
      execute_process(COMMAND dpkg-deb --info "${deb}" triggers OUTPUT_VARIABLE triggers)
      execute_process(COMMAND dpkg-deb --info "${deb}" OUTPUT_VARIABLE info)
      if(NOT shlibs_file MATCHES "^${shlibs} \\(>= ${VERSION}-[^)]+\\)\n$"
         OR NOT triggers STREQUAL "activate-noawait ldconfig\n"
         OR info MATCHES " (preinst|postinst|prerm|postrm) ")
        fail("${package}: expected the shlibs line '${shlibs} (>= ${VERSION}-N)', the ldconfig "
             "trigger and no maintainer script:\nshlibs: ${shlibs_file}triggers: ${triggers}${info}")
      endif()
    endif()
    execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE contents)
    string(REPLACE "\n" ";" contents "${contents}")
    foreach(line IN LISTS contents)
      if(line MATCHES " \\./([^ ]*[^/])( -> .*)?$" AND NOT CMAKE_MATCH_1 MATCHES "${allowed}")
        string(REGEX REPLACE ".* \\./([^ ]*[^/])( -> .*)?$" "\\1" file "${line}")
        fail("${package} holds ${file}, not one of its files")
      endif()
    endforeach()
    run(dpkg-x-${package} COMMAND dpkg-deb -x "${deb}" "${WORK}/root")
  endforeach()
  list(LENGTH debs count)
  file(GLOB all "${WORK}/debs/*.deb")
  list(LENGTH all all_count)
  if(NOT count EQUAL all_count)
    fail("cpack made ${all}, expected the packages ${packages}")
  endif()

  # lintian, where installed: no error (its warnings are in lintian.log).
  if(LINTIAN)
    run(lintian COMMAND "${LINTIAN}" --fail-on error ${debs})
    file(STRINGS "${WORK}/lintian.log" hints REGEX "^[EWI]: ")
    list(LENGTH hints n)
    message(STATUS "lintian: ${n} hints, no error (${WORK}/lintian.log)")
  else()
    message(STATUS "lintian: not installed, not run")
  endif()

  # The manual page has a section for every command of the tool.
  if(HAVE_TOOL)
    execute_process(COMMAND gzip -dc "${WORK}/root/usr/share/man/man1/mvprob.1.gz"
                    OUTPUT_VARIABLE page)
    foreach(command IN ITEMS normal t batch)
      if(NOT page MATCHES "\n\\.SS \"mvprob ${command}\"\n")
        fail("the manual page has no section for mvprob ${command}")
      endif()
    endforeach()
  endif()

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
                        "${LIBDIR}/pkgconfig/mvprob.pc"
                        "${LIBDIR}/libmvprob_api.so.${API_SOVERSION}.${VERSION}")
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
