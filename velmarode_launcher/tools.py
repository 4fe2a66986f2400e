"""The programs outside Python that some steps of the kit run, each looked up
on PATH only when a step needs it and before that step makes anything, so
that a machine lacking one can still do every step that does not need it.
A missing program is refused in one line naming it, the step that needs it
and the package that brings it on Debian and on Ubuntu."""
import importlib.util
import shutil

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
}


def missing_line(program, step):
    """The refusal's words for the program missing for the step."""
    return "%s is not installed, and %s needs it: install the package %s on Debian and Ubuntu" % (
        program, step, PACKAGES[program])


def need_tool(program, step):
    """The path of `program` (pip: the module, whose path is the
    interpreter's own), or a Refusal naming it, the `step` that needs it
    (such as "the setup program") and its package; the program must be one
    of PACKAGES."""
    if program == "pip":
        spec = importlib.util.find_spec("pip")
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
