"""What the bundle adds to a shipped folder so that an application that
fails at a desktop start says why, and so that the taskbar shows it as
itself: the fault reporter of shipped/ in Lib\\site-packages, started by a
.pth line that names the application and its AppUserModelID, and the ._pth
file's import site enabled, without which the interpreter reads no .pth."""
import os
import shutil

from ..check import pth_file
from ..check.interpreter import shipped_interpreter
from ..check.run_report import PTH, SITE_PACKAGES
from ..check.search_path import locate, runtime_places
from ..errors import Refusal

SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shipped")
# The reporter's start, run at every start, and what only a failure runs.
MODULES = ("velmarode_fault_report.py", "velmarode_fault_report_failure.py")
# The reporter as the bill of materials names it.
COMPONENT = "velmarode-fault-report"
DESCRIPTION = ("the kit's fault reporter: writes the traceback of an exception the application does not handle into "
               "a report, shows it without a console, and sets the process's AppUserModelID")
def pth_line(name, app_id):
    """The .pth line that starts the reporter: its values as ASCII Python
    literals, since the interpreter reads .pth files in the locale's code
    page before 3.13."""
    with open(os.path.join(SHIPPED, PTH), encoding="utf-8") as file:
        return file.read().format(name=ascii(name), app_id=ascii(app_id))


def add_fault_reporter(folder, name, app_id, pth=None):
    """Writes the reporter for the application NAME (the launcher's name)
    with its AppUserModelID (one that app_id_fault() passes) into
    folder/Lib/site-packages, and, with a ._pth file (its path), makes it
    list Lib\\site-packages and import site. Gives what it wrote or
    changed, as paths relative to the folder with slashes. Refuses, before
    writing, a folder whose site-packages holds files of the reporter's
    names already; and, once written, one where Python would import
    something else under the reporter's names (the caller then undoes what
    was written)."""
    site_packages = os.path.join(folder, *SITE_PACKAGES.split("/"))
    for base in MODULES + (PTH,):
        if os.path.lexists(os.path.join(site_packages, base)):
            raise Refusal("%s/%s is in the interpreter's folder already; ship an interpreter without it, or "
                          "bundle with --no-fault-report" % (SITE_PACKAGES, base))
    os.makedirs(site_packages, exist_ok=True)
    for base in MODULES:
        shutil.copyfile(os.path.join(SHIPPED, base), os.path.join(site_packages, base))
    with open(os.path.join(site_packages, PTH), "w", encoding="ascii", newline="\r\n") as file:
        file.write(pth_line(name, app_id))
    written = [SITE_PACKAGES + "/" + base for base in MODULES + (PTH,)]
    if pth is not None:
        listed = pth_file.list_site_packages(pth)
        if pth_file.enable_import_site(pth) or listed:
            written.append(os.path.relpath(pth, folder).replace(os.sep, "/"))
    refuse_shadowed(folder, site_packages)
    return written


def refuse_shadowed(folder, site_packages):
    """Refuses a folder where the interpreter, searching its path as it will
    once the reporter is added, would import for one of the reporter's
    modules another one than the reporter's own file in site-packages: a
    module of that name earlier on the path (beside the launcher, in the
    standard library's archive), or in site-packages itself a package or an
    extension module, which Python takes before a .py file."""
    interpreter = shipped_interpreter(folder)
    if interpreter is None:
        return
    places, archives = runtime_places(interpreter)
    try:
        for base in MODULES:
            module = os.path.splitext(base)[0]
            found = locate(places, module)
            if found is None or found[0] == "namespace":
                continue
            kind, what, where = found
            if kind == "module" and what == base and where.disk is not None and os.path.samefile(
                    where.disk, site_packages):
                continue
            shown = where.shown(folder, what if kind == "module" else module) + ("/" if kind == "package" else "")
            raise Refusal("%s would be imported as %s in place of the fault reporter's own, which then never "
                          "runs; remove it, or bundle with --no-fault-report" % (shown, module))
    finally:
        for archive in archives:
            archive.close()
