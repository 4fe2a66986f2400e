"""Makes a per-user Windows setup program of a shipped folder with Debian's
makensis (x86-64, Unicode, Modern UI 2): no installer stub or archive format
of its own.

DIR is checked first as check-bundle checks it, with NAME.exe as its
launcher; the setup program is not built when the check fails. Its window,
titled "NAME VERSION Setup", shows a welcome page, the license (with
--license), the folder to install into, the progress and a finish page
whose "Run NAME" starts the application. It installs without elevation into
%LOCALAPPDATA%\\Programs\\NAME (/D= when silent with /S), makes a
Start-menu shortcut NAME (and one on the desktop with --desktop-shortcut)
carrying the AppUserModelID of the folder's fault reporter, and registers
under the current user's Uninstall key. While the application runs, it asks
to close it and retry, or ends with status 3 having changed nothing (at
once when silent). Over an earlier version of NAME, the earlier version's
own uninstaller first removes what it installed. The uninstaller removes
exactly the files, shortcuts and key the installer made, the files Python
compiled from its .py files (__pycache__\\NAME.*.pyc), folders only when
they are then empty (what the user or the application added stays), and
the update downloads and fault reports in %LOCALAPPDATA%\\NAME. Both carry
the launcher's own icon and a version resource.

The same folder, options and SOURCE_DATE_EPOCH (else the commit time) give
the same bytes. With --sign (the options of scripts/build --sign) the
installer and its uninstaller are signed; the launcher in DIR must be signed
already, and is shipped as it is.
"""
from ..command_line import OneLineParser
from ..signing.options import signing_options
from .nsis_build import install_place, make_nsis
from .shared import add_installer_arguments, add_product_arguments, add_registered_arguments

__all__ = ["install_place", "main", "make_nsis"]


def main(arguments):
    """The installer command: parses its arguments and calls make_nsis();
    gives the exit status."""
    parser = OneLineParser(prog="installer", description=__doc__.split("\n\n")[0],
                           epilog=__doc__.split("\n\n")[-1])
    add_product_arguments(
        parser, "the application's name: its launcher NAME.exe in DIR, its install folder "
                "%%LOCALAPPDATA%%\\Programs\\NAME and its shortcuts' name (required)",
        "the version shown in the setup program's title and Windows' list of installed programs, whose release "
        "numbers (at most four, each at most 65535) are its version resource's; not empty, and without control "
        "characters (required)",
        "the installer file to write (required)",
        "the publisher shown in Windows' list of installed programs and the version resource (default: none)")
    add_registered_arguments(parser)
    parser.add_argument("--license", action="append", default=[], metavar="FILE",
                        help="a license file (UTF-8 text, at most 1 MiB) shown on the license page; given again, "
                             "each is shown in turn (default: no license page)")
    parser.add_argument("--copyright", metavar="TEXT",
                        help="the version resource's LegalCopyright (default: none)")
    add_installer_arguments(parser, "the installer and its uninstaller")
    options = parser.parse_args(arguments)
    make_nsis(options.folder, options.name, options.version, options.out, options.publisher,
              options.desktop_shortcut, signing_options(options), system_dlls=options.system_dlls,
              license_files=options.license, homepage=options.homepage, help_link=options.help_link,
              copyright=options.copyright, display_name=options.display_name)
    return 0
