"""The time that reproducible outputs carry: SOURCE_DATE_EPOCH when set, else
the commit time of these sources, from Git in a clone or from the record
that git archive fills in for an export."""
import os
import subprocess

from .command_line import Refusal

HERE = os.path.dirname(os.path.abspath(__file__))
# 2107-12-31 23:59:58, the latest time a zip entry holds (its DOS date counts
# years from 1980 in 7 bits and seconds in twos); the MSI's times reach further.
LATEST = 4354819198


def source_date():
    """Seconds since 1970, or None when neither is known; a SOURCE_DATE_EPOCH
    that is not a number is refused."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        if not (given.isascii() and given.isdigit()):
            raise Refusal("SOURCE_DATE_EPOCH %s is not a number of seconds" % given)
        if len(given) > len(str(LATEST)) or int(given) > LATEST:
            raise Refusal("SOURCE_DATE_EPOCH %s is after 2107-12-31, the last day a zip archive's times hold (is it "
                          "in milliseconds? it counts seconds since 1970)" % given)
        return int(given)
    try:
        commit = subprocess.run(["git", "-C", HERE, "log", "-1", "--format=%ct"], capture_output=True, text=True)
        if commit.returncode == 0 and commit.stdout.strip():
            return int(commit.stdout)
    except OSError:
        pass  # no Git on this machine
    with open(os.path.join(HERE, "..", "scripts", "source-commit")) as file:
        fields = file.read().split()
    return int(fields[1]) if len(fields) == 2 and fields[1].isdigit() else None
