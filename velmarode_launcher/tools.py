"""The programs outside Python that some steps of the kit run, each looked up
on PATH only when a step needs it and before that step makes anything, so
that a machine lacking one can still do every step that does not need it.
A missing program is refused in one line naming it, the step that needs it
and the package that brings it on Debian and on Ubuntu."""
import importlib.util
import re
import shutil
import subprocess

from .errors import Refusal

# Each program's package, by the same name on Debian and on Ubuntu (in
# Ubuntu's universe component for most of them).
PACKAGES = {
    "makensis": "nsis",
    "wixl": "wixl",
    "msibuild": "msitools",
    "msiinfo": "msitools",
    "msiextract": "msitools",
    "faketime": "faketime",
    "wrestool": "icoutils",
    "icotool": "icoutils",
    "osslsigncode": "osslsigncode",
    "openssl": "openssl",
    "p11tool": "gnutls-bin",
    "wine": "wine",
    "pip": "python3-pip",
    "pefile": "python3-pefile",
    "PIL": "python3-pil",
}
# The Python modules among them, found by import rather than on PATH, by the
# names the lines give them.
MODULES = {"pip": "pip", "pefile": "pefile", "PIL": "Pillow"}


def missing_line(program, step):
    """The refusal's words for the program missing for the step."""
    return "%s is not installed, and %s needs it: install the package %s on Debian and Ubuntu" % (
        MODULES.get(program, program), step, PACKAGES[program])


def missing_module(error, step):
    """The refusal's words for a ModuleNotFoundError of one of the kit's
    libraries (pefile, Pillow) that `step` met; None for another module."""
    name = (error.name or "").split(".")[0]
    return missing_line(name, step) if name in MODULES else None


def need_tool(program, step):
    """The path of `program` (a Python module of MODULES: its file), or a Refusal naming it, the `step` that needs it
    (such as "the setup program") and its package; the program must be one
    of PACKAGES."""
    if program in MODULES:
        spec = importlib.util.find_spec(program)
        if spec is None:
            raise Refusal(missing_line(program, step))
        return spec.origin
    path = shutil.which(program)
    if path is None:
        raise Refusal(missing_line(program, step))
    return path


def need_tools(programs, step):
    """need_tool() for each of `programs`, in order; their paths."""
    return [need_tool(program, step) for program in programs]


# The oldest osslsigncode that signs an MSIX package (it sorts the package's
# central directory as Windows reads it) and has extract-data, with which a
# signing command's MSI is compared before and after: Debian 12 has 2.5, and
# 2.9 in its backports.
OSSLSIGNCODE_LEAST = (2, 9)


def tool_version(program):
    """The version `program --version` gives on its first line, as numbers
    (osslsigncode 2.9 gives (2, 9)); None when it says none."""
    try:
        said = subprocess.run([need_tool(program, "reading its version"), "--version"], capture_output=True,
                              text=True, errors="replace", stdin=subprocess.DEVNULL)
    except OSError:
        return None
    first = (said.stdout + said.stderr).strip().splitlines()[:1]
    match = re.search(r"(\d+(?:\.\d+)+)", first[0]) if first else None
    return tuple(int(part) for part in match.group(1).split(".")) if match else None


def need_tool_version(program, least, step):
    """need_tool(), then a Refusal when the program is older than `least`
    (numbers), naming the version found and the one the `step` needs."""
    need_tool(program, step)
    found = tool_version(program)
    if found is None or found < least:
        raise Refusal("%s needs %s %s or newer, and this machine has %s: on Debian 12 install it from "
                      "bookworm-backports, or use Debian 13" % (
                          step, program, ".".join(map(str, least)),
                          ".".join(map(str, found)) if found else "one that gives no version"))
