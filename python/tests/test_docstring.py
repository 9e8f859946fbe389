"""The package docstring's example runs as doctest. (The examples of the
README and of docs/python.md are checked by the Docs.* tests.)"""

import doctest

import mvprob


def test_the_package_docstring_example_runs():
    result = doctest.testmod(mvprob)
    assert result.attempted > 0 and result.failed == 0
