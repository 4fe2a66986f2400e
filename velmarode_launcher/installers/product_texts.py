"""The texts about the product that the installers show or register beside
its name and version: the name users see, the license the setup program shows, and the web
pages Windows' list of installed programs links to (URLInfoAbout, the
"about" page, and HelpLink). Each is checked before anything is made, and a
refusal names the key or option it came from."""
import os
import re
from urllib.parse import urlsplit

from ..bounded_files import MIB, Unreadable, read_file
from ..check.names import shortcut_path_fault
from ..errors import Refusal
from ..one_line import line_break
from ..windows_names import name_fault

LICENSE_BOUND = 1 * MIB
# Windows Installer's ProductName holds at most this many characters.
MSI_PRODUCT_NAME = 63
# The longest string the setup program holds, in UTF-16 units: makensis's
# NSIS_MAX_STRLEN, 1024 with the closing NUL. A longer one is cut short.
SETUP_STRING_MOST = 1023
# [project] urls labels, as the packaging guides normalise them (lower case,
# without punctuation or spaces), that give each registered page, the first
# found winning.
ABOUT_LABELS = ("homepage",)
HELP_LABELS = ("documentation", "docs", "help")


def display_name_fault(name):
    """Why `name` cannot be the name users see (the text after the key
    naming it), or None: it is one line, and it names the shortcuts."""
    if not name.strip():
        return "is empty: give the name users see, such as \"My Notes\""
    if name != name.strip():
        return '"%s" begins or ends with a space' % name
    odd = line_break(name)
    if odd is not None:
        return '"%s" holds the control character U+%04X: give the name on one line' % (name, ord(odd))
    fault = name_fault(name + ".lnk") or shortcut_path_fault(name)
    return '"%s" cannot name the shortcuts: %s' % (name, fault) if fault else None


def check_display_name(display_name, key="--display-name"):
    """Refuses, naming `key`, a name users see that display_name_fault()
    refuses (None: none given)."""
    fault = display_name_fault(display_name) if display_name is not None else None
    if fault:
        raise Refusal("%s %s" % (key, fault))


def license_text(paths, key):
    """The text the setup program's license page shows: each file of
    `paths` in turn, a blank line between them. Refuses, naming `key`, a
    file that is missing, not a regular file, larger than 1 MiB or not
    UTF-8 text."""
    texts = []
    for path in paths:
        if not os.path.lexists(path):
            raise Refusal("%s names %s, which is not there" % (key, path))
        try:
            data = read_file(path, LICENSE_BOUND, "the license file")
        except Unreadable as refusal:
            raise Refusal("%s: %s %s" % (key, path, refusal.reason[len("it "):] if refusal.reason.startswith(
                "it ") else refusal.reason))
        try:
            text = data.decode("utf-8-sig")
        except UnicodeDecodeError as error:
            raise Refusal("%s: %s is not UTF-8 text (byte %d)" % (key, path, error.start))
        texts.append(text.strip("\r\n"))
    return "\n\n".join(texts)


def windows_lines(text):
    """The text with Windows' line ends, as an edit control shows them."""
    return "\r\n".join(text.replace("\r\n", "\n").replace("\r", "\n").split("\n")) + "\r\n"


def split_url(url):
    """The parts of a URL on one line, and None; or None and why it is no such URL."""
    if line_break(url) or any(c.isspace() for c in url):
        return None, "holds a space or a control character"
    try:
        return urlsplit(url), None
    except ValueError as error:
        return None, "is no URL (%s)" % error


def url_fault(url):
    """Why `url` cannot be a page of the list of installed programs, or None."""
    parts, fault = split_url(url)
    if fault:
        return fault
    if parts.scheme.lower() not in ("http", "https") or not parts.netloc:
        return "is no http:// or https:// URL"
    return None


def check_url(url, key):
    """Refuses, naming `key`, a page that url_fault() refuses."""
    fault = url_fault(url) if url is not None else None
    if fault:
        raise Refusal('%s "%s" %s' % (key, url, fault))


def label_key(label):
    return re.sub(r"[^a-z0-9]", "", label.lower())


def registered_pages(urls):
    """The "about" page and the help page ([project] urls' Homepage, and
    Documentation or Help) among `urls` ({label: URL}), each None when not
    given."""
    by_label = dict((label_key(label), url) for label, url in sorted(urls.items()))

    def first(labels):
        return next((by_label[label] for label in labels if label in by_label), None)
    return first(ABOUT_LABELS), first(HELP_LABELS)


def setup_string_fault(text):
    """Why `text` cannot be a string of the setup program (it is longer
    than makensis keeps), or None."""
    units = len(text.encode("utf-16-le")) // 2
    if units <= SETUP_STRING_MOST:
        return None
    return "is %d characters long; the setup program's strings hold at most %d" % (units, SETUP_STRING_MOST)


def pages_fault(urls):
    """Why the pages of [project] urls ({label: URL}) that the setup program
    registers cannot be its strings, naming the label, or None."""
    for label, url in sorted(urls.items()):
        fault = setup_string_fault(url) if label_key(label) in ABOUT_LABELS + HELP_LABELS else None
        if fault:
            return "%s %s" % (label, fault)
    return None


def refuse_long_setup_strings(given):
    """Refuses, naming its option, a text of [(option, text or None)] that
    setup_string_fault() refuses."""
    for option, text in given:
        fault = setup_string_fault(text) if text is not None else None
        if fault:
            raise Refusal("%s %s" % (option, fault))
