"""pythonw.exe, for a folder that Windows starts with a document or a link:
the file types and URL schemes the installers register run the folder's
pythonw.exe with the application's module, as no console may open. Such a
folder is the one that carries the kit's one-instance module."""
import os

from ..pe_file import SUBSYSTEM_GUI
from .launcher import imports_of, read_image
from .names import entry_named
from .run_report import SITE_PACKAGES

WINDOWED = "pythonw.exe"
INSTANCE_MODULE = "velmarode_instance.py"


def check_windowed_interpreter(folder, findings):
    """A folder carrying the one-instance module needs a pythonw.exe that
    is a windowed x86-64 program."""
    if not os.path.isfile(os.path.join(folder, *SITE_PACKAGES.split("/"), INSTANCE_MODULE)):
        return
    present = entry_named(folder, WINDOWED)
    if present is None:
        findings.problem(WINDOWED, "not found beside python.exe, and the file types and URL schemes the installers "
                         "register start it; ship the interpreter's pythonw.exe (the embeddable distribution has it)")
        return
    image = read_image(os.path.join(folder, present))[0] if os.path.isfile(os.path.join(folder, present)) else None
    if image is None or imports_of(image) is None or image.machine_name != "x86-64" or (
            image.subsystem != SUBSYSTEM_GUI):
        findings.problem(present, "is no windowed x86-64 program, and the file types and URL schemes the installers "
                         "register start it; ship the interpreter's own pythonw.exe")
