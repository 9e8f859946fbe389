"""cmake --install puts a package that Debian's python3 imports from the
installed tree alone: the extension finds the installed libmvprob_api."""

import os
import pathlib
import subprocess
import sys

import pytest

PROBE = """
import mvprob, numpy as np
r = mvprob.normal_probability([-np.inf, 0.0], [1.0, 2.0], [[1.0, 0.5], [0.5, 2.0]])
with open("/proc/self/maps") as maps:
    api = sorted({line.split()[-1] for line in maps if "libmvprob_api" in line})
print(mvprob.__file__)
print(api[0] if len(api) == 1 else api)
print(r.status)
"""


def test_the_installed_package_imports_without_the_build_tree(tmp_path):
    build = os.environ.get("MVPROB_BUILD_DIR")
    if not build:
        pytest.skip("MVPROB_BUILD_DIR is not set (ctest sets it)")
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["MVPROB_CMAKE"], "--install", build, "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    site = prefix / os.environ["MVPROB_PYTHON_INSTALL_DIR"]
    assert (site / "mvprob" / "dask.py").is_file()
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run([sys.executable, "-c", PROBE], env=env, cwd=tmp_path, check=True,
                         capture_output=True, text=True).stdout.split("\n")
    package, api, status = out[:3]
    assert pathlib.Path(package).parent == site / "mvprob"
    assert pathlib.Path(api).resolve().is_relative_to(prefix.resolve())
    assert status == "converged"
