"""The settings of a release's updates in [tool.velmarode-launcher]:
download-url, the HTTPS folder the release is published in (published
itself, so taken only as what it must be), update-key, the private key
that signs the feed (never in anything the release ships), and
update-valid-days."""
import os
from urllib.parse import urlsplit

from ..bundle.updater import shipped_version_key
from ..errors import Refusal
from ..one_line import line_break
from ..update.keys import signing_key

TABLE = "tool.velmarode-launcher"  # the kit's table in pyproject.toml
# How long a signed feed is believed by default, and at most, in days.
UPDATE_VALID_DAYS = 90
UPDATE_VALID_DAYS_MOST = 3650


def download_url_fault(text):
    """Why `text` cannot be the HTTPS folder that a release's files are
    published in, or None. It is published (in the winget manifests, the
    bill of materials and the folder's settings), so it is taken only as
    what it must be: https://HOST[:PORT]/PATH, nothing more."""
    if line_break(text) or any(c.isspace() for c in text):
        return "holds a space or a control character"
    if "\\" in text:
        return "holds a backslash: a URL's folders are separated by /"
    try:
        parts = urlsplit(text)
        port = parts.port
    except ValueError as error:
        return "is no URL (%s)" % error
    if parts.scheme.lower() != "https" or not text.lower().startswith("https://"):
        return "is no https:// URL: give the HTTPS folder the release's files are published in"
    if parts.username is not None or parts.password is not None or "@" in parts.netloc:
        return ("holds a user name or a password, which would be published with it; give the public folder, and "
                "upload with credentials of the upload tool's own")
    if not parts.hostname:
        return "names no host"
    if port == 0 or parts.netloc.endswith(":"):
        return "names no valid port"
    if parts.query or parts.fragment or "?" in text or "#" in text:
        return "holds a query or a fragment: give the folder itself, the files' names are added to it"
    return None


def folder_url(text):
    """A download-url as the kit uses it: the scheme in lower case, ending
    with /, so that a file's name is added to it."""
    text = "https" + text[len("https"):]
    return text if text.endswith("/") else text + "/"


def update_settings(path, project, tool, installers, version, given_url, given_key):
    """The download URL (normalised), the update key's path (None: no
    updates), the days a feed is believed and the key's public key (32
    bytes), checked: updates need the NSIS setup, a download URL and a
    version the shipped module orders."""
    url_key, key_key = ("--download-url" if given_url is not None else "%s: [%s] download-url" % (path, TABLE),
                        "--update-key" if given_key is not None else "%s: [%s] update-key" % (path, TABLE))
    url = given_url if given_url is not None else tool.get("download-url")
    if url is not None:
        fault = download_url_fault(url)
        if fault:
            raise Refusal('%s "%s" %s' % (url_key, url, fault))
        url = folder_url(url)
    key = os.path.abspath(given_key) if given_key is not None else (
        os.path.abspath(os.path.join(project, tool["update-key"])) if "update-key" in tool else None)
    # Its range is checked with its declaration (setting_keys.py).
    valid_days = tool.get("update-valid-days", UPDATE_VALID_DAYS)
    if key is None:
        if "update-valid-days" in tool:
            raise Refusal("%s: [%s] update-valid-days goes with update-key, which is not given" % (path, TABLE))
        return url, None, valid_days, None
    if url is None:
        raise Refusal("%s needs download-url: the HTTPS folder the release is published into, where the "
                      "installed application looks for its feed" % key_key)
    if "nsis" not in installers:
        raise Refusal("%s needs the NSIS setup among installers: only an installation by the setup program "
                      "updates itself" % key_key)
    if shipped_version_key(version) is None:
        raise Refusal('%s: [project] version "%s" is not one that the update module can order (PEP 440, without a '
                      "local part)" % (path, version))
    return url, key, valid_days, signing_key(key, key_key)


def refuse_shipped_key(key, given, pyproject, places):
    """Refuses the private update key `key` when its real path lies in one
    of the `places` ((its key, a folder or file) whose contents the release
    ships, or reads into the folder), so that the key is never published."""
    real = os.path.realpath(key)
    for name, place in places:
        if place is None or "://" in place:
            continue
        inside = os.path.realpath(place)
        if real == inside or os.path.isdir(inside) and real.startswith(inside.rstrip(os.sep) + os.sep):
            raise Refusal("%s %s lies in %s, which [%s] %s ships into the folder: keep the private update key out of "
                          "what is shipped" % ("--update-key" if given else "%s: [%s] update-key" % (pyproject, TABLE),
                                               key, place, TABLE, name))
