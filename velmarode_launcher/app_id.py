"""The AppUserModelID by which Windows' taskbar and shortcuts know an
application: its default from the publisher and the name, and the form the
kit takes. Shared by the bundle's fault reporter, the settings and the
winget manifests."""
import hashlib
import re
import unicodedata

# Windows takes an AppUserModelID of at most 128 characters, without spaces.
APP_ID_LENGTH = 128


def id_part(text):
    """A section of an AppUserModelID from a name: its words Pascal-cased,
    letters and digits only, accents dropped ("my café" gives MyCafe)."""
    plain = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode("ascii")
    return "".join(word[:1].upper() + word[1:] for word in re.split(r"[^A-Za-z0-9]+", plain))


def default_app_id(publisher, name):
    """The documented form CompanyName.ProductName from the publisher (may be
    None) and NAME; NAME alone without a publisher. A NAME without any Latin
    letter or digit is named by its digest. At most 128 characters."""
    product = id_part(name) or "App" + hashlib.sha256(name.encode("utf-8")).hexdigest()[:12]
    company = id_part(publisher or "")
    app_id = company + "." + product if company else product
    return app_id[:APP_ID_LENGTH].rstrip(".")


def app_id_fault(app_id):
    """Why this AppUserModelID cannot be used, or None. Windows takes at most
    128 characters and no spaces; the kit takes ASCII letters, digits, dots,
    hyphens and underscores, which no installer's script reads as its own."""
    if not app_id:
        return "it is empty"
    if len(app_id) > APP_ID_LENGTH:
        return "it has %d characters, more than %d" % (len(app_id), APP_ID_LENGTH)
    odd = next((c for c in app_id if not (c.isascii() and (c.isalnum() or c in ".-_"))), None)
    if odd is not None:
        return "it holds %r (U+%04X): give ASCII letters, digits, dots, hyphens and underscores" % (odd, ord(odd))
    if app_id.startswith(".") or app_id.endswith(".") or ".." in app_id:
        return "a dot begins or ends it, or two dots have no section between them"
    return None
