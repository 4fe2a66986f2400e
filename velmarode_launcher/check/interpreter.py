"""The interpreter a folder ships, read from the folder alone and worked out
once: the record ShippedInterpreter (its image, its Python DLL, its
version, its ._pth file, its standard library archive), handed to every
step that needs it; the version from the name of its python3XX.dll (and the
full version from that DLL's version resource when it has one), the wheel
tags it loads and the values of environment markers on the Windows machine
it will run on; and the check's findings on whether it can run at all."""
import os
import re
import zipfile

from ..no_links import is_link
from ..pe_file import SUBSYSTEM_CONSOLE, SUBSYSTEM_GUI
from . import pth_file
from .launcher import import_fault, imports_of, read_image
from .names import entry_named

INTERPRETER = "python.exe"
RUNTIME_DLL = re.compile(r"^vcruntime140(_1)?\.dll\Z", re.IGNORECASE)

# A Python DLL that python.exe or an extension module imports: python3XX.dll,
# or python3.dll of the stable ABI.
PYTHON_DLL = re.compile(r"^python3\d*\.dll\Z", re.IGNORECASE)
VERSIONED_DLL = re.compile(r"^python3(\d+)\.dll\Z", re.IGNORECASE)
# CPython's DLL carries PY_MICRO_VERSION*1000 + release level*10 + serial in
# its third version field (PC/python_ver_rc.h); levels as in sys.version_info.
# python_full_version writes a candidate as Python does (3.13.0rc1),
# implementation_version as packaging's markers do (3.13.0c1).
FULL_LEVELS = {0xA: "a", 0xB: "b", 0xC: "rc", 0xF: ""}
IMPLEMENTATION_LEVELS = {0xA: "a", 0xB: "b", 0xC: "c", 0xF: ""}


class Version:
    def __init__(self, dll, major, minor, micro=None, level=0xF, serial=0):
        self.dll, self.major, self.minor = dll, major, minor
        self.micro, self.level, self.serial = micro, level, serial

    @property
    def dotted(self):
        return "%d.%d" % (self.major, self.minor)

    @property
    def pip_version(self):
        """The version for pip's --python-version: X.Y.Z, or X.Y."""
        return self.dotted if self.micro is None else "%s.%d" % (self.dotted, self.micro)

    def full(self, levels=FULL_LEVELS):
        """The full version (3.12.4, 3.13.0rc1); X.Y.0 when the DLL does not
        say."""
        if self.micro is None:
            return self.dotted + ".0"
        return "%s.%d%s" % (self.dotted, self.micro, levels[self.level] + (
            str(self.serial) if self.level != 0xF else ""))

    @property
    def tag(self):
        return "cp%d%d" % (self.major, self.minor)

    @property
    def wheel_tag(self):
        return self.tag + "-win_amd64"

    def marker_environment(self):
        """Environment marker values on 64-bit Windows for this interpreter.
        The Windows release and version are not known when shipping: empty."""
        return {
            "implementation_name": "cpython",
            "implementation_version": self.full(IMPLEMENTATION_LEVELS),
            "os_name": "nt",
            "platform_machine": "AMD64",
            "platform_release": "",
            "platform_system": "Windows",
            "platform_version": "",
            "python_full_version": self.full(),
            "platform_python_implementation": "CPython",
            "python_version": self.dotted,
            "sys_platform": "win32",
        }


def python_dll(folder, imported):
    """The python3XX.dll of the folder's interpreter: the one python.exe
    imports, else the only one at the folder's top; None when neither."""
    named = next((name for name in imported if VERSIONED_DLL.match(name)), None)
    if named:
        return named
    try:
        present = sorted(name for name in os.listdir(folder) if VERSIONED_DLL.match(name) and
                         os.path.isfile(os.path.join(folder, name)))
    except OSError:
        return None
    return present[0] if len(present) == 1 else None


def interpreter_version(folder, dll):
    """The Version of python3XX.dll `dll` in the folder, or None."""
    match = VERSIONED_DLL.match(dll or "")
    if not match:
        return None
    digits = match.group(1)
    version = Version(dll, 3, int(digits))
    image = read_image(os.path.join(folder, dll))[0]
    fields = image.file_version() if image is not None else None
    if fields and fields[:2] == (3, version.minor) and fields[2] % 1000 // 10 in FULL_LEVELS:
        version.micro, version.level, version.serial = fields[2] // 1000, fields[2] % 1000 // 10, fields[2] % 10
    return version


class ShippedInterpreter:
    """The shipped interpreter of a folder: `folder`; `image`, the PeFile of
    its python.exe; `dll`, the Python DLL python.exe imports as the folder
    spells it (None when it imports none); `version`, the Version of its
    python3XX.dll (None when not known); `pth`, the name of the ._pth file it
    reads (None when there is none); `standard_library`, the names of the
    standard library archives (pythonXY.zip) beside it."""

    def __init__(self, folder, image):
        self.folder, self.image = folder, image
        named = next((name for name in image.imports() if PYTHON_DLL.match(name)), None)
        self.dll = (entry_named(folder, named) or named) if named else None
        self.version = interpreter_version(folder, python_dll(folder, image.imports()))
        self.pth = pth_file.find(folder, self.dll)
        self.standard_library = standard_library_archives(folder, self.version.dll if self.version else None)

    @property
    def imports(self):
        return self.image.imports()


def shipped_interpreter(folder):
    """The ShippedInterpreter of the folder, or None when it holds no
    python.exe that is a Windows program."""
    present = entry_named(folder, INTERPRETER)
    image = read_image(os.path.join(folder, present))[0] if present else None
    return ShippedInterpreter(folder, image) if image is not None and imports_of(image) is not None else None


def standard_library_archives(folder, dll):
    """The archives beside the interpreter that hold its standard library when
    no ._pth file says where it is: pythonXY.zip of its DLL (any python3*.zip
    when the DLL is not known)."""
    pattern = re.compile(re.escape(os.path.splitext(dll)[0]) + r"\.zip\Z" if dll else r"^python3\d*\.zip\Z",
                         re.IGNORECASE)
    return [name for name in sorted(os.listdir(folder)) if pattern.match(name) and
            not is_link(os.path.join(folder, name)) and os.path.isfile(os.path.join(folder, name)) and
            zipfile.is_zipfile(os.path.join(folder, name))]


def check_interpreter(folder, launcher, findings):
    """The interpreter's image when it can run at all; else None."""
    present = entry_named(folder, INTERPRETER)
    path = os.path.join(folder, present or INTERPRETER)
    if present is None:
        findings.problem(INTERPRETER, "not found beside %s; put the Python interpreter (python.exe with its DLLs "
                         "and standard library) in the folder" % launcher)
        return None
    if not os.path.isfile(path):
        findings.problem(INTERPRETER, "is a folder, not the interpreter; put the interpreter's python.exe there")
        return None
    image, why = read_image(path)
    if image is not None and imports_of(image) is None:
        image, why = None, import_fault(image)
    if image is None:
        findings.problem(INTERPRETER, "%s; put the interpreter's real python.exe there" % why)
        return None
    if image.machine_name == "ARM64":
        findings.warning(INTERPRETER, "is built for ARM64: it runs only on ARM64 Windows; ship an x86-64 "
                         "interpreter to run everywhere")
    elif image.machine_name != "x86-64":
        findings.problem(INTERPRETER, "is built for %s, not x86-64; ship an x86-64 (amd64) interpreter" %
                         image.machine_name)
        return None
    if image.subsystem == SUBSYSTEM_GUI:
        findings.warning(INTERPRETER, "is a GUI program (such as a renamed pythonw.exe): the application then has "
                         "no standard streams; ship the console python.exe")
    elif image.subsystem != SUBSYSTEM_CONSOLE:
        findings.problem(INTERPRETER, "is of subsystem %d, not a console program; ship the interpreter's python.exe"
                         % image.subsystem)
        return None
    return image


def check_dlls(folder, interpreter, findings):
    """The Python DLL's name when the interpreter imports one; says which of
    the DLLs shipped with Python are missing beside it."""
    python_dll = None
    needed = [(name, INTERPRETER) for name in interpreter.imports()]
    seen = set()
    while needed:
        name, importer = needed.pop(0)
        if name.lower() in seen or not (PYTHON_DLL.match(name) or RUNTIME_DLL.match(name)):
            continue
        seen.add(name.lower())
        present = entry_named(folder, name)
        if PYTHON_DLL.match(name):
            python_dll = present or name
        if present is None:
            if PYTHON_DLL.match(name):
                findings.problem(name, "%s needs it and it is not beside it; copy it from the same Python "
                                 "distribution as python.exe" % importer)
            else:
                findings.warning(name, "%s needs it and it is not beside it: the application starts only where the "
                                 "Visual C++ Redistributable is installed; copy it from the Python distribution" %
                                 importer)
            continue
        dll, why = read_image(os.path.join(folder, present))
        imported = imports_of(dll) if dll is not None else None
        if imported is None:
            findings.problem(present, "%s; copy it from the same Python distribution as python.exe" % (
                why or import_fault(dll)))
            continue
        needed += [(name, present) for name in imported]
    return python_dll

