"""What a signing command must have done to a file, checked after it ends
with status 0, since its status alone says little: the file carries exactly
one Authenticode signature and osslsigncode verifies it; its signer's chain
reaches a certificate given (else the signer pinned), never a root the
signature carries alone, and its signer is the one expected; its bytes
outside the signature are those it had before, and nothing follows the
signature; with a time-stamping server, a timestamp is there. Each fault is one line; the file is never taken as it is then."""
import os
import re
import struct
import subprocess

from .. import work_folders
from ..bounded_files import IMAGE_BOUND, read_file
from ..check.signatures import tool_reason, verify_options
from ..errors import Refusal
from ..pe_file import SECURITY_DIRECTORY, NotAnImage, PeFile
from .certificate_facts import facts
from .chain import certificates_in, issuers_above, reaches_anchor
from .learned import verify
from .sign_command import Signer

SIGNATURE_INDEX = re.compile(r"^Signature Index:\s*(\d+)", re.MULTILINE)
SIGNER_SERIAL = re.compile(r"Signer's certificate:.*?Serial\s*:\s*([0-9A-Fa-f]+)", re.DOTALL)
VERIFY_ERROR = re.compile(r"Verify error:\s*(.*)$", re.MULTILINE)


def osslsigncode(*arguments):
    return subprocess.run(["osslsigncode"] + list(arguments), stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace")


def content_digest(path, work, label):
    """The Authenticode data of a file (its digest and what it covers), as
    osslsigncode computes it from the file's bytes, whatever its signature
    says: equal for a file before and after it was signed."""
    data = os.path.join(work, label + ".data")
    result = osslsigncode("extract-data", "-h", "sha256", "-in", path, "-out", data)
    if result.returncode != 0 or not os.path.isfile(data):
        return None
    with open(data, "rb") as file:
        return file.read()


def image_faults(before, after):
    """What is wrong with a signed PE image's layout (`after`, bytes) against
    the image it was (`before`), or None: it must carry one certificate
    table with one entry, at its end, and nothing else changed."""
    try:
        signed = PeFile(after)
    except NotAnImage as error:
        return "it is no longer a Windows program: %s" % error
    if not signed.signed():
        return "it carries no signature"
    fault = signed.certificate_table_fault()
    if fault:
        return fault
    offset, size = signed.directory(SECURITY_DIRECTORY)
    if offset + size < len(after):
        return "%d bytes follow its signature" % (len(after) - offset - size)
    length = struct.unpack_from("<I", after, offset)[0]
    if length + (-length % 8) < size:
        return "its certificate table holds more than one signature"
    if signed.unsigned_bytes() != PeFile(before).unsigned_bytes():
        return "its bytes outside the signature changed"
    return None


def carried_certificates(path, work):
    """The certificates that the file's signature carries, as PEM texts."""
    signature = os.path.join(work, "signature.pem")
    if osslsigncode("extract-signature", "-pem", "-in", path, "-out", signature).returncode != 0:
        return []
    result = subprocess.run(["openssl", "pkcs7", "-print_certs", "-in", signature], capture_output=True, text=True)
    return certificates_in(result.stdout) if result.returncode == 0 else []


def serial_of(pem):
    return facts(pem).serial or ""


def trusted_certificates(anchors, carried):
    """The certificates osslsigncode verify trusts besides the machine's
    store (PEM text): the anchors and the certificates the signature
    carries above them. A root the signature carries that no anchor leads
    to is not among them: which chain is good is judged by
    refuse_outside_anchors()."""
    return anchors + "".join(issuers_above(anchors, carried))


def refuse_outside_anchors(signer, carried, anchors, where, work):
    """Refuses a signer whose chain, through what its signature carries,
    reaches no certificate of `anchors`, which `where` gave (None: the
    signer pinned)."""
    reason = reaches_anchor(signer.pem, carried, anchors, work)
    if reason is not None:
        raise Refusal("its signer, %s, is not issued under %s (openssl: %s)" % (
            signer.subject, "the certificates of " + where if where else "the signer pinned", reason))


def anchors_of(command, path, carried, work):
    """What the chain of the signature of the file at `path` must reach (PEM
    text): the certificates given, else the signer pinned, else (the first
    file) its own signer, read with no CA file of any weight."""
    if command.anchors or command.expected:
        return command.anchors or command.expected.pem
    empty = os.path.join(work, "none.pem")
    open(empty, "w").close()
    said = osslsigncode("verify", "-in", path, "-CAfile", empty, "-TSA-CAfile", empty, *verify_options())
    signer = carried_signer(carried, said.stdout)
    return signer.pem if signer else ""


def carried_signer(carried, said):
    """Of the certificates a signature carries, its signer's, by the serial
    number in osslsigncode's lines (`said`); None when none is."""
    serial = SIGNER_SERIAL.search(said)
    signers = [pem for pem in carried if serial and serial_of(pem) == serial.group(1).upper().lstrip("0")]
    return Signer(signers[0]) if signers else None


def pin_to_signed(command, path):
    """Takes the signer of the signed file at `path` (the launcher, signed
    before) as the SignCommand's, when none is given, so that what is
    signed later has the same; refuses a file signed by another."""
    work = work_folders.work_folder(None, "signer-")
    try:
        result = osslsigncode("verify", "-in", path, *verify_options())
        carried = carried_certificates(path, work)
        signer = carried_signer(carried, result.stdout)
        if signer is None:
            raise Refusal("the signer of %s cannot be read from its signature" % os.path.basename(path))
        try:
            if command.anchors:
                refuse_outside_anchors(signer, carried, command.anchors, command.certificate_where, work)
            refuse_another_signer(signer, command.pin(signer))
        except Refusal as fault:
            raise Refusal("%s: %s; sign it with the same command" % (os.path.basename(path), fault))
    finally:
        work_folders.release(work)


def check_signed(command, before_path, before, after_path, work):
    """The Signer of the file at `after_path`, the file at `before_path`
    (its bytes `before`) signed by the SignCommand `command`, when the
    command did what it must; else a refusal saying what it did not (a
    fault's text, to follow the file's name)."""
    after = read_file(after_path, IMAGE_BOUND, "the signed file")
    package = not after.startswith(b"MZ")
    if not package:
        fault = image_faults(before, after)
        if fault:
            raise Refusal(fault)
    carried = carried_certificates(after_path, work)
    anchors = anchors_of(command, after_path, carried, work)
    result = verify(lambda *arguments: osslsigncode(*arguments, *verify_options()), after_path,
                    trusted_certificates(anchors, carried), work)
    count = len(SIGNATURE_INDEX.findall(result.stdout))
    if count == 0:
        raise Refusal("it carries no signature that osslsigncode can read")
    if count > 1:
        raise Refusal("it carries %d signatures, one nested in another; one is wanted" % count)
    if package:
        original, now = content_digest(before_path, work, "before"), content_digest(after_path, work, "after")
        if original is None or original != now:
            raise Refusal("its contents outside the signature changed (its Authenticode digest is another)")
    signer = carried_signer(carried, result.stdout)
    if signer is None:
        raise Refusal("its signature carries no certificate of its signer")
    refuse_another_signer(signer, command.expected)
    # Good only when its chain reaches a certificate given, else the signer
    # pinned (the first file's, which is its own anchor).
    refuse_outside_anchors(signer, carried, anchors, command.anchors and command.certificate_where, work)
    if result.returncode != 0 or "Signature verification: ok" not in result.stdout:
        reason = VERIFY_ERROR.search(result.stderr)
        reason = reason.group(1).strip() if reason else tool_reason(result.stderr + "\n" + result.stdout)
        raise Refusal("its signature does not verify (osslsigncode: %s)%s" % (reason, (
            "; give the chain up to its root in %s" % command.certificate_where) if (
                "issuer certificate" in (reason or "")) else ""))
    if command.timestamps and "Timestamp is not available" in result.stdout:
        raise Refusal("it carries no timestamp, and --timestamp asks for one")
    # The first file's signer, verified, is the one every later file must have.
    refuse_another_signer(signer, command.pin(signer))
    return signer


def refuse_another_signer(signer, expected):
    if expected is not None and signer.fingerprint != expected.fingerprint:
        raise Refusal("it is signed by %s (SHA-256 %s), not by %s (SHA-256 %s)" % (
            signer.subject, signer.fingerprint, expected.subject, expected.fingerprint))
