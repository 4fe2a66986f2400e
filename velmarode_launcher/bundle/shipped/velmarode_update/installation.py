"""How this copy was installed and whether it can replace its own files:
the setup program's installation holds its uninstaller, an MSIX package
is updated by Windows; and the setup program started on its own."""
import os
import sys

from .errors import UpdateError

UNINSTALLER = "uninstall.exe"  # what only the setup program's installation holds
APPMODEL_ERROR_NO_PACKAGE = 15700


def install_fault(name):
    """Why an update of the application `name` cannot be installed here, as
    the sentence install() raises, or None when it can."""
    if packaged():
        return ("This copy of %s was installed from its MSIX package, so it cannot replace its own files: Windows "
                "updates it, from the Microsoft Store or the way it was installed." % name)
    if not os.path.isfile(os.path.join(installed_folder(), UNINSTALLER)):
        return ("This copy of %s was not installed by its setup program (it came from the MSI or the archive), so it "
                "cannot update itself: it is updated the way it was installed." % name)
    if not os.environ.get("LOCALAPPDATA"):
        return "There is no LOCALAPPDATA folder to download the update into."
    return None


def packaged():
    """Whether this process runs from an MSIX package, whose files Windows
    alone replaces (the Store, or whatever installed it, updates it):
    GetCurrentPackageFullName says so, with APPMODEL_ERROR_NO_PACKAGE when
    the process has no package identity."""
    if sys.platform != "win32":
        return False
    import ctypes
    from ctypes import wintypes
    try:
        full_name = ctypes.WinDLL("kernel32").GetCurrentPackageFullName
    except AttributeError:
        return False  # Windows before 8 has no packages
    full_name.argtypes = [ctypes.POINTER(wintypes.UINT), wintypes.LPWSTR]
    full_name.restype = wintypes.LONG
    length = wintypes.UINT(0)
    return full_name(ctypes.byref(length), None) != APPMODEL_ERROR_NO_PACKAGE


def installed_folder():
    """The folder the application runs from: the interpreter's, beside the launcher."""
    return os.path.dirname(os.path.abspath(sys.executable))


def start_setup(path, pid):
    """Starts the setup program on its own, to wait for this process, install
    silently and start the application again."""
    import subprocess
    detached = 0x00000008 | 0x00000200  # DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP
    try:
        subprocess.Popen([path, "/S", "/UPDATE=%d" % pid], creationflags=detached, close_fds=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         cwd=os.path.dirname(path))
    except OSError as error:
        raise UpdateError("The setup program %s could not be started: %s." % (path, error.strerror))


def mend_update():
    """Mends what an update by delta left beside this installation (see
    swap.py), when it left anything."""
    if sys.platform != "win32" or packaged():
        return
    from . import swap
    installed = installed_folder()
    if os.path.isdir(swap.work_folder(installed)):
        try:
            swap.mend(installed)
        except OSError:
            pass  # mended at a later start
