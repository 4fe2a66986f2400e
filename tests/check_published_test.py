"""The published-build comparison: the same toolchain must give the
published bytes; another toolchain is named on one line and fails nothing.

Each case runs scripts/check-published from a copy of the scripts beside a
guide page whose record for this Debian release is made from the image's own
record, then changed.
"""
import os
import shutil
import subprocess

import pytest


def other_sha(line):
    return "SHA-256: " + "0" * 64 if line.startswith("SHA-256:") else line


def other_compiler(line):
    return "Compiler: g++-mingw-w64-x86-64-posix 99.0" if line.startswith("Compiler:") else line


def other_release(line):
    return "Debian-Release: 99 (nosuchrelease)" if line.startswith("Debian-Release:") else line


@pytest.mark.parametrize("change, status, expected", [
    pytest.param(lambda line: line, 0, "the same toolchain gave the published bytes", id="the published bytes"),
    pytest.param(other_sha, 1, "the same toolchain gave other bytes", id="other bytes, same toolchain"),
    pytest.param(other_compiler, 0, "another toolchain, bytes not compared: Compiler", id="another toolchain"),
    pytest.param(other_release, 0, "none recorded for Debian", id="no record for this release"),
])
def test_comparison_answers_in_one_line(source_dir, launcher, tmp_path, change, status, expected):
    scripts = os.path.join(source_dir, "scripts")
    own = subprocess.run([os.path.join(scripts, "build-record"), launcher], check=True, capture_output=True,
                         text=True).stdout.splitlines()
    (tmp_path / "scripts").mkdir()
    for script in ("check-published", "build-record", "command-line", "source-commit"):
        shutil.copy(os.path.join(scripts, script), str(tmp_path / "scripts" / script))
    record = "\n".join("    " + change(line) for line in own if line)
    page = tmp_path / "docs" / "how-it-works" / "building.md"
    page.parent.mkdir(parents=True)
    page.write_text("# Project\n\n## Verifying a build\n\nThis release:\n\n%s\n\n## Next\n" % record)

    result = subprocess.run([str(tmp_path / "scripts" / "check-published"), launcher], capture_output=True, text=True)
    lines = (result.stdout + result.stderr).strip().splitlines()
    assert (result.returncode, len(lines)) == (status, 1), lines
    assert expected in lines[0]
