"""The README's Python examples run as a reader pastes them; so does the
package's docstring example."""

import doctest
import os
import pathlib
import re
import subprocess
import sys

import mvprob

README = pathlib.Path(__file__).parents[2] / "README.md"


def test_the_readme_python_examples_run(tmp_path):
    text = README.read_text()
    section = text[text.index("\n## Python"):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) >= 2
    for k, block in enumerate(blocks):
        script = tmp_path / f"example{k}.py"
        script.write_text(block)
        run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=os.environ,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, f"example {k}:\n{block}\n{run.stderr}"


def test_the_package_docstring_example_runs():
    result = doctest.testmod(mvprob)
    assert result.attempted > 0 and result.failed == 0
