"""The keys of pyproject.toml a release reads, each declared once: the
kit's table [tool.velmarode-launcher] (KEYS) and the keys of [project]
(PROJECT_KEYS), with their kind, description, default and the checks of
their value alone. A check that needs another key's value or the project's
files is made where the value is used (project_settings.py and the modules
it calls), as is download-url's, which --download-url replaces.
scripts/docs-reference writes the settings reference from these
declarations."""
import re

from ..app_id import app_id_fault
from ..bundle.own_distribution import PROJECT_NAME
from ..bundle.requirement_lines import requirement_fault
from ..check.names import installed_path_fault
from ..data_folder import data_folder_fault
from ..installers.associations import content_type_fault, description_fault, extension_fault, scheme_fault
from ..installers.product_texts import display_name_fault
from ..installers.registry import FORMATS
from ..publish.winget import identifier_fault
from ..python_release.version import pin_fault
from ..update.channels import STABLE, channel_fault
from ..windows_names import is_windows_file_name
from .setting_kinds import (BOOLEAN, BOOLEAN_OR_PATH, STRING, STRING_OR_TABLE, STRING_TABLE, STRINGS, TABLES,
                            WHOLE_NUMBER, Key, declared, quoted)
from .update_settings import TABLE, UPDATE_VALID_DAYS, UPDATE_VALID_DAYS_MOST

INSTALLERS = tuple(FORMATS)
DEFAULT_INSTALLERS = [key for key, installer in FORMATS.items() if installer.by_default]

# Characters of a version (PEP 440, with its local part and epoch) that can
# stand in a file name.
VERSION_TEXT = re.compile(r"[A-Za-z0-9][A-Za-z0-9.+!_-]*")
# A PEP 508 requirement begins with a name (on one line, as every value is:
# setting_kinds.py).
REQUIREMENT_TEXT = re.compile(r"[A-Za-z0-9].*")


def project_name_fault(name):
    if PROJECT_NAME.fullmatch(name):
        return None
    return '"%s" is no project name such as my-app: letters, digits, and . _ - between them' % name


def version_fault(version):
    return None if VERSION_TEXT.fullmatch(version) else '"%s" is no version such as 1.2.0' % version


def dependency_fault(line):
    # Each becomes a line of a requirements file: one that is no
    # requirement, such as a pip option, would change what is installed.
    if not REQUIREMENT_TEXT.fullmatch(line):
        return 'holds "%s", which is no requirement such as "name==1.0"' % line
    fault = requirement_fault(line)
    return 'holds "%s", which %s' % (line, fault) if fault else None


def exe_name_fault(name):
    """Why `name` cannot be the launcher's and the artifacts' name (the
    text after the key naming it), or None."""
    if not is_windows_file_name(name):
        return '"%s" is no Windows file name; give one in [%s] exe-name' % (name, TABLE)
    fault = installed_path_fault(name) or data_folder_fault(name)
    return '"%s": %s' % (name, fault) if fault else None


def installer_fault(kind):
    if kind in INSTALLERS:
        return None
    return 'holds "%s"; it takes %s and %s' % (kind, ", ".join(INSTALLERS[:-1]), INSTALLERS[-1])


def dll_name_fault(name):
    return None if is_windows_file_name(name) else '"%s" is no DLL\'s file name' % name


def valid_days_fault(days):
    if 1 <= days <= UPDATE_VALID_DAYS_MOST:
        return None
    return "is %d; give 1 to %d days" % (days, UPDATE_VALID_DAYS_MOST)


def recovery_key_fault(text):
    if re.fullmatch("[0-9a-fA-F]{64}", text):
        return None
    return '"%s" is no public key: give the 64 hexadecimal digits that update-key --recovery printed' % text


KEYS = declared(
    Key("python", STRING, 'the interpreter: a release ("3.13.1"), an embeddable .zip or a folder holding python.exe '
        "(relative to the project, or absolute); required", missing='is missing: name the interpreter, a release such as "3.13.1", or an embeddable .zip or a '
        "folder holding python.exe, relative to the project"),
    Key("app", STRING, "the folder holding the application's code, relative to the project (default: the project)"),
    Key("entry", STRING, "the entry point: \"module\" or \"module:function\" (default: [project.gui-scripts]'s one)"),
    Key("icon", STRING, "the launcher's icon: an .ico of the six sizes or a square PNG of 256 pixels or more"),
    Key("exe-name", STRING, "the launcher's name and the name of every artifact (default: [project] name)",
        check=exe_name_fault),
    Key("display-name", STRING, "the name users see: the setup program's title and pages, the shortcuts, Windows' "
        "list of installed programs, the launcher's FileDescription and ProductName, the MSI's ProductName, the MSIX "
        "DisplayName and winget's PackageName (default: exe-name, itself [project] name by default)",
        check=display_name_fault),
    Key("publisher", STRING, "the publisher the installers register, and the launcher's CompanyName (default: none)"),
    Key("copyright", STRING, "the launcher's and the setup program's LegalCopyright (default: none, left out)"),
    Key("requirements", STRING, "a requirements file or lock (best with hashes) installed instead of [project] "
        "dependencies"),
    Key("find-links", STRINGS, "folders (relative to the project) or URLs where pip looks for wheels (default: none)",
        default=[]),
    Key("index-url", STRING, "the package index pip uses (default: pip's own configuration)"),
    Key("no-index", BOOLEAN, "true: no package index at all, only find-links (default: false)", default=False),
    Key("installers", STRINGS, 'the installers a release makes, of "nsis", "msi" and "msix" (default: nsis, msi)',
        default=DEFAULT_INSTALLERS, item_check=installer_fault),
    Key("desktop-shortcut", BOOLEAN, "true: the installers also make a desktop shortcut (default: false)",
        default=False),
    Key("per-machine", BOOLEAN, "true: the MSI installs for all users into Program Files, with elevation (default: "
        "false)", default=False),
    Key("msi-version", STRING, "the MSI's version, for a project version Windows Installer cannot order (2024.12.1, "
        "1.2.0rc1)"),
    Key("system-dlls", STRINGS, "DLL names the target machines provide outside Windows, which the check takes as "
        "found", default=[], item_check=dll_name_fault),
    Key("tkinter", BOOLEAN_OR_PATH, "tkinter's parts: true (the release's full runtime), a release \"X.Y.Z\", or a "
        "path", default=False),
    Key("fault-report", BOOLEAN, "false: the folder carries no fault reporter (default: true)", default=True),
    Key("app-id", STRING, "the AppUserModelID of the process and its shortcuts (default: from publisher and "
        "exe-name)", check=quoted(app_id_fault, '"%s" cannot be an AppUserModelID: %s')),
    Key("file-types", TABLES, "the document types the installers register, each a table of extension, description, "
        "and optionally icon and content-type (default: none)", default=[], fields=(
            Key("extension", STRING, 'the extension with its dot, such as ".notes"; required', missing="is missing",
                check=quoted(extension_fault, '"%s" %s')),
            Key("description", STRING, 'the type\'s name as Explorer shows it, such as "Notes document"; required',
                missing="is missing", check=description_fault),
            Key("icon", STRING, "the documents' icon, an .ico of the six sizes or a square PNG, relative to the "
                "project (default: the launcher's)"),
            Key("content-type", STRING, 'the media type, such as "application/x-notes" (default: none)',
                check=quoted(content_type_fault, '"%s" %s')))),
    Key("url-schemes", STRINGS, 'the URL schemes the application answers, such as "notes" for notes://... links '
        "(default: none)", default=[], item_check=quoted(scheme_fault, '"%s" %s')),
    Key("start-on-login", BOOLEAN, "true: the setup program offers to start the application at sign-in, checked, and "
        "a silent install registers it (default: false)", default=False),
    Key("python-sha256", STRING, "the SHA-256 the embeddable distribution must have, the release's or python's file "
        "(64 hex digits)", check=pin_fault),
    Key("tkinter-sha256", STRING, "the SHA-256 the release's full runtime, or tkinter's file, must have (64 hex "
        "digits)", check=pin_fault),
    Key("python-mirror", STRING, "another folder of releases than python.org's /ftp/python/: an HTTPS URL or a "
        "project folder"),
    Key("offline", BOOLEAN, "true: no connection is opened; releases come from the cache and a mirror folder "
        "(default: false)", default=False),
    Key("download-url", STRING, "the https:// folder the release is published in: winget's installer URLs, the "
        "update feed"),
    Key("update-key", STRING, "the Ed25519 private key that signs the update feed, relative to the project"),
    Key("previous-releases", STRINGS, "earlier releases' NAME-VERSION-win_amd64.zip (relative to the project), each "
        "the base of a delta (default: none)", default=[]),
    Key("update-valid-days", WHOLE_NUMBER, "how many days the signed update feed is believed (default: 90, at most "
        "3650)", default=UPDATE_VALID_DAYS, check=valid_days_fault),
    Key("update-channel", STRING, "the release's channel: stable (its feed update.feed), or another such as beta "
        "(its feed update-NAME.feed) (default: stable)", default=STABLE, check=quoted(channel_fault, '"%s" %s')),
    Key("update-recovery-key", STRING, "the recovery key's public key (64 hexadecimal digits, of update-key "
        "--recovery), shipped beside the update key's", check=recovery_key_fault),
    Key("update-endorsements", STRINGS, "endorsement files (of update-key --endorse), relative to the project, put "
        "into the signed feed (default: none)", default=[]),
    Key("winget-id", STRING, "the winget PackageIdentifier (default: the AppUserModelID)",
        check=quoted(identifier_fault, '"%s" is no winget PackageIdentifier: %s')),
    Key("msix-name", STRING, "the MSIX package's Identity Name: 3 to 50 letters, digits, dots, hyphens (default: "
        "winget's)"),
    Key("msix-publisher", STRING, "the MSIX package's Publisher: the Store's distinguished name, or the signer's "
        "subject"),
    Key("sign-command", STRINGS, "a signing service's command, program then arguments, {file} the file it signs in "
        "place"),
    Key("sign-certificate", STRING, "the signer's certificate (PEM, relative to the project) sign-command's files "
        "must carry"),
)

# The keys of [project] that a release reads; the table's other keys are
# left to the tools that read them.
PROJECT_KEYS = declared(
    Key("name", STRING, "the application's name: the launcher's and every artifact's, unless exe-name gives one; "
        "required", missing="is missing", check=project_name_fault),
    Key("version", STRING, "the release's version, written here (a dynamic version is refused); required",
        missing="is missing", check=version_fault),
    Key("dependencies", STRINGS, "PEP 508 lines, installed for the bundled interpreter on 64-bit Windows, wheels only",
        default=[], item_check=dependency_fault),
    Key("license", STRING_OR_TABLE, 'an SPDX expression, {text = "..."} or {file = "..."}: the bill of materials\', '
        "winget's", wrong='must be a string (an SPDX expression such as "MIT"), or a table with text or file'),
    Key("description", STRING, "the one-line description: winget's ShortDescription and the bill of materials'"),
    Key("urls", STRING_TABLE, "Homepage (else Repository or Source) is winget's PackageUrl; all go into the bill of "
        "materials", default={}),
    Key("classifiers", STRINGS, "the license classifiers name the license of a {file = ...} license", default=[]),
    Key("gui-scripts", STRING_TABLE, "its one entry is the application's entry point when no entry key is given",
        wrong='must be a table of strings, such as myapp = "myapp.gui:main"'),
    Key("license-files", STRINGS, "patterns of the license files the setup program's license page shows, in their "
        "order"),
)
