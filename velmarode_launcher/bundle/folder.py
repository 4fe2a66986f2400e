"""Assembles the folder that is shipped, as a function: the interpreter, the
application's Apps tree and the launcher, the packages, then the folder's
check, then its archive. Everything is checked before the first file is
written; on failure the folder is left as it was (removed when it was made
here)."""
import os
import shutil
import zipfile

from ..bounded_files import sha256
from ..check import names, pth_file
from ..check.interpreter import INTERPRETER, shipped_interpreter
from ..check.main_module import MODULE
from ..check.sbom_coverage import folder_files
from ..check.verdict import Findings, check, report
from ..check.names import is_windows_file_name
from ..source_date import source_date
from ..errors import AlreadySaid, Refusal
from ..launcher import ico_format
from ..launcher.icon_images import icon_images
from ..launcher.published import published_image
from ..launcher.resources import kit_image
from ..no_links import refuse_links_below
from ..publish.sbom import Application, write_sbom
from ..signing.folder import sign_folder
from ..work_folders import undo_output
from ..signing.sign import check_key, sign_checked
from . import fault_report as fault_reporter, instance, packages, tkinter, updater
from .archive import write_archive
from .entry_point import MAIN_FILE, main_source, module_fault, shipped_names
from .own_distribution import add_own_distribution
from .window_icon import launcher_icon
from .zip_source import checked_zip


class RefusedByCheck(AlreadySaid):
    """The folder's check refused it, its lines printed; `fate` says what
    became of the folder: "removed", "emptied" (it was an empty folder
    before) or "kept"."""

    def __init__(self, fate):
        super().__init__()
        self.fate = fate


class Bundle:
    """What make_bundle made: `folder`, the folder as given; `launcher`, the
    launcher's path in it; `archive`, the archive's path (None without one);
    `findings`, the Findings of its check (which passed: warnings only);
    `parts`, where its files came from (Parts)."""

    def __init__(self, folder, launcher, archive, findings, parts):
        self.folder, self.launcher, self.archive, self.findings = folder, launcher, archive, findings
        self.parts = parts


class Parts:
    """Where a folder's files came from, for its bill of materials:
    `interpreter_files`, the paths (relative, with slashes) that the
    interpreter's source put there; `interpreter_archive`, the file name of
    the .zip it came from (None: a folder), with its SHA-256
    `interpreter_sha256` (None when not known); `packages`, the Installed
    packages pip put there; `launcher_record`, the path of the launcher's
    build record (None without one); `kit_parts`, the kit's own parts that
    the bundle added, as (name, what it is, its paths); `application_files`,
    the application's own paths (its tree, the main module the bundle wrote
    for an entry, the launcher's icon and its dist-info)."""

    def __init__(self):
        self.interpreter_files, self.interpreter_archive, self.interpreter_sha256 = [], None, None
        self.packages, self.launcher_record, self.kit_parts = [], None, []
        self.application_files = []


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


def copy_application(app, entry, top, out):
    """Copies the Apps tree of `app` into `out`, or with an entry the names
    `top` of `app` and the main module that starts it."""
    if entry is None:
        shutil.copytree(os.path.join(app, MODULE[0]), os.path.join(out, MODULE[0]))
        return
    for name in top:
        source = os.path.join(app, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(out, name))
        else:
            shutil.copyfile(source, os.path.join(out, name))
    main = os.path.join(out, *MAIN_FILE.split("/"))
    os.makedirs(os.path.dirname(main))
    with open(main, "w", encoding="utf-8", newline="\n") as file:
        file.write(main_source(entry))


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


def make_bundle(python, app, out, launcher=None, name=None, archive=None, requirements=None, sources=(),
                system_dlls=(), tkinter_source=None, signing=None, fault_report=True, app_id=None, publisher=None,
                keep=False, install_places=None, update=None, sbom=None, application=None, interpreter_sha256=None,
                entry=None, described=None, packages_key=None, one_instance=False, document_icons=()):
    """Makes the folder `out` (which must not exist, or be empty) from the
    interpreter `python` (a folder holding python.exe, or a .zip of one), the
    Apps tree of the folder `app` and the launcher image `launcher` (None:
    the kit's published one; another must be one the kit writes resources
    into) named NAME.exe (`name`, with or
    without .exe; None: the image's name); installs the packages of the
    requirements file `requirements` (None: none) with pip's `sources`
    options (packages.pip_sources()); adds tkinter's parts from
    `tkinter_source` (None: none; see tkinter.py); with `fault_report`, adds
    the fault reporter for NAME with the AppUserModelID `app_id` (None: from
    `publisher`, which may be None, and NAME); with `update` (an
    updater.UpdateSettings; None: none), adds the update module and its
    settings; with the SigningOptions
    `signing` (None: none) signs every PE file in it that carries no valid
    signature (see velmarode_launcher/signing/folder.py), the key checked before anything
    is written; checks the folder, printing the check's lines and its
    verdict last (`system_dlls`: the DLLs it takes as provided on the target
    machines; `install_places`: the check.names.InstallPlaces where its
    paths are measured, None: the per-user folder); and, when it passes,
    writes the archive `archive` (None: none) under a top folder NAME, and
    the bill of materials `sbom` (None: none; see velmarode_launcher/publish/sbom.py) for
    the publish.sbom.Application `application` (None: NAME alone, with the
    `publisher`; its name None: NAME). The interpreter's SHA-256 in the bill
    is `interpreter_sha256` when the caller knows it (from a verified
    download), else that of the .zip `python`. With the Entry `entry`
    (entry_point.py; None: none), `app` is the project's folder, shipped as
    it is, and Apps/Velmarode/main.py is written to start the entry. The
    launcher's icon goes beside it as NAME.ico; with the
    own_distribution.Described `described` (None: none), the application's
    dist-info goes into Lib/site-packages. `packages_key` is what the
    check's advice names for adding a package (None: --requirements). With
    `one_instance`, adds the one-instance module (instance.py), for a folder
    that Windows starts with documents and links, and `document_icons`,
    (source, file name) pairs: each icon file (an .ico or PNG that the
    launcher's icon rules take) written as an .ico beside the launcher. Says
    what it does on
    standard output. Gives the Bundle made; raises Refusal, or AlreadySaid,
    or, when the check fails, RefusedByCheck (its lines are printed), with
    `out` left as it was, or with `keep` as the check found it."""
    touched = made = wrote_sbom = False
    try:
        # Everything is checked before the first file is written, the time
        # that the archive and the bill carry first.
        source_date()
        given, name = name, name[:-4] if name and name.lower().endswith(".exe") else name
        if name is not None and not is_windows_file_name(name):
            raise Refusal("--name \"%s\" is no Windows file name" % given)
        if launcher is None:
            launcher = published_image()[0]
        elif not os.path.isfile(launcher):
            raise Refusal("--launcher %s does not exist" % launcher)
        kit_image(launcher)
        name = name or os.path.splitext(os.path.basename(launcher))[0]
        kind, python_names = interpreter_source(python)
        launcher_file = name + ".exe"
        icon_file = name + ".ico"
        for clash in (MODULE[0], launcher_file, icon_file) + tuple(file for _, file in document_icons):
            if clash.lower() in python_names:
                raise Refusal("--python %s holds a %s of its own; nothing was changed" % (python, clash))
        top = []
        if entry is None:
            shipped = os.path.join(app, MODULE[0])
            if not os.path.isdir(shipped):
                raise Refusal("--app %s holds no folder Apps" % app)
            refuse_links_below(shipped, "--app %s" % app, MODULE[0] + "/")
        else:
            shipped = app
            if not os.path.isdir(app):
                raise Refusal("--app %s is not a folder" % app)
            fault = module_fault(app, entry)
            if fault:
                raise Refusal("--entry %s: %s" % (entry.text, fault))
            refuse_links_below(app, "--app %s" % app)
            top = shipped_names(app)
            refuse_clashes(app, top, python_names, {launcher_file.lower(), icon_file.lower()} | {
                file.lower() for _, file in document_icons})
        refuse_output_inside(out, python, kind, shipped, app, tkinter_source)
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
        pip_python = packages.requirements_interpreter(requirements, sources)
        if tkinter_source is not None and not os.path.exists(tkinter_source):
            raise Refusal("--tkinter %s does not exist" % tkinter_source)
        if fault_report:
            app_id = fault_reporter.default_app_id(publisher, name) if app_id is None else app_id
            fault = fault_reporter.app_id_fault(app_id)
            if fault:
                raise Refusal('--app-id "%s" cannot be an AppUserModelID: %s' % (app_id, fault))
        refuse_names_windows_cannot_hold(names_to_ship(python, kind, application_paths(app, entry, top),
                                                       launcher_file), out)
        icon = launcher_icon(launcher)
        checked = check_key(signing) if signing else None

        made, touched = not os.path.exists(out), True
        os.makedirs(out, exist_ok=True)
        # The folder's contents, in order. A step that adds files to the
        # folder (a fault reporter, tkinter's parts, signing every PE file)
        # goes at the end of this sequence, where it is marked, before the
        # check, which judges what it adds.
        if kind == "folder":
            shutil.copytree(python, out, dirs_exist_ok=True)
        else:
            with zipfile.ZipFile(python) as source:
                source.extractall(out)
        parts = Parts()
        parts.interpreter_files = folder_files(out)
        if kind == "zip":
            parts.interpreter_archive = os.path.basename(python)
            parts.interpreter_sha256 = interpreter_sha256 or sha256(python)
        parts.launcher_record = launcher + ".buildinfo" if os.path.isfile(launcher + ".buildinfo") else None
        copy_application(app, entry, top, out)
        shutil.copyfile(launcher, os.path.join(out, launcher_file))
        if icon is not None:
            with open(os.path.join(out, icon_file), "wb") as file:
                file.write(icon)
        not_own = set(parts.interpreter_files) | {launcher_file}
        parts.application_files = [path for path in folder_files(out) if path not in not_own]
        interpreter = shipped_interpreter(out)
        pth = interpreter.pth if interpreter else None
        if pth and pth_file.list_own_folder(os.path.join(out, pth)):
            print("bundle: %s: added a line . so that the launcher's folder is searched" % pth)
        if requirements:
            parts.packages = packages.install_requirements(requirements, out, interpreter, pip_python, list(sources))
        if described is not None:
            written = add_own_distribution(out, described, parts.application_files)
            parts.application_files += written
            print("bundle: added the application's dist-info, %s %s: %s" % (
                described.name, described.version, written[0].rsplit("/", 1)[0]))
            if pth and pth_file.list_site_packages(os.path.join(out, pth)):
                print("bundle: %s: added a line Lib\\site-packages after . so that the dist-info is found" % pth)
        if tkinter_source is not None:
            tkinter.add_parts(tkinter_source, out, interpreter)
        if fault_report:
            written = fault_reporter.add_fault_reporter(out, name, app_id, os.path.join(out, pth) if pth else None)
            print("bundle: added the fault reporter for %s, AppUserModelID %s: %s" % (name, app_id,
                                                                                     ", ".join(written)))
            parts.kit_parts.append((fault_reporter.COMPONENT, fault_reporter.DESCRIPTION, [
                path for path in written if path not in parts.interpreter_files]))
        if update is not None:
            written = updater.add_updater(out, update, os.path.join(out, pth) if pth else None)
            print("bundle: added the update module for %s %s, its feed in %s: %s" % (
                update.name, update.version, update.download_url, ", ".join(written)))
            parts.kit_parts.append((updater.COMPONENT, updater.DESCRIPTION, [
                path for path in written if path not in parts.interpreter_files]))
        if one_instance:
            written = instance.add_instance_module(out, os.path.join(out, pth) if pth else None)
            print("bundle: added the one-instance module: %s" % ", ".join(written))
            parts.kit_parts.append((instance.COMPONENT, instance.DESCRIPTION, [
                path for path in written if path not in parts.interpreter_files]))
        for source, icon_name in document_icons:
            with open(os.path.join(out, icon_name), "wb") as file:
                file.write(ico_format.write(icon_images(source)))
            parts.application_files.append(icon_name)
        # (Steps that add files to the folder go here.)
        if signing:  # last, so that it signs what every step before added
            sign_every_file(out, signing, checked)

        print("bundle: checking %s with %s" % (out, launcher_file), flush=True)
        findings = report(out, *check(out, launcher_file, system_dlls=system_dlls, install_places=install_places,
                                      packages_key=packages_key))
        if findings.problems:
            touched = not keep
            raise RefusedByCheck("kept" if keep else "removed" if made else "emptied")
        made_bundle = Bundle(out, os.path.join(out, launcher_file), archive, findings, parts)
        if sbom:
            described = application or Application(None, publisher=publisher)
            described.name = described.name or name
            placed, own = write_sbom(sbom, made_bundle, described)
            wrote_sbom = True
            print("bundle: %s lists %s: %d files in known components, %d of their own" % (sbom, out, placed, own))
        if archive:
            write_archive(out, name, archive)
            print("bundle: %s holds %s under %s/" % (archive, out, name))
        # Last, once nothing more can fail.
        print("bundle: made %s with %s" % (out, launcher_file))
        return made_bundle
    except BaseException:
        if touched:
            undo_output(out, made)
        if wrote_sbom:
            os.remove(sbom)
        raise


def sign_every_file(out, signing, checked):
    """Signs the folder's PE files that carry no valid signature, with the
    key that check_key() has checked (or the signing command, several files
    at once), and says what it did."""
    say = lambda line: print("bundle: " + line, flush=True)  # noqa: E731
    subjects = []
    signed = sign_folder(out, lambda path, name: subjects.append(sign_checked(path, None, signing, checked, name, say)),
                         say=say, jobs=getattr(signing, "jobs", 1))
    if signed:
        print("bundle: signed %d of its programs and libraries by %s" % (len(signed), subjects[0]))
    else:
        print("bundle: every program and library in %s carries a valid signature already" % out)
