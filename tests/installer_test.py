"""The installer as a user who ships makes it, and as their users install,
upgrade and remove the application, under Wine in a prefix of its own (its
registry and Start menu are the test's alone).

The steps on the prefix follow one another as a user's would: each is a
fixture that takes the one before, acts once and records what a test then
checks, so that a later step cannot change what an earlier one found.
"""
import os
import re
import shutil
import subprocess
import time
from types import SimpleNamespace

import pytest

from shipped_folder import files_below as files, read, write
from shortcut_properties import app_user_model_id
from throwaway_pki import ThrowawayPki

NAME = "Velmarode Demo"
KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + NAME
TARGET = "C:\\Programs of the test\\" + NAME
APP_ID = "VelmarodeDemo"  # the bundle's default for NAME without a publisher
REPORTER = ["Lib/site-packages/velmarode_fault_report.pth", "Lib/site-packages/velmarode_fault_report.py",
            "Lib/site-packages/velmarode_fault_report_failure.py"]


class Prefix:
    """The test's Wine prefix as an installer's user sees it."""

    def __init__(self, wine, work):
        self.wine = wine
        self.work = work

    def install(self, setup, *options, environment=None):
        """Starts an installer as a user would type it in cmd: /D= takes the
        rest of the line, spaces and all, unquoted."""
        batch = os.path.join(self.work, "install.bat")
        with open(batch, "w") as file:
            file.write('@"Z:%s" %s\r\n@exit /b %%errorlevel%%\r\n' % (setup.replace("/", "\\"), " ".join(options)))
        return self.wine.run("cmd", "/c", "Z:" + batch.replace("/", "\\"), environment=environment)

    def settle(self):
        """Waits until every program of the prefix has ended (an uninstaller
        goes on in a copy of itself after the one started has returned)."""
        subprocess.run(["wineserver", "-w"], env=self.wine.environment, timeout=300)

    def unix(self, windows_path):
        """The Unix path of a C: path in the prefix."""
        return os.path.join(self.wine.prefix, "drive_c", *windows_path[3:].split("\\"))

    def registry(self):
        """The Uninstall key's values, or {} when it is not there."""
        result = self.wine.run("reg", "query", KEY)
        if result.returncode != 0:
            return {}
        return dict((name, value) for name, _, value in
                    re.findall(r"^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$", result.stdout, re.MULTILINE))

    def user_folder(self):
        """The prefix's own user folder, named after the Unix user."""
        users = os.path.join(self.wine.prefix, "drive_c", "users")
        return next(os.path.join(users, name) for name in sorted(os.listdir(users)) if name != "Public")

    def start_menu_link(self):
        return os.path.join(self.user_folder(), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                            NAME + ".lnk")

    def desktop_link(self):
        return os.path.join(os.path.realpath(os.path.join(self.user_folder(), "Desktop")), NAME + ".lnk")


def shortcut(path):
    """The target and working directory of a .lnk, as lnkinfo reads them.
    Debian 13's lnkinfo writes each backslash doubled, Debian 12's once; the
    paths here are drive paths, where a doubled one cannot be meant."""
    info = subprocess.run(["lnkinfo", path], capture_output=True, text=True).stdout
    fields = dict(re.findall(r"^\s+(Local path|Working directory)\s*: (.*)$", info, re.MULTILINE))
    return tuple(fields[key].replace("\\\\", "\\") if key in fields else None
                 for key in ("Local path", "Working directory"))


def report(path):
    try:
        text = read(path).decode("utf-16-le")
    except OSError:
        return {}
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("installer"))


@pytest.fixture(scope="module")
def application(source_dir, launcher, stand_in, work):
    """application(folder, version, extra): a shipped folder of the stand-in
    as python.exe and an application, made by scripts/bundle."""
    def application(folder, version, extra=None):
        source = os.path.join(work, "sources", version)
        write(os.path.join(source, "app", "Apps", "Velmarode", "main.py"), "print(%r)\n" % version)
        for relative, text in (extra or {}).items():
            write(os.path.join(source, "app", "Apps", relative), text)
        os.makedirs(os.path.join(source, "python"))
        shutil.copyfile(stand_in, os.path.join(source, "python", "python.exe"))
        write(os.path.join(source, "python", "Lib", "encodings", "__init__.py"), "")
        result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python",
                                 os.path.join(source, "python"), "--app", os.path.join(source, "app"), "--launcher",
                                 launcher, "--name", NAME, "--out", folder], capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr
        return folder
    return application


@pytest.fixture(scope="module")
def installer(source_dir):
    """installer(folder, version, out, options...): scripts/installer's exit
    status and lines."""
    def installer(folder, version, out, *options):
        result = subprocess.run([os.path.join(source_dir, "scripts", "installer"), folder, "--name", NAME,
                                 "--version", version, "--publisher", "Velmarode Test", "--out", out] + list(options),
                                capture_output=True, text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        return result.returncode, (result.stdout + result.stderr).strip().splitlines()
    return installer


# Folders of the application that hold nothing, as its archive keeps them.
EMPTY = ["Apps/Velmarode/plugins", "Apps/Velmarode/cache/inner"]


@pytest.fixture(scope="module")
def first(application, work):
    """The shipped folder of 1.0, with a file that 2.0 drops and empty
    folders."""
    folder = application(os.path.join(work, "ship-1.0"), "1.0", {"Velmarode/old_only.py": "# dropped in 2.0\n",
                                                                 "Velmarode/data/notes.txt": "notes\n"})
    for empty in EMPTY:
        os.makedirs(os.path.join(folder, empty))
    return folder


@pytest.fixture(scope="module")
def setup_1(first, installer, work):
    setup = os.path.join(work, "setup-1.0.exe")
    status, lines = installer(first, "1.0", setup)
    assert status == 0 and os.path.isfile(setup), lines
    return setup


def test_installer_built(setup_1):
    assert os.path.getsize(setup_1) > 0


def test_the_same_folder_elsewhere_with_other_times_gives_the_same_bytes(first, setup_1, installer, work):
    elsewhere = os.path.join(work, "another place", "ship-1.0")
    shutil.copytree(first, elsewhere)
    for root, _, names in os.walk(elsewhere):
        for name in names:
            os.utime(os.path.join(root, name), (1234567890, 1234567890))
    again = os.path.join(work, "setup-1.0-again.exe")
    installer(elsewhere, "1.0", again)
    assert os.path.isfile(again) and read(again) == read(setup_1), "two builds differ"


@pytest.fixture(scope="module")
def prefix(wine, work):
    return Prefix(wine, work)


@pytest.fixture(scope="module")
def installed(prefix, setup_1):
    """A silent install of 1.0 into a folder of the test's choosing, with
    Wine's notes on the shell's stubs (such as its shortcuts' property
    store) on standard error."""
    result = prefix.install(setup_1, "/S", "/D=" + TARGET, environment={"WINEDEBUG": "-all,fixme+shell"})
    folder = prefix.unix(TARGET)
    return SimpleNamespace(result=result, folder=folder, files=files(folder),
                           empty=[path for path in EMPTY if os.path.isdir(os.path.join(folder, path))],
                           launcher=read(os.path.join(folder, NAME + ".exe")) if result.returncode == 0 else None,
                           link=shortcut(prefix.start_menu_link()), registry=prefix.registry(),
                           desktop_link=os.path.exists(prefix.desktop_link()),
                           app_id=app_user_model_id(prefix.start_menu_link()),
                           property_store=re.findall(r"fixme:shell:propertystore_(\w+)", result.stderr))


def test_silent_install(installed, launcher):
    assert installed.result.returncode == 0, installed.result.stdout + installed.result.stderr
    assert installed.files == sorted(["Apps/Velmarode/main.py", "Apps/Velmarode/old_only.py",
                                      "Apps/Velmarode/data/notes.txt", "Lib/encodings/__init__.py", NAME + ".exe",
                                      NAME + ".ico", "python.exe", "uninstall.exe", "uninstall.list"] + REPORTER)
    assert installed.empty == EMPTY
    assert installed.launcher == read(launcher), "the launcher is not the one shipped"


def test_start_menu_shortcut_and_no_desktop_one_unless_asked(installed):
    assert installed.link == (TARGET + "\\" + NAME + ".exe", TARGET)
    assert not installed.desktop_link


def test_the_shortcut_carries_the_app_id_of_the_folder_s_reporter(installed):
    """Read back from the .lnk where the shell keeps it. Wine's shell links
    keep no property store (SetValue and Commit are stubs that say so): there
    the installer is seen to call them."""
    if installed.app_id is None:
        assert installed.property_store == ["SetValue", "Commit"], installed.result.stderr
    else:
        assert installed.app_id == APP_ID


def test_registry_values(installed):
    wanted = {"DisplayName": NAME, "DisplayVersion": "1.0", "Publisher": "Velmarode Test",
              "DisplayIcon": TARGET + "\\" + NAME + ".exe", "InstallLocation": TARGET,
              "UninstallString": '"%s\\uninstall.exe"' % TARGET, "QuietUninstallString": '"%s\\uninstall.exe" /S' % TARGET,
              "NoModify": "0x1", "NoRepair": "0x1"}
    values = installed.registry
    assert {key: values.get(key) for key in wanted} == wanted
    assert int(values.get("EstimatedSize", "0"), 16) > 0, values


@pytest.fixture(scope="module")
def started(prefix, installed):
    """The application started directly and through its shortcut: the status
    and the stand-in's report of each. (Wine's start does not hand back the
    status of a program started through a shortcut.)"""
    record = os.path.join(installed.folder, "report.txt")
    run = {"LAUNCHER_TEST_REPORT": TARGET + "\\report.txt", "LAUNCHER_TEST_EXIT": "7"}
    direct = prefix.wine.run(TARGET + "\\" + NAME + ".exe", environment=run)
    direct_report = report(record)
    if os.path.exists(record):
        os.remove(record)
    prefix.wine.run("start", "/wait", "/unix", prefix.start_menu_link(), environment=run)
    prefix.settle()
    link_report = report(record)
    if os.path.exists(record):
        os.remove(record)
    return SimpleNamespace(status=direct.returncode, direct=direct_report, link=link_report)


def test_started_directly_the_status_comes_back(started):
    assert started.status == 7


def test_started_directly_command_line_and_folder(started):
    assert started.direct.get("commandLine") == '"%s\\python.exe" -m Apps.Velmarode.main' % TARGET, started.direct
    assert started.direct.get("currentDirectory") == TARGET, started.direct


def test_started_through_the_shortcut_the_same(started):
    assert started.link.get("commandLine") == started.direct.get("commandLine"), started.link
    assert started.link.get("currentDirectory") == TARGET, started.link


@pytest.fixture(scope="module")
def upgraded(prefix, installed, started, application, installer, work):
    """What the user and the application add to the folder; then 2.0, with a
    desktop shortcut, over 1.0 without /D=."""
    write(os.path.join(installed.folder, "user notes.txt"), "mine\n")
    # Compiled from a module the application wrote, not from one installed.
    write(os.path.join(installed.folder, "Apps", "Velmarode", "__pycache__", "plugin.cpython-312.pyc"), "cached\n")
    second = application(os.path.join(work, "ship-2.0"), "2.0", {"Velmarode/data/notes.txt": "notes 2\n"})
    setup_2 = os.path.join(work, "setup-2.0.exe")
    installer(second, "2.0", setup_2, "--desktop-shortcut")
    result = prefix.install(setup_2, "/S")
    prefix.settle()
    velmarode = os.path.join(installed.folder, "Apps", "Velmarode")
    desktop = prefix.desktop_link()
    return SimpleNamespace(result=result, files=files(installed.folder),
                           main=read(os.path.join(velmarode, "main.py")),
                           notes=read(os.path.join(velmarode, "data", "notes.txt")),
                           registry=prefix.registry(), desktop=shortcut(desktop) if os.path.isfile(desktop) else None)


def test_upgrade_into_the_same_folder(upgraded):
    assert upgraded.result.returncode == 0, upgraded.result.stdout + upgraded.result.stderr
    assert "Apps/Velmarode/old_only.py" not in upgraded.files, "the dropped file is still there"
    assert (upgraded.main, upgraded.notes) == (b"print('2.0')\n", b"notes 2\n")
    assert "user notes.txt" in upgraded.files and "Apps/Velmarode/__pycache__/plugin.cpython-312.pyc" in upgraded.files, \
        "what was added is gone"
    assert upgraded.registry.get("DisplayVersion") == "2.0", upgraded.registry


def test_desktop_shortcut_when_asked(upgraded):
    assert upgraded.desktop == (TARGET + "\\" + NAME + ".exe", TARGET)


@pytest.fixture(scope="module")
def while_running(prefix, installed, upgraded, setup_1):
    """An installer started while the application runs."""
    before = files(installed.folder)
    started, release = TARGET + "\\started.txt", TARGET + "\\release.txt"
    running = subprocess.Popen(["wine", TARGET + "\\" + NAME + ".exe"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(prefix.wine.environment, LAUNCHER_TEST_STARTED=started,
                                        LAUNCHER_TEST_HOLD=release))
    deadline = time.monotonic() + 90  # a loaded machine starts it slowly; an installer before then proves nothing
    while not os.path.exists(prefix.unix(started)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert os.path.exists(prefix.unix(started)), "the application did not start"
    result = prefix.install(setup_1, "/S")
    write(prefix.unix(release), "")
    running.wait()
    os.remove(prefix.unix(started))
    os.remove(prefix.unix(release))
    return SimpleNamespace(result=result, before=before, after=files(installed.folder), registry=prefix.registry())


def test_while_it_runs_an_installer_is_refused_and_changes_nothing(while_running):
    assert while_running.result.returncode == 3
    assert sorted(set(while_running.before) ^ set(while_running.after)) == []
    assert while_running.registry.get("DisplayVersion") == "2.0", while_running.registry


@pytest.fixture(scope="module")
def uninstalled(prefix, installed, while_running):
    """A silent uninstall."""
    result = prefix.wine.run(TARGET + "\\uninstall.exe", "/S")
    prefix.settle()
    return SimpleNamespace(result=result, left=files(installed.folder),
                           data=os.path.exists(os.path.join(installed.folder, "Apps", "Velmarode", "data")),
                           empty=[path for path in ["Apps/Velmarode/plugins", "Apps/Velmarode/cache"]
                                  if os.path.exists(os.path.join(installed.folder, path))],
                           links=[link for link in (prefix.start_menu_link(), prefix.desktop_link())
                                  if os.path.exists(link)], registry=prefix.registry())


def test_silent_uninstall_leaves_only_what_was_added(uninstalled):
    assert uninstalled.result.returncode == 0, uninstalled.result.stdout + uninstalled.result.stderr
    assert uninstalled.left == ["Apps/Velmarode/__pycache__/plugin.cpython-312.pyc", "user notes.txt"]
    assert not uninstalled.data, "an emptied folder is left"
    assert uninstalled.empty == [], "an empty folder is left"


def test_uninstall_removes_the_shortcuts_and_the_key(uninstalled):
    assert (uninstalled.links, uninstalled.registry) == ([], {})


def test_uninstall_of_an_untouched_install_removes_the_folder(prefix, installed, uninstalled, setup_1):
    """Uninstalled once more from a folder left empty: the folder goes too."""
    os.remove(os.path.join(installed.folder, "user notes.txt"))
    shutil.rmtree(os.path.join(installed.folder, "Apps"))
    result = prefix.install(setup_1, "/S", "/D=" + TARGET)
    prefix.wine.run(TARGET + "\\uninstall.exe", "/S")
    prefix.settle()
    assert result.returncode == 0, result.stdout + result.stderr
    assert not os.path.exists(installed.folder), os.listdir(installed.folder)


def test_a_non_ascii_out_folder_in_a_c_locale(source_dir, first, work):
    """makensis, which crashes on a path it cannot convert, runs in a UTF-8
    locale whatever the caller's."""
    out = os.path.join(work, "Ausgabe \u00e4\u00f6 \u65e5\u672c", "setup.exe")
    os.makedirs(os.path.dirname(out))
    result = subprocess.run([os.path.join(source_dir, "scripts", "installer"), first, "--name", NAME, "--version",
                             "1.0", "--out", out], capture_output=True, text=True,
                            env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000", LC_ALL="C"))
    assert result.returncode == 0 and os.path.isfile(out), result.stdout + result.stderr


def test_a_makensis_crash_is_reported_as_a_crash(source_dir, first, work, tmp_path):
    stand_in = tmp_path / "bin" / "makensis"
    stand_in.parent.mkdir()
    stand_in.write_text('#!/bin/sh\necho "warning 5202: -OUTPUTCHARSET is disabled for non Win32 platforms."\n'
                        'kill -SEGV $$\n')
    stand_in.chmod(0o755)
    out = str(tmp_path / "setup.exe")
    result = subprocess.run([os.path.join(source_dir, "scripts", "installer"), first, "--name", NAME, "--version",
                             "1.0", "--out", out], capture_output=True, text=True,
                            env=dict(os.environ, PATH="%s:%s" % (stand_in.parent, os.environ["PATH"])))
    assert result.returncode == 1 and not os.path.exists(out), result.stdout + result.stderr
    assert result.stderr.splitlines()[-1] == "installer: makensis crashed: it was ended by signal 11 (SIGSEGV)"


def test_a_folder_the_check_refuses_gives_no_installer(first, installer, work):
    broken = os.path.join(work, "broken")
    shutil.copytree(first, broken)
    os.remove(os.path.join(broken, "python.exe"))
    refused = os.path.join(work, "setup-broken.exe")
    status, lines = installer(broken, "1.0", refused)
    assert status == 1 and not os.path.exists(refused), lines
    assert any(line.startswith("problem: python.exe: not found") for line in lines), lines
    assert lines[-1].startswith("installer: the folder does not pass the check"), lines


@pytest.fixture(scope="module")
def pki(work):
    pki = ThrowawayPki(os.path.join(work, "pki"))
    pki.code_signer()
    return pki


@pytest.fixture(scope="module")
def signing(pki):
    return ["--sign", pki.path("signer.pfx"), "--password-file", pki.password_file]


def test_sign_refuses_an_unsigned_launcher(first, installer, signing, work):
    status, lines = installer(first, "1.0", os.path.join(work, "setup-unsigned-launcher.exe"), *signing)
    assert status == 1 and "is not signed" in lines[-1], lines


@pytest.fixture(scope="module")
def signed_folder(source_dir, first, pki, work):
    """The folder of 1.0 with its launcher signed."""
    folder = os.path.join(work, "ship-signed")
    shutil.copytree(first, folder)
    subprocess.run([os.path.join(source_dir, "scripts", "sign"), os.path.join(folder, NAME + ".exe"), "--pfx",
                    pki.path("signer.pfx"), "--password-file", pki.password_file], check=True, capture_output=True)
    return folder


def test_signed_into_a_folder_whose_name_the_shell_would_run(pki, signed_folder, installer, signing, work):
    """The signing step's command holds nothing of the --out folder's name,
    whose $(...), `...` and quotes would make a file x beside the installer."""
    folder = os.path.join(work, "out $(cd ..; touch x) `cd ..; touch x` \"q\" 'q'")
    os.makedirs(folder)
    setup = os.path.join(folder, "setup.exe")
    status, lines = installer(signed_folder, "1.0", setup, *signing)
    verify = subprocess.run(["osslsigncode", "verify", "-in", setup, "-CAfile", pki.ca], capture_output=True,
                            text=True)
    assert status == 0 and verify.returncode == 0, lines + verify.stdout.splitlines()[-3:]
    assert os.listdir(folder) == ["setup.exe"]


def test_signed_installer_uninstaller_and_the_signed_launcher_inside(prefix, pki, signed_folder, installer, signing,
                                                                     work):
    signed_setup = os.path.join(work, "setup-signed.exe")
    status, lines = installer(signed_folder, "1.0", signed_setup, *signing)
    verify = subprocess.run(["osslsigncode", "verify", "-in", signed_setup, "-CAfile", pki.ca], capture_output=True,
                            text=True)
    assert status == 0 and verify.returncode == 0, lines + verify.stdout.splitlines()[-3:]
    signed_target = "C:\\Signed\\" + NAME
    result = prefix.install(signed_setup, "/S", "/D=" + signed_target)
    assert result.returncode == 0, result.stdout + result.stderr
    uninstaller = os.path.join(prefix.unix(signed_target), "uninstall.exe")
    verify = subprocess.run(["osslsigncode", "verify", "-in", uninstaller, "-CAfile", pki.ca], capture_output=True,
                            text=True)
    assert verify.returncode == 0, verify.stdout[-500:]
    assert read(os.path.join(prefix.unix(signed_target), NAME + ".exe")) == read(os.path.join(signed_folder,
                                                                                           NAME + ".exe"))
