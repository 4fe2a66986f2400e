"""Assembles the folder that is shipped: the interpreter, the application's
Apps tree, the launcher and the fault reporter, then checks it as check-bundle
does.

A name that Windows cannot hold in the interpreter's tree or the Apps tree
is refused, with the check's lines, before anything is written. A ._pth file
that does not list the launcher's folder gets a line "."; its other lines are
kept in their order. Nothing of the user's is overwritten or deleted, and on
failure DIR is left as it was (removed when the command made it); a folder
that its check refuses is kept for a look with --keep. Exit
status: 0 when the check passes, 1 when it or the assembly fails, 2 for a
usage error.
"""
import os

from ..command_line import OneLineParser, add_system_dll_option
from ..python_release.options import add_release_options, pins_fault, resolve
from ..publish.sbom import Application
from ..signing.options import add_sign_option, signing_options
from .entry_point import parse_entry
from .folder import RefusedByCheck, make_bundle
from .own_distribution import Described
from .packages import pip_sources


def bundle_name(options):
    """The application's name as the bundle gives it: --name without .exe,
    else the launcher image's."""
    given = options.name or os.path.basename(options.launcher or "launcher")
    return given[:-4] if given.lower().endswith(".exe") else given


def main(arguments):
    """The bundle command: parses its arguments and makes the folder with
    make_bundle(); gives the exit status."""
    parser = OneLineParser(prog="bundle", description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n")[1])
    parser.add_argument("--python", required=True, metavar="X.Y.Z|SRC",
                        help="the interpreter: a release of Python by its version, whose embeddable distribution "
                             "is downloaded from the release manifest, verified and cached; or a folder holding "
                             "python.exe, or a .zip of one such as Python's embeddable distribution, copied or "
                             "extracted into DIR (required)")
    parser.add_argument("--app", required=True, metavar="SRC",
                        help="the folder that holds Apps/, whose Apps tree is copied into DIR; with --entry, the "
                             "folder of the application's own packages, copied into DIR as it is (required)")
    parser.add_argument("--entry", metavar="MODULE[:FUNCTION]",
                        help="the application's entry point in SRC: a module, run as python -m MODULE runs it, or a "
                             "function in it, called, its return value the exit status; the bundle writes "
                             "Apps/Velmarode/main.py to start it (default: SRC's Apps/Velmarode/main.py)")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="the folder to make; it must not exist or be empty (required)")
    parser.add_argument("--launcher", metavar="FILE",
                        help="the launcher image, copied as it is: one scripts/build or a release made; an image "
                             "laid out otherwise, of another machine or with a damaged header is refused (default: "
                             "the kit's launcher image, VELMARODE_LAUNCHER_IMAGE when set, else the installed kit's "
                             "or dist/launcher.exe of this checkout)")
    parser.add_argument("--name", metavar="NAME",
                        help="the launcher's file name in DIR, with or without .exe (default: that of the launcher "
                             "image)")
    parser.add_argument("--zip", metavar="FILE",
                        help="also writes a reproducible archive of DIR under a top folder NAME, once the check "
                             "passes; FILE must not exist, and the archive's times are SOURCE_DATE_EPOCH, else the "
                             "commit time of these sources (default: no archive)")
    parser.add_argument("--requirements", metavar="FILE",
                        help="a requirements file in pip's format (best a lock made for Windows, with hashes) whose "
                             "packages are installed into DIR\\Lib\\site-packages for the interpreter on 64-bit "
                             "Windows, wheels only, with pip and packaging: Debian's python3-pip and python3-packaging "
                             "(default: no packages)")
    parser.add_argument("--find-links", action="append", default=[], metavar="DIR",
                        help="with --requirements: a folder or page of wheels for pip to look in; may be given more "
                             "than once (default: none, and pip's configuration: pip.conf, PIP_FIND_LINKS)")
    parser.add_argument("--no-index", action="store_true",
                        help="with --requirements: use no package index, only --find-links (default: the index of "
                             "pip's configuration: pip.conf, PIP_INDEX_URL, PIP_NO_INDEX)")
    parser.add_argument("--index-url", metavar="URL",
                        help="with --requirements: the package index to use instead of pip's configured one "
                             "(default: pip's configuration: pip.conf, PIP_INDEX_URL)")
    parser.add_argument("--extra-index-url", action="append", default=[], metavar="URL",
                        help="with --requirements: a further package index; may be given more than once (default: "
                             "none, and pip's configuration: pip.conf, PIP_EXTRA_INDEX_URL)")
    parser.add_argument("--no-fault-report", action="store_true",
                        help="leaves out the fault reporter, which otherwise writes an uncaught exception's traceback "
                             "to %%LOCALAPPDATA%%\\NAME\\logs, shows it in a message box when there is no standard "
                             "error (LAUNCHER_FAULT_DIALOG=0 at run time leaves the box out), and sets the process's "
                             "AppUserModelID (default: the reporter is added)")
    parser.add_argument("--app-id", metavar="ID",
                        help="the AppUserModelID the application's process sets and its shortcuts carry: at most 128 "
                             "ASCII letters, digits, dots, hyphens and underscores, as CompanyName.ProductName "
                             "(default: from --publisher and NAME, Pascal-cased: My Company and my app give "
                             "MyCompany.MyApp)")
    parser.add_argument("--publisher", metavar="TEXT",
                        help="the publisher, the first part of the default --app-id (default: none, and the ID is "
                             "NAME's alone)")
    parser.add_argument("--tkinter", metavar="X.Y.Z|SRC",
                        help="adds tkinter's parts, which Python's embeddable distribution leaves out, from the "
                             "full runtime of the release X.Y.Z (downloaded and verified as --python X.Y.Z), a "
                             "Windows installation of the same Python version (x64), a folder holding them at its "
                             "top as the embeddable distribution is laid out, a .zip of either, or the Tcl/Tk "
                             "component .msi of Python's installer, unpacked with msitools' msiextract (default: "
                             "none)")
    parser.add_argument("--one-instance", action="store_true",
                        help="adds the one-instance module velmarode_instance, with which a later start hands its "
                             "paths and links to the running application, for a folder whose installers register "
                             "file types or URL schemes; the check then requires pythonw.exe, which those start "
                             "(default: not added)")
    parser.add_argument("--keep", action="store_true",
                        help="leaves DIR in place when its check refuses it, for a look (default: DIR is then "
                             "removed, or emptied when it was an empty folder already)")
    add_release_options(parser)
    parser.add_argument("--sbom", metavar="FILE",
                        help="also writes the folder's software bill of materials (CycloneDX 1.6, JSON) once the "
                             "check passes: the interpreter, each installed distribution, tkinter's Tcl and Tk, the "
                             "launcher and the kit's parts with their files and SHA-256s, and each file none of them "
                             "holds; FILE must not exist, and the bill's time is SOURCE_DATE_EPOCH, else the commit "
                             "time of these sources (default: none)")
    parser.add_argument("--version", metavar="VERSION",
                        help="the application's version: Lib\\site-packages gets its dist-info NAME-VERSION.dist-info, "
                             "which importlib.metadata reads at run time, and the bill of materials names it "
                             "(default: none)")
    add_system_dll_option(parser)
    add_sign_option(parser, "every program and library in DIR (.exe, .dll, .pyd) that carries no signature matching "
                            "its bytes, before the check and the archive: Smart App Control blocks unsigned ones; "
                            "those signed already, such as Python's own, are left as they are", False)
    options = parser.parse_args(arguments)
    if options.no_fault_report and options.app_id is not None:
        parser.error("--app-id goes with the fault reporter, which --no-fault-report leaves out")
    entry = parse_entry(options.entry) if options.entry is not None else None
    if options.entry is not None and entry is None:
        parser.error('--entry "%s" is no module name or module:function such as "myapp" or "myapp.gui:main"' % (
            options.entry))
    sources = pip_sources(options.find_links, options.no_index, options.index_url, options.extra_index_url)
    if sources and not options.requirements:
        parser.error("--find-links, --no-index, --index-url and --extra-index-url go with --requirements")
    fault = pins_fault(options.python, options.tkinter, options.python_sha256, options.tkinter_sha256)
    if fault:
        parser.error(fault)
    options.python, options.tkinter, _ = resolve(options.python, options.tkinter, options.python_sha256,
                                                 options.tkinter_sha256, options.python_mirror, options.offline,
                                                 options.cache)
    try:
        make_bundle(options.python, options.app, options.out, options.launcher, options.name, options.zip,
                    options.requirements, sources, options.system_dlls, options.tkinter, signing_options(options),
                    fault_report=not options.no_fault_report, app_id=options.app_id, publisher=options.publisher,
                    keep=options.keep, sbom=options.sbom,
                    application=Application(None, options.version, options.publisher), entry=entry,
                    described=Described(bundle_name(options), options.version) if options.version else None,
                    one_instance=options.one_instance)
    except RefusedByCheck as refused:
        if refused.fate == "kept":
            print("bundle: kept %s as its check found it, for a look; it will not start the application" % (
                options.out))
        else:
            print("bundle: %s %s, which its check refuses (--keep leaves it for a look)" % (refused.fate,
                                                                                              options.out))
        raise
    return 0
