"""Signs one PE image, Windows Installer package or MSIX package with Authenticode
(SHA-256), with osslsigncode and openssl doing every part of the format.
The key, its certificate and its chain are checked before any login or
write; the password or PIN reaches the tools through a pipe alone; the
signed file is verified under a temporary name before it replaces FILE.
Without a timestamp the signing time is SOURCE_DATE_EPOCH, else the commit
time of these sources, so the same inputs give the same bytes."""
import os
import re
import shutil
import subprocess

from .. import work_folders
from ..bounded_files import IMAGE_BOUND, read_file, read_secret
from ..check.signatures import tool_reason, verify_options
from ..command_line import check_output_folder
from ..errors import Refusal
from ..pe_file import NotAnImage, PeFile
from ..source_date import source_date
from ..tools import need_tools
from .certificate import check_code_signing
from .chain import assemble_chain
from .command_signing import sign_with_command
from .learned import checked_once, verify
from .options import PASSWORD_VARIABLE
from .sign_command import SignCommand
from .signature_check import osslsigncode
from .token import TokenKey

TIMESTAMP_SECONDS = 30  # per server
WINDOWS_INSTALLER_PACKAGE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"  # a compound file, as every .msi is
MSIX_PACKAGE = b"PK\x03\x04"  # a ZIP, as every .msix is


def read_password(options):
    """The password or PIN of the SigningOptions `options`, as bytes."""
    if options.password_file is None:
        return os.environ.get(PASSWORD_VARIABLE, "").encode()
    # A file, or a pipe (a shell's process substitution), read up to a bound.
    password = read_secret(options.password_file)
    return password[:-1] if password.endswith(b"\n") else password  # a file's one line


def timestamp_answer(said):
    """What a time-stamping server answered, from osslsigncode's lines when
    it added no timestamp: its HTTP status, or an answer that is no
    timestamp; None when the server did not answer at all."""
    # osslsigncode 2.9 says "code=500, reason=...", Debian 12's 2.5 "HTTP status 500"
    # (and "HTTP status 200" for an answer of 200 that holds no timestamp).
    status = re.search(r"code=(\d+), reason=([^:\n]*)", said) or re.search(r"HTTP status (\d+)()", said)
    if status and not status.group(1).startswith("2"):
        return "HTTP %s%s" % (status.group(1), " (%s)" % status.group(2).strip() if status.group(2).strip() else "")
    if re.search(r"Failed to convert timestamp reply|missing content type|asn1|unexpected content type", said,
                 re.IGNORECASE):
        return "with no timestamp (not an RFC 3161 time-stamp reply)"
    return None


def with_password(password, command, **keywords):
    """Runs a command that reads the password from /dev/fd/N, given as {fd}."""
    reader, writer = os.pipe()
    try:
        # One line, as openssl and osslsigncode read it; it fits in a pipe's buffer.
        os.write(writer, password + b"\n")
    finally:
        os.close(writer)
    try:
        return subprocess.run([part.replace("{fd}", str(reader)) for part in command], pass_fds=[reader],
                              capture_output=True, **keywords)
    finally:
        os.close(reader)


def pfx_part(pfx, password, *selection):
    """Text of what openssl takes out of the PFX: certificates or the key."""
    for legacy in ([], ["-legacy"]):  # older PFX files use ciphers of OpenSSL's legacy provider
        result = with_password(password, ["openssl", "pkcs12", "-in", pfx, "-passin", "fd:{fd}"] + legacy +
                               list(selection), text=True)
        if result.returncode == 0:
            return result.stdout
        said = result.stderr.lower()
        if "mac verify" in said or "invalid password" in said:
            raise Refusal("wrong password for %s (give it with --password-file or %s)" % (pfx, PASSWORD_VARIABLE))
        if "unsupported" not in said:
            break
    raise Refusal("%s is not a PKCS#12 file that openssl can read" % pfx)


def check_pfx(pfx, password):
    """The signer's subject and the PFX's certificates (PEM), the signer's
    first, when the PFX can sign code now; else a refusal naming what is
    wrong."""
    if not os.path.isfile(pfx):
        raise Refusal("the PFX file %s does not exist" % pfx)
    if not os.access(pfx, os.R_OK):
        raise Refusal("the PFX file %s cannot be read" % pfx)
    signer = pfx_part(pfx, password, "-nokeys", "-clcerts")
    if "PRIVATE KEY" not in pfx_part(pfx, password, "-nocerts", "-nodes"):
        raise Refusal("%s holds no private key: it cannot sign" % pfx)
    if "BEGIN CERTIFICATE" not in signer:
        raise Refusal("%s holds no certificate for its key" % pfx)
    subject = check_code_signing(signer, "in %s" % pfx)
    return subject, signer + pfx_part(pfx, password, "-nokeys")


class PfxKey:
    """A key and its certificates in a PKCS#12 file."""

    chain_hint = ("put the certificates of its chain into the PFX (openssl pkcs12 -export with -certfile CHAIN.pem)")

    def __init__(self, pfx, password):
        self.pfx, self.password = pfx, password

    def check(self):
        return check_pfx(self.pfx, self.password)

    def osslsigncode_arguments(self, work, chain):
        return ["-pkcs12", self.pfx]  # the PFX's own certificates go into the signature

    def failure(self, said):
        return None


def signing_key(options, password):
    """Where the key of the SigningOptions is: a PfxKey or a TokenKey."""
    if not options.token:
        if options.module or options.certificate_file or options.certificate_uri:
            raise Refusal("--pkcs11-module, --cert and --pkcs11-cert are options of a key in a token, not of --pfx")
        return PfxKey(options.key, password)
    return TokenKey(options.key, options.module, options.certificate_file, options.certificate_uri, password)


def signing_time():
    stamp = source_date()
    if stamp is None:
        raise Refusal("no signing time: set SOURCE_DATE_EPOCH")
    return stamp


def first_line(result):
    return tool_reason(result.stderr + "\n" + result.stdout) or "no output"


def sign(image, options, key, password, certificates, work):
    """The image (or package) signed with the checked key, made in work and
    verified; its path."""
    with open(image, "rb") as file:
        magic = file.read(len(WINDOWS_INSTALLER_PACKAGE))
    # A Windows Installer package carries its signature in a stream of its
    # own, an MSIX package in a file of its own, which signing writes anew;
    # an image is checked as a PE file. A package is not read here: it may
    # be larger than an image.
    package = ".msix" if magic.startswith(MSIX_PACKAGE) else ".msi" if magic == WINDOWS_INSTALLER_PACKAGE else None
    try:
        unsigned = None if package else PeFile(read_file(image, IMAGE_BOUND, "the image"))
    except NotAnImage as error:
        raise Refusal("%s cannot be signed: %s" % (image, error))
    source = image
    if unsigned is not None and unsigned.signed():  # its signature is replaced: signed afresh from the bare image
        fault = unsigned.certificate_table_fault()
        if fault:
            raise Refusal("%s cannot be signed: %s; take the file as its maker shipped it" % (image, fault))
        source = os.path.join(work, "unsigned.exe")
        result = osslsigncode("remove-signature", "-in", image, "-out", source)
        if result.returncode != 0:
            raise Refusal("the signature of %s cannot be removed: %s" % (image, first_line(result)))

    command = ["osslsigncode", "sign"] + key.osslsigncode_arguments(work, certificates) + [
        "-readpass", "/dev/fd/{fd}", "-h", "sha256", "-time", str(signing_time())]
    if options.description:
        command += ["-n", options.description]
    if options.url:
        command += ["-i", options.url]
    signed = os.path.join(work, "signed" + (package or ".exe"))
    # One signing, so that a token is logged in to once and a wrong PIN never
    # tried again; the timestamp is added after, from the first server that answers.
    result = with_password(password, command + ["-in", source, "-out", signed], text=True)
    if result.returncode != 0:
        raise Refusal(key.failure(result.stderr + result.stdout) or "osslsigncode could not sign %s: %s" % (
            image, first_line(result)))
    stamped = os.path.join(work, "stamped" + (package or ".exe"))
    answers = []  # (server, what it answered) of those that answered, but with no timestamp
    for server in options.timestamps or []:
        if os.path.exists(stamped):
            os.remove(stamped)
        try:
            result = subprocess.run(["osslsigncode", "add", "-ts", server, "-in", signed,
                                     "-out", stamped], capture_output=True, text=True, timeout=TIMESTAMP_SECONDS)
        except subprocess.TimeoutExpired:
            continue
        if result.returncode == 0:
            os.replace(stamped, signed)
            break
        answer = timestamp_answer(result.stdout + result.stderr)
        if answer:
            answers.append((server, answer))
    else:
        if answers:
            server, answer = answers[0]
            raise Refusal("the time-stamping server %s answered %s; no server gave a timestamp: %s" % (
                server, answer, ", ".join(options.timestamps)))
        if options.timestamps:
            raise Refusal("no time-stamping server answered within %d seconds: %s" % (
                TIMESTAMP_SECONDS, ", ".join(options.timestamps)))

    # Verified before it is published: the signature and any timestamp, their
    # chains to the key's certificates (or the system's, for a public
    # time-stamping server), the digest of the image, and nothing changed but
    # the certificate table and the checksum.
    result = verify(lambda *arguments: osslsigncode(*arguments, *verify_options()), signed, certificates, work)
    if result.returncode != 0:
        raise Refusal("the signed image does not verify: %s" % first_line(result))
    if options.timestamps and "Timestamp is not available" in result.stdout:
        raise Refusal("the signed image carries no timestamp")
    with open(signed, "rb") as file:
        if not package and PeFile(file.read()).unsigned_bytes() != unsigned.unsigned_bytes():
            raise Refusal("signing changed the image beyond its certificate table")
    return signed


def require_signing_tools():
    """Refuses, in one line, when osslsigncode or openssl is missing: both
    sign, whatever the key."""
    need_tools(("osslsigncode", "openssl"), "signing")


def check_key(options):
    """Checks the key of the SigningOptions, its certificate and the
    certificate's chain, before anything is signed; gives the key, the
    password or PIN, the signer's subject and chain (PEM), as `checked` for
    sign_checked(); or for a SignCommand, the command checked. A refusal is
    the signing tool's. The password or PIN is read once, and no child
    started meanwhile inherits it."""
    if isinstance(options, SignCommand):
        try:
            return options.check()
        except Refusal as refusal:
            refusal.by = refusal.by or "sign"
            raise
    return checked_once(options, check_signing_key)


def check_signing_key(options):
    """check_key() of SigningOptions, run once for each."""
    inherited = None
    try:
        require_signing_tools()
        password = read_password(options)
        inherited = os.environ.pop(PASSWORD_VARIABLE, None)
        key = signing_key(options, password)
        subject, certificates = key.check()
        # Before any login: a token's PIN is not spent on a signature that
        # will not verify for want of its chain.
        chain = assemble_chain(certificates, hint=key.chain_hint)
        return key, password, subject, chain
    except Refusal as refusal:
        refusal.by = refusal.by or "sign"
        raise
    finally:
        if inherited is not None:
            os.environ[PASSWORD_VARIABLE] = inherited


def sign_file(image, out, options, name=None, say=print):
    """Signs the file `image` (a PE image or an MSI) with the SigningOptions
    (or SignCommand) and writes it as `out` (None: in place), verified
    first; `out` is left as it was on any failure. `name` and `say` are a
    command's (see sign_checked()). Gives the signer's subject. A refusal is
    the signing tool's."""
    try:
        if out:
            check_output_folder(out)  # before the token is logged in to
        checked = check_key(options)
    except Refusal as refusal:
        refusal.by = refusal.by or "sign"
        raise
    return sign_checked(image, out, options, checked, name, say)


def sign_checked(image, out, options, checked, name=None, say=print):
    """Signs as sign_file() does, with the key that check_key(options) has
    checked (`checked`, what it gave), so that a key signing many files is
    checked once. A SignCommand is told the file's `name` (None: its own),
    and its file's line and output go to `say`. Gives the signer's
    subject."""
    if isinstance(options, SignCommand):
        return sign_with_command(image, out, options, name, say)
    key, password, subject, certificates = checked
    target = out or image
    work = inherited = None
    try:
        inherited = os.environ.pop(PASSWORD_VARIABLE, None)  # no child of ours inherits it
        if not os.path.isfile(image):
            raise Refusal("there is no image %s" % image)
        # Beside the target, so that the last step is one rename.
        work = work_folders.work_folder(os.path.dirname(os.path.abspath(target)), ".signing-")
        signed = sign(image, options, key, password, certificates, work)
        shutil.copymode(image, signed)
        os.replace(signed, target)
        return subject
    except Refusal as refusal:
        refusal.by = refusal.by or "sign"
        raise
    finally:
        if work:
            work_folders.release(work)
        if inherited is not None:
            os.environ[PASSWORD_VARIABLE] = inherited
