"""The Windows Installer package as a user who ships makes it, and as an
administrator deploys it with msiexec, under Wine in a prefix of this file's
own: install, upgrade, downgrade, uninstall, a chosen folder, reproducible
bytes, refusals and signing. The tests run in order on one prefix."""
import os
import re
import shutil
import subprocess

import pytest

from icon_images import ico_images, program_icons
from shipped_folder import files_below, read, run_script, shipped_folder, windows, write
from shortcut_properties import app_user_model_id
from spying_tools import spying_tools
from throwaway_pki import ThrowawayPki

# A name that XML, wixl's preprocessor and Windows Installer's formatted
# texts each would take for their own if it were not escaped.
NAME = "Démo & $(x) [1]"
PUBLISHER = 'Velmarode "Test" $'
APP_ID = "DemoX1"  # the bundle's default for NAME without a publisher
UNINSTALL = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def run_msi(source_dir, folder, version, out, *options):
    return run_script(source_dir, "msi", [folder, "--name", NAME, "--version", version, "--publisher", PUBLISHER,
                                          "--out", out] + list(options))


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("msi"))


# Folders of the application that hold nothing, as its archive keeps them.
EMPTY = ["Apps/Velmarode/plugins", "Apps/Velmarode/cache/inner"]


@pytest.fixture(scope="module")
def shipped(source_dir, launcher, stand_in, python_fixtures, work):
    def folder(version, extra):
        made = shipped_folder(source_dir, launcher, stand_in, python_fixtures, work, NAME, version, extra)
        for empty in EMPTY:
            os.makedirs(os.path.join(made, empty))
        return made
    return {"1.0": folder("1.0", {"Velmarode/old_only.py": "# dropped in 2.0\n", "Extra/helper.py": "\n"}),
            "2.0": folder("2.0", {"Velmarode/data/notes.txt": "notes 2\n", "Extra/helper.py": "\n"})}


@pytest.fixture(scope="module")
def packages(source_dir, shipped, work):
    made = {}
    for version, options in (("1.0", []), ("2.0", ["--desktop-shortcut"])):
        made[version] = os.path.join(work, "package-%s.msi" % version)
        status, lines = run_msi(source_dir, shipped[version], version, made[version], *options)
        assert status == 0 and os.path.isfile(made[version]), lines
    return made


class Prefix:
    """Where the prefix keeps what msiexec installs, and how it is asked."""

    def __init__(self, wine):
        self.wine = wine
        users = os.path.join(wine.prefix, "drive_c", "users")
        self.user = next(os.path.join(users, name) for name in sorted(os.listdir(users)) if name != "Public")
        self.default = "C:\\users\\%s\\AppData\\Local\\Programs\\%s" % (os.path.basename(self.user), NAME)
        self.start_menu = os.path.join(self.user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                       "Programs", NAME + ".lnk")
        self.desktop = os.path.join(os.path.realpath(os.path.join(self.user, "Desktop")), NAME + ".lnk")

    def unix(self, windows_path):
        return os.path.join(self.wine.prefix, "drive_c", *windows_path[3:].split("\\"))

    def msiexec(self, action, package, *arguments):
        return self.wine.run("msiexec", action, windows(package), *arguments)

    def exported(self, key):
        """A registry key and those below it, as regedit exports them (UTF-16,
        so that every name reads back as it is): {key: {name: value}}."""
        out = os.path.join(self.wine.prefix, "export.reg")
        if os.path.exists(out):
            os.remove(out)
        self.wine.run("regedit", "/E", windows(out), key, text=False)  # its messages are in the OEM code page
        if not os.path.exists(out):
            return {}
        keys, current = {}, None
        for line in read(out).decode("utf-16").splitlines():
            if line.startswith("[") and line.endswith("]"):
                current = keys.setdefault(line[1:-1], {})
            elif current is not None and line.startswith('"'):
                name, value = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line).groups()
                if value.startswith('"') and value.endswith('"'):
                    value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
                current[name] = value
        return keys

    def products(self):
        """The list of installed programs' entries of NAME (Wine keeps
        per-user ones under HKLM too)."""
        return [values for values in self.exported(UNINSTALL).values() if values.get("DisplayName") == NAME]


def shortcut(path):
    """Target, working directory and icon of a .lnk, as lnkinfo reads them
    (Debian 13's doubles each backslash; these are drive paths)."""
    info = subprocess.run(["lnkinfo", path], capture_output=True, text=True).stdout
    fields = dict(re.findall(r"^\s+(Local path|Working directory|Icon location)\s*: (.*)$", info, re.MULTILINE))
    return tuple(fields.get(key, "").replace("\\\\", "\\").rstrip("\\") for key in
                 ("Local path", "Working directory", "Icon location"))


@pytest.fixture(scope="module")
def prefix(wine):
    return Prefix(wine)


@pytest.mark.parametrize("version, reason", [
    ("1.2.0rc1", "--version 1.2.0rc1 is not one that Windows Installer can order: give one to three numbers"),
    ("2024.12.1", "its major number 2024 is more than 255"),
    ("1.256", "its minor number 256 is more than 255"),
    ("1.2.65536", "its build number 65536 is more than 65535"),
    ("1.2.3.4", "give one to three numbers"),
    ("", "--version is empty"),
    ("1.2\n", "--version holds a control character (U+000A)"),
])
def test_a_version_windows_installer_cannot_order_is_refused(source_dir, shipped, work, version, reason):
    out = os.path.join(work, "refused.msi")
    status, lines = run_msi(source_dir, shipped["1.0"], version, out)
    assert status == 1 and len(lines) == 1 and reason in lines[0] and not os.path.exists(out), lines


def test_a_missing_launcher_is_named_as_the_name_option(source_dir, shipped, work):
    out = os.path.join(work, "refused.msi")
    status, lines = run_script(source_dir, "msi", [shipped["1.0"], "--name", "Other", "--version", "1.0", "--out", out])
    assert status == 1 and not os.path.exists(out), lines
    assert any("Other.exe: there is no such launcher" in line and "as --name" in line for line in lines), lines
    assert lines[-1] == "msi: the folder does not pass the check; no installer was made", lines


def test_the_same_folder_gives_the_same_bytes_from_anywhere(source_dir, shipped, packages, work):
    again = os.path.join(work, "again.msi")
    run_msi(source_dir, shipped["1.0"], "1.0", again)
    elsewhere = os.path.join(work, "another place", "ship")
    shutil.copytree(shipped["1.0"], elsewhere)
    for root, _, names in os.walk(elsewhere):
        for name in names:
            os.utime(os.path.join(root, name), (1234567890, 1234567890))
    copied = os.path.join(work, "copied.msi")
    run_msi(source_dir, elsewhere, "1.0", copied)
    assert read(again) == read(packages["1.0"]) and read(copied) == read(packages["1.0"])


def test_each_shortcut_carries_the_app_id_of_the_folder_s_reporter(packages):
    """MsiShortcutProperty, which Windows Installer 5.0 applies when it makes
    the shortcut (and Wine's msiexec leaves out)."""
    exported = subprocess.run(["msiinfo", "export", packages["2.0"], "MsiShortcutProperty"], capture_output=True,
                              text=True)
    rows = sorted(tuple(line.split("\t")) for line in exported.stdout.splitlines()[3:])
    assert rows == [("p_DesktopShortcut", "DesktopShortcut", "System.AppUserModel.ID", APP_ID),
                    ("p_StartMenuShortcut", "StartMenuShortcut", "System.AppUserModel.ID", APP_ID)], exported


def test_a_silent_install_per_user_into_the_default_folder(prefix, packages, shipped, launcher):
    result = prefix.msiexec("/i", packages["1.0"], "/qn")
    assert result.returncode == 0, result.stdout + result.stderr
    installed = prefix.unix(prefix.default)
    assert files_below(installed) == files_below(shipped["1.0"])
    assert [empty for empty in EMPTY if os.path.isdir(os.path.join(installed, empty))] == EMPTY
    assert read(os.path.join(installed, NAME + ".exe")) == read(launcher)
    target, folder, icon = shortcut(prefix.start_menu)
    assert (target, folder) == (prefix.default + "\\" + NAME + ".exe", prefix.default)
    # The shortcut's and the product's icon: the launcher's own images.
    assert ico_images(read(prefix.unix(icon))) == program_icons(launcher)
    assert not os.path.exists(prefix.desktop)
    assert app_user_model_id(prefix.start_menu) in (None, APP_ID)  # Wine's shortcuts keep no property store
    entries = prefix.products()
    assert len(entries) == 1 and entries[0]["DisplayVersion"] == "1.0.0" and entries[0]["Publisher"] == PUBLISHER \
        and entries[0]["NoModify"] == "dword:00000001", entries


def test_the_installed_launcher_relays_the_status(prefix):
    report = prefix.default + "\\report.txt"
    result = prefix.wine.run(prefix.default + "\\" + NAME + ".exe",
                             environment={"LAUNCHER_TEST_REPORT": report, "LAUNCHER_TEST_EXIT": "7"})
    assert result.returncode == 7
    text = read(prefix.unix(report)).decode("utf-16-le")
    assert 'commandLine="%s\\python.exe" -m Apps.Velmarode.main' % prefix.default in text.splitlines(), text
    os.remove(prefix.unix(report))


def test_an_upgrade_replaces_the_older_version(prefix, packages):
    installed = prefix.unix(prefix.default)
    added = ["user notes.txt", "Apps/Velmarode/__pycache__/main.cpython-312.pyc",
             "Apps/Velmarode/__pycache__/old_only.cpython-312.pyc", "Apps/Extra/__pycache__/mine.cpython-312.pyc"]
    for relative in added:
        write(os.path.join(installed, relative), "added\n")
    result = prefix.msiexec("/i", packages["2.0"], "/qn")
    assert result.returncode == 0, result.stdout + result.stderr
    entries = prefix.products()
    assert len(entries) == 1 and entries[0]["DisplayVersion"] == "2.0.0", entries
    found = files_below(installed)
    assert "Apps/Velmarode/old_only.py" not in found and "Apps/Velmarode/data/notes.txt" in found, found
    # What Python compiled from the old version's files went with them.
    assert not any(name.startswith("Apps/Velmarode/__pycache__/") for name in found), found
    assert "user notes.txt" in found and "Apps/Extra/__pycache__/mine.cpython-312.pyc" in found, found
    assert shortcut(prefix.desktop)[:2] == (prefix.default + "\\" + NAME + ".exe", prefix.default)


def test_a_downgrade_is_refused(prefix, packages):
    before = files_below(prefix.unix(prefix.default))
    result = prefix.msiexec("/i", packages["1.0"], "/qn")
    assert result.returncode != 0
    assert [entry["DisplayVersion"] for entry in prefix.products()] == ["2.0.0"]
    assert files_below(prefix.unix(prefix.default)) == before


def test_a_silent_uninstall_keeps_only_what_was_added(prefix, packages):
    installed = prefix.unix(prefix.default)
    for relative in ("Apps/Velmarode/__pycache__/main.cpython-312.pyc",
                     "Apps/Velmarode/__pycache__/main.cpython-312.opt-1.pyc",
                     "Apps/Extra/__pycache__/helper.cpython-312.pyc"):
        write(os.path.join(installed, relative), "compiled\n")
    result = prefix.msiexec("/x", packages["2.0"], "/qn")
    assert result.returncode == 0, result.stdout + result.stderr
    assert files_below(installed) == ["Apps/Extra/__pycache__/mine.cpython-312.pyc", "user notes.txt"]
    assert not os.path.exists(os.path.join(installed, "Apps", "Velmarode"))
    assert not os.path.exists(prefix.start_menu) and not os.path.exists(prefix.desktop)
    assert prefix.products() == [] and prefix.exported("HKEY_CURRENT_USER\\Software\\" + NAME) == {}


def test_an_install_into_a_chosen_folder_and_its_uninstall(prefix, packages, shipped):
    # Without spaces: msiexec takes a spaced value as INSTALLDIR="...", and
    # Wine quotes the whole argument instead, which Wine 10's msiexec refuses.
    chosen = "C:\\ChosenFolder\\Velmarode"
    result = prefix.msiexec("/i", packages["1.0"], "/qn", "INSTALLDIR=" + chosen)
    assert result.returncode == 0, result.stdout + result.stderr
    assert files_below(prefix.unix(chosen)) == files_below(shipped["1.0"])
    assert shortcut(prefix.start_menu)[:2] == (chosen + "\\" + NAME + ".exe", chosen)
    # An upgrade goes where the installed version is.
    result = prefix.msiexec("/i", packages["2.0"], "/qn")
    assert result.returncode == 0 and files_below(prefix.unix(chosen)) == files_below(shipped["2.0"])
    result = prefix.msiexec("/x", packages["2.0"], "/qn")
    assert result.returncode == 0 and not os.path.exists(prefix.unix(chosen)) and prefix.products() == []


def test_a_signed_package_verifies(source_dir, shipped, work):
    pki = ThrowawayPki(os.path.join(work, "pki"))
    pfx = pki.code_signer()
    signing = ["--sign", pfx, "--password-file", pki.password_file]
    out = os.path.join(work, "signed.msi")
    status, lines = run_msi(source_dir, shipped["1.0"], "1.0", out, *signing)
    assert status == 1 and "is not signed" in lines[-1] and not os.path.exists(out), lines
    signed_folder = os.path.join(work, "ship-signed")
    shutil.copytree(shipped["1.0"], signed_folder)
    subprocess.run([os.path.join(source_dir, "scripts", "sign"), os.path.join(signed_folder, NAME + ".exe"),
                    "--pfx", pfx, "--password-file", pki.password_file], check=True, capture_output=True)
    status, lines = run_msi(source_dir, signed_folder, "1.0", out, *signing)
    verify = subprocess.run(["osslsigncode", "verify", "-in", out, "-CAfile", pki.ca], capture_output=True, text=True)
    assert status == 0 and verify.returncode == 0, lines + verify.stdout.splitlines()[-3:]


def test_the_signing_password_reaches_no_tool_that_does_not_sign(source_dir, shipped, work):
    """Given in the environment, the password reaches none of the tools that
    make the package or the NSIS installer, unsigned."""
    secret = "password of the signer 2917"
    log = os.path.join(work, "tools.log")
    tools = spying_tools(os.path.join(work, "tools"), log, ("wixl", "msibuild", "msiinfo", "faketime", "wrestool",
                                                            "icotool", "makensis"))
    environment = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", LAUNCHER_SIGN_PASSWORD=secret,
                       PATH=tools + os.pathsep + os.environ["PATH"])
    for command, out in (("msi", "spied.msi"), ("installer", "spied-setup.exe")):
        result = subprocess.run([os.path.join(source_dir, "scripts", command), shipped["1.0"], "--name", NAME,
                                 "--version", "1.0", "--out", os.path.join(work, out)], capture_output=True,
                                text=True, env=environment)
        assert result.returncode == 0, result.stdout + result.stderr
    with open(log) as file:
        said = file.read()
    assert all(os.path.join(tools, tool) + " " in said for tool in ("wixl", "msiinfo", "faketime", "makensis")), said
    assert secret not in said


def test_the_same_version_built_again_installs_over_itself(source_dir, prefix, packages, shipped, work):
    changed = os.path.join(work, "ship-2.0-again")
    shutil.copytree(shipped["2.0"], changed)
    write(os.path.join(changed, "Apps", "Velmarode", "main.py"), "print('2.0, fixed')\n")
    again = os.path.join(work, "package-2.0-again.msi")
    assert run_msi(source_dir, changed, "2.0", again)[0] == 0
    assert prefix.msiexec("/i", packages["2.0"], "/qn").returncode == 0
    result = prefix.msiexec("/i", again, "/qn")
    assert result.returncode == 0, result.stdout + result.stderr
    assert [entry["DisplayVersion"] for entry in prefix.products()] == ["2.0.0"]
    assert read(prefix.unix(prefix.default + "\\Apps\\Velmarode\\main.py")) == b"print('2.0, fixed')\n"
    assert prefix.msiexec("/x", again, "/qn").returncode == 0 and prefix.products() == []


def test_a_per_machine_package_installs_into_program_files(source_dir, prefix, shipped, work):
    out = os.path.join(work, "per-machine.msi")
    assert run_msi(source_dir, shipped["1.0"], "1.0", out, "--per-machine")[0] == 0
    result = prefix.msiexec("/i", out, "/qn")
    assert result.returncode == 0, result.stdout + result.stderr
    folder = prefix.unix("C:\\Program Files\\" + NAME)
    assert files_below(folder) == files_below(shipped["1.0"])
    key = "HKEY_LOCAL_MACHINE\\Software\\" + NAME
    assert prefix.exported(key)[key]["InstallLocation"] == "C:\\Program Files\\%s\\" % NAME
    assert prefix.msiexec("/x", out, "/qn").returncode == 0 and not os.path.exists(folder)


@pytest.mark.parametrize("publisher", ["Snow \u2603 Inc", "Co \u65e5\u672c"], ids=["a snowman", "Japanese"])
def test_a_publisher_outside_latin_1_reaches_the_list_of_installed_programs(source_dir, prefix, shipped, work,
                                                                            publisher):
    """wixl cannot take such a publisher; the package then holds it in UTF-8."""
    out = os.path.join(work, "publisher.msi")
    if os.path.exists(out):
        os.remove(out)
    status, lines = run_script(source_dir, "msi", [shipped["1.0"], "--name", NAME, "--version", "1.0", "--publisher",
                                                   publisher, "--out", out])
    assert status == 0, lines
    result = prefix.msiexec("/i", out, "/qn")
    assert result.returncode == 0, result.stdout + result.stderr
    entries = prefix.products()
    assert [(entry["DisplayName"], entry["Publisher"]) for entry in entries] == [(NAME, publisher)], entries
    assert prefix.msiexec("/x", out, "/qn").returncode == 0


def table(package, name):
    """A table of the package as msiinfo exports it: its rows, as tuples."""
    exported = subprocess.run(["msiinfo", "export", package, name], capture_output=True, text=True, check=True)
    return [tuple(line.split("\t")) for line in exported.stdout.splitlines()[3:]]


@pytest.fixture(scope="module")
def without_publisher(source_dir, shipped, work):
    """1.0 without a publisher, with the project's home and help pages."""
    out = os.path.join(work, "pages.msi")
    status, lines = run_script(source_dir, "msi", [shipped["1.0"], "--name", NAME, "--version", "1.0", "--out", out,
                                                   "--homepage", "https://demo.example/[1]",
                                                   "--help-link", "https://demo.example/docs"])
    assert status == 0, lines
    return out


def test_the_tables_register_what_the_project_gives_and_no_publisher_it_does_not(without_publisher, packages):
    properties = dict(table(without_publisher, "Property"))
    assert (properties.get("ARPURLINFOABOUT"), properties.get("ARPHELPLINK")) == (
        "https://demo.example/[1]", "https://demo.example/docs")
    assert "Manufacturer" not in properties and properties["ARPPRODUCTICON"] == "Application.ico"
    assert dict(table(packages["1.0"], "Property"))["Manufacturer"] == PUBLISHER
    summary = subprocess.run(["msiinfo", "suminfo", without_publisher], capture_output=True, text=True).stdout
    assert "Author: \n" in summary, summary
    # The install folder is registered once costing has found it, before the product is.
    assert ("SetInstallLocation", "51", "ARPINSTALLLOCATION", "[INSTALLDIR]", "") in [
        (row[0], str(int(row[1]) & 0x3F)) + row[2:] for row in table(without_publisher, "CustomAction")]
    sequence = {action: int(number) for action, _, number in table(without_publisher, "InstallExecuteSequence")}
    assert sequence["CostFinalize"] < sequence["SetInstallLocation"] < sequence["RegisterProduct"], sequence
    # An upgrade removes the older version before it installs anything.
    assert sequence["InstallValidate"] < sequence["RemoveExistingProducts"] < sequence["InstallInitialize"], sequence


def test_the_tables_remove_the_kit_s_data_of_the_application(without_publisher):
    folders = {row[0]: row[1:] for row in table(without_publisher, "Directory")}
    data = [key for key, (parent, name) in folders.items() if parent == "LocalAppDataFolder" and name.endswith(NAME)]
    assert len(data) == 1, folders
    below = {folders[key][1]: key for key in folders if folders[key][0] == data[0]}
    assert sorted(below) == ["logs", "updates"], folders
    removed = sorted((name, folder) for _, _, name, folder, when in table(without_publisher, "RemoveFile")
                     if folder in (data[0], below["logs"], below["updates"]) and when == "2")
    # The kit's files by their names: what else is there is not the kit's to remove.
    assert removed == sorted([("", data[0]), ("", below["logs"]), ("????????-??????-??????-*.txt", below["logs"]),
                              ("", below["updates"]), (NAME + "-*-setup.exe", below["updates"]),
                              (NAME + "-*.delta", below["updates"]),
                              (".download-*.part", below["updates"]), ("velmarode_update_state.json", below["updates"])])


def test_installed_the_list_of_programs_shows_the_folder_and_pages(prefix, without_publisher):
    """Wine writes every value of the entry, empty where a property is not
    set (Windows leaves those out); it takes no wildcards in RemoveFile, so
    the kit's folders are seen to go when they hold nothing."""
    assert prefix.msiexec("/i", without_publisher, "/qn").returncode == 0
    entries = prefix.products()
    assert len(entries) == 1, entries
    wanted = {"DisplayVersion": "1.0.0", "InstallLocation": prefix.default + "\\", "Publisher": "",
              "URLInfoAbout": "https://demo.example/[1]", "HelpLink": "https://demo.example/docs"}
    assert {key: entries[0].get(key) for key in wanted} == wanted
    data = os.path.join(os.path.dirname(prefix.unix(prefix.default)), "..", NAME)
    for folder in ("updates", "logs"):
        os.makedirs(os.path.join(data, folder))
    assert prefix.msiexec("/x", without_publisher, "/qn").returncode == 0
    assert not os.path.exists(data) and prefix.products() == []
