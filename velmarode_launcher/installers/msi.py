"""Makes a Windows Installer package (x64 .msi) of a shipped folder, for
managed deployment, with Debian's wixl from a WiX source made here.

DIR is checked first as check-bundle checks it, with NAME.exe as its
launcher. The package installs per user without elevation into
%LOCALAPPDATA%\\Programs\\NAME (registry under HKCU), or with --per-machine
for all users into the 64-bit Program Files\\NAME (elevation required); the
folder is the property INSTALLDIR. It makes a Start-menu shortcut NAME (and
one on the desktop with --desktop-shortcut) with the launcher's icon, which
is also the product's icon in the list of installed programs, and with the
AppUserModelID of the folder's fault reporter. Every newer
version is a major upgrade of the one installed (one UpgradeCode per NAME
and publisher); a downgrade is refused. Uninstall removes what the package
installed, what Python compiled from its .py files, and the update downloads
and fault reports in %LOCALAPPDATA%\\NAME (that folder too when it is then
empty); what the user or the application added stays.

The same folder, options and SOURCE_DATE_EPOCH (else the commit time) give
the same bytes. With --sign (the options of scripts/build --sign) the
package is signed and verified before it is written as FILE; the launcher in
DIR must be signed already.
"""
import hashlib
import os
import shutil
import time
import uuid
from xml.sax.saxutils import escape as xml_escape

from ..check.names import per_machine_place, per_user_place
from ..command_line import OneLineParser
from ..errors import Refusal
from ..signing.options import signing_options
from ..signing.sign import sign_file
from ..source_date import source_date
from . import install_compile, msi_associations
from .associations import refuse_without_windowed
from .msi_tables import (KIT_DATA, KIT_DATA_FOLDERS, SHORTCUT_PROPERTY_HEADER, formatted, identifier,
                         publisher_tables, removals, run, shortcut_properties, table_file, upgrades,
                         wixl_publisher)
from .product_texts import MSI_PRODUCT_NAME, check_display_name, check_url
from .shared import (add_installer_arguments, add_product_arguments, add_registered_arguments, check_inputs,
                     compiled_files, empty_folders, finish, folder_contents, launcher_icon, require_tools,
                     shortcut_app_id, work_folder)

# The namespace of every code derived here: product, package, upgrade and
# component codes are uuid5 of it and what names them.
CODES = uuid.UUID("6f1c3e52-8a4d-4b7e-9c21-5d0a7f3b2e19")
ICON = "Application.ico"
# wixl's preprocessor takes every $ as its own; a variable holding $ stands for one.
DOLLAR = "Dollar"
# The shortcuts' folders and keys in the Shortcut table.
SHORTCUTS = (("ProgramMenuFolder", "StartMenuShortcut"), ("DesktopFolder", "DesktopShortcut"))
MANUFACTURER_PLACEHOLDER = "-"
SET_INSTALL_LOCATION = "SetInstallLocation"
# Right after CostFinalize, which finds INSTALLDIR; wixl puts the action at
# the sequence's end, after the product is registered.
SET_INSTALL_LOCATION_SEQUENCE = 1001
# Right after InstallValidate, where the source asks for it, so that an
# upgrade removes the older version first: wixl 0.101 puts it after
# InstallFinalize (6601), removing it once the new one is installed.
REMOVE_EXISTING_PRODUCTS_SEQUENCE = 1401


def code(*parts):
    """The code (a GUID, in capitals) that the texts `parts` name, the same in every build."""
    return str(uuid.uuid5(CODES, "\0".join(parts))).upper()


def text(value):
    """A literal text for a WiX attribute: XML-escaped, and each $ written as
    the variable that holds one."""
    return xml_escape(value, {'"': "&quot;"}).replace("$", "$(var.%s)" % DOLLAR)


def contents_digest(folder, files):
    digest = hashlib.sha256()
    for relative in files:
        with open(os.path.join(folder, relative.replace("\\", os.sep)), "rb") as file:
            digest.update(("%s\0%s\n" % (relative, hashlib.sha256(file.read()).hexdigest())).encode("utf-8"))
    return digest.hexdigest()


def stage(folder, files, work, stamp):
    """Copies of the files under plain names relative to work (wixl takes
    no absolute ones), with the time fixed: the cabinet carries each file's
    time."""
    os.makedirs(os.path.join(work, "files"))
    sources = {}
    for number, relative in enumerate(files):
        source = "files/%06d" % number
        shutil.copyfile(os.path.join(folder, relative.replace("\\", os.sep)), os.path.join(work, source))
        os.utime(os.path.join(work, source), (stamp, stamp))
        sources[relative] = source
    return sources


def wix_source(product, version, codes, files, folders, sources, icon, empty=()):
    """The WiX 3 source of the package of the product (a dict: name,
    publisher, per_machine, desktop_shortcut) at `version`, with its
    `codes`, installing `files` and `folders` (relative, with backslashes)
    from the staged `sources`, with the icon file `icon`; the folders in
    `empty` are made by components of their own."""
    name, per_machine = product["name"], product["per_machine"]
    shown = product.get("display_name") or name  # the name users see; the folders' and codes' are NAME
    # wixl takes no package without a Manufacturer; without a publisher,
    # build() removes this one.
    publisher = wixl_publisher(product["publisher"]) if product["publisher"] else MANUFACTURER_PLACEHOLDER
    launcher = name + ".exe"
    root, key = "HKLM" if per_machine else "HKCU", text(formatted("Software\\" + name))
    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
        '<Product Id="%s" Name="%s" Language="1033" Codepage="65001" Version="%s" Manufacturer="%s" '
        'UpgradeCode="%s">' % (codes["product"], text(shown), version, text(publisher), codes["upgrade"]),
        '<Package InstallerVersion="500" Compressed="yes" InstallScope="%s" SummaryCodepage="65001" '
        'Description="%s" Manufacturer="%s"/>' % ("perMachine" if per_machine else "perUser", text(shown),
                                                   text(publisher)),
        '<Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>',
        '<Icon Id="%s" SourceFile="%s"/>' % (ICON, text(icon)),
        '<Property Id="ARPPRODUCTICON" Value="%s"/>' % ICON,
        '<Property Id="ARPNOMODIFY" Value="1"/>',
    ] + ['<Property Id="%s" Value="%s"/>' % (property_name, text(product[key])) for property_name, key in (
        ("ARPURLINFOABOUT", "homepage"), ("ARPHELPLINK", "help_link")) if product[key]] + [
        # The list of installed programs' InstallLocation: the folder, once
        # costing has found it (build() moves the action there).
        '<CustomAction Id="%s" Property="ARPINSTALLLOCATION" Value="[INSTALLDIR]"/>' % SET_INSTALL_LOCATION,
        # Every version up to this one, this one included, is replaced; a
        # newer one refuses the install. (wixl drops IncludeMaximum: the
        # table is written again after it, by upgrades().)
        '<Upgrade Id="%s">' % codes["upgrade"],
        '<UpgradeVersion Minimum="0.0.0" IncludeMinimum="yes" Maximum="%s" IncludeMaximum="yes" '
        'Property="OLDER_FOUND"/>' % version,
        '<UpgradeVersion Minimum="%s" IncludeMinimum="no" OnlyDetect="yes" Property="NEWER_FOUND"/>' % version,
        '</Upgrade>',
        '<Condition Message="%s">Installed OR NOT NEWER_FOUND</Condition>' % text(formatted(
            "A newer version of %s is installed: uninstall it first to install %s" % (shown, version))),
        '<InstallExecuteSequence>',
        '<RemoveExistingProducts After="InstallValidate"/>',
        '<Custom Action="%s" After="CostFinalize"/>' % SET_INSTALL_LOCATION,
    ] + (install_compile.msi_sequence_elements() if per_machine else []) + [
        '</InstallExecuteSequence>',
        # The folder installed into is kept in the registry, so that an
        # upgrade installs into it and an uninstall finds it.
        '<Property Id="INSTALLDIR"><RegistrySearch Id="InstalledFolder" Root="%s" Key="%s" Name="InstallLocation" '
        'Type="raw" Win64="yes"/></Property>' % (root, key),
    ] + msi_associations.searches(product) + [
        '<Directory Id="TARGETDIR" Name="SourceDir">',
    ]
    # The kit's data of the application (update downloads, fault reports),
    # which uninstalling removes.
    lines += ['<Directory Id="LocalAppDataFolder">', '<Directory Id="%s" Name="%s">' % (KIT_DATA, text(name))] + [
        '<Directory Id="%s" Name="%s"/>' % (folder_id, folder) for folder_id, folder in KIT_DATA_FOLDERS] + [
        '</Directory>']
    if per_machine:
        lines += ['</Directory>', '<Directory Id="ProgramFiles64Folder">']
    else:
        lines += ['<Directory Id="UserPrograms" Name="Programs">']
    lines += ['<Directory Id="INSTALLDIR" Name="%s">' % text(name)]
    components = []
    files_in, folders_in = {}, {}
    for relative in files:
        files_in.setdefault(relative.rpartition("\\")[0], []).append(relative)
    for relative in folders:
        folders_in.setdefault(relative.rpartition("\\")[0], []).append(relative)

    def folder_elements(parent):
        """The files of one folder in components of their own, then its folders."""
        if parent in empty:
            component = identifier("c", parent + "\\")
            components.append(component)
            lines.append('<Component Id="%s" Guid="%s" Win64="yes"><CreateFolder/></Component>' % (
                component, code(codes["upgrade"], "folder", parent.lower())))
        for relative in files_in.get(parent, []):
            component = identifier("c", relative)
            components.append(component)
            lines.append('<Component Id="%s" Guid="%s" Win64="yes"><File Id="%s" Name="%s" Source="%s" '
                         'KeyPath="yes"/></Component>' % (component, code(codes["upgrade"], "file", relative.lower()),
                                                         identifier("f", relative), text(relative.rpartition("\\")[2]),
                                                         text(sources[relative])))
        for relative in folders_in.get(parent, []):
            lines.append('<Directory Id="%s" Name="%s">' % (identifier("d", relative), text(relative.rpartition("\\")[2])))
            folder_elements(relative)
            lines.append('</Directory>')

    folder_elements("")
    lines += ['</Directory>'] + ['</Directory>'] * (1 if per_machine else 2)
    shortcuts = SHORTCUTS[:2 if product["desktop_shortcut"] else 1]
    for place, shortcut in shortcuts:
        component = "c_" + shortcut
        components.append(component)
        # A shortcut's component needs a key path of its own: a registry value.
        lines += [
            '<Directory Id="%s">' % place,
            '<Component Id="%s" Guid="%s" Win64="yes">' % (component, code(codes["upgrade"], shortcut)),
            '<Shortcut Id="%s" Name="%s" Target="[INSTALLDIR]%s" WorkingDirectory="INSTALLDIR" Icon="%s"/>' % (
                shortcut, text(shown), text(formatted(launcher)), ICON),
            '<RegistryValue Root="%s" Key="%s" Name="%s" Type="integer" Value="1" KeyPath="yes"/>' % (
                root, key, shortcut),
        ]
        if shortcut == "StartMenuShortcut":
            lines.append('<RegistryValue Root="%s" Key="%s" Name="InstallLocation" Type="string" '
                         'Value="[INSTALLDIR]"/>' % (root, key))
        lines += [
            '</Component>',
            '</Directory>',
        ]
    registrations, registering = msi_associations.components(product, lambda *parts: code(codes["upgrade"], *parts))
    lines += registrations
    components += registering
    lines += ['</Directory>', '<Feature Id="Application" Level="1">']
    lines += ['<ComponentRef Id="%s"/>' % component for component in components]
    lines += ['</Feature>', '</Product>', '</Wix>']
    return "\n".join(lines) + "\n"


def product_codes(product, version, folder, files=None):
    """The package's UpgradeCode and ProductCode, {"upgrade": ..., "product":
    ...} (GUIDs in capitals, without braces), for the product (see
    wix_source()) at `version` (as the package writes it: 1.2.0) from the
    shipped `folder` (its `files`, as folder_contents() gives them; None:
    read here). The UpgradeCode is NAME's and the publisher's alone; the
    ProductCode changes with the version, the options and the folder's
    contents."""
    files = folder_contents(folder)[0] if files is None else files
    name, publisher = product["name"], product["publisher"] or ""
    upgrade = code("upgrade", name, publisher)
    return {"upgrade": upgrade, "product": code("product", name, publisher, version, contents_digest(folder, files),
                                                "per-machine" if product["per_machine"] else "per-user",
                                                "desktop" if product["desktop_shortcut"] else "",
                                                msi_associations.identity(product))}


def build(product, version, folder, work, stamp):
    """The package of the product (see wix_source()), unsigned, in work; and
    how many files it installs."""
    files, folders, _ = folder_contents(folder)
    # The folders holding installed .py files get a __pycache__ folder of the
    # package, so that it can remove what Python writes there.
    caches = sorted(set(cache for _, cache, _ in compiled_files(files)) - set(folders))
    name, publisher = product["name"], product["publisher"] or ""
    codes = product_codes(product, version, folder, files)
    codes["package"] = code("package", codes["product"], str(stamp))
    clock = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(stamp))  # faketime's frozen clock
    source = os.path.join(work, "package.wxs")
    with open(source, "w", encoding="utf-8") as file:
        file.write(wix_source(product, version, codes, files, sorted(folders + caches), stage(folder, files, work, stamp),
                              os.path.basename(launcher_icon(os.path.join(folder, name + ".exe"), work)),
                              set(empty_folders(files, folders))))
    package = os.path.join(work, "package.msi")
    print("msi: building %s %s from %d files with wixl" % (name, version, len(files)))
    run(["wixl", "-a", "x64", "-D", DOLLAR + "=$", "-o", package, source], "wixl", clock, work)

    tables = (publisher_tables(package, publisher, work) if publisher else []) + [
        table_file(package, "RemoveFile", removals(files, folders + caches, name + ".exe"), work),
        table_file(package, "Upgrade", upgrades(codes["upgrade"], version), work)] + msi_associations.tables(
        package, product, work)
    if product["per_machine"]:
        tables.append(table_file(package, "CustomAction", install_compile.msi_custom_action_rows(package), work))
    app_id = shortcut_app_id(folder)
    if app_id:
        shortcuts = SHORTCUTS[:2 if product["desktop_shortcut"] else 1]
        tables.append(table_file(package, "MsiShortcutProperty", shortcut_properties(
            [key for _, key in shortcuts], app_id), work, SHORTCUT_PROPERTY_HEADER))
    # wixl makes a random package code and writes the build's time: both
    # fixed here, in the one msibuild run that writes the package again.
    queries = ["UPDATE `InstallExecuteSequence` SET `Sequence` = %d WHERE `Action` = '%s'" % (number, action)
               for number, action in ((SET_INSTALL_LOCATION_SEQUENCE, SET_INSTALL_LOCATION),
                                      (REMOVE_EXISTING_PRODUCTS_SEQUENCE, "RemoveExistingProducts"))]
    queries += [install_compile.msi_sequence_query()] if product["per_machine"] else []
    if not publisher:
        queries.append("DELETE FROM `Property` WHERE `Property` = 'Manufacturer'")
    run(["msibuild", package] + [argument for table in tables for argument in ("-i", table)] + [
        argument for query in queries for argument in ("-q", query)] + [
        "-s", product.get("display_name") or name, publisher, "x64;1033", "{%s}" % codes["package"]], "msibuild",
        clock)
    return package, len(files)


def install_place(name, per_machine=False):
    """Where the package installs NAME's folder, as the check measures it."""
    return per_machine_place(name, "the MSI") if per_machine else per_user_place(name, "the MSI")


def make_msi(folder, name, version, out, publisher=None, desktop_shortcut=False, per_machine=False, signing=None,
             checked=False, system_dlls=(), homepage=None, help_link=None, display_name=None,
             associations=None):
    """Writes the Windows Installer package `out` of the shipped `folder`,
    whose launcher is NAME.exe (`name`), for `version` (one Windows Installer
    can order), with the `publisher` and the pages `homepage` and
    `help_link` (each None: none), a desktop shortcut too with
    `desktop_shortcut`, for all users with
    `per_machine`, signed with the SigningOptions `signing` (None: not
    signed); its ProductName and shortcuts are `display_name` (None: NAME).
    With `checked` the caller has just checked the folder (and the key), and
    they are not checked again. With the associations.Associations
    `associations` (None: none), it registers the file types, URL schemes
    and start at sign-in. Says what it made; gives `out`. Raises
    Refusal."""
    check_display_name(display_name)
    if display_name and len(display_name) > MSI_PRODUCT_NAME:
        raise Refusal('--display-name "%s" has %d characters, and the ProductName takes at most %d' % (
            display_name, len(display_name), MSI_PRODUCT_NAME))
    check_url(homepage, "--homepage")
    check_url(help_link, "--help-link")
    folder, version = check_inputs(folder, name, version, out, publisher, signing, checked,
                                   install_place(name, per_machine), windows_installer=True, system_dlls=system_dlls)
    refuse_without_windowed(folder, associations)
    require_tools("msi")
    stamp = source_date()
    if stamp is None:
        raise Refusal("no time for the package: set SOURCE_DATE_EPOCH")
    product = {"name": name, "publisher": publisher, "per_machine": per_machine, "desktop_shortcut": desktop_shortcut,
               "homepage": homepage, "help_link": help_link, "display_name": display_name,
               "associations": associations, "app_id": shortcut_app_id(folder)}
    with work_folder(out, ".msi-") as work:
        package, count = build(product, version, folder, work, stamp)
        if signing:
            signed = os.path.join(work, "signed.msi")
            sign_file(package, signed, signing, os.path.basename(out), lambda line: print("msi: " + line))
            package = signed
        finish(package, out)
    print("msi: %s installs %s %s (%d files)" % (out, name, version, count))
    return out


def main(arguments):
    """The msi command: parses its arguments and calls make_msi(); gives the
    exit status."""
    parser = OneLineParser(prog="msi", description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n")[-1])
    add_product_arguments(
        parser, "the application's name: its launcher NAME.exe in DIR, the product's name, its install folder and "
                "its shortcuts' name (required)",
        "the product's version: one to three numbers, major and minor at most 255, build at most 65535, such as "
        "1.2.0 (1.2 is 1.2.0) (required)",
        "the .msi file to write (required)",
        "the publisher shown in Windows' list of installed programs; with NAME it fixes the UpgradeCode (default: "
        "none)")
    add_registered_arguments(parser)
    parser.add_argument("--per-machine", action="store_true",
                        help="installs for all users into the 64-bit Program Files, with elevation (default: per "
                             "user into %%LOCALAPPDATA%%\\Programs\\NAME, without)")
    add_installer_arguments(parser, "the package")
    options = parser.parse_args(arguments)
    make_msi(options.folder, options.name, options.version, options.out, options.publisher, options.desktop_shortcut,
             options.per_machine, signing_options(options), system_dlls=options.system_dlls, homepage=options.homepage,
             help_link=options.help_link, display_name=options.display_name)
    return 0
