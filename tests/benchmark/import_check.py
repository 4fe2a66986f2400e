"""Times the check of a shipped folder whose application has COUNT modules
of its own: main.py imports each of them, and each imports one module of
the standard library, so that every lookup walks the whole search path.
The time should grow with COUNT, not with its square.

usage: import_check.py BUILD_DIR COUNT... (BUILD_DIR holds the launcher and
the fixture interpreter that the Windows build made)
"""
import contextlib
import io
import os
import shutil
import sys
import tempfile
import time

KIT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, KIT)

from velmarode_launcher.check.verdict import check  # noqa: E402

NAME = "Benchmark"
STANDARD = ("json", "os", "re", "struct", "zipfile")


def shipped_folder(build, folder, count):
    """The launcher, the fixture interpreter with its standard library
    archive, and an application of COUNT modules beside main.py."""
    package = os.path.join(folder, "Apps", "Velmarode")
    os.makedirs(package)
    shutil.copyfile(os.path.join(build, "app", "launcher.exe"), os.path.join(folder, NAME + ".exe"))
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(build, "tests", "bundle_fixture", name), os.path.join(folder, name))
    with open(os.path.join(folder, "python312._pth"), "w") as file:
        file.write("python312.zip\n.\n")
    with open(os.path.join(package, "main.py"), "w") as file:
        file.writelines("from . import module%05d\n" % number for number in range(count))
    for number in range(count):
        with open(os.path.join(package, "module%05d.py" % number), "w") as file:
            file.write("import %s\n" % STANDARD[number % len(STANDARD)])


def main(arguments):
    build, counts = arguments[0], [int(count) for count in arguments[1:]]
    print("%8s %10s %12s" % ("modules", "seconds", "ms/module"))
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="import-check-") as work:
            folder = os.path.join(work, "shipped")
            shipped_folder(build, folder, count)
            with contextlib.redirect_stdout(io.StringIO()):
                start = time.perf_counter()
                _, findings = check(folder, NAME + ".exe")
                took = time.perf_counter() - start
            # The fixture's archive holds no standard library: the imports of
            # it are problems, one per module, which the check must still reach.
            print("%8d %10.2f %12.3f   (%d problems)" % (count, took, 1000 * took / count, findings.problems))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
