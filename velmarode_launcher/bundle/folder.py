"""Assembles the folder that is shipped, as a function: the interpreter, the
application's Apps tree and the launcher, the packages, then the folder's
check, then its archive. Everything is checked before the first file is
written (bundle_plan.py); on failure the folder is left as it was (removed
when it was made here)."""
import os
import shutil
import zipfile

from ..bounded_files import sha256
from ..check import pth_file
from ..check.interpreter import shipped_interpreter
from ..check.main_module import MODULE
from ..check.sbom_coverage import folder_files
from ..check.verdict import check, report
from ..errors import AlreadySaid, Refusal
from ..launcher import ico_format
from ..launcher.icon_images import icon_images
from ..publish.sbom import Application, write_sbom
from ..signing.folder import sign_folder
from ..signing.sign import sign_checked
from ..source_date import source_date
from ..work_folders import undo_output
from . import fault_report as fault_reporter, instance, packages, tkinter, updater
from .archive import write_archive
from .bundle_plan import plan_bundle
from .entry_point import MAIN_FILE, main_source
from .own_distribution import add_own_distribution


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


def copy_application(app, entry, top, out, application):
    """Copies the Apps tree of `app` into `out`, or with an entry the names
    `top` of `app` and the main module that starts it, of the application
    NAME (`application`)."""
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
        file.write(main_source(entry, application))


def make_bundle(python, app, out, launcher=None, name=None, archive=None, requirements=None, sources=(),
                system_dlls=(), tkinter_source=None, signing=None, fault_report=True, app_id=None, publisher=None,
                keep=False, install_places=None, update=None, sbom=None, application=None, interpreter_sha256=None,
                entry=None, described=None, packages_key=None, one_instance=False, document_icons=(), written=None):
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
    launcher's icon rules take) written as an .ico beside the launcher.
    `written` (None: none) is called once every file is in the folder,
    before its check, which changes none of them. Says what it does on
    standard output. Gives the Bundle made; raises Refusal, or AlreadySaid,
    or, when the check fails, RefusedByCheck (its lines are printed), with
    `out` left as it was, or with `keep` as the check found it."""
    touched = made = wrote_sbom = False
    try:
        # Everything is checked before the first file is written, the time
        # that the archive and the bill carry first.
        source_date()
        plan = plan_bundle(python, app, out, launcher, name, archive, requirements, sources, tkinter_source, signing,
                           fault_report, app_id, publisher, sbom, entry)
        made, touched = not os.path.exists(out), True
        os.makedirs(out, exist_ok=True)
        # The folder's contents, in order. A step that adds files to the
        # folder (a fault reporter, tkinter's parts, signing every PE file)
        # goes at the end of this sequence, where it is marked, before the
        # check, which judges what it adds.
        parts = Parts()
        parts.interpreter_files = copy_interpreter(python, plan.kind, out)
        if plan.kind == "zip":
            parts.interpreter_archive = os.path.basename(python)
            parts.interpreter_sha256 = interpreter_sha256 or sha256(python)
        parts.launcher_record = plan.launcher + ".buildinfo" if os.path.isfile(plan.launcher + ".buildinfo") else None
        parts.application_files = copy_application_and_launcher(app, entry, plan, out, parts.interpreter_files)
        interpreter = shipped_interpreter(out)
        pth = os.path.join(out, interpreter.pth) if interpreter and interpreter.pth else None
        list_own_folder(pth)
        if requirements:
            parts.packages = packages.install_requirements(requirements, out, interpreter, plan.pip_python,
                                                           list(sources))
        if described is not None:
            parts.application_files += add_distribution(out, described, parts.application_files, pth)
        if tkinter_source is not None:
            tkinter.add_parts(tkinter_source, out, interpreter)
        if fault_report:
            parts.kit_parts.append(add_fault_reporter(out, plan.name, plan.app_id, pth, parts.interpreter_files))
        if update is not None:
            parts.kit_parts.append(add_update_module(out, update, pth, parts.interpreter_files))
        if one_instance:
            parts.kit_parts.append(add_instance_module(out, pth, parts.interpreter_files))
        parts.application_files += write_document_icons(out, document_icons)
        # (Steps that add files to the folder go here.)
        if signing:  # last, so that it signs what every step before added
            sign_every_file(out, signing, plan.checked)
        if written:
            written()
        findings = check_folder(out, plan.launcher_file, system_dlls, install_places, packages_key)
        if findings.problems:
            touched = not keep
            raise RefusedByCheck("kept" if keep else "removed" if made else "emptied")
        made_bundle = Bundle(out, os.path.join(out, plan.launcher_file), archive, findings, parts)
        if sbom:
            write_bill(sbom, made_bundle, application or Application(None, publisher=publisher), plan.name)
            wrote_sbom = True
        if archive:
            write_archive(out, plan.name, archive)
            print("bundle: %s holds %s under %s/" % (archive, out, plan.name))
        # Last, once nothing more can fail.
        print("bundle: made %s with %s" % (out, plan.launcher_file))
        return made_bundle
    except BaseException:
        if touched:
            undo_output(out, made)
        if wrote_sbom:
            os.remove(sbom)
        raise


def copy_interpreter(python, kind, out):
    """Copies the interpreter's folder or extracts its .zip into `out`; gives
    the paths it put there."""
    if kind == "folder":
        shutil.copytree(python, out, dirs_exist_ok=True)
    else:
        with zipfile.ZipFile(python) as source:
            source.extractall(out)
    return folder_files(out)


def copy_application_and_launcher(app, entry, plan, out, interpreter_files):
    """Copies the application, the launcher as NAME.exe and its icon as
    NAME.ico; gives the application's own paths (all but the interpreter's
    and the launcher)."""
    copy_application(app, entry, plan.top, out, plan.name)
    shutil.copyfile(plan.launcher, os.path.join(out, plan.launcher_file))
    if plan.icon is not None:
        with open(os.path.join(out, plan.icon_file), "wb") as file:
            file.write(plan.icon)
    not_own = set(interpreter_files) | {plan.launcher_file}
    return [path for path in folder_files(out) if path not in not_own]


def list_own_folder(pth):
    """Lets the ._pth file `pth` (None: none) list the launcher's folder."""
    if pth and pth_file.list_own_folder(pth):
        print("bundle: %s: added a line . so that the launcher's folder is searched" % os.path.basename(pth))


def add_distribution(out, described, application_files, pth):
    """Adds the application's dist-info (own_distribution.Described) and
    lets the ._pth file list Lib\\site-packages; gives the paths written."""
    written = add_own_distribution(out, described, application_files)
    print("bundle: added the application's dist-info, %s %s: %s" % (
        described.name, described.version, written[0].rsplit("/", 1)[0]))
    if pth and pth_file.list_site_packages(pth):
        print("bundle: %s: added a line Lib\\site-packages after . so that the dist-info is found" %
              os.path.basename(pth))
    return written


def add_fault_reporter(out, name, app_id, pth, interpreter_files):
    """Adds the fault reporter for NAME; gives its part of the bill of
    materials: (its name, what it is, its paths)."""
    written = fault_reporter.add_fault_reporter(out, name, app_id, pth)
    print("bundle: added the fault reporter for %s, AppUserModelID %s: %s" % (name, app_id, ", ".join(written)))
    return (fault_reporter.COMPONENT, fault_reporter.DESCRIPTION, [
        path for path in written if path not in interpreter_files])


def add_update_module(out, update, pth, interpreter_files):
    """Adds the update module and its settings (updater.UpdateSettings);
    gives its part of the bill of materials."""
    written = updater.add_updater(out, update, pth)
    print("bundle: added the update module for %s %s, its feed in %s: %s" % (
        update.name, update.version, update.download_url, ", ".join(written)))
    return (updater.COMPONENT, updater.DESCRIPTION, [path for path in written if path not in interpreter_files])


def add_instance_module(out, pth, interpreter_files):
    """Adds the one-instance module; gives its part of the bill of materials."""
    written = instance.add_instance_module(out, pth)
    print("bundle: added the one-instance module: %s" % ", ".join(written))
    return (instance.COMPONENT, instance.DESCRIPTION, [path for path in written if path not in interpreter_files])


def write_document_icons(out, document_icons):
    """Writes each (source, file name) icon as an .ico beside the launcher,
    refusing a name the folder holds already; gives the names written."""
    for source, icon_name in document_icons:
        target = os.path.join(out, icon_name)
        if os.path.lexists(target):
            raise Refusal("%s is in the folder already, and a file type's icon is written by that name; rename it" %
                          icon_name)
        with open(target, "wb") as file:
            file.write(ico_format.write(icon_images(source)))
    return [icon_name for _, icon_name in document_icons]


def check_folder(out, launcher_file, system_dlls, install_places, packages_key):
    """The folder's check, its lines and verdict printed; gives its Findings."""
    print("bundle: checking %s with %s" % (out, launcher_file), flush=True)
    return report(out, *check(out, launcher_file, system_dlls=system_dlls, install_places=install_places,
                              packages_key=packages_key))


def write_bill(sbom, made_bundle, application, name):
    """Writes the bill of materials `sbom` of the Bundle for the
    publish.sbom.Application (its name None: NAME)."""
    application.name = application.name or name
    placed, own = write_sbom(sbom, made_bundle, application)
    print("bundle: %s lists %s: %d files in known components, %d of their own" % (sbom, made_bundle.folder, placed,
                                                                                  own))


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
