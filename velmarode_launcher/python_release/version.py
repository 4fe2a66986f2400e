"""The text of a release's version and of a SHA-256 pin."""
import re

# A release: X.Y.Z, ASCII digits only, matched whole; "./3.13.1" is a path.
RELEASE = re.compile(r"[0-9]+\.[0-9]+\.[0-9]+")
SHA256 = re.compile(r"[0-9a-fA-F]{64}")


def is_release(text):
    """Whether `text` names a release (X.Y.Z) rather than a path."""
    return isinstance(text, str) and RELEASE.fullmatch(text) is not None


def minor(version):
    """The X.Y of a release X.Y.Z."""
    return version.rsplit(".", 1)[0]


def order(version):
    """A release's place in the order of releases: (X, Y, Z)."""
    return tuple(int(part) for part in version.split("."))


def pin_fault(text):
    """What is wrong with a SHA-256 pin, or None."""
    if not isinstance(text, str) or SHA256.fullmatch(text) is None:
        return '"%s" is not a SHA-256: it takes 64 hexadecimal digits' % text
    return None
