"""Times a release of one application by the kit (its setup program alone)
and, given a pynsist checkout, by pynsist beside it, with the same real
interpreter: applications of 10, 1,000 and 10,000 data files and of 10,000
files of one size; the setup program's size, the peak memory of the
largest process, and the installed application's first and second start
under Wine (with PYTHONDONTWRITEBYTECODE, as where the folder cannot be
written). Each figure is the median of alternating runs. Measures; asserts
nothing.

usage: release_peer.py BUILD_DIR PYTHON_ZIP ROUNDS [PEER_DIR]  (BUILD_DIR:
the Windows build, with the launcher; PYTHON_ZIP: Python 3.7.3's embeddable
distribution for 64-bit Windows, which pynsist is told to take; PEER_DIR:
a pynsist checkout, with its shims beside it as ../shared/peers holds
them)"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KIT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "myapp"
VERSION = "1.0.0"
# The application's own modules, imported at its start: their compiling is what a start without a cache pays.
MODULES = 40
MODULE = "".join("def function_%d(value):\n    return [value * %d for _ in range(3)]\n\n\n" % (number, number)
                 for number in range(150))
CASES = (("release, 10 data files (cold)", 10, None), ("release, 1,000 files", 1000, None),
         ("release, 10,000 files", 10000, None), ("release, 10,000 files of one size (513 bytes)", 10000, 513))
START = "start of the installed application under Wine, with PYTHONDONTWRITEBYTECODE"


def application(folder, count, size):
    """The package myapp: main() importing MODULES modules of its own, and
    COUNT data files (of random sizes up to 4 KiB, or all of `size`)."""
    package = os.path.join(folder, NAME)
    os.makedirs(os.path.join(package, "data"))
    imports = "".join("from . import part%d  # noqa: F401\n" % number for number in range(MODULES))
    with open(os.path.join(package, "__init__.py"), "w") as file:
        file.write("")
    with open(os.path.join(package, "app.py"), "w") as file:
        file.write(imports + "\n\ndef main():\n    return 0\n")
    for number in range(MODULES):
        with open(os.path.join(package, "part%d.py" % number), "w") as file:
            file.write(MODULE)
    chooser = random.Random(count)
    for number in range(count):
        with open(os.path.join(package, "data", "file%05d.txt" % number), "wb") as file:
            file.write(chooser.randbytes(size or chooser.randrange(1, 4096)))


def kit_project(folder, count, size, python):
    application(os.path.join(folder, "src"), count, size)
    with open(os.path.join(folder, "pyproject.toml"), "w") as file:
        file.write('[project]\nname = "%s"\nversion = "%s"\n\n[tool.velmarode-launcher]\npython = "%s"\n'
                   'app = "src"\nentry = "%s.app:main"\ninstallers = ["nsis"]\n' % (NAME, VERSION, python, NAME))


def peer_project(folder, count, size, python_version):
    application(folder, count, size)
    with open(os.path.join(folder, "installer.cfg"), "w") as file:
        file.write("[Application]\nname=%s\nversion=%s\nentry_point=%s.app:main\n\n[Python]\nversion=%s\n"
                   "bitness=64\n\n[Include]\npackages=%s\n" % (NAME, VERSION, NAME, python_version, NAME))


def timed(command, cwd, environment):
    """(seconds, peak resident memory of its largest process in bytes) of a
    command, which must succeed."""
    began = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    took = time.monotonic() - began
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("%s failed:\n%s" % (command[0], output.decode(errors="replace")[-2000:]))
    return took, usage.ru_maxrss * 1024


class Kit:
    label = "this kit"

    def __init__(self, build, python, base):
        self.python, self.base = python, base
        self.environment = dict(os.environ, VELMARODE_LAUNCHER_IMAGE=os.path.join(build, "app", "launcher.exe"),
                                SOURCE_DATE_EPOCH="1700000000")

    def release(self, count, size, run):
        project = os.path.join(self.base, "kit-%d-%s-%d" % (count, size, run))
        kit_project(project, count, size, self.python)
        took, memory = timed([os.path.join(KIT, "scripts", "ship"), project, "--out", os.path.join(project, "dist")],
                             project, self.environment)
        setup = os.path.join(project, "dist", "%s-%s-setup.exe" % (NAME, VERSION))
        return took, memory, setup, project

    def start_command(self, folder):
        return [folder + "\\%s.exe" % NAME]


class Peer:
    label = "pynsist"

    def __init__(self, peer, python, base):
        self.base = base
        # pynsist takes the release by its version, from its cache by the file's name.
        named = re.match(r"python-(\d+\.\d+\.\d+)-embed-amd64\.zip\Z", os.path.basename(python))
        if named is None:
            sys.exit("pynsist takes Python's embeddable distribution by its own name, python-X.Y.Z-embed-amd64.zip, "
                     "not %s" % os.path.basename(python))
        self.python_version = named.group(1)
        cache = os.path.join(base, "peer-cache")
        os.makedirs(cache, exist_ok=True)
        shutil.copyfile(python, os.path.join(cache, os.path.basename(python)))
        shims = os.path.join(os.path.dirname(os.path.abspath(peer)), "pynsist-shims")
        self.environment = dict(os.environ, PYNSIST_CACHE_DIR=cache, XDG_CACHE_HOME=cache,
                                PYTHONPATH=shims + os.pathsep + os.path.abspath(peer))

    def release(self, count, size, run):
        project = os.path.join(self.base, "peer-%d-%s-%d" % (count, size, run))
        peer_project(project, count, size, self.python_version)
        took, memory = timed(["/usr/bin/python3", "-m", "nsist", "installer.cfg"], project, self.environment)
        return took, memory, os.path.join(project, "build", "nsis", "%s_%s.exe" % (NAME, VERSION)), project

    def start_command(self, folder):
        return [folder + "\\Python\\pythonw.exe", folder + "\\%s.launch.pyw" % NAME]


def wine(prefix, *command, environment=None):
    return subprocess.run(["wine"] + list(command), env=dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                                                             **(environment or {})),
                          stdin=subprocess.DEVNULL, capture_output=True)


def starts(maker, setup, prefix, run):
    """The installed application's first and second start, in seconds."""
    folder = "C:\\start-%s-%d" % (maker.label.replace(" ", ""), run)
    result = wine(prefix, setup.replace("/", "\\") if setup.startswith("Z:") else "Z:" + setup.replace("/", "\\"),
                  "/S", "/D=" + folder)
    if result.returncode != 0:
        sys.exit("the setup program of %s failed under Wine" % maker.label)
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix))
    times = []
    for _ in range(2):
        began = time.monotonic()
        wine(prefix, *maker.start_command(folder), environment={"PYTHONDONTWRITEBYTECODE": "1"})
        times.append(time.monotonic() - began)
    return times


def median(values):
    return statistics.median(values) if values else None


def shown(value, kind):
    if value is None:
        return "-"
    if kind == "s":
        return "%d min %d s" % divmod(round(value), 60) if value >= 60 else "%.1f s" % value
    if kind == "ms":
        return "%.0f ms" % (value * 1000)
    return "%.2f MB" % (value / 1e6) if kind == "MB" else str(value)


def row(what, kit, peer, kind):
    ratio = "%.2f" % (kit / peer) if kit is not None and peer else "-"
    print("| %s | %s | %s | %s |" % (what, shown(kit, kind), shown(peer, kind), ratio), flush=True)


def main(build, python, rounds, peer_dir=None):
    base = tempfile.mkdtemp(prefix="release-peer-")
    prefix = os.path.join(base, "wineprefix")
    try:
        makers = [Kit(build, python, base)] + ([Peer(peer_dir, python, base)] if peer_dir else [])
        print("| what | this kit | %s | ratio |" % ("pynsist" if peer_dir else "-"))
        print("|---|---|---|---|")
        setups, memory = {}, {}
        for what, count, size in CASES:
            took = {maker.label: [] for maker in makers}
            for run in range(rounds):
                for maker in makers:  # alternating
                    seconds, peak, setup, project = maker.release(count, size, run)
                    took[maker.label].append(seconds)
                    if count == 10:
                        setups[maker.label] = os.path.getsize(setup)
                    if count == 10000 and size is None:
                        memory.setdefault(maker.label, []).append(peak)
                    if count == 10 and run == 0:
                        shutil.copyfile(setup, os.path.join(base, maker.label.replace(" ", "") + "-setup.exe"))
                    shutil.rmtree(project)
            row(what, median(took["this kit"]), median(took.get("pynsist", [])), "s")
        row("setup program's size", setups["this kit"], setups.get("pynsist"), "MB")
        row("peak memory, 10,000 files", median(memory["this kit"]), median(memory.get("pynsist", [])), "MB")
        subprocess.run(["wineboot", "--init"], env=dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all"),
                       capture_output=True)
        first, second = {maker.label: [] for maker in makers}, {maker.label: [] for maker in makers}
        for run in range(rounds):
            for maker in makers:
                times = starts(maker, os.path.join(base, maker.label.replace(" ", "") + "-setup.exe"), prefix, run)
                first[maker.label].append(times[0])
                second[maker.label].append(times[1])
        for which, found in (("first", first), ("second", second)):
            row("%s, %s run" % (START, which), median(found["this kit"]), median(found.get("pynsist", [])), "ms")
        print("first start / second start: this kit %.2f%s" % (
            median(first["this kit"]) / median(second["this kit"]), "; pynsist %.2f" % (
                median(first["pynsist"]) / median(second["pynsist"])) if peer_dir else ""))
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    main(os.path.abspath(arguments[0]), os.path.abspath(arguments[1]), int(arguments[2]),
         os.path.abspath(arguments[3]) if len(arguments) > 3 else None)
