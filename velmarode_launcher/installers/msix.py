"""Makes an MSIX package (x64 .msix) of a shipped folder, for the Microsoft
Store, which signs it, or signed for sideloading and managed deployment.

DIR is checked first as check-bundle checks it, with NAME.exe as its
launcher. Every file of DIR goes under the package's root, NAME.exe as a
full-trust desktop application (Windows 10 1809 and later), with logos made
from NAME.exe's icon. The package's Identity is --msix-name, --msix-publisher
and the version as four numbers, the last 0; Windows installs it under
C:\\Program Files\\WindowsApps and updates it as a whole.

The same folder, options and SOURCE_DATE_EPOCH (else the commit time) give
the same bytes. With --sign (the options of scripts/build --sign) the
package is signed and verified before it is written as FILE; the
certificate's subject must then be --msix-publisher.
"""
import os

from ..check.names import InstallPlace
from ..command_line import OneLineParser, add_system_dll_option
from ..errors import Refusal
from ..signing.chain import certificates_in
from ..signing.options import add_sign_option, signing_options
from ..signing.sign import check_key, require_signing_tools, sign_checked
from ..signing.sign_command import SignCommand
from ..source_date import source_date
from ..tools import OSSLSIGNCODE_LEAST, need_tool_version
from .associations import refuse_without_windowed
from .msix_archive import MOST, date_signature, part_name_fault, size_bound, write_package
from ..windows_names import printable
from .msix_manifest import (LOGO_FOLDER, certificate_publisher, identity_name_fault, logos, manifest, text_fault,
                            package_version, package_version_fault, publisher_fault, publisher_id)
from .product_texts import check_display_name
from .shared import (add_product_arguments, check_inputs, empty_folders, finish, folder_contents,
                     launcher_icon, require_tools, work_folder)

# Where Windows installs a package, for a version of the longest form.
WINDOWS_APPS = "C:\\Program Files\\WindowsApps\\"
LONGEST_VERSION = "65535.65535.65535.0"
# What is left of 4 GiB for the manifest, the block map and the end records.
FORMAT_RESERVE = 64 * 1024 * 1024
UNSIGNED = "msix: %s is unsigned: it is for the Microsoft Store, which signs it (sideloading needs --sign)"


def install_place(name, msix_name=None, msix_publisher=None):
    """Where Windows installs the package's files, as the check measures it:
    its folder under WindowsApps, named by its full name."""
    folder = "%s%s_%s_x64__%s" % (WINDOWS_APPS, msix_name or name, LONGEST_VERSION,
                                  publisher_id(msix_publisher or ""))
    return InstallPlace(folder, "the MSIX", "C:\\Program Files\\WindowsApps\\%s_VERSION_x64__%s" % (
        msix_name or name, publisher_id(msix_publisher or "")))


def check_identity(msix_name, msix_publisher, version, keys=("--msix-name", "--msix-publisher", "--version")):
    """Refuses a Name, Publisher or version (the project's) that the
    manifest cannot carry, naming `keys`, where each came from."""
    fault = identity_name_fault(msix_name or "")
    if fault:
        raise Refusal('%s "%s" cannot be the package\'s Name: %s' % (keys[0], msix_name or "", fault))
    if not msix_publisher:
        raise Refusal("%s is needed: the Publisher that the Store gives the reserved name, or the signing "
                      "certificate's subject" % keys[1])
    fault = publisher_fault(msix_publisher)
    if fault:
        raise Refusal('%s "%s" cannot be the package\'s Publisher: %s' % (keys[1], msix_publisher, fault))
    fault = package_version_fault(version)
    if fault:
        raise Refusal('%s "%s" gives no package version of four numbers up to 65535: %s' % (
            keys[2], version, fault))


def manifest_texts(shown, publisher, description, launcher, keys):
    """The texts the manifest takes, as text_fault() takes them: the
    DisplayName `shown`, the PublisherDisplayName, the Description (None:
    the DisplayName) and the Executable, each with the key it comes from
    (`keys`: the shown name's, the publisher's, the description's and the
    launcher's)."""
    return [("DisplayName", keys[0], shown), ("PublisherDisplayName", keys[1], publisher),
            ("Description", keys[2] if description is not None else keys[0], description or shown),
            ("Executable", keys[3], launcher)]


def check_texts(texts):
    """Refuses the first of the manifest's texts (manifest_texts()) that
    its schema type refuses, naming where it comes from."""
    fault = text_fault(texts)
    if fault:
        field, where, text, why = fault
        raise Refusal('%s "%s" cannot be the package\'s %s: %s' % (where, printable(text), field, why))


def signer_certificate(checked):
    """The signer's certificate (PEM) of what check_key() gave: a key's, or
    the one a signing command was given or has signed with; None when a
    command's is not known yet."""
    if isinstance(checked, SignCommand):
        return checked.expected.pem if checked.expected else None
    return certificates_in(checked[3])[0]


def refuse_other_publisher(checked, msix_publisher, key="--msix-publisher"):
    """Refuses signing with a certificate whose subject is not the
    Publisher: Windows would refuse the package. `checked`: what
    check_key() gave; a signing command whose signer is not known yet is
    judged once it has signed."""
    certificate = signer_certificate(checked)
    if certificate is None:
        return
    subject = certificate_publisher(certificate)
    if subject != msix_publisher:
        raise Refusal('%s "%s" is not the signing certificate\'s subject "%s": a signed package\'s Publisher is its '
                      "certificate's subject" % (key, msix_publisher, subject))


def refuse_backslashes(folder):
    """Refuses a name holding a backslash, which Linux allows: the package's
    part names and Windows would read it as a folder's end."""
    for root, names, files in os.walk(folder):
        for name in sorted(names + files):
            if "\\" in name:
                raise Refusal("%s cannot be in an MSIX package: its name holds a backslash, which Windows reads as the "
                              "end of a folder's name; rename it" % os.path.relpath(os.path.join(root, name), folder))


def package_files(folder, launcher):
    """The folder's files for the package, [(relative, path relative to the
    folder)], sorted, and its empty folders, which a package cannot hold;
    refuses a name the package cannot hold and a folder over 4 GiB."""
    refuse_backslashes(folder)
    files, folders, _ = folder_contents(folder)
    seen, total = {}, 0
    for relative in files + folders:
        fault = part_name_fault(relative)
        if relative.split("\\")[0].lower() == LOGO_FOLDER.lower():
            fault = "the package's logos go into %s" % LOGO_FOLDER
        if fault:
            raise Refusal("%s cannot be in an MSIX package: %s" % (relative, fault))
        other = seen.setdefault(relative.lower(), relative)
        if other != relative:
            raise Refusal("%s cannot be in an MSIX package beside %s: part names are the same without case" % (
                relative, other))
    for relative in files:
        total += size_bound(relative, os.path.getsize(os.path.join(folder, relative.replace("\\", os.sep))))
    if total > MOST - FORMAT_RESERVE:
        raise Refusal("the folder is %.1f GiB as a package, more than the 4 GiB an MSIX package of this kit holds "
                      "(osslsigncode writes no ZIP64 fields)" % (total / 1024.0 ** 3))
    if launcher not in files:
        raise Refusal("%s is not in the folder" % launcher)
    return [(relative, relative.replace("\\", os.sep)) for relative in sorted(files)], empty_folders(files, folders)


def make_msix(folder, name, version, out, publisher=None, desktop_shortcut=False, signing=None, checked=False,
              system_dlls=(), msix_name=None, msix_publisher=None, description=None, display_name=None,
              associations=None):
    """Writes the MSIX package `out` of the shipped `folder`, whose launcher
    is NAME.exe (`name`), for the project's `version` (its four numbers, the
    last 0), with the Identity Name `msix_name`, the Publisher
    `msix_publisher` (a distinguished name), the PublisherDisplayName
    `publisher`, the DisplayName `display_name` (None: NAME) and the
    `description` (None: the DisplayName), signed with the
    SigningOptions or SignCommand `signing` (None: not signed, for the
    Store). A package's application gets its Start-menu entry from
    Windows: `desktop_shortcut` is not taken. With `checked` the caller has
    just checked the folder. The associations.Associations `associations`
    (None: none) are declared as the manifest's extensions. Says what it
    made; gives `out`. Raises Refusal."""
    check_identity(msix_name, msix_publisher, version)
    check_display_name(display_name)
    if not publisher:
        raise Refusal("--publisher is needed: the package's PublisherDisplayName")
    check_texts(manifest_texts(display_name or name, publisher, description, name + ".exe", (
        "--display-name" if display_name is not None else "--name", "--publisher", "--app-description", "--name")))
    if not os.path.isdir(folder):
        raise Refusal("%s is not a folder" % folder)
    refuse_without_windowed(folder, associations)
    require_tools("msix")
    if signing:
        require_signing_tools()
    launcher = name + ".exe"
    # Names and size first: the folder's check reads every file.
    files, empty = package_files(folder, launcher)
    key = check_key(signing) if signing else None
    if key:
        refuse_other_publisher(key, msix_publisher)
    if signing:
        need_tool_version("osslsigncode", OSSLSIGNCODE_LEAST, "signing the MSIX package")
    folder, version = check_inputs(folder, name, version, out, publisher, None, checked,
                                   install_place(name, msix_name, msix_publisher), system_dlls=system_dlls)
    files = [(relative, os.path.join(folder, path)) for relative, path in files]
    stamp = source_date()
    if stamp is None:
        raise Refusal("no time for the package: set SOURCE_DATE_EPOCH")
    identity = (msix_name, msix_publisher, package_version(version))
    with work_folder(out, ".msix-") as work:
        print("msix: packing %s %s from %d files" % (msix_name, identity[2], len(files)))
        images = logos(launcher_icon(os.path.join(folder, launcher), work))
        package = os.path.join(work, "package.msix")
        shown = display_name or name
        write_package(package, files + images, manifest(identity, shown, publisher, description or shown, launcher,
                                                        associations), stamp)
        if key:
            signed = os.path.join(work, "signed.msix")
            sign_checked(package, signed, signing, key, os.path.basename(out), lambda line: print("msix: " + line))
            # A signing command's signer is known once it has signed.
            refuse_other_publisher(key, msix_publisher)
            date_signature(signed, stamp)
            package = signed
        finish(package, out)
    if empty:
        print("msix: %d empty folder%s left out, such as %s: a package holds files alone" % (
            len(empty), "s are" if len(empty) > 1 else " is", empty[0]))
    if not signing:
        print(UNSIGNED % out)
    else:
        print("msix: %s holds %s %s (%d files), signed by %s" % (out, msix_name, identity[2], len(files),
                                                                  msix_publisher))
    return out


def main(arguments):
    """The msix command: parses its arguments and calls make_msix(); gives
    the exit status."""
    parser = OneLineParser(prog="msix", description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n")[-1])
    add_product_arguments(
        parser, "the application's name: its launcher NAME.exe in DIR (required)",
        "the application's version, such as 1.2.3: the package's is its four numbers, the last 0 (required)",
        "the .msix file to write (required)",
        "the PublisherDisplayName, the publisher's name that Windows and the Store show (required)")
    parser.add_argument("--msix-name", required=True, metavar="NAME",
                        help="the package's Identity Name: the one the Store gives the reserved name, 3 to 50 "
                             "letters, digits, dots and hyphens (required)")
    parser.add_argument("--msix-publisher", required=True, metavar="DN",
                        help="the package's Publisher, a distinguished name: the one the Store gives, or the "
                             "signing certificate's subject (required)")
    parser.add_argument("--app-description", metavar="TEXT",
                        help="the application's description in the manifest (default: NAME)")
    parser.add_argument("folder", metavar="DIR",
                        help="the folder to package, which must pass check-bundle's checks with NAME.exe as its "
                             "launcher")
    add_system_dll_option(parser)
    add_sign_option(parser, "the package", launcher_signed_already=False)
    options = parser.parse_args(arguments)
    make_msix(options.folder, options.name, options.version, options.out, options.publisher, signing=signing_options(
        options), system_dlls=options.system_dlls, msix_name=options.msix_name,
        msix_publisher=options.msix_publisher, description=options.app_description,
        display_name=options.display_name)
    return 0
