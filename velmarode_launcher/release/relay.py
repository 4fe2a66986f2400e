"""How a release step's lines are shown: "ship: ..." as it starts, and the
lines of a step run in this process relayed indented, the one saying why
it failed printed last."""
import contextlib
import sys

from ..errors import AlreadySaid, Refusal
from ..windows_names import printable


def step(text):
    print("ship: %s" % text, flush=True)


class Relay:
    """Standard output of a step run in this process: its lines shown
    indented as they come, the last one held back, so that when the step
    fails that line (the one saying why) is printed last, on standard
    error."""

    def __init__(self, shown):
        self.shown, self.partial, self.held = shown, "", None

    def write(self, text):
        *lines, self.partial = (self.partial + text).split("\n")
        for line in lines:
            if line.strip():
                self.release()
                self.held = line.rstrip()
        return len(text)

    def flush(self):
        pass

    def release(self):
        """Shows the line held back, indented."""
        if self.held is not None:
            print("  " + self.held, file=self.shown, flush=True)
        self.held = None

    def fail(self):
        """Shows the line held back last, on standard error."""
        if self.held is not None:
            self.shown.flush()
            print(self.held, file=sys.stderr, flush=True)
        self.held = None


def relayed(by, function, *arguments, **keywords):
    """Calls a step's function with its standard output relayed (Relay); its
    result. A refusal is printed after its lines as `by` (the step's command)
    would print it, and the release ends with AlreadySaid."""
    relay = Relay(sys.stdout)
    try:
        with contextlib.redirect_stdout(relay):
            result = function(*arguments, **keywords)
    except AlreadySaid:
        relay.fail()
        raise
    except Refusal as refusal:
        relay.release()
        print("%s: %s" % (refusal.by or by, printable(str(refusal))), file=sys.stderr, flush=True)
        raise AlreadySaid()
    relay.release()
    return result
