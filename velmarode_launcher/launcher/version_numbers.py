"""The four numbers a Windows version resource orders a program by (its
fixed FileVersion and ProductVersion, NSIS's VIProductVersion), from the
version a project writes."""

from packaging.version import InvalidVersion, Version

PART_MOST = 65535
PARTS_MOST = 4

def version_numbers_fault(text):
    """Why `text` gives no four numbers for a version resource, or None."""
    try:
        release = Version(text).release
    except InvalidVersion:
        return "it is no version such as 1.2.0"
    if len(release) > PARTS_MOST:
        return "it has %d release numbers; a Windows version holds at most %d" % (len(release), PARTS_MOST)
    for number in release:
        if number > PART_MOST:
            return "its release number %d is more than %d" % (number, PART_MOST)
    return None

def version_numbers(text):
    """The release numbers of `text` (as packaging reads them: 1.2rc1 gives
    1, 2), padded with 0 to four; version_numbers_fault() first."""
    release = Version(text).release
    return tuple(release) + (0,) * (PARTS_MOST - len(release))

def dotted(numbers):
    return ".".join(str(number) for number in numbers)
