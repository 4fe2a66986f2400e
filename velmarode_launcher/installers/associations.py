"""What a project asks Windows to start it with: its file types (an
extension, its description, its icon and content type), its URL schemes,
and a start at sign-in; the rules each must meet, so that a refusal comes
before anything is made; and the names and the command every installer
format registers alike. A document or a link starts the folder's
pythonw.exe with the application's module and the path or link, which the
application gets in sys.argv as it came; the launcher itself takes no
arguments."""
import hashlib
import re

from ..check.main_module import MODULE
from ..check.names import entry_named
from ..check.windowed import WINDOWED
from ..errors import Refusal

# The extensions of what Windows runs or opens as a program, a shortcut, an
# installer or a script: an application must not take them over.
RUN_BY_WINDOWS = frozenset((
    ".exe", ".com", ".bat", ".cmd", ".lnk", ".pif", ".scr", ".msi", ".msp", ".mst", ".msc", ".ps1", ".psm1",
    ".psd1", ".ps1xml", ".psc1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".ws", ".wsc", ".hta", ".cpl",
    ".dll", ".sys", ".drv", ".ocx", ".reg", ".inf", ".scf", ".url", ".website", ".application", ".appref-ms",
    ".gadget", ".jar", ".msh", ".msh1", ".msh2", ".mshxml", ".chm", ".hlp", ".library-ms", ".search-ms",
    ".searchconnector-ms", ".settingcontent-ms", ".diagcab", ".appx", ".appxbundle", ".msix", ".msixbundle",
    ".xbap", ".xll", ".shb", ".shs", ".cer", ".crt", ".der", ".py", ".pyw", ".pyc", ".pyz", ".pyzw",
))
# Schemes that Windows or the browsers own, or that name files and scripts;
# ms-, microsoft- and windows- begin Windows' own.
OWNED_SCHEMES = frozenset((
    "http", "https", "file", "ftp", "ftps", "sftp", "mailto", "javascript", "vbscript", "data", "blob", "about",
    "ws", "wss", "shell", "res", "mk", "its", "mhtml", "hcp", "view-source", "jar", "chrome", "chrome-extension",
    "edge", "microsoft-edge", "search", "search-ms", "tel", "sms", "callto", "news", "nntp", "snews", "telnet",
    "rlogin", "tn3270", "ldap", "gopher", "irc", "urn", "feed", "read", "outlook", "onenote", "skype", "msteams",
    "steam", "zoommtg", "intent", "resource", "moz-extension", "wyciwyg", "filesystem", "cid", "mid",
))
OWNED_PREFIXES = ("ms-", "microsoft", "windows")
EXTENSION = re.compile(r"\.[a-z0-9][a-z0-9_+-]{0,31}\Z")
SCHEME = re.compile(r"[a-z][a-z0-9+.-]{1,62}\Z")  # RFC 3986, two characters or more
CONTENT_TYPE = re.compile(r"[a-z0-9][a-z0-9!#$&^_.+-]{0,126}/[a-z0-9][a-z0-9!#$&^_.+-]{0,126}\Z")
DESCRIPTION_MOST = 200
# A ProgID is at most 39 characters.
PROGID_MOST = 39


class FileType:
    """A file type the application opens: `extension` (".notes", in lower
    case), `description`, `icon` (the .ico file's name in the folder; None:
    the launcher's icon) and `content_type` (None: none)."""

    def __init__(self, extension, description, icon=None, content_type=None):
        self.extension, self.description, self.icon, self.content_type = extension, description, icon, content_type


class Associations:
    """What the installers register: the FileTypes `file_types`, the
    `url_schemes` (in lower case) and `start_on_login`."""

    def __init__(self, file_types=(), url_schemes=(), start_on_login=False):
        self.file_types, self.url_schemes = list(file_types), list(url_schemes)
        self.start_on_login = start_on_login

    def __bool__(self):
        """Whether anything is registered: a project that asks for none gets
        no key of these at all."""
        return bool(self.file_types or self.url_schemes or self.start_on_login)

    @property
    def starts_with_arguments(self):
        """Whether Windows starts the application with a path or a link."""
        return bool(self.file_types or self.url_schemes)


def control_character(text):
    return next((c for c in text if ord(c) < 32 or 127 <= ord(c) < 160), None)


def extension_fault(extension):
    """Why a file type cannot have this extension, or None."""
    odd = control_character(extension)
    if odd is not None:
        return "holds a control character (U+%04X)" % ord(odd)
    if not extension.startswith("."):
        return "has no dot: write it as Windows does, such as \".%s\"" % extension
    if "/" in extension or "\\" in extension:
        return "holds a path separator: give the extension alone, such as \".notes\""
    if extension.lower() in RUN_BY_WINDOWS:
        return "is a type that Windows runs or opens itself, which an application must not take over"
    if not EXTENSION.match(extension.lower()):
        return "is no plain extension: a dot, then up to 32 letters, digits, _, + and -, the first a letter or digit"
    return None


def scheme_fault(scheme):
    """Why the application cannot register this URL scheme, or None."""
    odd = control_character(scheme)
    if odd is not None:
        return "holds a control character (U+%04X)" % ord(odd)
    lowered = scheme.lower()
    if lowered in OWNED_SCHEMES or lowered.startswith(OWNED_PREFIXES):
        return "is a scheme that Windows or the browsers own"
    if not SCHEME.match(lowered):
        return ("is no URL scheme (RFC 3986): a letter, then letters, digits, +, - and ., two characters at least "
                "(one letter is a drive), without the colon")
    return None


def description_fault(description):
    odd = control_character(description)
    if odd is not None:
        return "holds a control character (U+%04X): give the description on one line" % ord(odd)
    if not description.strip():
        return "is empty: give the type's name as Explorer shows it, such as \"Notes document\""
    if len(description) > DESCRIPTION_MOST:
        return "has %d characters, more than %d" % (len(description), DESCRIPTION_MOST)
    return None


def content_type_fault(content_type):
    if not CONTENT_TYPE.match(content_type.lower()):
        return "is no media type such as \"application/x-notes\""
    return None


def duplicate(values):
    """The first value given twice, letter case aside, or None."""
    seen = set()
    for value in values:
        if value.lower() in seen:
            return value
        seen.add(value.lower())
    return None


def command(folder):
    """The command a document or link starts, its path in %1, for the
    application installed in `folder` (as the installer writes it, ending
    with a backslash): pythonw.exe with the application's module, as the
    launcher runs it."""
    return '"%s%s" -m %s "%%1"' % (folder, WINDOWED, ".".join(MODULE))


def launcher_command(folder, name):
    """The command of a start at sign-in: the launcher, without arguments."""
    return '"%s%s.exe"' % (folder, name)


def progid(name, suffix):
    """The ProgID of the application NAME for one file type or scheme
    (`suffix`, without its dot): Name.suffix as a ProgID's letters allow,
    named by a digest where it would be longer than a ProgID may be."""
    base = "".join(c for c in name if c.isascii() and c.isalnum()) or "App"
    if base[0].isdigit():
        base = "App" + base
    tail = "".join(c for c in suffix if c.isascii() and (c.isalnum() or c in "-_")) or "type"
    made = "%s.%s" % (base, tail)
    if len(made) <= PROGID_MOST:
        return made
    digest = hashlib.sha256(("%s\0%s" % (name, suffix)).encode("utf-8")).hexdigest()[:12]
    return ("App%s.%s" % (digest, tail))[:PROGID_MOST]


def file_progid(name, file_type):
    return progid(name, file_type.extension[1:])



CLASSES = "Software\\Classes\\"
RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
REGISTERED_APPLICATIONS = "Software\\RegisteredApplications"


def capabilities_key(name):
    return "Software\\%s\\Capabilities" % name


def registry_values(name, folder, associations, app_id=None, shown=None):
    """The values every format registers whole, as (key, value name, value)
    with keys below HKCU or HKLM and "" the key's default value: a ProgID
    per file type with its icon and open verb, the extension's
    OpenWithProgids, each URL scheme with its URL Protocol, the
    application's Applications\\NAME.exe key that "Open with" names it by,
    and its Capabilities in RegisteredApplications, which default-apps
    settings list. `folder` is the installed folder as the format writes
    it, ending with a backslash; `shown` is the name Windows shows (None:
    NAME). The
    extension's default value is not among them (see extension_default())."""
    launcher_icon = "%s%s.exe,0" % (folder, name)
    run = command(folder)
    shown = shown or name
    capabilities = capabilities_key(name)
    values = []
    for file_type in associations.file_types:
        key = CLASSES + file_progid(name, file_type)
        icon = folder + file_type.icon if file_type.icon else launcher_icon
        values += [(key, "", file_type.description), (key, "FriendlyTypeName", file_type.description),
                   (key + "\\DefaultIcon", "", icon), (key + "\\shell", "", "open"),
                   (key + "\\shell\\open", "FriendlyAppName", shown), (key + "\\shell\\open\\command", "", run),
                   (key + "\\Application", "ApplicationName", shown),
                   (key + "\\Application", "ApplicationIcon", launcher_icon)]
        values += [(key, "AppUserModelID", app_id), (key + "\\Application", "AppUserModelID", app_id)] if (
            app_id) else []
        values.append((CLASSES + file_type.extension + "\\OpenWithProgids", file_progid(name, file_type), ""))
    for scheme in associations.url_schemes:
        key = CLASSES + scheme
        values += [(key, "", "URL:%s" % shown), (key, "URL Protocol", ""), (key + "\\DefaultIcon", "", launcher_icon),
                   (key + "\\shell\\open", "FriendlyAppName", shown), (key + "\\shell\\open\\command", "", run)]
        values += [(key, "AppUserModelID", app_id)] if app_id else []
    if not associations.starts_with_arguments:
        return values
    application = CLASSES + "Applications\\%s.exe" % name
    values += [(application, "FriendlyAppName", shown), (application + "\\DefaultIcon", "", launcher_icon),
               (application + "\\shell\\open\\command", "", run)]
    values += [(application + "\\SupportedTypes", file_type.extension, "") for file_type in associations.file_types]
    values += [(capabilities, "ApplicationName", shown), (capabilities, "ApplicationDescription", shown),
               (capabilities, "ApplicationIcon", launcher_icon)]
    values += [(capabilities + "\\FileAssociations", file_type.extension, file_progid(name, file_type))
               for file_type in associations.file_types]
    values += [(capabilities + "\\URLAssociations", scheme, scheme) for scheme in associations.url_schemes]
    values.append((REGISTERED_APPLICATIONS, name, capabilities))
    return values


def extension_default(name, file_type):
    """The extension's key and its default value, the ProgID, which an
    installer sets only where no other application's is, and removes only
    while it is still its own."""
    return CLASSES + file_type.extension, file_progid(name, file_type)


def registered_keys(name, associations):
    """The keys that are the application's alone, removed whole at
    uninstall: the ProgIDs, Applications\\NAME.exe and its Capabilities
    (a scheme's key only while its command is the application's)."""
    return [CLASSES + file_progid(name, file_type) for file_type in associations.file_types] + (
        [CLASSES + "Applications\\%s.exe" % name, capabilities_key(name)] if associations.starts_with_arguments else [])


def refuse_without_windowed(folder, associations):
    """Refuses registering file types or URL schemes for a folder without
    the pythonw.exe they start, before anything is made."""
    if associations and associations.starts_with_arguments and entry_named(folder, WINDOWED) is None:
        raise Refusal("%s holds no %s, which the file types and URL schemes start; ship the interpreter's "
                      "pythonw.exe" % (folder, WINDOWED))


def winget_fields(associations):
    """What winget's installer manifest lists of them: FileExtensions
    (without their dots) and Protocols; none without."""
    fields = {}
    if associations and associations.file_types:
        fields["FileExtensions"] = [file_type.extension[1:] for file_type in associations.file_types]
    if associations and associations.url_schemes:
        fields["Protocols"] = list(associations.url_schemes)
    return fields
