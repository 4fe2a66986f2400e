"""The kit's one error family. A command's work raises Refusal with the one
line to print; `python3 -m velmarode_launcher` (velmarode_launcher/__main__.py) catches it once, prints
the line on standard error after the name of the command, or of the tool
that refused (`by`, such as "sign" for a key that cannot sign), and ends
with status 1."""


class Refusal(Exception):
    """Stops a command with one line: its text, shown after `by` (default:
    the command's name)."""

    def __init__(self, text, by=None):
        super().__init__(text)
        self.by = by


class AlreadySaid(Refusal):
    """A failure whose lines, the last one saying why, have been printed
    already: the command ends with status 1 and prints nothing more."""

    def __init__(self):
        super().__init__("")
