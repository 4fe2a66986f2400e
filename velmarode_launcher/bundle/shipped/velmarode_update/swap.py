"""The swap of an update by delta, run from a copy of the interpreter in
the update's work folder NAME.update beside the installed folder NAME, once
the application has ended:

    python -m velmarode_update.swap WORK PID     the swap, step by step
    python -m velmarode_update.swap WORK mend    what a killed swap left, mended

Each step leaves a working installation of the old or the new version:
the new folder is whole (WORK\\new) before the swap begins; the installed
folder is moved aside (WORK\\old) and the new one into its place by two
directory renames, between which a sign-in's RunOnce entry would mend; the
registration, the start of the new version and the removal of the old
folder follow. mend() finishes or undoes what a killed swap left, and
removes what an update left beside the folder; the application calls it
(check() and install() do) at its next start, the RunOnce entry at the
next sign-in."""
import os
import sys
import time

WORK_SUFFIX = ".update"
PARTIAL, NEW, OLD, PYTHON = "partial", "new", "old", "python"
PLAN = "swap.json"
LOCK = "swap.lock"
UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
RUN_ONCE = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
SYNCHRONIZE = 0x00100000
HELD_SECONDS = 60  # how long the application's files may stay held after it ended


def work_folder(installed):
    return os.path.normpath(installed) + WORK_SUFFIX


def command(work):
    """The swap's command line, without its last argument."""
    python = os.path.join(work, PYTHON)
    return [os.path.join(python, "python.exe"), "-m", "velmarode_update.swap", work]


def main(arguments):
    import json
    work, last = arguments
    with open(os.path.join(work, PLAN), encoding="utf-8") as file:
        plan = json.load(file)
    lock = take_lock(work)
    if lock is None:
        return 1  # another swap or mend is under way
    if last == "mend":
        mend_held(plan["installed"], plan)
        return 0
    plan["pid"] = int(last)
    for step in STEPS:
        if step(plan) is False:
            mend_held(plan["installed"], plan)
            return 1
    return 0


def wait_for_application(plan):
    """Waits for the application's process to end."""
    import _winapi
    try:
        handle = _winapi.OpenProcess(SYNCHRONIZE, False, plan["pid"])
    except OSError:
        return  # it has ended already
    try:
        _winapi.WaitForSingleObject(handle, HELD_SECONDS * 1000)
    finally:
        _winapi.CloseHandle(handle)


def note_mend(plan):
    """The RunOnce entry that mends at the next sign-in what a swap killed
    between the two renames leaves: no installed folder."""
    import subprocess
    value = subprocess.list2cmdline(command(plan["work"]) + ["mend"])
    with registry_key(RUN_ONCE) as key:
        import winreg
        winreg.SetValueEx(key, run_once_name(plan), 0, winreg.REG_SZ, value)


def move_aside(plan):
    """Renames the installed folder to WORK\\old, once no process holds its
    files (the launcher ends right after the application)."""
    deadline = time.monotonic() + HELD_SECONDS
    while True:
        try:
            os.rename(plan["installed"], os.path.join(plan["work"], OLD))
            return
        except OSError:
            if time.monotonic() > deadline:
                return False  # still held: the old version stays
            time.sleep(0.2)


def move_in(plan):
    """Renames WORK\\new to the installed folder's name."""
    try:
        os.rename(os.path.join(plan["work"], NEW), plan["installed"])
    except OSError:
        os.rename(os.path.join(plan["work"], OLD), plan["installed"])
        return False


def register(plan):
    """The installation's registration names the new version and its size."""
    set_registration(plan["name"], plan["version"], plan["estimated_kib"])


def forget_mend(plan):
    forget_run_once(plan)


def start_new(plan):
    import subprocess
    detached = 0x00000008 | 0x00000200  # DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP
    try:
        subprocess.Popen([os.path.join(plan["installed"], plan["launcher"])], cwd=plan["installed"],
                         creationflags=detached, close_fds=True)
    except OSError:
        pass  # installed all the same; the user starts it


def remove_old(plan):
    remove_tree(os.path.join(plan["work"], OLD))


STEPS = [wait_for_application, note_mend, move_aside, move_in, register, forget_mend, start_new, remove_old]


def mend(installed):
    """Mends what an update by delta left beside `installed` (the running
    application's folder, or one a killed swap moved away), unless a swap
    is under way."""
    work = work_folder(installed)
    if not os.path.isdir(work):
        return
    lock = take_lock(work)
    if lock is None:
        return
    try:
        mend_held(installed, read_plan(work))
    finally:
        lock.close()


def mend_held(installed, plan):
    """mend(), the work folder's lock held."""
    work = work_folder(installed)
    if not os.path.exists(installed):
        for kept in (NEW, OLD):  # the new version when it is whole, else the old one
            if os.path.isdir(os.path.join(work, kept)):
                os.rename(os.path.join(work, kept), installed)
                break
    version = installed_version(installed)
    if plan and version is not None and sys.platform == "win32":
        name = plan["name"]
        if registered_version(name) not in (None, version):
            set_registration(name, version, plan["estimated_kib"] if version == plan["version"] else (
                folder_kib(installed)))
        forget_run_once(plan)
    for left in (PARTIAL, NEW, OLD):
        remove_tree(os.path.join(work, left))
    running = os.path.normcase(os.path.dirname(os.path.abspath(sys.executable)))
    if running != os.path.normcase(os.path.join(work, PYTHON)):
        remove_tree(os.path.join(work, PYTHON))
        for name in (PLAN, LOCK):
            try:
                os.remove(os.path.join(work, name))
            except OSError:
                pass
        try:
            os.rmdir(work)
        except OSError:
            pass


def take_lock(work):
    """The work folder's lock, held until the file is closed (or its
    process ends), or None when another process holds it."""
    try:
        file = open(os.path.join(work, LOCK), "a+b")
    except OSError:
        return None
    try:
        file.seek(0)
        if sys.platform == "win32":
            import msvcrt
            msvcrt.locking(file.fileno(), msvcrt.LK_NBLCK, 1)
        else:  # where the module's tests run
            import fcntl
            fcntl.flock(file.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        file.close()
        return None
    return file


def read_plan(work):
    import json
    try:
        with open(os.path.join(work, PLAN), encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError):
        return None


def installed_version(installed):
    """The version of the folder's update settings, or None."""
    import json
    path = os.path.join(installed, "Lib", "site-packages", "velmarode_update_settings.json")
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)["version"]
    except (OSError, ValueError, KeyError, TypeError):
        return None


def folder_kib(folder):
    size = sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(folder) for name in names)
    return (size + 1023) // 1024


def registry_key(path):
    import winreg
    return winreg.CreateKeyEx(winreg.HKEY_CURRENT_USER, path, 0, winreg.KEY_READ | winreg.KEY_WRITE)


def set_registration(name, version, kib):
    import winreg
    with registry_key(UNINSTALL_KEY + name) as key:
        winreg.SetValueEx(key, "DisplayVersion", 0, winreg.REG_SZ, version)
        winreg.SetValueEx(key, "EstimatedSize", 0, winreg.REG_DWORD, kib)


def registered_version(name):
    import winreg
    try:
        with winreg.OpenKey(winreg.HKEY_CURRENT_USER, UNINSTALL_KEY + name) as key:
            return winreg.QueryValueEx(key, "DisplayVersion")[0]
    except OSError:
        return None


def run_once_name(plan):
    return "velmarode-update " + plan["name"]


def forget_run_once(plan):
    import winreg
    try:
        with registry_key(RUN_ONCE) as key:
            winreg.DeleteValue(key, run_once_name(plan))
    except OSError:
        pass  # not there


def remove_tree(path):
    import shutil
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
