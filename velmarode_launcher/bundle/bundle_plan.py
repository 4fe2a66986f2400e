"""What make_bundle() checks before it writes the first file: the launcher
and its name, the interpreter's source, the application's tree, the
outputs, the AppUserModelID and the names the folder would hold; the
result is a BundlePlan, the values every later step takes."""
import os
import zipfile

from ..app_id import app_id_fault, default_app_id
from ..check import names
from ..check.interpreter import INTERPRETER
from ..check.main_module import MODULE
from ..check.verdict import Findings
from ..errors import Refusal
from ..launcher.published import published_image
from ..launcher.resources import kit_image
from ..no_links import refuse_links_below
from ..signing.sign import check_key
from ..data_folder import data_folder_fault
from ..windows_names import is_windows_file_name
from . import packages
from .entry_point import MAIN_FILE, module_fault, shipped_names
from .window_icon import launcher_icon
from .zip_source import checked_zip


class BundlePlan:
    """What the checks found, for the steps that write the folder: `name`
    (NAME, without .exe), `launcher` (the image's path), `launcher_file`
    and `icon_file` (NAME.exe and NAME.ico), `kind` ("folder" or "zip",
    how the interpreter is copied), `top` (the names at the top of an
    entry's `app` that are shipped; [] without an entry), `app_id` (None
    without the fault reporter), `icon` (the launcher's icon as an .ico's
    bytes, or None), `checked` (the signing key check_key() checked, or
    None) and `pip_python` (the interpreter pip runs for the requirements,
    or None)."""

    def __init__(self, **values):
        self.__dict__.update(values)


def plan_bundle(python, app, out, launcher, name, archive, requirements, sources, tkinter_source, signing,
                fault_report, app_id, publisher, sbom, entry):
    """The BundlePlan of make_bundle()'s arguments of the same names, each
    checked; raises Refusal before anything is written."""
    launcher, name = checked_launcher(launcher, name)
    kind, python_names = interpreter_source(python)
    launcher_file, icon_file = name + ".exe", name + ".ico"
    for clash in (MODULE[0], launcher_file, icon_file):
        if clash.lower() in python_names:
            raise Refusal("--python %s holds a %s of its own; nothing was changed" % (python, clash))
    shipped, top = application_source(app, entry, python_names, {launcher_file.lower(), icon_file.lower()})
    refuse_output_inside(out, python, kind, shipped, app, tkinter_source)
    refuse_outputs(out, archive, sbom)
    pip_python = packages.requirements_interpreter(requirements, sources)
    if tkinter_source is not None and not os.path.exists(tkinter_source):
        raise Refusal("--tkinter %s does not exist" % tkinter_source)
    app_id = checked_app_id(app_id, publisher, name) if fault_report else app_id
    refuse_names_windows_cannot_hold(names_to_ship(python, kind, application_paths(app, entry, top),
                                                   launcher_file), out)
    icon = launcher_icon(launcher)
    checked = check_key(signing) if signing else None
    return BundlePlan(name=name, launcher=launcher, launcher_file=launcher_file, icon_file=icon_file, kind=kind,
                      top=top, app_id=app_id, icon=icon, checked=checked, pip_python=pip_python)


def checked_launcher(launcher, name):
    """The launcher image (None: the kit's published one) and NAME (given
    with or without .exe; None: the image's name), checked."""
    given, name = name, name[:-4] if name and name.lower().endswith(".exe") else name
    if name is not None and not is_windows_file_name(name):
        raise Refusal("--name \"%s\" is no Windows file name" % given)
    if launcher is None:
        launcher = published_image()[0]
    elif not os.path.isfile(launcher):
        raise Refusal("--launcher %s does not exist" % launcher)
    kit_image(launcher)
    name = name or os.path.splitext(os.path.basename(launcher))[0]
    fault = data_folder_fault(name)
    if fault:
        raise Refusal('--name "%s" %s' % (name, fault))
    return launcher, name


def application_source(app, entry, python_names, own_names):
    """What of `app` is shipped (its Apps tree, or with an entry the folder
    itself) and, with an entry, the names at its top; refuses links, and
    names the interpreter's folder or the bundle holds."""
    if entry is None:
        shipped = os.path.join(app, MODULE[0])
        if not os.path.isdir(shipped):
            raise Refusal("--app %s holds no folder Apps" % app)
        refuse_links_below(shipped, "--app %s" % app, MODULE[0] + "/")
        return shipped, []
    if not os.path.isdir(app):
        raise Refusal("--app %s is not a folder" % app)
    fault = module_fault(app, entry)
    if fault:
        raise Refusal("--entry %s: %s" % (entry.text, fault))
    refuse_links_below(app, "--app %s" % app)
    top = shipped_names(app)
    refuse_clashes(app, top, python_names, own_names)
    return app, top


def refuse_outputs(out, archive, sbom):
    """Refuses an output folder that holds something, and an archive or a
    bill of materials that exists, would lie inside it, or (the bill) has
    no folder."""
    if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
        raise Refusal("%s exists and is not an empty folder; nothing was changed" % out)
    if archive and os.path.exists(archive):
        raise Refusal("%s exists; nothing was changed" % archive)
    if archive and os.path.abspath(archive).startswith(os.path.abspath(out) + os.sep):
        raise Refusal("the archive %s would lie inside %s" % (archive, out))
    if sbom and os.path.lexists(sbom):
        raise Refusal("%s exists; nothing was changed" % sbom)
    if sbom and os.path.abspath(sbom).startswith(os.path.abspath(out) + os.sep):
        raise Refusal("the bill of materials %s would lie inside %s" % (sbom, out))
    if sbom and not os.path.isdir(os.path.dirname(os.path.abspath(sbom))):
        raise Refusal("the folder of the bill of materials %s does not exist; nothing was changed" % sbom)


def checked_app_id(app_id, publisher, name):
    """The fault reporter's AppUserModelID: the one given, else the default
    of the publisher and NAME; refused when Windows would not take it."""
    app_id = default_app_id(publisher, name) if app_id is None else app_id
    fault = app_id_fault(app_id)
    if fault:
        raise Refusal('--app-id "%s" cannot be an AppUserModelID: %s' % (app_id, fault))
    return app_id


def interpreter_source(path):
    """How the --python source is copied ("folder" or "zip") and the names at
    its top, when it holds python.exe there."""
    if os.path.isdir(path):
        refuse_links_below(path, "--python %s" % path)
        top = set(os.listdir(path))
        kind = "folder"
    elif os.path.isfile(path) and zipfile.is_zipfile(path):
        members = checked_zip(path, "--python %s" % path, "download the interpreter again")
        top = {member.replace("\\", "/").split("/")[0] for member in members}
        kind = "zip"
    else:
        raise Refusal("--python %s is neither a folder nor a .zip file" % path)
    top = {name.lower() for name in top}
    if INTERPRETER not in top:
        raise Refusal("--python %s holds no python.exe at its top" % path)
    return kind, top


def refuse_output_inside(out, python, kind, shipped, app, tkinter_source=None):
    """Refuses an output folder inside what is copied into it: the
    interpreter's folder, the application's tree `shipped` (of the --app
    folder `app`) or tkinter's source folder (the copy would take in
    itself)."""
    target = os.path.realpath(out)
    sources = [(python, "--python", python)] if kind == "folder" else []
    sources.append((shipped, "--app", app))
    if tkinter_source is not None and os.path.isdir(tkinter_source):
        sources.append((tkinter_source, "--tkinter", tkinter_source))
    for source, option, shown in sources:
        source = os.path.realpath(source)
        if target == source or target.startswith(source + os.sep):
            raise Refusal("--out %s lies inside %s %s, which is copied into it; make it elsewhere" % (
                out, option, os.path.realpath(shown)))


def names_to_ship(python, kind, application_paths, launcher_file):
    """What DIR will hold, as paths relative to it: the interpreter's tree,
    the application's paths and the launcher."""
    if kind == "folder":
        paths = names.folder_paths(python)
    else:
        with zipfile.ZipFile(python) as archive:
            paths = archive.namelist()
    return paths + application_paths + [launcher_file]


def application_paths(app, entry, top):
    """The application's paths in DIR: the Apps tree of `app`, or with an
    entry the names `top` of `app` and the main module written for it."""
    if entry is None:
        return names.folder_paths(os.path.join(app, MODULE[0]), MODULE[0] + "/") + [MODULE[0]]
    paths = [MODULE[0], "/".join(MODULE[:2]), MAIN_FILE]
    for name in top:
        below = os.path.join(app, name)
        paths += [name] + (names.folder_paths(below, name + "/") if os.path.isdir(below) else [])
    return paths


def refuse_clashes(app, top, python_names, own_names):
    """Refuses a name at the top of the project's folder that the
    interpreter's folder holds, or that the bundle writes itself."""
    for name in top:
        if name.lower() == MODULE[0].lower():
            raise Refusal("--app %s holds %s, and with an entry the bundle writes %s itself; rename it, or leave the "
                          "entry out to run %s" % (app, name, MAIN_FILE, MAIN_FILE))
        if name.lower() in python_names:
            raise Refusal("--app %s holds %s, as the interpreter's folder does; rename it" % (app, name))
        if name.lower() in own_names:
            raise Refusal("--app %s holds %s, which the bundle writes beside the launcher; rename it" % (app, name))


def refuse_names_windows_cannot_hold(paths, out):
    """Prints the check's line for each such name and refuses, before
    anything is written."""
    findings = Findings()
    names.report_names(paths, findings)
    if findings.problems:
        for line in findings.lines:
            print(line)
        raise Refusal("%s would hold names that Windows cannot hold (%d problem%s); nothing was written" % (
            out, findings.problems, "s" if findings.problems > 1 else ""))
