"""Reads the files the kit is handed only when they are what they claim to
be: a regular file (not a FIFO that never ends, a device such as /dev/zero
that never stops, or a folder), read up to a bound that fits its kind, so
that a careless or hostile input is refused in one line instead of hanging
the run or filling the memory. A password may come through a pipe (a shell's
process substitution), and is read up to a bound as well."""
import hashlib
import os
import stat

from .errors import Refusal

KIB, MIB = 1 << 10, 1 << 20

# Bounds that fit each kind of file with room to spare.
SETTINGS_BOUND = 1 * MIB        # pyproject.toml, a ._pth file
TEXT_BOUND = 16 * MIB           # a requirements lock, METADATA, SHA256SUMS, RECORD
IMAGE_BOUND = 1024 * MIB        # a DLL, an extension module, an interpreter
SECRET_BOUND = 8 * KIB          # a password or PIN; it is handed on through a pipe's buffer

class Unreadable(Refusal):
    """A file refused: its one line names it; `reason` says why without
    naming it ("it is a FIFO (named pipe), not a regular file"), for a
    finding that names the file itself."""

    def __init__(self, what, path, reason):
        super().__init__("%s %s %s" % (what, path, reason[len("it "):] if reason.startswith("it ") else reason))
        self.reason = reason


KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO (named pipe)"), (stat.S_ISCHR, "a character device"),
         (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


def kind_of(mode):
    """What a file's mode says it is, in words, for one that is not a regular file."""
    return next((words for test, words in KINDS if test(mode)), "not a regular file")


def size_text(count):
    return "%d MiB" % (count // MIB) if count >= MIB else "%d KiB" % (count // KIB)


def open_without_blocking(path, what):
    """A descriptor of path, opened so that a FIFO with no writer does not
    block; a refusal naming what it is when it cannot be opened."""
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
    try:
        return os.open(path, flags)
    except OSError as error:
        raise Unreadable(what, path, "it cannot be read: %s" % (error.strerror or error))


def read_up_to(descriptor, bound):
    """At most bound + 1 bytes from a descriptor, so that one byte more than the bound is seen."""
    parts, left = [], bound + 1
    while left > 0:
        part = os.read(descriptor, min(left, MIB))
        if not part:
            break
        parts.append(part)
        left -= len(part)
    return b"".join(parts)


def check_regular_file(path, what):
    """Refuses a path that is not a regular file (following links), in one
    line naming `what` (such as "the icon") and what it is instead."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        raise Unreadable(what, path, "it cannot be read: %s" % (error.strerror or error))
    if not stat.S_ISREG(mode):
        raise Unreadable(what, path, "it is %s, not a regular file" % kind_of(mode))


def read_file(path, bound, what):
    """The bytes of the regular file at path, when it holds at most `bound`
    bytes; else a refusal in one line naming `what` (such as "the project's
    pyproject.toml"). The file is judged by the descriptor that reads it, so
    it cannot be swapped for a FIFO between the check and the read."""
    descriptor = open_without_blocking(path, what)
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            raise Unreadable(what, path, "it is %s, not a regular file" % kind_of(status.st_mode))
        if status.st_size > bound:
            raise Unreadable(what, path, "it is larger than %s, more than such a file can be" % size_text(bound))
        try:
            data = read_up_to(descriptor, bound)
        except OSError as error:
            raise Unreadable(what, path, "it cannot be read: %s" % (error.strerror or error))
        if len(data) > bound:  # it grew while being read
            raise Unreadable(what, path, "it is larger than %s, more than such a file can be" % size_text(bound))
        return data
    finally:
        os.close(descriptor)


def read_head(path, count, what):
    """The first `count` bytes (or fewer) of the regular file at path; a
    refusal in one line when it is not one."""
    descriptor = open_without_blocking(path, what)
    try:
        mode = os.fstat(descriptor).st_mode
        if not stat.S_ISREG(mode):
            raise Unreadable(what, path, "it is %s, not a regular file" % kind_of(mode))
        try:
            return os.read(descriptor, count)
        except OSError as error:
            raise Unreadable(what, path, "it cannot be read: %s" % (error.strerror or error))
    finally:
        os.close(descriptor)


def read_secret(path, bound=SECRET_BOUND, what="the password file"):
    """The bytes of a password file: a regular file, or a pipe (such as the
    /dev/fd/N of a shell's process substitution) read to its end, at most
    `bound` bytes. A folder, a device or anything longer is refused in one
    line, which never shows the content."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        raise Unreadable(what, path, "it cannot be read: %s" % (error.strerror or error))
    if not (stat.S_ISREG(mode) or stat.S_ISFIFO(mode)):
        raise Unreadable(what, path, "it is %s, not a file or a pipe" % kind_of(mode))
    try:
        # A pipe is opened blocking: its writer (the shell) may not have
        # written yet, and the read waits for it as any reader would.
        descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
    except OSError as error:
        raise Unreadable(what, path, "it cannot be read: %s" % (error.strerror or error))
    try:
        mode = os.fstat(descriptor).st_mode  # what was opened, which may differ from what was looked at
        if not (stat.S_ISREG(mode) or stat.S_ISFIFO(mode)):
            raise Unreadable(what, path, "it is %s, not a file or a pipe" % kind_of(mode))
        try:
            data = read_up_to(descriptor, bound)
        except OSError as error:
            raise Unreadable(what, path, "it cannot be read: %s" % (error.strerror or error))
    finally:
        os.close(descriptor)
    if len(data) > bound:
        raise Unreadable(what, path, "it holds more than %s, more than a password or PIN can be" % size_text(bound))
    return data


def sha256(path):
    """The SHA-256 of a file, in hexadecimal, read in blocks."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()
