"""Whether the interpreter can load each extension module (.pyd) on its
search path: built for its machine, named for its version, linked to its
Python DLL, and with the other DLLs it imports at hand."""
import os
import re

from .interpreter import PYTHON_DLL
from ..pe_file import NotAnImage, PeFile

STABLE_ABI_DLL = "python3.dll"
# A file-name tag that is meant for some interpreter (cp311-win_amd64,
# cp312-win32, pypy39_pp73-win_amd64), as opposed to a dot in a plain name.
INTERPRETER_TAG = re.compile(r"^[a-z]+\d+[a-z0-9_]*-[a-z0-9_]+$", re.IGNORECASE)
PLATFORM_TAGS = {"x86-64": "win_amd64", "ARM64": "win_arm64"}
# DLLs that every Windows has: its API sets and the system DLLs that
# extension modules commonly import.
WINDOWS_API_SET = re.compile(r"^(api|ext)-ms-win-.*\.dll$", re.IGNORECASE)
WINDOWS_DLLS = {name + ".dll" for name in (
    "advapi32", "avrt", "bcrypt", "cfgmgr32", "comctl32", "comdlg32", "crypt32", "d2d1", "d3d11", "d3d12", "d3d9",
    "d3dcompiler_47", "dbghelp", "dnsapi", "dwmapi", "dwrite", "dxgi", "gdi32", "gdiplus", "glu32", "hid", "imagehlp",
    "imm32", "iphlpapi", "kernel32", "kernelbase", "mfplat", "mpr", "msimg32", "msvcrt", "mswsock", "ncrypt",
    "netapi32", "normaliz", "ntdll", "ole32", "oleacc", "oleaut32", "opengl32", "powrprof", "propsys", "psapi",
    "rpcrt4", "secur32", "setupapi", "shcore", "shell32", "shlwapi", "sspicli", "ucrtbase", "user32", "userenv",
    "usp10", "uxtheme", "version", "winhttp", "wininet", "winmm", "winspool", "wintrust", "winusb", "wldap32",
    "ws2_32", "wsock32", "wtsapi32", "xinput1_4")} | {"winspool.drv"}


def extension_modules(folders):
    """Every .pyd below the folders, each once, in a stable order."""
    seen, found = set(), []
    for top in folders:
        for root, subfolders, files in os.walk(top):
            subfolders.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if name.lower().endswith(".pyd") and os.path.realpath(path) not in seen:
                    seen.add(os.path.realpath(path))
                    found.append(path)
    return found


def file_names(folder):
    """The names of all files in the folder and below, in lower case."""
    return {name.lower() for _, _, files in os.walk(folder) for name in files}


def check_extensions(folder, folders, version, machine, findings):
    """One finding per reason an extension module cannot be loaded."""
    present = None
    for path in extension_modules(folders):
        shown = os.path.relpath(path, folder).replace(os.sep, "/")
        try:
            with open(path, "rb") as file:
                image = PeFile(file.read())
            imported = image.imports()
        except (OSError, NotAnImage) as error:
            findings.problem(shown, "cannot be loaded: %s; install the package's build for Windows" % (
                error.strerror if isinstance(error, OSError) else error))
            continue
        if image.machine_name != machine:
            findings.problem(shown, "is built for %s, and the interpreter is %s: it cannot load it; install the "
                             "package's %s build" % (image.machine_name, machine, PLATFORM_TAGS.get(machine, machine)))
            continue
        parts = os.path.basename(path).split(".")
        wanted = "%s-%s" % (version.tag, PLATFORM_TAGS.get(machine, "win_amd64")) if version else None
        if wanted and len(parts) == 3 and INTERPRETER_TAG.match(parts[1]) and parts[1].lower() != wanted:
            findings.problem(shown, "is built for %s: Python %s loads only %s.%s.pyd or %s.pyd, so import %s fails; "
                             "install the package's build for %s" % (parts[1], version.dotted, parts[0], wanted,
                                                                     parts[0], parts[0], wanted))
        for name in imported:
            if name.lower() == STABLE_ABI_DLL:
                if STABLE_ABI_DLL not in {entry.lower() for entry in os.listdir(folder)}:
                    findings.problem(shown, "imports python3.dll (the stable ABI), which is not in the folder; copy "
                                     "python3.dll from the same Python distribution as python.exe")
            elif PYTHON_DLL.match(name):
                if version and name.lower() != version.dll.lower():
                    findings.problem(shown, "imports %s, and the interpreter's is %s: it is built for another Python "
                                     "version; install the package's build for %s" % (name, version.dll, wanted))
            elif name.lower() not in WINDOWS_DLLS and not WINDOWS_API_SET.match(name):
                present = file_names(folder) if present is None else present
                if name.lower() not in present:
                    findings.warning(shown, "imports %s, which is neither in the folder nor part of Windows: it loads "
                                     "only where %s is installed; ship it in the folder" % (name, name))
