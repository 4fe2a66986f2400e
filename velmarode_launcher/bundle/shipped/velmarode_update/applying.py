"""Applying a delta: the new folder built beside the installed one (in
NAME.update, on the same volume), from the installed files that are
unchanged and the delta's own, every file checked against the delta's
list; then the swap handed to a copy of the interpreter outside the
folder, which makes it once the application has ended (swap.py)."""
import os
import shutil
import sys

from . import swap as swapping
from .delta_file import CONTENTS, read_delta
from .errors import UpdateError

FOLDER_LIST = "uninstall.list"  # what the uninstaller removes, in the folder (the setup program writes it)
BLOCK = 1 << 20


class Differs(Exception):
    """An installed file that is not what its release shipped, so that the
    delta cannot be applied: the sentence says why the setup program is
    taken instead."""


def prepare(update, path, installed):
    """Builds the new folder of the Update `update` from the delta at
    `path` beside the folder `installed`, checks it and gives the swap's
    plan (a dict). Raises UpdateError when the delta is not what the feed
    names, Differs when the installed folder is not what its release
    shipped; nothing is left of the new folder then."""
    import zipfile
    work = swapping.work_folder(installed)
    swapping.mend(installed)  # what an earlier update left
    try:
        with zipfile.ZipFile(path) as archive:
            listed = read_delta(archive, update)
            if not os.path.isfile(os.path.join(installed, FOLDER_LIST)):
                raise Differs("This installation of %s keeps no list of its files, as setup programs before deltas "
                              "wrote none: the setup program of %s is installed instead." % (
                                  update.name, update.version))
            partial = os.path.join(work, swapping.PARTIAL)
            remove_tree(partial)
            os.makedirs(partial)
            try:
                build(archive, listed, installed, partial)
                compile_modules(partial)
            except BaseException:
                remove_tree(partial)
                raise
    except (OSError, zipfile.BadZipFile, EOFError) as error:
        raise UpdateError("The delta of %s %s cannot be applied beside %s: %s." % (
            update.name, update.version, installed, getattr(error, "strerror", None) or error))
    os.replace(partial, os.path.join(work, swapping.NEW))
    return {"name": update.name, "version": update.version, "installed": installed, "work": work,
            "launcher": update.name + ".exe", "estimated_kib": listed["estimated_kib"]}


def build(archive, listed, installed, target):
    """Writes every folder and file of the delta's list `listed` into
    `target`: the delta's files from `archive`, the others copied from the
    `installed` folder; then what the installation holds that no release
    shipped (the uninstaller, files the application wrote there)."""
    for folder in listed["folders"]:
        os.makedirs(os.path.join(target, *folder.split("/")), exist_ok=True)
    carried = set(listed["carried"])
    for path, size, sha256 in listed["files"]:
        destination = os.path.join(target, *path.split("/"))
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        if path in carried:
            with archive.open(CONTENTS + path) as source:
                if copied(source, destination, size) != (size, sha256):
                    raise UpdateError("The delta's %s is not the file its list names: the delta is damaged." % path)
            continue
        source_path = os.path.join(installed, *path.split("/"))
        if not os.path.isfile(source_path) or os.path.islink(source_path):
            raise Differs("The installed file %s is missing: the setup program is installed instead." % path)
        with open(source_path, "rb") as source:
            if copied(source, destination, size) != (size, sha256):
                raise Differs("The installed file %s differs from what its release shipped: the setup program is "
                              "installed instead." % path)
    keep_own_files(listed, installed, target)


def compile_modules(folder):
    """Compiles the new folder's modules with its own interpreter, as its
    setup program does when it installs them, so that no start compiles
    them; what is not compiled here is compiled at a start."""
    import subprocess
    python = os.path.join(folder, "python.exe")
    if sys.platform != "win32" or not os.path.isfile(python):
        return
    try:
        subprocess.run([python, "-E", "-S", "-m", "compileall", "-q", folder], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600,
                       creationflags=0x08000000)  # CREATE_NO_WINDOW
    except (OSError, subprocess.SubprocessError):
        pass


def copied(source, destination, size):
    """Copies at most `size` bytes and one more from the open file `source`
    to `destination`; gives their count and SHA-256."""
    import hashlib
    digest, count = hashlib.sha256(), 0
    with open(destination, "xb") as file:
        while count <= size:
            block = source.read(min(BLOCK, size + 1 - count))
            if not block:
                break
            file.write(block)
            digest.update(block)
            count += len(block)
    return count, digest.hexdigest()


def keep_own_files(listed, installed, target):
    """Copies into `target` the files of `installed` that neither release
    shipped nor Python compiled there: the uninstaller, and what the
    application or its user added, as an update by the setup program keeps
    them."""
    shipped = {path.lower() for path, _, _ in listed["files"]} | {path.lower() for path in listed["removed"]}
    shipped |= {entry.lower() for entry in installed_list(installed)}
    for root, folders, files in os.walk(installed):
        folders[:] = [name for name in folders if name.lower() != "__pycache__"]
        relative = os.path.relpath(root, installed).replace(os.sep, "/")
        for name in files:
            path = name if relative == "." else relative + "/" + name
            if path.lower() in shipped or path.lower() == FOLDER_LIST:
                continue
            destination = os.path.join(target, *path.split("/"))
            if not os.path.lexists(destination):
                os.makedirs(os.path.dirname(destination), exist_ok=True)
                shutil.copy2(os.path.join(root, name), destination)


def installed_list(installed):
    """The files that the installed folder's list names, relative with slashes."""
    try:
        with open(os.path.join(installed, FOLDER_LIST), "rb") as file:
            text = file.read(16 << 20).decode("utf-16-le")
    except (OSError, UnicodeDecodeError):
        return []
    return [line[1:].replace("\\", "/") for line in text.split("\n") if line.startswith("f")]


def remove_tree(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)


def start_swap(plan, pid):
    """Starts the swap of `plan` from a copy of the interpreter outside the
    folder (stage_swap()), detached: it waits for the process `pid` to end."""
    import subprocess
    detached = 0x00000008 | 0x00000200  # DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP
    try:
        subprocess.Popen(stage_swap(plan) + [str(pid)], creationflags=detached, close_fds=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         cwd=os.path.join(plan["work"], swapping.PYTHON))
    except OSError as error:
        raise UpdateError("The update of %s could not be started from %s: %s." % (
            plan["name"], plan["work"], error.strerror or error))


def stage_swap(plan):
    """Copies the interpreter and this package out of the folder, into the
    update's work folder, with the swap's plan beside them; gives the
    swap's command line but its last argument."""
    import json
    python = os.path.join(plan["work"], swapping.PYTHON)
    try:
        remove_tree(python)
        copy_interpreter(plan["installed"], python)
        package = os.path.dirname(os.path.abspath(__file__))
        shutil.copytree(package, os.path.join(python, os.path.basename(package)),
                        ignore=shutil.ignore_patterns("__pycache__"))
        with open(os.path.join(plan["work"], swapping.PLAN), "w", encoding="utf-8") as file:
            json.dump(plan, file)
    except OSError as error:
        raise UpdateError("The update of %s could not be made ready in %s: %s." % (
            plan["name"], python, error.strerror or error))
    return swapping.command(plan["work"])


def copy_interpreter(installed, python):
    """Copies what the interpreter of `installed` runs from (its programs,
    DLLs, standard library archive and extension modules) to `python`,
    with a ._pth file that searches that archive and the folder alone."""
    os.makedirs(python)
    pth = None
    for name in os.listdir(installed):
        lower = name.lower()
        if lower.endswith("._pth"):
            pth = name
        elif lower in ("python.exe", "pythonw.exe") or lower.endswith((".pyd", ".zip")) or (
                lower.endswith(".dll") and lower.startswith(("python", "vcruntime"))):
            shutil.copy2(os.path.join(installed, name), os.path.join(python, name))
    if pth:
        library = pth[:-len("._pth")] + ".zip"
        with open(os.path.join(python, pth), "w", encoding="utf-8") as file:
            file.write("%s\n.\n" % library)
