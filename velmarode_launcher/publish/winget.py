"""The Windows Package Manager's manifests of a release, ManifestVersion
1.10.0: the version, installer and default locale (en-US) manifests of
winget's repository layout, winget/manifests/<first letter>/<each part of
the identifier>/<version>/, in YAML (Debian's python3-yaml). The installer
manifest has one entry for each installer made: the setup program as
nullsoft for the user, the MSI as wix with its ProductCode and UpgradeCode,
a signed MSIX package as msix with its signature's SHA-256 and its package
family name (an unsigned one is for the Store, and gets no entry), each
with its URL under download-url and the SHA-256 of the file as published
(signed, when signed)."""
import hashlib
import os
import posixpath
import zipfile
from urllib.parse import quote, urlsplit

from ..app_id import default_app_id
from ..bounded_files import sha256
from ..errors import Refusal
from ..installers.associations import winget_fields
from ..installers.msi import product_codes
from ..installers.msix_archive import SIGNATURE
from ..installers.msix_manifest import family_name
from ..installers.registry import FORMATS
from ..installers.shared import check_version
from ..one_line import line_break
from .licenses import license_name

MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
FOLDER = "winget"
# winget's rule for a PackageIdentifier: 2 to 8 parts separated by dots,
# each of 1 to 32 characters, none of them a space, a control character or
# one of \ / : * ? " < > |; at most 128 characters in all.
PARTS, PART_LENGTH, IDENTIFIER_LENGTH = (2, 8), 32, 128
NOT_IN_A_PART = '\\/:*?"<>|'
# The fields winget bounds, (least, most) characters.
BOUNDS = {"Publisher": (2, 256), "PackageName": (2, 256), "License": (3, 512), "ShortDescription": (3, 256),
          "PackageVersion": (1, 128)}
URL_LENGTH = 2048
# [project] urls labels, in lower case, that name the project's home page,
# the best first.
HOME_PAGES = (("homepage", "home-page", "home"), ("repository", "source", "source code"))
# The NSIS installer's silent switch, and the key of its entry among the
# installed programs (velmarode_launcher/installers/nsis.py): the name.
SILENT = "/S"


def identifier_fault(text):
    """Why `text` is outside winget's rule for a PackageIdentifier, or None."""
    parts = text.split(".")
    if len(text) > IDENTIFIER_LENGTH:
        return "it has %d characters, more than %d" % (len(text), IDENTIFIER_LENGTH)
    if not PARTS[0] <= len(parts) <= PARTS[1]:
        return "it has %d part%s, and winget takes %d to %d, separated by dots, such as Publisher.Name" % (
            len(parts), "" if len(parts) == 1 else "s", PARTS[0], PARTS[1])
    for part in parts:
        if not part:
            return "a dot begins or ends it, or two dots have no part between them"
        if len(part) > PART_LENGTH:
            return 'its part "%s" has %d characters, more than %d' % (part, len(part), PART_LENGTH)
        odd = next((c for c in part if c.isspace() or ord(c) < 32 or c in NOT_IN_A_PART), None)
        if odd is not None:
            return "it holds %r, and winget takes no space, control character or any of %s" % (odd, NOT_IN_A_PART)
    return None


def package_identifier(winget_id, app_id, publisher, name):
    """The release's PackageIdentifier: winget-id, else app-id, else the
    AppUserModelID made of the publisher and NAME."""
    return winget_id or app_id or default_app_id(publisher, name)


class Plan:
    """The manifests a release writes: `identifier`, its PackageIdentifier,
    and the default locale's fields `publisher`, `name`, `license`,
    `description` and `url` (None: none); the installers' URLs are under
    `download_url`."""

    def __init__(self, identifier, publisher, name, license, description, url, download_url, notes=()):
        self.identifier, self.publisher, self.name, self.license = identifier, publisher, name, license
        self.description, self.url, self.download_url = description, url, download_url
        self.notes = list(notes)  # lines to say when the manifests are written


def url_fault(url):
    """Why `url` cannot be winget's PackageUrl (an http(s) URL naming a host,
    on one line, of at most 2048 characters), or None."""
    if line_break(url) or " " in url:
        return "holds a space, a control character or a line break"
    try:
        parts = urlsplit(url)
        parts.port
    except ValueError as error:
        return "is no URL (%s)" % error
    if not parts.hostname:
        return "names no host"
    if len(url) > URL_LENGTH:
        return "has more than %d characters" % URL_LENGTH
    return None


def home_page(urls):
    """The project's home page among its [project] urls (https or http), or
    None; and the line saying why one was left out, or None."""
    for labels in HOME_PAGES:
        for label, url in sorted(urls.items()):
            if label.strip().lower() in labels and url.lower().startswith(("https://", "http://")):
                fault = url_fault(url)
                if fault:
                    return None, ("warning: the manifests leave PackageUrl out: [project] urls %s %r %s" % (
                        label, url, fault))
                return url, None
    return None, None


def winget_plan(settings):
    """The Plan of the release's manifests from its settings, or None and the
    line saying which fields to add for them. Refuses, before anything is
    made, an identifier outside winget's rule and a field winget cannot
    take."""
    license = license_name(settings.license, settings.classifiers, settings.license_text)
    needed = [("[tool.velmarode-launcher] download-url", settings.download_url),
              ("[project] license" + (" as its name, such as \"MIT\"" if settings.license_file else ""), license),
              ("[project] description", settings.description),
              ("[tool.velmarode-launcher] publisher", settings.publisher),
              ("an installer in [tool.velmarode-launcher] installers", settings.installers)]
    missing = [key for key, value in needed if not value]
    if missing:
        return None, "winget: no manifests; for them, add %s" % " and ".join(missing)
    # winget-id is checked as it is read; the AppUserModelID is checked here.
    identifier = package_identifier(settings.winget_id, settings.app_id, settings.publisher, settings.name)
    fault = identifier_fault(identifier)
    if fault:
        source = "app-id" if settings.app_id else "publisher and exe-name"
        raise Refusal('%s: [tool.velmarode-launcher] winget-id is not given, and the AppUserModelID "%s" (from %s) '
                      'is no winget PackageIdentifier: %s; give one as winget-id = "Publisher.Name"' % (
                          settings.pyproject, identifier, source, fault))
    url, note = home_page(settings.urls)
    plan = Plan(identifier, settings.publisher, settings.display_name, license, settings.description, url,
                settings.download_url, [note] if note else [])
    for field, value, key in (("Publisher", plan.publisher, "[tool.velmarode-launcher] publisher"),
                              ("PackageName", plan.name, settings.display_name_key),
                              ("License", plan.license, "[project] license"),
                              ("ShortDescription", plan.description, "[project] description"),
                              ("PackageVersion", settings.version, "[project] version")):
        least, most = BOUNDS[field]
        odd = line_break(value)
        if odd:
            raise Refusal("%s: %s holds U+%04X, which YAML reads as a line's end or no text, and winget's %s is one "
                          "line" % (settings.pyproject, key, ord(odd), field))
        if not least <= len(value) <= most:
            raise Refusal('%s: %s: "%s" has %d characters, and winget\'s %s takes %d to %d' % (
                settings.pyproject, key, value, len(value), field, least, most))
    longest = max(len(quote(installer.artifact % ("%s-%s" % (settings.name, settings.version))))
                  for installer in FORMATS.values())
    if len(plan.download_url) + longest > URL_LENGTH:
        raise Refusal("%s: [tool.velmarode-launcher] download-url is too long: with an installer's name it is more "
                      "than the %d characters of winget's InstallerUrl" % (settings.pyproject, URL_LENGTH))
    return plan, None


def manifest_folder(identifier, version):
    """The folder of the version's manifests, relative to the release's
    folder, with slashes: winget's repository layout."""
    return posixpath.join(FOLDER, "manifests", identifier[0].lower(), *identifier.split(".") + [version])


def installer_entries(settings, folder, made):
    """The installer manifest's entries for the installers `made`, {format
    key: (file name, path)}, of the shipped `folder`."""
    entries = []
    for key, (name, path) in made.items():
        entry = {"Architecture": "x64"}
        if key == "nsis":
            entry.update({"InstallerType": "nullsoft", "Scope": "user"})
        elif key == "msi":
            entry.update({"InstallerType": "wix", "Scope": "machine" if settings.per_machine else "user"})
        elif key == "msix" and package_signature(path) is not None:
            entry.update({"InstallerType": "msix"})
        else:
            continue  # a format winget does not know
        entry.update({"InstallerUrl": settings.download_url + quote(name),
                      "InstallerSha256": sha256(path).upper()})
        entry.update(winget_fields(getattr(settings, "associations", None)))
        if key == "msix":
            # winget takes the SHA-256 of the signature file as it is in the package.
            entry.update({"SignatureSha256": hashlib.sha256(package_signature(path)).hexdigest().upper(),
                          "PackageFamilyName": family_name(settings.msix_name, settings.msix_publisher)})
        elif key == "nsis":
            entry.update({"InstallerSwitches": {"Silent": SILENT, "SilentWithProgress": SILENT},
                          "ProductCode": settings.name})
        else:
            version = check_version(settings.msi_version, windows_installer=True)
            codes = product_codes({"name": settings.name, "publisher": settings.publisher,
                                   "per_machine": settings.per_machine,
                                   "desktop_shortcut": settings.desktop_shortcut,
                                   "associations": getattr(settings, "associations", None)}, version, folder)
            product, upgrade = "{%s}" % codes["product"], "{%s}" % codes["upgrade"]
            listed = {"ProductCode": product, "UpgradeCode": upgrade}
            if version != settings.version:
                listed["DisplayVersion"] = version  # what the list of installed programs shows
            entry.update({"ProductCode": product, "AppsAndFeaturesEntries": [listed]})
        entries.append(entry)
    return entries


def package_signature(path):
    """The bytes of an MSIX package's AppxSignature.p7x, or None when it is
    not signed."""
    with zipfile.ZipFile(path) as package:
        try:
            return package.read(SIGNATURE)
        except KeyError:
            return None


def manifests(plan, version, entries):
    """The three manifests, {file name: document}."""
    head = {"PackageIdentifier": plan.identifier, "PackageVersion": version}
    tail = {"ManifestVersion": MANIFEST_VERSION}
    locale = dict(head, PackageLocale=LOCALE, Publisher=plan.publisher, PackageName=plan.name)
    if plan.url:
        locale["PackageUrl"] = plan.url
    locale.update(License=plan.license, ShortDescription=plan.description, ManifestType="defaultLocale")
    return {
        plan.identifier + ".yaml": dict(head, DefaultLocale=LOCALE, ManifestType="version", **tail),
        plan.identifier + ".installer.yaml": dict(head, Installers=entries, ManifestType="installer", **tail),
        "%s.locale.%s.yaml" % (plan.identifier, LOCALE): dict(locale, **tail),
    }


def require_yaml():
    """PyYAML, which writes the manifests: an extra of the kit's wheel, as
    only this step needs it; refused in one line when missing."""
    try:
        import yaml
    except ImportError:
        raise Refusal("winget's manifests need PyYAML, which is not installed: install the package python3-yaml on "
                      "Debian and Ubuntu, or the kit with its extra, velmarode-launcher[winget]")
    return yaml


def write_manifests(plan, version, entries, work):
    """Writes the manifests into their folder below `work`; gives the
    folder, relative to it."""
    yaml = require_yaml()
    relative = manifest_folder(plan.identifier, version)
    target = os.path.join(work, *relative.split("/"))
    os.makedirs(target)
    for name, document in manifests(plan, version, entries).items():
        with open(os.path.join(target, name), "w", encoding="utf-8", newline="\n") as file:
            file.write(yaml.safe_dump(document, sort_keys=False, allow_unicode=True, default_flow_style=False,
                                      width=1 << 16))
    return relative
