#!/usr/bin/env bash
# Installs every Debian package that building, testing and packaging mvprob
# needs, with apt-get (through sudo when not run as root). Only missing
# packages are installed, and the package lists are updated first only then:
# a machine that has them all is left alone. The README's first command and
# .ci/run both run this script, so the list lives in this one place.
#
# The list: one package a line, then after '#' why the project needs it.
# To add a package, add a line.
set -euo pipefail

list() {
  cat <<'LIST'
cmake                 # the build (3.25 or later, for the presets)
g++                   # the libraries, the tool, the tests (C++20)
gfortran              # the Fortran module, its example and its test
clang                 # the clang preset and the fuzz harnesses
libclang-rt-14-dev    # clang's libFuzzer and sanitizer runtimes
pkg-config            # the packaging tests: consumers that find mvprob.pc
dpkg-dev              # the Debian package: dpkg-shlibdeps, dpkg-architecture
lintian               # the Debian package checked as a distribution checks it
help2man              # the tool's man page, generated from its --help
libgtest-dev          # the tests (GoogleTest)
libbenchmark-dev      # the benchmarks (Google Benchmark)
libboost-math-dev     # Boost.Math: Student t functions; a benchmark baseline
libcubature-dev       # a benchmark baseline (hcubature)
libgsl-dev            # a benchmark baseline (VEGAS)
libcli11-dev          # the tool's command line
nlohmann-json3-dev    # the tool's JSON lines and its tests
zlib1g-dev            # the trust tool reads the compressed truth data
python3-dev           # the Python package: Debian's python3 and its headers
pybind11-dev          # the Python package: the binding
python3-pybind11      # the Python package: pybind11 for that python3
python3-numpy         # the Python package: arrays in and out
python3-pytest        # the Python tests
python3-hypothesis    # the Python property tests
python3-dask          # mvprob.dask and its tests
python3-distributed   # mvprob.dask's clusters, in its tests too
python3-mpmath        # tools/truth: high-precision truth for the test data
python3-matplotlib    # docs/plots.py: the plots of docs/performance.md
LIST
}

need=()
while read -r name _; do
  if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    need+=("$name")
  fi
done < <(list)

if [ ${#need[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "install-deps: installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${need[@]}"
