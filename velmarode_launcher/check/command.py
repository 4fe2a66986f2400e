"""Says, before shipping, whether the launcher in a folder will start the
application, and why not. Started from the desktop the launcher has no
standard error: each fault found here is one a user would only see as
"nothing happens".

One line per finding, naming the file (relative to DIR) and what to do; the
last line is the verdict. Exit status: 0 when the application will start
(warnings may be printed), 1 when something stops it or, with --run, when
the application ended with another status than 0; 2 for a usage error.

Needs only Python's standard library, 3.8 or newer, on any system.
"""
import os
import re

from ..command_line import OneLineParser, add_system_dll_option
from .launcher import find_launcher
from .names import InstallPlace
from .sbom_coverage import check_sbom
from .verdict import Findings, check, report
from .wine_run import run_launcher
from ..tools import need_tool


# A whole Windows path: a drive's, or a share's (\\server\share).
WINDOWS_FOLDER = re.compile(r"([A-Za-z]:\\|\\\\[^\\]+\\[^\\]+)[^\x00-\x1f]*\Z")


def main(arguments):
    """The check-bundle command: parses its arguments, checks DIR (and with
    --run starts its launcher); gives the exit status."""
    parser = OneLineParser(prog="check-bundle", description=__doc__.split("\n\n")[0],
                           epilog=__doc__.split("\n\n")[1])
    parser.add_argument("folder", metavar="DIR", help="the folder to check, as it will be shipped")
    parser.add_argument("--launcher", metavar="NAME",
                        help="the launcher's file name in DIR (default: the one .exe there that is a GUI program "
                             "importing only KERNEL32 and SHELL32)")
    parser.add_argument("--run", action="store_true",
                        help="once the checks pass, starts the launcher in DIR with its standard error captured "
                             "(under Wine when not on Windows: in WINEPREFIX when set, else in a prefix of its own "
                             "that is removed after, made ready first so that Wine's own messages are not taken for the "
                             "application's) and prints its failure line or exit status, and the path of the report "
                             "that the fault reporter left, if any (a copy when the prefix is removed)")
    parser.add_argument("--install-prefix", metavar="TEXT",
                        help="the Windows folder DIR's files will be installed in, where the lengths of their paths "
                             "are measured, such as C:\\Program Files\\MyApp (default: the per-user folder "
                             "C:\\Users\\USER\\AppData\\Local\\Programs\\NAME, NAME the launcher's, for a user "
                             "name of 20 characters, the longest Windows allows)")
    parser.add_argument("--sbom", metavar="FILE",
                        help="the folder's software bill of materials (CycloneDX JSON, as scripts/bundle --sbom and "
                             "scripts/ship write it): one line says how many of the folder's files it places in a "
                             "known component, and a warning each way it does not describe the folder (default: "
                             "none)")
    add_system_dll_option(parser)
    options = parser.parse_args(arguments)
    folder, launcher_name, run = options.folder, options.launcher, options.run
    if not os.path.isdir(folder):
        parser.error("%s is not a folder" % folder)
    if run and os.name != "nt":
        need_tool("wine", "check-bundle --run")
    places = None
    if options.install_prefix is not None:
        if not WINDOWS_FOLDER.match(options.install_prefix):
            parser.error("--install-prefix %s is no Windows folder: give a whole path such as C:\\Program Files\\MyApp"
                         % options.install_prefix)
        places = [InstallPlace(options.install_prefix, "--install-prefix")]

    launcher, findings = check(folder, launcher_name, system_dlls=options.system_dlls, install_places=places)
    if options.sbom:
        check_sbom(folder, options.sbom, findings)
    status = 1 if report(folder, launcher, findings).problems else 0
    if status != 0 or not run:
        return status
    launcher = find_launcher(folder, launcher_name, Findings())
    status, line, left = run_launcher(folder, launcher)
    if left:
        print("run: the fault reporter left a report of the run: %s" % left)
    print(line)
    return status
