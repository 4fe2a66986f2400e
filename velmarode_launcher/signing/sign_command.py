"""Signing by a command of the user's: a signing service's tool (jsign, a
vendor's CLI, osslsigncode with a PKCS#11 module) that signs a file in
place. The command is a program and its arguments, never a shell's text;
{file}, {name} and {timestamp} in an argument are the file to sign, its
name in the folder and the time-stamping server. What the command did is
checked after each file (signature_check.py), not taken from its status.

SignCommand holds the command and what its signatures are checked
against: the signer's certificate given (PEM, the leaf or the leaf and its
chain; or a chain of authorities alone), else the first file's signer,
which every later file must share."""
import os
import re
import shlex
import shutil
import threading

from ..bounded_files import TEXT_BOUND, read_file
from ..errors import Refusal
from ..tools import OSSLSIGNCODE_LEAST, need_tool_version, need_tools
from .certificate import is_authority
from .certificate_facts import facts
from .chain import certificates_in

PLACEHOLDERS = ("file", "name", "timestamp")
PLACEHOLDER = re.compile(r"\{(%s)\}" % "|".join(PLACEHOLDERS))
TIMEOUT_SECONDS = 120
JOBS = 4
MOST_SECONDS = 3600  # for one file: a service waits for a one-time password, never for an hour
MOST_JOBS = 64  # files at once, more than any signing service takes
SECRET_LEAST = 6  # characters of an argument's part that is masked as it may be a secret
SEPARATOR = re.compile(r"[=:]")
SHORT_OPTION = re.compile(r"^-[A-Za-z0-9].")
COMMAND_OPTIONS = ("sign_command", "sign_certificate", "sign_timeout", "sign_jobs")


def fingerprint(pem):
    """The SHA-256 fingerprint of a certificate (PEM), as hex digits."""
    return facts(pem).fingerprint


def subject_of(pem):
    return facts(pem).subject or "an unnamed signer"


class Signer:
    """A signer's certificate: its PEM text, SHA-256 fingerprint and subject."""

    def __init__(self, pem):
        self.pem, self.fingerprint, self.subject = pem, fingerprint(pem), subject_of(pem)


def template_from_text(text, where):
    """A --sign-command TEXT split as a POSIX shell splits words, without
    running one: quotes and backslashes group, nothing is expanded."""
    try:
        return shlex.split(text, posix=True)
    except ValueError as error:
        raise Refusal("%s cannot be split into a program and its arguments: %s" % (where, error))


def secret_parts(piece, first):
    """The text and each part of it after a = or a :, and, for the text an
    argument begins with, what follows a short option's letter."""
    parts = [piece] + [piece[separator.end():] for separator in SEPARATOR.finditer(piece)]
    return parts + [piece[2:]] if first and SHORT_OPTION.match(piece) else parts


def substituted(argument, values):
    """The argument with {file}, {name} and {timestamp} replaced by their
    values, in one pass: any other brace, and any brace in a value, stays."""
    return PLACEHOLDER.sub(lambda match: values[match.group(1)], argument)


def program_path(program, where):
    """The program's path: as given when it names a path, else found on PATH;
    refused when it is not there or cannot be run."""
    if os.sep in program:
        path = os.path.abspath(program)
        if not os.path.isfile(path):
            raise Refusal("%s: the program %s is not there" % (where, program))
    else:
        path = shutil.which(program, mode=os.F_OK)
        if path is None:
            raise Refusal("%s: the program %s is not on PATH" % (where, program))
    if not os.access(path, os.X_OK):
        raise Refusal("%s: the program %s is not executable" % (where, program))
    return path


def read_certificate(path, where):
    """The certificates of a PEM file, in order; refused when it holds none."""
    text = read_file(path, TEXT_BOUND, where).decode("latin-1")  # a refusal names the option and the file
    found = certificates_in(text)
    if not found or any(fingerprint(pem) is None for pem in found):
        raise Refusal("%s %s is no PEM certificate" % (where, path))
    return found


class SignCommand:
    """How to sign with a command: `template`, the program and its arguments
    (placeholders unreplaced); `where`, the option or key that gave it, for
    refusals; `certificate_file`, a PEM file (None: the first file's signer);
    `timestamps`, the servers (the first is {timestamp}); `timeout` in
    seconds, and up to `jobs` commands at once for a folder; `folder`, where
    the command runs, so that its relative paths hold (None: the current
    folder, where the command line was given)."""

    def __init__(self, template, where, certificate_file=None, timestamps=(), timeout=TIMEOUT_SECONDS, jobs=JOBS,
                 certificate_where="--sign-certificate", folder=None):
        self.template, self.where = list(template), where
        self.folder = os.path.abspath(folder or os.curdir)
        self.certificate_file, self.certificate_where = certificate_file, certificate_where
        self.timestamps, self.timeout, self.jobs = list(timestamps or []), timeout, jobs
        self.program = self.anchors = self.expected = None
        # No password of the kit's: a child that signs is given the whole
        # environment, where the command finds its own credentials.
        self.password_file = None
        self.lock = threading.Lock()  # the first file's signer, taken by one file at once
        self.stopping = threading.Event()  # set when a file was refused: the others stop

    def check(self):
        """Refuses, before anything is made, a command that cannot sign: no
        program, no {file}, a program that is not there or cannot be run,
        {timestamp} without a server, a certificate file that is no PEM
        certificate. Gives it, as check_key() gives a key."""
        if not self.template:
            raise Refusal("%s is empty: give the program that signs and its arguments, {file} among them" % (
                self.where))
        if not any("{file}" in argument for argument in self.template[1:]):
            raise Refusal("%s has no {file} among its arguments: the command must be told which file to sign" % (
                self.where))
        if "{" in self.template[0] and PLACEHOLDER.search(self.template[0]):
            raise Refusal("%s: its program may not be a placeholder" % self.where)
        if not self.timestamps and any("{timestamp}" in argument for argument in self.template):
            raise Refusal("%s holds {timestamp}, and no --timestamp URL is given" % self.where)
        if not 0 < self.timeout <= MOST_SECONDS:  # false for nan as well
            raise Refusal("--sign-timeout must be a number of seconds above 0, at most %d, not %g" % (
                MOST_SECONDS, self.timeout))
        if not 1 <= self.jobs <= MOST_JOBS:
            raise Refusal("--sign-jobs must be a whole number above 0, at most %d, not %d" % (MOST_JOBS, self.jobs))
        need_tools(("osslsigncode", "openssl"), "checking what %s signs" % self.where)
        need_tool_version("osslsigncode", OSSLSIGNCODE_LEAST, "checking what %s signs" % self.where)
        self.program = program_path(self.template[0], self.where)
        if self.certificate_file and self.anchors is None:
            found = read_certificate(self.certificate_file, self.certificate_where)
            # A chain of authorities alone pins no leaf: for services whose
            # certificate is renewed every few days, the first file's signer is.
            if not is_authority(found[0]):
                self.expected = Signer(found[0])
            self.anchors = "".join(found)
        return self

    @property
    def program_name(self):
        """What lines name the command by: its program, never an argument."""
        return os.path.basename(self.template[0])

    def values_for(self, path, name):
        """The placeholders' values for one file."""
        return {"file": path, "name": name, "timestamp": self.timestamps[0] if self.timestamps else ""}

    def arguments_for(self, path, name):
        """The command's arguments for one file."""
        values = self.values_for(path, name)
        return [self.program] + [substituted(argument, values) for argument in self.template[1:]]

    def secrets(self, path, name):
        """What may be a secret in the command's arguments for one file, to
        be masked wherever it is printed: each argument's text between
        placeholders, and each part of it after =, : or a short option's
        letter (-pSECRET), of six characters or more, but the placeholders'
        values; longest first."""
        found = set()
        for argument in self.template[1:]:
            for index, piece in enumerate(PLACEHOLDER.split(argument)[::2]):  # the text between placeholders
                found.update(secret_parts(piece, index == 0))
        values = set(self.values_for(path, name).values())
        return sorted((part for part in found if len(part) >= SECRET_LEAST and part not in values),
                      key=lambda part: (-len(part), part))

    def pin(self, signer):
        """Takes `signer` (a Signer) as the one every later file must have,
        when none is given yet; gives the one expected."""
        with self.lock:
            if self.expected is None:
                self.expected = signer
            return self.expected

    def pin_file(self, work):
        """A PEM file of the expected signer (with the chain given), for a
        child that signs with this command; None when none is known."""
        if self.expected is None:
            return self.certificate_file
        path = os.path.join(work, "signer.pem")
        with open(path, "w") as file:
            file.write(self.expected.pem + "".join(pem for pem in certificates_in(self.anchors or "")
                                                   if pem != self.expected.pem))
        return path

    def tool_arguments(self, work):
        """The sign command's arguments, for a child that signs one file
        (scripts/build, the sign command): --sign-command TEXT and its
        options, files made absolute; the signer taken so far is handed on
        in a file in `work`."""
        certificate = self.pin_file(work)
        # The program as check() found it: a child runs in another folder.
        arguments = ["--sign-command", shlex.join([self.program or self.template[0]] + self.template[1:])]
        arguments += ["--sign-certificate", os.path.abspath(certificate)] if certificate else []
        for server in self.timestamps:
            arguments += ["--timestamp", server]
        return arguments + ["--sign-timeout", "%g" % self.timeout]
