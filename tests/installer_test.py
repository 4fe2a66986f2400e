#!/usr/bin/python3
"""The installer as a user who ships makes it, and as their users install,
upgrade and remove the application, under Wine in a prefix of its own (its
registry and Start menu are the test's alone).

Usage: installer_test.py SOURCE_DIR LAUNCHER STAND_IN WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from throwaway_pki import ThrowawayPki  # noqa: E402

source_dir, launcher, stand_in, work = sys.argv[1:5]
scripts = os.path.join(source_dir, "scripts")
prefix = os.path.join(work, "wineprefix")
NAME = "Velmarode Demo"
KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + NAME
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    if not condition:
        print("FAIL %s %s" % (name, detail))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(data)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def wine(*arguments, environment=None):
    # A home of its own: Wine links the desktop and documents to the home.
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               LC_ALL="C.UTF-8", HOME=os.path.join(work, "home"), **(environment or {}))
    return subprocess.run(["wine"] + list(arguments), capture_output=True, text=True, env=env)


def install(setup, *options):
    """Starts an installer as a user would type it in cmd: /D= takes the rest
    of the line, spaces and all, unquoted."""
    batch = os.path.join(work, "install.bat")
    with open(batch, "w") as file:
        file.write('@"Z:%s" %s\r\n@exit /b %%errorlevel%%\r\n' % (setup.replace("/", "\\"), " ".join(options)))
    return wine("cmd", "/c", "Z:" + batch.replace("/", "\\"))


def settle():
    """Waits until every program of the prefix has ended (an uninstaller
    goes on in a copy of itself after the one started has returned)."""
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix))


def unix(windows_path):
    """The Unix path of a C: path in the prefix."""
    return os.path.join(prefix, "drive_c", *windows_path[3:].split("\\"))


def registry():
    """The Uninstall key's values, or {} when it is not there."""
    result = wine("reg", "query", KEY)
    return dict((name, value) for name, _, value in
                re.findall(r"^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$", result.stdout, re.MULTILINE)) if result.returncode == 0 else {}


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


def application(folder, version, extra=None):
    """A shipped folder of the stand-in as python.exe and an application."""
    source = os.path.join(work, "sources", version)
    write(os.path.join(source, "app", "Apps", "Velmarode", "main.py"), "print(%r)\n" % version)
    for relative, text in (extra or {}).items():
        write(os.path.join(source, "app", "Apps", relative), text)
    os.makedirs(os.path.join(source, "python"))
    shutil.copyfile(stand_in, os.path.join(source, "python", "python.exe"))
    write(os.path.join(source, "python", "Lib", "encodings", "__init__.py"), "")
    result = subprocess.run([os.path.join(scripts, "bundle"), "--python", os.path.join(source, "python"), "--app",
                             os.path.join(source, "app"), "--launcher", launcher, "--name", NAME, "--out", folder],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return folder


def installer(folder, version, out, *options):
    result = subprocess.run([os.path.join(scripts, "installer"), folder, "--name", NAME, "--version", version,
                             "--publisher", "Velmarode Test", "--out", out] + list(options),
                            capture_output=True, text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    return result.returncode, (result.stdout + result.stderr).strip().splitlines()


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.makedirs(os.path.join(work, "home"))
wine("wineboot", "--init")
try:
    first = application(os.path.join(work, "ship-1.0"), "1.0", {"Velmarode/old_only.py": "# dropped in 2.0\n",
                                                                "Velmarode/data/notes.txt": "notes\n"})
    setup_1 = os.path.join(work, "setup-1.0.exe")
    status, lines = installer(first, "1.0", setup_1)
    check("installer built", status == 0 and os.path.isfile(setup_1), lines)

    # Reproducible: the same folder, copied elsewhere with other file times,
    # gives the same bytes.
    elsewhere = os.path.join(work, "another place", "ship-1.0")
    shutil.copytree(first, elsewhere)
    for root, _, files in os.walk(elsewhere):
        for name in files:
            os.utime(os.path.join(root, name), (1234567890, 1234567890))
    again = os.path.join(work, "setup-1.0-again.exe")
    installer(elsewhere, "1.0", again)
    check("two builds give the same bytes", os.path.isfile(again) and read(again) == read(setup_1))

    # A silent install into a folder of the test's choosing.
    target = "C:\\Programs of the test\\" + NAME
    result = install(setup_1, "/S", "/D=" + target)
    check("silent install", result.returncode == 0, result.stdout + result.stderr)
    installed = unix(target)
    expected_files = sorted(["Apps/Velmarode/main.py", "Apps/Velmarode/old_only.py", "Apps/Velmarode/data/notes.txt",
                             "Lib/encodings/__init__.py", NAME + ".exe", "python.exe", "uninstall.exe"])
    found = sorted(os.path.relpath(os.path.join(root, name), installed).replace(os.sep, "/")
                   for root, _, files in os.walk(installed) for name in files)
    check("installed files", found == expected_files, found)
    check("the launcher as shipped", read(os.path.join(installed, NAME + ".exe")) == read(launcher))
    # The prefix's own user folder, named after the Unix user.
    users = os.path.join(prefix, "drive_c", "users")
    user_folder = next(os.path.join(users, name) for name in sorted(os.listdir(users)) if name != "Public")
    start_menu = os.path.join(user_folder, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
    link = os.path.join(start_menu, NAME + ".lnk")
    check("Start-menu shortcut", shortcut(link) == (target + "\\" + NAME + ".exe", target), shortcut(link))
    values = registry()
    wanted = {"DisplayName": NAME, "DisplayVersion": "1.0", "Publisher": "Velmarode Test",
              "DisplayIcon": target + "\\" + NAME + ".exe", "InstallLocation": target,
              "UninstallString": '"%s\\uninstall.exe"' % target, "QuietUninstallString": '"%s\\uninstall.exe" /S' % target,
              "NoModify": "0x1", "NoRepair": "0x1"}
    check("registry values", all(values.get(k) == v for k, v in wanted.items()) and
          int(values.get("EstimatedSize", "0"), 16) > 0, values)
    desktop_folder = os.path.realpath(os.path.join(user_folder, "Desktop"))
    check("no desktop shortcut unless asked", not os.path.exists(os.path.join(desktop_folder, NAME + ".lnk")))

    # Started directly, the status comes back; through the shortcut, the
    # interpreter gets the same command line and folder. (Wine's start does
    # not hand back the status of a program started through a shortcut.)
    record = os.path.join(installed, "report.txt")
    run = {"LAUNCHER_TEST_REPORT": target + "\\report.txt", "LAUNCHER_TEST_EXIT": "7"}
    result = wine(target + "\\" + NAME + ".exe", environment=run)
    check("started directly: status relayed", result.returncode == 7, result.returncode)
    direct = report(record)
    check("started directly: command line and folder",
          direct.get("commandLine") == '"%s\\python.exe" -m Apps.Velmarode.main' % target and
          direct.get("currentDirectory") == target, direct)
    os.remove(record)
    wine("start", "/wait", "/unix", link, environment=run)
    settle()
    check("started through the shortcut", report(record).get("commandLine") == direct.get("commandLine") and
          report(record).get("currentDirectory") == target, report(record))
    os.remove(record)

    # What the user and the application add to the folder.
    write(os.path.join(installed, "user notes.txt"), "mine\n")
    write(os.path.join(installed, "Apps", "Velmarode", "__pycache__", "main.cpython-312.pyc"), "cached\n")

    # 2.0 over 1.0, without /D=: into the same folder; old_only.py goes,
    # main.py is replaced, what was added stays.
    second = application(os.path.join(work, "ship-2.0"), "2.0", {"Velmarode/data/notes.txt": "notes 2\n"})
    setup_2 = os.path.join(work, "setup-2.0.exe")
    installer(second, "2.0", setup_2, "--desktop-shortcut")
    result = install(setup_2, "/S")
    settle()
    check("upgrade", result.returncode == 0, result.stdout + result.stderr)
    check("upgrade: dropped file gone", not os.path.exists(os.path.join(installed, "Apps", "Velmarode",
                                                                        "old_only.py")))
    check("upgrade: new files", read(os.path.join(installed, "Apps", "Velmarode", "main.py")) == b"print('2.0')\n" and
          read(os.path.join(installed, "Apps", "Velmarode", "data", "notes.txt")) == b"notes 2\n")
    check("upgrade: added files kept", os.path.isfile(os.path.join(installed, "user notes.txt")) and
          os.path.isfile(os.path.join(installed, "Apps", "Velmarode", "__pycache__", "main.cpython-312.pyc")))
    check("upgrade: version", registry().get("DisplayVersion") == "2.0", registry())
    desktop = [os.path.join(desktop_folder, NAME + ".lnk")]
    check("desktop shortcut when asked", os.path.isfile(desktop[0]) and shortcut(desktop[0]) ==
          (target + "\\" + NAME + ".exe", target), desktop)

    # While the application runs, an installer changes nothing and ends
    # with a non-zero status.
    before = sorted(os.path.relpath(os.path.join(root, name), installed)
                    for root, _, files in os.walk(installed) for name in files)
    started, release = target + "\\started.txt", target + "\\release.txt"
    running = subprocess.Popen(["wine", target + "\\" + NAME + ".exe"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                                                                   HOME=os.path.join(work, "home"),
                                                                   LAUNCHER_TEST_STARTED=started,
                                                                   LAUNCHER_TEST_HOLD=release))
    for _ in range(200):
        if os.path.exists(unix(started)):
            break
        time.sleep(0.05)
    result = install(setup_1, "/S")
    write(unix(release), "")
    running.wait()
    os.remove(unix(started))
    os.remove(unix(release))
    after = sorted(os.path.relpath(os.path.join(root, name), installed)
                   for root, _, files in os.walk(installed) for name in files)
    check("while it runs: refused, nothing changed", result.returncode == 3 and before == after and
          registry().get("DisplayVersion") == "2.0", "%d %r" % (result.returncode, sorted(set(before) ^ set(after))))

    # A silent uninstall: what it installed goes, what was added stays.
    result = wine(target + "\\uninstall.exe", "/S")
    settle()
    check("silent uninstall", result.returncode == 0, result.stdout + result.stderr)
    left = sorted(os.path.relpath(os.path.join(root, name), installed).replace(os.sep, "/")
                  for root, _, files in os.walk(installed) for name in files)
    check("uninstall: only the added files left", left == ["Apps/Velmarode/__pycache__/main.cpython-312.pyc",
                                                          "user notes.txt"], left)
    check("uninstall: emptied folders gone", not os.path.exists(os.path.join(installed, "Apps", "Velmarode", "data")))
    check("uninstall: shortcuts and key gone", not os.path.exists(link) and not any(os.path.exists(d) for d in desktop)
          and registry() == {}, registry())

    # Uninstalled once more from a folder left empty: the folder goes too.
    os.remove(os.path.join(installed, "user notes.txt"))
    shutil.rmtree(os.path.join(installed, "Apps"))
    result = install(setup_1, "/S", "/D=" + target)
    wine(target + "\\uninstall.exe", "/S")
    settle()
    check("uninstall of an untouched install removes the folder", result.returncode == 0 and
          not os.path.exists(installed), os.listdir(installed) if os.path.exists(installed) else "")

    # The check refuses the folder: no installer, and the check's lines.
    broken = os.path.join(work, "broken")
    shutil.copytree(first, broken)
    os.remove(os.path.join(broken, "python.exe"))
    refused = os.path.join(work, "setup-broken.exe")
    status, lines = installer(broken, "1.0", refused)
    check("a refused folder stops the build", status == 1 and not os.path.exists(refused) and
          any(line.startswith("problem: python.exe: not found") for line in lines) and
          lines[-1].startswith("installer: the folder does not pass the check"), lines)

    # Signed: the installer and its uninstaller; the launcher inside is the
    # signed one from the folder, and an unsigned one is refused.
    pki = ThrowawayPki(os.path.join(work, "pki"))
    pfx = pki.code_signer()
    signing = ["--sign", pfx, "--password-file", pki.password_file]
    status, lines = installer(first, "1.0", os.path.join(work, "setup-unsigned-launcher.exe"), *signing)
    check("--sign refuses an unsigned launcher", status == 1 and "is not signed" in lines[-1], lines)
    signed_folder = os.path.join(work, "ship-signed")
    shutil.copytree(first, signed_folder)
    subprocess.run([os.path.join(scripts, "sign"), os.path.join(signed_folder, NAME + ".exe")] + signing[2:] +
                   ["--pfx", pfx], check=True, capture_output=True)
    signed_setup = os.path.join(work, "setup-signed.exe")
    status, lines = installer(signed_folder, "1.0", signed_setup, *signing)
    verify = subprocess.run(["osslsigncode", "verify", "-in", signed_setup, "-CAfile", pki.ca], capture_output=True,
                            text=True)
    check("signed installer", status == 0 and verify.returncode == 0, lines + verify.stdout.splitlines()[-3:])
    signed_target = "C:\\Signed\\" + NAME
    result = install(signed_setup, "/S", "/D=" + signed_target)
    uninstaller = os.path.join(unix(signed_target), "uninstall.exe")
    verify = subprocess.run(["osslsigncode", "verify", "-in", uninstaller, "-CAfile", pki.ca], capture_output=True,
                            text=True)
    check("signed uninstaller", result.returncode == 0 and verify.returncode == 0, verify.stdout[-500:])
    check("the signed launcher inside", read(os.path.join(unix(signed_target), NAME + ".exe")) ==
          read(os.path.join(signed_folder, NAME + ".exe")))
finally:
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)
    settle()

print("%d passed, %d failed" % (results.count(True), results.count(False)))
sys.exit(0 if all(results) else 1)
