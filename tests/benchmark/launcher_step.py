"""Times the release's launcher step, the kit's image with the project's
resources written in, beside the C++ build it replaces (scripts/build
--icon --name, as a release ran it): once in a kit copy whose build folder
is new, and once more there with the same icon.

usage: launcher_step.py IMAGE ROUNDS (IMAGE: the kit's launcher image)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KIT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, KIT)

from PIL import Image  # noqa: E402

from velmarode_launcher.launcher.icon_images import icon_images  # noqa: E402
from velmarode_launcher.launcher.release_launcher import write_release_launcher  # noqa: E402
from velmarode_launcher.launcher.resources import LauncherResources  # noqa: E402

NAME = "Benchmark"


def picture(path):
    """A 512-pixel square PNG with a clear border, as a project's icon."""
    drawn = Image.new("RGBA", (512, 512), (0, 0, 0, 0))
    for y in range(32, 480):
        for x in range(32, 480, 8):
            drawn.paste((x // 2, y // 2, 200, 255), (x, y, x + 8, y + 1))
    drawn.save(path)
    return path


def milliseconds(seconds):
    return "%.1f ms" % (seconds * 1000)


def timed_writes(image, icon, rounds, work):
    """The times of `rounds` launcher steps: the icon prepared (None: the
    image's own) and NAME.exe written with its record."""
    times = []
    for round_number in range(rounds):
        folder = os.path.join(work, "write-%d" % round_number)
        os.makedirs(folder)
        started = time.perf_counter()
        images = icon_images(icon) if icon else None
        write_release_launcher(LauncherResources(NAME, "1.2.3", publisher="Benchmark Ltd", icon=images), folder,
                               image, image + ".buildinfo")
        times.append(time.perf_counter() - started)
        shutil.rmtree(folder)
    return times


def timed_build(kit, icon, dist):
    started = time.perf_counter()
    subprocess.run([os.path.join(kit, "scripts", "build"), "--icon", icon, "--name", NAME, "--dist", dist],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def main(image, rounds):
    work = tempfile.mkdtemp(prefix="launcher-step-")
    try:
        icon = picture(os.path.join(work, "icon.png"))
        for label, given in (("the image's own icon", None), ("a 512-pixel PNG icon, scaled", icon)):
            times = timed_writes(image, given, rounds, work)
            print("resources written, %s: median %s, fastest %s of %d" % (
                label, milliseconds(statistics.median(times)), milliseconds(min(times)), rounds))
        kit = os.path.join(work, "kit")
        shutil.copytree(KIT, kit, symlinks=True, ignore=lambda parent, names: [
            name for name in names if name == "__pycache__" or os.path.abspath(parent) == KIT and name in (
                ".git", "build", "dist")])
        print("scripts/build --icon --name (the C++ build it replaces), new build folder: %.1f s" % timed_build(
            kit, icon, os.path.join(work, "dist-1")))
        print("scripts/build --icon --name, again with the same icon: %.1f s" % timed_build(
            kit, icon, os.path.join(work, "dist-2")))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], int(sys.argv[2]))
