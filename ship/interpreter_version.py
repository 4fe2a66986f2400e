"""Which Python a shipped folder holds, read from the folder alone: its
version from the name of its python3XX.dll (and the full version from that
DLL's version resource when it has one), the wheel tags it loads, and the
values of environment markers on the Windows machine it will run on."""
import os
import re

from .pe_file import NotAnImage, PeFile

# A Python DLL that python.exe or an extension module imports: python3XX.dll,
# or python3.dll of the stable ABI.
PYTHON_DLL = re.compile(r"^python3\d*\.dll$", re.IGNORECASE)
VERSIONED_DLL = re.compile(r"^python3(\d+)\.dll$", re.IGNORECASE)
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
    try:
        with open(os.path.join(folder, dll), "rb") as file:
            fields = PeFile(file.read()).file_version()
    except (OSError, NotAnImage):
        fields = None
    if fields and fields[:2] == (3, version.minor) and fields[2] % 1000 // 10 in FULL_LEVELS:
        version.micro, version.level, version.serial = fields[2] // 1000, fields[2] % 1000 // 10, fields[2] % 10
    return version
