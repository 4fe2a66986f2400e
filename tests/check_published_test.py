#!/usr/bin/python3
"""The published-build comparison: the same toolchain must give the
published bytes; another toolchain is named on one line and fails nothing.

Each case runs scripts/check-published from a copy of the scripts beside a
README whose record for this Debian release is made from the image's own
record, then changed. Usage: check_published_test.py SOURCE_DIR IMAGE WORK_DIR
"""
import os
import shutil
import subprocess
import sys

source_dir, image, work = sys.argv[1:4]
scripts = os.path.join(source_dir, "scripts")
own = subprocess.run([os.path.join(scripts, "build-record"), image], check=True, capture_output=True,
                     text=True).stdout.splitlines()


def readme(change):
    lines = [change(line) for line in own]
    return "# Project\n\n## Verifying a build\n\nThis release:\n\n%s\n\n## Next\n" % "\n".join(
        "    " + line for line in lines if line)


def other_sha(line):
    return "SHA-256: " + "0" * 64 if line.startswith("SHA-256:") else line


def other_compiler(line):
    return "Compiler: g++-mingw-w64-x86-64-posix 99.0" if line.startswith("Compiler:") else line


def other_release(line):
    return "Debian-Release: 99 (nosuchrelease)" if line.startswith("Debian-Release:") else line


CASES = [
    ("the published bytes", lambda line: line, 0, "the same toolchain gave the published bytes"),
    ("other bytes, same toolchain", other_sha, 1, "the same toolchain gave other bytes"),
    ("another toolchain", other_compiler, 0, "another toolchain, bytes not compared: Compiler"),
    ("no record for this release", other_release, 0, "none recorded for Debian"),
]
failures = 0
for name, change, status, expected in CASES:
    copy = os.path.join(work, name.replace(" ", "-").replace(",", ""))
    shutil.rmtree(copy, ignore_errors=True)
    os.makedirs(os.path.join(copy, "scripts"))
    for script in ("check-published", "build-record", "source-commit"):
        shutil.copy(os.path.join(scripts, script), os.path.join(copy, "scripts", script))
    with open(os.path.join(copy, "README.md"), "w") as file:
        file.write(readme(change))
    result = subprocess.run([os.path.join(copy, "scripts", "check-published"), image], capture_output=True, text=True)
    lines = (result.stdout + result.stderr).strip().splitlines()
    if result.returncode != status or len(lines) != 1 or expected not in lines[0]:
        print("FAIL %s: gave %d: %r" % (name, result.returncode, lines))
        failures += 1
print("%d passed, %d failed" % (len(CASES) - failures, failures))
sys.exit(1 if failures else 0)
