"""What a download shows while it runs: on a terminal one line that is
written over (the name, the bytes so far of the total, the rate); elsewhere,
as in CI, one line as it starts and one as it ends."""
import sys
import time

# How often the terminal's line is written again, in seconds.
INTERVAL = 0.2


def mib(count):
    return "%.1f MiB" % (count / (1 << 20))


class Progress:
    """The progress of one download of `name` (`total` bytes, None when not
    announced), its lines after `prefix` ("bundle", "ship", ...)."""

    def __init__(self, prefix, name, total, where, stream=None):
        self.prefix, self.name, self.total, self.where = prefix, name, total, where
        self.stream = stream or sys.stdout
        self.terminal = self.stream.isatty() if hasattr(self.stream, "isatty") else False
        self.started = self.shown = time.monotonic()
        self.ended = False
        self.line("%s: downloading %s%s from %s" % (prefix, name, " (%s)" % mib(total) if total else "", where),
                  final=not self.terminal)

    def line(self, text, final):
        if self.terminal:
            # \033[K clears what a longer earlier line left.
            self.stream.write("\r" + text + "\033[K" + ("\n" if final else ""))
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def rate(self, count):
        elapsed = max(time.monotonic() - self.started, 1e-3)
        return "%s/s" % mib(count / elapsed)

    def update(self, count):
        now = time.monotonic()
        if self.terminal and now - self.shown >= INTERVAL:
            self.shown = now
            self.line("%s: downloading %s: %s of %s, %s" % (
                self.prefix, self.name, mib(count), mib(self.total) if self.total else "?", self.rate(count)), False)

    def end(self, count):
        self.ended = True
        self.line("%s: downloaded %s: %s, %s" % (self.prefix, self.name, mib(count), self.rate(count)), True)

    def fail(self):
        """Ends the terminal's line, so that the next one is a line of its own."""
        self.ended = True
        if self.terminal:
            self.stream.write("\n")
            self.stream.flush()
