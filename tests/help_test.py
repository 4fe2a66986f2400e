"""Every command answers -h and --help alike: the usage line, a sentence on
what it does and every option and argument with its meaning, on standard
output, status 0, and nothing else done. A usage error is the usage line and
one line saying what is wrong, on standard error, status 2.

The commands are found, not listed: every executable file in scripts/, and
python3 -m velmarode_launcher with each of its commands. Each runs from a copy of scripts/
and velmarode_launcher/, with a PATH in which the programs that the commands run (CMake,
apt-get, Wine, ...) are stand-ins that record being called.
"""
import os
import re
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPTS = os.path.join(SOURCE_DIR, "scripts")
# What the commands would run if they did their work.
RECORDED = ("cmake", "ctest", "ninja", "apt-get", "sudo", "dpkg-query", "wine", "wine64", "wineserver", "debootstrap",
            "chroot", "mount", "umount", "makensis", "osslsigncode", "openssl", "git", "convert", "clang")
QUIET = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")


def kit_commands():
    listed = subprocess.run([sys.executable, "-c", "from velmarode_launcher.__main__ import COMMANDS; print(*COMMANDS)"],
                            cwd=SOURCE_DIR, env=QUIET, capture_output=True, text=True, check=True)
    return listed.stdout.split()


COMMANDS = ["scripts/" + name for name in sorted(os.listdir(SCRIPTS))
            if os.path.isfile(os.path.join(SCRIPTS, name)) and os.access(os.path.join(SCRIPTS, name), os.X_OK)]
COMMANDS += ["python3 -m velmarode_launcher"] + ["python3 -m velmarode_launcher " + name for name in kit_commands()]


class Checkout:
    """A copy of the commands, and stand-ins for the programs they run."""

    def __init__(self, folder):
        self.root = os.path.join(folder, "checkout")
        for part in ("scripts", "velmarode_launcher"):
            shutil.copytree(os.path.join(SOURCE_DIR, part), os.path.join(self.root, part))
        stubs = os.path.join(folder, "stubs")
        os.makedirs(stubs)
        self.log = os.path.join(folder, "calls")
        for name in RECORDED:
            path = os.path.join(stubs, name)
            with open(path, "w") as file:
                # One line per call: the name and the arguments, separated by US.
                file.write("#!/bin/sh\n{ printf %%s %s; printf '\\037%%s' \"$@\"; echo; } >>'%s'\n" % (name, self.log))
                if name == "dpkg-query":  # every package is installed
                    file.write("echo 'install ok installed'\n")
            os.chmod(path, 0o755)
        self.environment = dict(QUIET, PATH=stubs + os.pathsep + os.environ["PATH"])

    def run(self, command, *arguments):
        words = command.split()
        program = [sys.executable, "-m"] + words[2:] if words[0] == "python3" else [os.path.join(self.root, command)]
        return subprocess.run(program + list(arguments), cwd=self.root, env=self.environment,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as file:
            return [line.split("\037") for line in file.read().splitlines()]

    def files(self):
        return sorted(os.path.join(folder, name) for folder, folders, names in os.walk(self.root)
                      for name in folders + names)


@pytest.fixture
def checkout(tmp_path):
    return Checkout(str(tmp_path))


def undescribed(help_text):
    """The entries of a help (lines indented by two spaces: an option or an
    argument) that say nothing of what they mean."""
    lines = help_text.splitlines() + [""]
    return [line for line, following in zip(lines, lines[1:])
            if re.match(r"  \S", line) and not re.search(r"\S {2,}\S", line) and not following.startswith("   ")]


@pytest.mark.parametrize("option", ["-h", "--help"])
@pytest.mark.parametrize("command", COMMANDS)
def test_help_is_printed_and_nothing_else_done(checkout, command, option):
    before = checkout.files()
    result = checkout.run(command, option)
    lines = result.stdout.splitlines()
    assert (result.returncode, result.stderr) == (0, ""), result
    assert lines[0].startswith("usage: ") and result.stdout.lower().count("usage:") == 1, result.stdout
    assert lines[1] == "" and re.match(r"[A-Z]", lines[2]), "no sentence on what it does: %r" % lines[:3]
    assert not undescribed(result.stdout), result.stdout
    assert checkout.calls() == [] and checkout.files() == before


@pytest.mark.parametrize("command", COMMANDS)
def test_an_unknown_option_is_a_usage_error(checkout, command):
    usage = checkout.run(command, "--help").stdout.splitlines()[0]
    result = checkout.run(command, "--no-such-option")
    assert (result.returncode, result.stdout) == (2, ""), result
    assert result.stderr.splitlines()[:1] == [usage] and len(result.stderr.splitlines()) == 2, result.stderr
    assert {call[0] for call in checkout.calls()} <= {"dpkg-query"}


@pytest.mark.parametrize("command, arguments, said", [
    ("scripts/benchmark", ["many"], "ROUNDS must be a whole number above 0"),
    ("scripts/benchmark", ["40", "80"], "unexpected argument 80"),
    ("scripts/fuzz", ["0"], "SECONDS must be a whole number above 0"),
    ("scripts/build", ["--name"], "--name needs a name"),
    ("scripts/build", ["--dist"], "--dist needs a folder"),
    ("scripts/build", ["--timestamp", "http://localhost/"], "--timestamp is an option of --sign"),
    ("scripts/build", ["MyApp"], "unexpected argument MyApp"),
    ("scripts/build-record", [], "give the image"),
    ("scripts/clean-room", [], "give the Debian release"),
    ("scripts/clean-room", ["sid"], "no Debian release sid"),
    ("scripts/clean-room", ["bookworm", "--wheel", "kit.zip"], "--wheel kit.zip is no wheel (.whl)"),
    ("scripts/wheel", ["dist"], "unexpected argument dist"),
    ("scripts/test", ["-R", "signing"], "unknown option -R"),
    ("scripts/wine-run", ["prefix"], "give the prefix and the program"),
    ("scripts/wine-stop", [], "give the prefix"),
    ("python3 -m velmarode_launcher", [], "required: COMMAND"),
    ("python3 -m velmarode_launcher", ["nosuch"], "invalid choice: 'nosuch'"),
    ("python3 -m velmarode_launcher check-bundle", ["no such folder"], "no such folder is not a folder"),
    ("python3 -m velmarode_launcher sign", ["--pfx", "key.pfx"], "give either an image or --check"),
])
def test_usage_errors_say_what_is_wrong(checkout, command, arguments, said):
    result = checkout.run(command, *arguments)
    lines = result.stderr.splitlines()
    assert (result.returncode, len(lines)) == (2, 2) and lines[0].startswith("usage: ") and said in lines[1], result


@pytest.mark.parametrize("arguments", [["--version"], ["--version", "ship"]])
def test_the_kit_s_version_is_printed_and_nothing_else_done(checkout, arguments):
    with open(os.path.join(SOURCE_DIR, "velmarode_launcher", "__init__.py")) as file:
        version = re.search(r'__version__ = "([^"]+)"', file.read()).group(1)
    before = checkout.files()
    result = checkout.run("python3 -m velmarode_launcher", *arguments)
    assert (result.returncode, result.stdout, result.stderr) == (0, "velmarode %s\n" % version, ""), result
    assert checkout.calls() == [] and checkout.files() == before


@pytest.mark.parametrize("command, variables", [
    ("scripts/build", ["LAUNCHER_SIGN_PASSWORD", "SOURCE_DATE_EPOCH"]),
    ("scripts/clean-room", ["LAUNCHER_CLEAN_ROOM_CACHE"]),
    ("scripts/sign", ["LAUNCHER_SIGN_PASSWORD", "SOURCE_DATE_EPOCH"]),
    ("scripts/installer", ["LAUNCHER_SIGN_PASSWORD", "SOURCE_DATE_EPOCH"]),
    ("scripts/bundle", ["LAUNCHER_SIGN_PASSWORD", "SOURCE_DATE_EPOCH"]),
    ("scripts/check-bundle", ["WINEPREFIX"]),
    ("scripts/ship", ["LAUNCHER_SIGN_PASSWORD", "SOURCE_DATE_EPOCH"]),
])
def test_help_names_the_environment_variables_read(checkout, command, variables):
    text = checkout.run(command, "--help").stdout
    assert [variable for variable in variables if variable not in text] == [], text


@pytest.mark.parametrize("arguments, passed", [
    ([], []),
    (["--", "-R", "signing"], ["-R", "signing"]),
    (["--", "-R", "signing|shipping kit", "-V"], ["-R", "signing|shipping kit", "-V"]),
])
def test_the_test_command_passes_what_follows_two_dashes_to_both_ctest_runs(checkout, arguments, passed):
    result = checkout.run("scripts/test", *arguments)
    runs = [call[1:] for call in checkout.calls() if call[0] == "ctest"]
    assert result.returncode == 0, result
    assert [run[:2] for run in runs] == [["--preset", "host"], ["--preset", "windows"]], runs
    assert [run[4:] for run in runs] == [passed, passed], runs


@pytest.mark.parametrize("arguments", [["--requirements", "requirements.txt", "--help"],
                                       ["-h", "--requirements=requirements.txt"]])
def test_the_help_of_bundle_with_requirements_installs_nothing(checkout, arguments):
    result = checkout.run("scripts/bundle", *arguments)
    assert (result.returncode, result.stdout.splitlines()[:1]) == (0, [checkout.run("scripts/bundle", "-h").stdout
                                                                        .splitlines()[0]]), result
    assert checkout.calls() == []
