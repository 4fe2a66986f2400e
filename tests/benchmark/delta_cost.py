"""What an update by delta costs, with a real interpreter's folder: the
delta's size against the setup program's, for a one-line change and for a
package added and a file removed; and the time the installed package takes
to build and check the new folder beside the installed one, with this
machine's Python.

Usage: python3 delta_cost.py PYTHON.zip LAUNCHER.exe [ROUNDS]"""
import contextlib
import io
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(os.path.dirname(HERE)))
from velmarode_launcher.bundle.archive import write_archive  # noqa: E402
from velmarode_launcher.bundle.folder import make_bundle  # noqa: E402
from velmarode_launcher.bundle.updater import MODULE, UpdateSettings, load_package  # noqa: E402
from velmarode_launcher.installers.nsis import make_nsis  # noqa: E402
from velmarode_launcher.installers.nsis_folder_list import FOLDER_LIST, folder_list_bytes  # noqa: E402
from velmarode_launcher.release.deltas import write_deltas  # noqa: E402
from velmarode_launcher.update.delta_base import read_base  # noqa: E402

NAME = "Benchmark"
MAIN = "import velmarode_update\nprint('Benchmark %s')\n"


def release(work, python, launcher, version, extra):
    """The folder, archive and setup program of `version`, with `extra`
    files ({path: text}) beside its entry module."""
    app = os.path.join(work, "app-" + version)
    os.makedirs(os.path.join(app, "Apps", "Velmarode"))
    with open(os.path.join(app, "Apps", "Velmarode", "main.py"), "w") as file:
        file.write(MAIN % version)
    for path, text in extra.items():
        os.makedirs(os.path.dirname(os.path.join(app, path)), exist_ok=True)
        with open(os.path.join(app, path), "w") as file:
            file.write(text)
    folder = "%s-%s" % (NAME, version)
    with contextlib.redirect_stdout(io.StringIO()):
        make_bundle(python, app, folder, launcher, NAME, update=UpdateSettings(
            NAME, version, "https://downloads.example.invalid/", bytes(32)))
        make_nsis(folder, NAME, version, folder + "-setup.exe", checked=True)
    write_archive(folder, NAME, folder + "-win_amd64.zip")
    return folder


class Offered:
    name, version = NAME, "1.1"


def main():
    python, launcher = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
    work = tempfile.mkdtemp(prefix="delta-cost-")
    started_in = os.getcwd()
    try:
        os.chdir(work)
        gone = {"Apps/Velmarode/old_only.py": "# only before 1.2\n"}
        # A package of real sources: the kit's own check.
        sources = os.path.join(os.path.dirname(os.path.dirname(HERE)), "velmarode_launcher", "check")
        package = {"Apps/Velmarode/extra/" + name: open(os.path.join(sources, name), encoding="utf-8").read()
                   for name in sorted(os.listdir(sources)) if name.endswith(".py")}
        folders = {"1.0": release(work, python, launcher, "1.0", gone), "1.1": release(work, python, launcher, "1.1",
                                                                                         gone),
                   "1.2": release(work, python, launcher, "1.2", package)}
        print("%-52s %10s %12s %8s" % ("", "delta", "setup", "share"))
        for earlier, version, what in (("1.0", "1.1", "one line changed"),
                                       ("1.1", "1.2", "a package of %d modules added, a file removed" % len(package))):
            base = read_base(folders[earlier] + "-win_amd64.zip", earlier, NAME, version)
            with contextlib.redirect_stdout(io.StringIO()):
                (_, delta), = write_deltas([base], folders[version], NAME, version, print)
            delta_size = os.path.getsize(delta)
            setup_size = os.path.getsize(folders[version] + "-setup.exe")
            print("%-52s %10d %12d %7.2f%%" % (what, delta_size, setup_size, 100.0 * delta_size / setup_size))
        installed = os.path.join(work, "Programs", NAME)
        shutil.copytree(folders["1.0"], installed)
        with open(os.path.join(installed, FOLDER_LIST), "wb") as file:
            file.write(folder_list_bytes(folders["1.0"]))
        with open(os.path.join(installed, "uninstall.exe"), "wb") as file:
            file.write(b"MZ")
        size = sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(installed)
                   for name in names)
        module = load_package(os.path.join(installed, "Lib", "site-packages", MODULE), "velmarode_update_benchmark")
        times = []
        for _ in range(rounds):
            began = time.perf_counter()
            plan = module.applying.prepare(Offered(), os.path.join(work, "%s-1.0-to-1.1.delta" % NAME), installed)
            times.append((time.perf_counter() - began) * 1000)
            shutil.rmtree(plan["work"])
        print("the new folder built beside a %.1f MB installation and checked, %d rounds: median %.0f ms, min %.0f, "
              "max %.0f" % (size / 1e6, rounds, statistics.median(times), min(times), max(times)))
    finally:
        os.chdir(started_in)
        shutil.rmtree(work, ignore_errors=True)


main()
