#!/usr/bin/env python3
"""Checks the examples of a Markdown page against what they really do.

A fenced block (or a table) is checked when the line before it (blank lines
allowed in between) is one of these comments, which Markdown does not show:

  <!-- check: file PATH -->      the block is the whole of the file PATH
  <!-- check: excerpt PATH -->   the block's lines appear in PATH, in one piece
  <!-- check: output COMMAND --> COMMAND, run by bash, prints exactly the block
                                 (after 'exit=N ': and exits with N, else 0)
  <!-- check: sh -->             a shell session: each command line is run in
                                 order in one bash; the '# ' lines right after a
                                 command are exactly what it prints
  <!-- check: python -->         a Python block: with '>>>' prompts a doctest,
                                 otherwise a script that must run without error
  <!-- check: slow-KIND ... -->  as KIND, but only with --slow (a check that takes
                                 minutes, such as a table of the trust tool)

Every page's links to files of the repository must lead to a file that exists
(checked with the page's other blocks, as one more check).

Paths are relative to the source tree, and so is the working directory of
every command. 'build/release/' in a command stands for the build tree under
test, whose tool is first on PATH and whose Python package is on PYTHONPATH.
Prints one line per checked block and a closing 'N passed, N failed' line.

Usage: check_docs.py --source DIR --build DIR [--python PYTHON] [--slow] PAGE.md...
"""

import argparse
import doctest
import os
import re
import subprocess
import sys
import tempfile

MARK = re.compile(r"<!-- check: ([\w-]+)(?: (.*?))? -->\s*$")
FENCE = re.compile(r"^(```+)(\S*)\s*$")


def blocks(text):
    """(line number, kind, argument, language, body) of every marked block."""
    lines = text.split("\n")
    found = []
    pending = None
    i = 0
    while i < len(lines):
        line = lines[i]
        mark = MARK.match(line.strip())
        fence = FENCE.match(line)
        if mark:
            pending = (i + 1, mark.group(1), (mark.group(2) or "").strip())
        elif fence:
            end = i + 1
            while end < len(lines) and lines[end] != fence.group(1):
                end += 1
            if end == len(lines):
                raise SystemExit(f"line {i + 1}: the block is not closed")
            if pending:
                body = "\n".join(lines[i + 1:end]) + "\n"
                found.append((pending[0], pending[1], pending[2], fence.group(2), body))
            pending = None
            i = end
        elif pending and line.startswith("|"):
            end = i
            while end < len(lines) and lines[end].startswith("|"):
                end += 1
            body = "\n".join(lines[i:end]) + "\n"
            found.append((pending[0], pending[1], pending[2], "table", body))
            pending = None
            i = end - 1
        elif line.strip():
            pending = None
        i += 1
    return found


class Checker:
    def __init__(self, source, build, python):
        self.source = os.path.abspath(source)
        self.build = os.path.abspath(build)
        self.python = python
        self.env = dict(os.environ)
        tool = os.path.join(self.build, "src", "cli")
        self.env["PATH"] = tool + os.pathsep + self.env.get("PATH", "")
        self.env["PYTHONPATH"] = os.path.join(self.build, "python")
        self.env["PYTHONDONTWRITEBYTECODE"] = "1"
        self.env.pop("MVPROB_THREADS", None)

    def command(self, text):
        text = re.sub(r"(?<![\w/.-])\./build/release/", self.build + "/", text)
        return re.sub(r"(?<![\w/.-])build/release/", self.build + "/", text)

    def run(self, script, timeout=1800):
        return subprocess.run(["bash", "-c", self.command(script)], cwd=self.source, env=self.env,
                              capture_output=True, text=True, timeout=timeout)

    def read(self, path):
        with open(os.path.join(self.source, path), encoding="utf-8") as f:
            return f.read()

    def broken_links(self, page, text):
        base = os.path.dirname(os.path.join(self.source, page))
        broken = []
        for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
            if re.match(r"\w+:", target):
                continue  # a URL
            if not os.path.exists(os.path.join(base, target)):
                broken.append(target)
        return broken

    def check_file(self, path, body, _lang):
        text = self.read(path)
        if text != body:
            return f"the block differs from {path}:\n{diff(text, body)}"
        return None

    def check_excerpt(self, path, body, _lang):
        if body not in self.read(path):
            return f"the block is not a piece of {path}"
        return None

    def check_output(self, command, body, _lang):
        status = 0
        m = re.match(r"exit=(\d+) (.*)", command)
        if m:
            status, command = int(m.group(1)), m.group(2)
        run = self.run(command)
        if run.returncode != status:
            return f"`{command}` exited with {run.returncode}, not {status}:\n{run.stderr}"
        if run.stdout != body:
            return f"`{command}` printed something else:\n{diff(body, run.stdout)}"
        return None

    def check_sh(self, _arg, body, _lang):
        commands = []  # [command, expected lines or None]
        pending = ""
        for line in body.rstrip("\n").split("\n"):
            if pending:
                pending += "\n" + line
                if not line.endswith("\\"):
                    commands.append([pending, None])
                    pending = ""
            elif line.startswith("#") and commands and not pending:
                expected = commands[-1][1] if commands[-1][1] is not None else []
                expected.append(line[2:] if line.startswith("# ") else line[1:])
                commands[-1][1] = expected
            elif line.strip() and not line.startswith("#"):
                if line.endswith("\\"):
                    pending = line
                else:
                    commands.append([line, None])
        sep = "@@mvprob-docs-check@@"
        # The separator keeps $? for the next command, as in a shell session.
        script = "".join(f"{c}\n_s=$?; echo {sep}; (exit $_s)\n" for c, _ in commands)
        run = self.run(script)
        outputs = run.stdout.split(sep + "\n")
        for (cmd, expected), got in zip(commands, outputs):
            if expected is not None and got != "\n".join(expected) + "\n":
                return (f"`{cmd}` printed something else:\n"
                        f"{diff(chr(10).join(expected) + chr(10), got)}\n{run.stderr}")
        if len(outputs) != len(commands) + 1:
            return f"the session stopped early:\n{run.stderr}"
        return None

    def check_python(self, _arg, body, _lang):
        with tempfile.TemporaryDirectory() as tmp:
            if ">>>" in body:
                script = os.path.join(tmp, "session.py")
                with open(script, "w", encoding="utf-8") as f:
                    f.write(DOCTEST_RUNNER)
                with open(os.path.join(tmp, "session.txt"), "w", encoding="utf-8") as f:
                    f.write(body)
                run = subprocess.run([self.python, script, os.path.join(tmp, "session.txt")],
                                     cwd=self.source, env=self.env, capture_output=True,
                                     text=True, timeout=300)
            else:
                script = os.path.join(tmp, "example.py")
                with open(script, "w", encoding="utf-8") as f:
                    f.write(body)
                run = subprocess.run([self.python, script], cwd=tmp, env=self.env,
                                     capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            return f"the Python block failed:\n{run.stdout}{run.stderr}"
        return None


DOCTEST_RUNNER = """
import doctest, sys
failed, attempted = doctest.testfile(sys.argv[1], module_relative=False,
                                     optionflags=doctest.NORMALIZE_WHITESPACE)
sys.exit(1 if failed or not attempted else 0)
"""


def diff(expected, got):
    import difflib
    return "".join(difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                        "expected", "got"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--slow", action="store_true",
                        help="run only the slow-* checks (by default they are skipped)")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    checker = Checker(args.source, args.build, args.python)
    passed = failed = 0
    for page in args.pages:
        with open(os.path.join(checker.source, page), encoding="utf-8") as f:
            text = f.read()
        found = blocks(text)
        ran = 0
        if not args.slow:
            ran += 1
            broken = checker.broken_links(page, text)
            if broken:
                failed += 1
                print(f"FAILED {page}: links to missing files: {', '.join(broken)}")
            else:
                passed += 1
                print(f"ok {page}: links")
        for line, kind, arg, lang, body in found:
            if kind.startswith("slow-") != args.slow:
                continue
            kind = kind.removeprefix("slow-")
            ran += 1
            check = getattr(checker, "check_" + kind, None)
            problem = check(arg, body, lang) if check else f"unknown check '{kind}'"
            if problem:
                failed += 1
                print(f"FAILED {page}:{line}: {kind} {arg}\n{problem}")
            else:
                passed += 1
                print(f"ok {page}:{line}: {kind} {arg}")
        if not ran:
            print(f"{page}: no block to check")
            failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
