"""What an MSIX package says of itself: the Identity's rules (Name,
Publisher, Version), the publisher id and package family name Windows
derives from them, the certificate subject as Windows writes a Publisher,
AppxManifest.xml of a full-trust desktop application, and its logos made
from the application's icon with Pillow."""
import hashlib
import io
import re
import subprocess
from xml.sax.saxutils import escape, quoteattr

from ..errors import Refusal
from ..windows_names import DEVICE_NAMES, fold_case
from . import msix_associations

# The Identity Name's rule in the manifest's schema.
IDENTITY_NAME = re.compile(r"[A-Za-z0-9.-]{3,50}")
# The Publisher's rule in the manifest's schema: RDNs of the attribute types
# Windows names, separated by ", ", each value plain or quoted.
ATTRIBUTE = (r"(?:CN|L|O|OU|E|C|S|STREET|T|G|I|SN|DC|SERIALNUMBER|Description|PostalCode|POBox|Phone|X21Address|"
             r"dnQualifier|OID\.(?:0|[1-9][0-9]*)(?:\.(?:0|[1-9][0-9]*))+)")
RDN = ATTRIBUTE + r'=(?:[^,+="<>#;]+|"(?:[^"]|"")*")'
PUBLISHER = re.compile(RDN + r"(?:, " + RDN + r")*")
PUBLISHER_LENGTH = 8192
# openssl's short names of the attribute types where Windows writes others.
WINDOWS_ATTRIBUTE = {"ST": "S", "emailAddress": "E", "street": "STREET", "GN": "G", "title": "T",
                     "initials": "I", "serialNumber": "SERIALNUMBER", "postalCode": "PostalCode",
                     "description": "Description"}
NEEDS_QUOTES = set(',+="<>#;')
# The alphabet of a publisher id: Crockford's base32, in lower case.
CROCKFORD = "0123456789abcdefghjkmnpqrstvwxyz"
PART_MOST = 65535
LOGO_FOLDER = "MsixLogos"
# The logos the manifest names: the Store's, and the Start menu's tiles.
LOGOS = (("StoreLogo.png", 50), ("Square150x150Logo.png", 150), ("Square44x44Logo.png", 44))
MIN_VERSION, MAX_VERSION_TESTED = "10.0.17763.0", "10.0.22621.0"
APPLICATION_ID = "App"


# The manifest's texts by their schema types (AppxManifestTypes.xsd):
# ST_NonEmptyString neither begins nor ends with XML Schema's \s (space,
# tab, line feed, carriage return) and holds no line end (its pattern's "."
# matches none); ST_Description holds no control character and at most 2048
# characters, ST_DisplayName at most 256; ST_Executable is a file name
# without < > " : % | ? * or a control character, ending in .exe.
XML_SPACE = " \t\n\r"
NOT_IN_A_FILE_NAME = '<>":%|?*'
DESCRIPTION_MOST, DISPLAY_NAME_MOST, STRING_MOST = 2048, 256, 32767


def xml_character(text):
    """The first character of `text` that XML 1.0 cannot hold, or None."""
    return next((c for c in text if ord(c) < 0x20 and c not in "\t\n\r" or 0xD800 <= ord(c) <= 0xDFFF or
                 ord(c) in (0xFFFE, 0xFFFF)), None)


def non_empty_fault(text, most=STRING_MOST):
    """Why `text` is no ST_NonEmptyString of at most `most` characters, or None."""
    if not text:
        return "it is empty"
    if text[0] in XML_SPACE or text[-1] in XML_SPACE:
        return "it begins or ends with a space, a tab or a line break"
    if "\n" in text or "\r" in text:
        return "it holds a line break"
    if xml_character(text):
        return "it holds U+%04X, which XML cannot hold" % ord(xml_character(text))
    if len(text) > most:
        return "it has %d characters, more than the %d the manifest takes" % (len(text), most)
    return None


def description_fault(text):
    fault = non_empty_fault(text, DESCRIPTION_MOST)
    control = next((c for c in text if ord(c) < 0x20), None)
    return fault or ("it holds the control character U+%04X" % ord(control) if control else None)


def display_name_fault(text):
    return non_empty_fault(text, DISPLAY_NAME_MOST)


def executable_fault(text):
    fault = non_empty_fault(text)
    odd = next((c for c in text if c in NOT_IN_A_FILE_NAME or ord(c) < 0x20), None)
    if fault or odd:
        return fault or "it holds %s, which a file name of the manifest cannot hold" % odd
    if not text.endswith(".exe") or "/" in text or "\\" in text:
        return "it is no file name ending in .exe"
    return None


# What each text of the manifest must be.
TEXT_FAULTS = {"DisplayName": display_name_fault, "PublisherDisplayName": display_name_fault,
               "Description": description_fault, "Executable": executable_fault}


def text_fault(texts):
    """The first of the manifest's texts, [(field, where, text)], that its
    field's schema type refuses, as (field, where, text, why); or None."""
    for field, where, text in texts:
        fault = TEXT_FAULTS[field](text)
        if fault:
            return field, where, text, fault
    return None


def identity_name_fault(text):
    if not IDENTITY_NAME.fullmatch(text):
        return "a package's Name is 3 to 50 letters, digits, dots and hyphens"
    if text.endswith("."):
        return "a package's Name cannot end with a dot"
    if fold_case(text.split(".")[0]) in DEVICE_NAMES:
        return "Windows reserves %s, a device's name (with any extension), which a package's Name cannot be" % (
            fold_case(text.split(".")[0]))
    return None


def publisher_fault(text):
    if len(text) > PUBLISHER_LENGTH:
        return "it has %d characters, more than %d" % (len(text), PUBLISHER_LENGTH)
    fault = non_empty_fault(text, PUBLISHER_LENGTH)
    if fault:
        return fault
    if not PUBLISHER.fullmatch(text):
        return 'it is no distinguished name such as "CN=Example, O=Example, C=US"'
    return None


def package_version_fault(text):
    """Why a project's version gives no package version, or None."""
    # packaging reads the version: imported here, so that the kit's commands
    # that read none run in a Python without it (python3 -S).
    from ..launcher.version_numbers import version_numbers, version_numbers_fault
    fault = version_numbers_fault(text)
    if fault:
        return fault
    if version_numbers(text)[3] != 0:
        return "its fourth number is %d, and the Store keeps the fourth number of a package's version 0" % (
            version_numbers(text)[3])
    return None


def package_version(text):
    """The package's Version: the four numbers of the version, the last 0."""
    from ..launcher.version_numbers import version_numbers
    return ".".join(str(number) for number in version_numbers(text))


def publisher_id(publisher):
    """The publisher id Windows derives from a Publisher: the first 8 bytes
    of the SHA-256 of its UTF-16LE text, as 13 characters of Crockford's
    base32 (the 64 bits and one 0 bit, 5 bits a character)."""
    number = int.from_bytes(hashlib.sha256(publisher.encode("utf-16-le")).digest()[:8], "big") << 1
    return "".join(CROCKFORD[(number >> shift) & 31] for shift in range(60, -1, -5))


def family_name(name, publisher):
    return "%s_%s" % (name, publisher_id(publisher))


def certificate_publisher(pem):
    """A certificate's subject as a manifest's Publisher must give it: its
    RDNs from the last to the first, separated by ", ", with Windows' names
    of the attribute types, a value holding a special character quoted."""
    result = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt",
                             "utf8,sep_multiline,dn_rev,sname"], input=pem, capture_output=True, text=True)
    if result.returncode != 0:
        raise Refusal("the signing certificate's subject cannot be read by openssl")
    parts = []
    for line in result.stdout.splitlines()[1:]:
        kind, _, value = line.strip().partition("=")
        if NEEDS_QUOTES & set(value) or value != value.strip():
            value = '"%s"' % value.replace('"', '""')  # as Windows quotes a value, a quote doubled
        parts.append("%s=%s" % (WINDOWS_ATTRIBUTE.get(kind, kind), value))
    return ", ".join(parts)


def manifest(identity, display_name, publisher_name, description, launcher, associations=None):
    """AppxManifest.xml's bytes. `identity`: (Name, Publisher, Version);
    `launcher`: the application's executable, relative to the package's
    root; `associations`, the associations.Associations it declares (None:
    none)."""
    name, publisher, version = identity
    extra = msix_associations.namespaces(associations)
    logo = lambda file: "%s\\%s" % (LOGO_FOLDER, file)  # noqa: E731
    return "\n".join([
        '<?xml version="1.0" encoding="utf-8"?>',
        '<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10" '
        'xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10" '
        'xmlns:rescap="http://schemas.microsoft.com/appx/manifest/foundation/windows10/restrictedcapabilities" ' +
        "".join('xmlns:%s="%s" ' % namespace for namespace in extra) +
        'IgnorableNamespaces="uap rescap%s">' % "".join(" " + prefix for prefix, _ in extra),
        '  <Identity Name=%s Publisher=%s Version="%s" ProcessorArchitecture="x64"/>' % (
            quoteattr(name), quoteattr(publisher), version),
        '  <Properties>',
        '    <DisplayName>%s</DisplayName>' % escape(display_name),
        '    <PublisherDisplayName>%s</PublisherDisplayName>' % escape(publisher_name),
        '    <Logo>%s</Logo>' % logo(LOGOS[0][0]),
        '  </Properties>',
        '  <Dependencies>',
        '    <TargetDeviceFamily Name="Windows.Desktop" MinVersion="%s" MaxVersionTested="%s"/>' % (
            MIN_VERSION, MAX_VERSION_TESTED),
        '  </Dependencies>',
        '  <Resources>',
        '    <Resource Language="en-us"/>',
        '  </Resources>',
        '  <Applications>',
        '    <Application Id="%s" Executable=%s EntryPoint="Windows.FullTrustApplication">' % (
            APPLICATION_ID, quoteattr(launcher)),
        '      <uap:VisualElements DisplayName=%s Description=%s BackgroundColor="transparent" '
        'Square150x150Logo="%s" Square44x44Logo="%s"/>' % (quoteattr(display_name), quoteattr(description),
                                                            logo(LOGOS[1][0]), logo(LOGOS[2][0])),
    ] + msix_associations.extensions(associations, display_name, launcher) + [
        '    </Application>',
        '  </Applications>',
        '  <Capabilities>',
        '    <rescap:Capability Name="runFullTrust"/>',
        '  </Capabilities>',
        '</Package>',
    ]).encode("utf-8") + b"\n"


def logos(icon):
    """The logos the manifest names, [(relative path, PNG bytes)], each made
    from the largest image of the .ico file `icon`."""
    from PIL import Image
    with Image.open(icon) as image:
        sizes = image.info.get("sizes") or {image.size}
        image.size = max(sizes)
        image.load()
        largest = image.convert("RGBA")
    made = []
    for file, size in LOGOS:
        buffer = io.BytesIO()
        largest.resize((size, size), Image.LANCZOS).save(buffer, "PNG")
        made.append(("%s\\%s" % (LOGO_FOLDER, file), buffer.getvalue()))
    return made
