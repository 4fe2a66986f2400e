"""The shipped one-instance module: what it hands over and refuses, here;
and under Wine with a real Windows interpreter, a running instance that
takes a later start's arguments, one that does not answer, and a message
that is not the kit's."""
import contextlib
import importlib.util
import os
import struct
import subprocess
import time
import zipfile

import pytest

from conftest import make_wine
from velmarode_launcher.bundle.instance import MODULE, SHIPPED

WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")


@pytest.fixture(scope="module")
def instance():
    spec = importlib.util.spec_from_file_location("velmarode_instance", os.path.join(SHIPPED, MODULE))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("argument, refused", [
    ("n" * (32 * 1024 - 1), False),
    ("n" * (32 * 1024), True),
    ("é" * (16 * 1024), True),  # 32 KiB in UTF-8
    ("notes://open?x=1&y=\"two\" words;|&", False),
], ids=["just-under", "32-kib", "32-kib-of-utf-8", "a-link-with-shell-characters"])
def test_an_argument_of_32_kib_or_more_is_refused_rather_than_cut(instance, argument, refused):
    if refused:
        with pytest.raises(instance.ArgumentTooLong):
            instance.encode([argument])
    else:
        message = instance.encode([argument])
        assert struct.unpack("<I", message[:4])[0] == len(message) - 4
        assert instance.decode(message[4:]) == [argument]


@pytest.mark.parametrize("body", [b"not json", b'{"a": 1}', b'["a", 2]', b"\xff\xfe"])
def test_a_message_that_is_not_a_list_of_strings_is_dropped(instance, body):
    assert instance.decode(body) is None


def test_elsewhere_than_on_windows_every_start_is_the_first(instance):
    if os.name == "nt":
        pytest.skip("on Windows")
    assert instance.claim(lambda arguments: None, ["a"]) is True


# A program of the test's: claims, says what claim gave and what it was handed.
CLAIM = """import sys, time, velmarode_instance
def handed(arguments):
    with open("handed.txt", "a", encoding="utf-8") as file:
        file.write("|".join(arguments) + "\\n")
start = time.monotonic()
first = velmarode_instance.claim(handed, app_id="Velmarode.InstanceTest")
with open("claimed.txt", "a", encoding="utf-8") as file:
    file.write("%s %s %.1f\\n" % ("|".join(sys.argv[1:]), first, time.monotonic() - start))
if first and sys.argv[1:2] == ["stay"]:
    time.sleep(float(sys.argv[2]))
"""
# Holds the pipe's name and never answers, as a hung instance does.
HUNG = """import time, velmarode_instance
windows = velmarode_instance.Windows()
user = windows.user_sid()
pipe = windows.create_pipe(velmarode_instance.pipe_name("Velmarode.InstanceTest", user), user)
open("holding.txt", "w").close()
time.sleep(30)
"""
# Sends what no start of the kit sends: a length beyond the bound.
ODD = """import struct, velmarode_instance
windows = velmarode_instance.Windows()
user = windows.user_sid()
name = velmarode_instance.pipe_name("Velmarode.InstanceTest", user)
print(windows.send(name, user, struct.pack("<I", velmarode_instance.MESSAGE_MOST + 1) + b"x" * 64,
                   __import__("time").monotonic() + 2))
"""


@pytest.fixture(scope="module")
def windows(tmp_path_factory):
    if not WINDOWS_PYTHON or not WINDOWS_PYTHON.endswith(".zip"):
        pytest.skip("LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows "
                    "(.zip): the module's pipe runs only in a real interpreter")
    work = str(tmp_path_factory.mktemp("instance"))
    folder = os.path.join(work, "python")
    with zipfile.ZipFile(WINDOWS_PYTHON) as archive:
        archive.extractall(folder)
    with open(os.path.join(SHIPPED, MODULE), "rb") as source, open(os.path.join(folder, MODULE), "wb") as copy:
        copy.write(source.read())
    for name, text in (("claim.py", CLAIM), ("hung.py", HUNG), ("odd.py", ODD)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
            file.write(text)
    wine = make_wine(os.path.join(work, "wine"))
    yield wine, folder
    wine.stop()


def run(wine, folder, *arguments, wait=True):
    command = ["wine", os.path.join(folder, "python.exe")] + list(arguments)
    if not wait:
        return subprocess.Popen(command, cwd=folder, env=wine.environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return subprocess.run(command, cwd=folder, env=wine.environment, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)


def read_lines(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as file:
        return file.read().splitlines()


def wait_for_file(folder, name, count=1):
    for _ in range(600):
        if len(read_lines(folder, name)) >= count:
            break
        time.sleep(0.1)
    return read_lines(folder, name)


def clear(folder):
    for name in ("claimed.txt", "handed.txt", "holding.txt"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))


@contextlib.contextmanager
def first_instance(wine, folder):
    """A first instance that stays, started in a prefix of no other process."""
    clear(folder)
    subprocess.run(["wineserver", "-k"], env=wine.environment)
    first = run(wine, folder, "claim.py", "stay", "20", wait=False)
    try:
        wait_for_file(folder, "claimed.txt")
        yield
    finally:
        first.kill()
        first.wait()


def test_a_later_start_hands_its_arguments_over_as_they_came(windows):
    wine, folder = windows
    with first_instance(wine, folder):
        odd = ['two words', '"quoted" & | > %PATH%', "\u00fcn\u00efcode \u2603", ""]
        run(wine, folder, "claim.py", *odd)
        claimed = wait_for_file(folder, "claimed.txt", 2)
        assert claimed[1].startswith("|".join(odd) + " False"), claimed
        assert wait_for_file(folder, "handed.txt") == ["|".join(odd)]


def test_a_later_start_with_an_argument_of_32_kib_or_more_is_refused_and_hands_nothing(windows):
    wine, folder = windows
    with first_instance(wine, folder):
        later = run(wine, folder, "claim.py", "\u00e9" * (16 * 1024))
        assert later.returncode != 0 and "ArgumentTooLong" in later.stderr, later.stderr
        run(wine, folder, "claim.py", "next")
        assert wait_for_file(folder, "handed.txt") == ["next"]


def test_a_message_not_the_kit_s_is_dropped_and_the_instance_answers_the_next(windows):
    wine, folder = windows
    with first_instance(wine, folder):
        assert run(wine, folder, "odd.py").stdout.split() == ["unanswered"]
        run(wine, folder, "claim.py", "next")
        assert wait_for_file(folder, "handed.txt") == ["next"]


def test_an_instance_that_does_not_answer_does_not_keep_a_start_from_starting(windows):
    wine, folder = windows
    clear(folder)
    subprocess.run(["wineserver", "-k"], env=wine.environment)
    hung = run(wine, folder, "hung.py", wait=False)
    try:
        wait_for_file(folder, "holding.txt")
        run(wine, folder, "claim.py", "later")
        assert wait_for_file(folder, "claimed.txt")[0].split()[:2] == ["later", "True"]
    finally:
        hung.kill()
        hung.wait()
        subprocess.run(["wineserver", "-k"], env=wine.environment)
