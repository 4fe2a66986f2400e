"""Whether a text stays one line in every file the kit writes it into:
requirements files (which pip splits with str.splitlines), NSIS scripts,
WiX sources, YAML and XML manifests, the registry's values. Each of them
ends a line at some character of Unicode's control characters (C0, DEL and
C1, with U+0085 NEXT LINE) or at its line and paragraph separators (U+2028,
U+2029): every character that str.splitlines takes for a line's end is one
of them. Standard library only."""
import unicodedata

# Control characters, line separators, paragraph separators.
BREAKING = frozenset(["Cc", "Zl", "Zp"])


def line_break(text):
    """The first character of `text` that a reader may take for a line's
    end, or for no text at all; None when there is none."""
    return next((character for character in text if unicodedata.category(character) in BREAKING), None)


def described(character):
    """A character that line_break() finds, as a refusal names it:
    "a control character (U+000A)", "a line separator (U+2028)"."""
    kind = "a control character" if unicodedata.category(character) == "Cc" else "a %s" % unicodedata.name(
        character).lower()
    return "%s (U+%04X)" % (kind, ord(character))


def line_fault(text):
    """Why `text` cannot stand on one line, as text to follow what it is
    about, or None."""
    character = line_break(text)
    if character is None:
        return None
    return "holds %s, which ends a line in the files made of it; give it on one line" % described(character)
