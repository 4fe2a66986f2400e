"""Signs a launcher image with Authenticode (SHA-256), with osslsigncode and
openssl doing every part of the format.

The PFX's password comes from --password-file or the environment variable
LAUNCHER_SIGN_PASSWORD (empty when neither is given); it reaches openssl and
osslsigncode through a pipe, never a command line or a file. Without a
timestamp the same image, key and options give the same bytes: the signing
time is SOURCE_DATE_EPOCH, else the commit time of these sources.

The PFX and its certificate are checked before anything is written. The
signed image is made under a temporary name beside FILE (default: IMAGE),
verified, and only then moved to FILE; on any failure FILE is left as it was
before, and an existing signature of IMAGE is replaced, never nested.
--check checks the PFX and its certificate alone.
"""
import calendar
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from .command_line import OneLineParser, Refusal, add_signing_options
from .pe_file import NotAnImage, PeFile
from .source_date import source_date

PASSWORD_VARIABLE = "LAUNCHER_SIGN_PASSWORD"
TIMESTAMP_SECONDS = 30  # per server
SYSTEM_CERTIFICATES = "/etc/ssl/certs/ca-certificates.crt"


def read_password(options):
    if options.password_file is None:
        return os.environ.get(PASSWORD_VARIABLE, "").encode()
    try:
        with open(options.password_file, "rb") as file:
            password = file.read()
    except OSError as error:
        raise Refusal("the password file %s cannot be read: %s" % (options.password_file, error.strerror))
    return password[:-1] if password.endswith(b"\n") else password  # a file's one line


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


def certificate_fields(pem):
    result = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "oneline", "-startdate", "-enddate",
                             "-ext", "extendedKeyUsage,keyUsage"], input=pem, capture_output=True, text=True)
    if result.returncode != 0:
        raise Refusal("the certificate in the PFX cannot be read: %s" % result.stderr.strip().splitlines()[0])
    return result.stdout


def openssl_time(text):
    return calendar.timegm(time.strptime(text.strip().replace("  ", " "), "%b %d %H:%M:%S %Y GMT"))


def check_pfx(pfx, password):
    """The signer's certificate (PEM) and all the PFX's certificates, when the
    PFX can sign code now; else a refusal naming what is wrong."""
    if not os.path.isfile(pfx):
        raise Refusal("the PFX file %s does not exist" % pfx)
    if not os.access(pfx, os.R_OK):
        raise Refusal("the PFX file %s cannot be read" % pfx)
    signer = pfx_part(pfx, password, "-nokeys", "-clcerts")
    if "PRIVATE KEY" not in pfx_part(pfx, password, "-nocerts", "-nodes"):
        raise Refusal("%s holds no private key: it cannot sign" % pfx)
    if "BEGIN CERTIFICATE" not in signer:
        raise Refusal("%s holds no certificate for its key" % pfx)
    fields = certificate_fields(signer)
    subject = re.search(r"^subject=(.*)$", fields, re.MULTILINE).group(1).strip()
    usage = fields.split("X509v3 Extended Key Usage", 1)[1].split("X509v3", 1)[0] if (
        "X509v3 Extended Key Usage" in fields) else ""
    if "Code Signing" not in usage:
        raise Refusal("the certificate %s cannot sign code: it lacks the code-signing extended key usage" % subject)
    if "X509v3 Key Usage" in fields:
        key_usage = fields.split("X509v3 Key Usage", 1)[1].split("X509v3", 1)[0]
        if "Digital Signature" not in key_usage:
            raise Refusal("the certificate %s cannot sign code: its key usage lacks digital signature" % subject)
    now = time.time()
    begins = openssl_time(re.search(r"^notBefore=(.*)$", fields, re.MULTILINE).group(1))
    ends = openssl_time(re.search(r"^notAfter=(.*)$", fields, re.MULTILINE).group(1))
    if now < begins:
        raise Refusal("the certificate %s is not valid yet: it begins %s" % (subject, time.strftime(
            "%Y-%m-%d %H:%M UTC", time.gmtime(begins))))
    if now > ends:
        raise Refusal("the certificate %s has expired: it ended %s" % (subject, time.strftime(
            "%Y-%m-%d %H:%M UTC", time.gmtime(ends))))
    return subject, pfx_part(pfx, password, "-nokeys")


def signing_time():
    stamp = source_date()
    if stamp is None:
        raise Refusal("no signing time: set SOURCE_DATE_EPOCH")
    return stamp


def osslsigncode(*arguments):
    return subprocess.run(["osslsigncode"] + list(arguments), capture_output=True, text=True)


def first_line(result):
    lines = [line.strip() for line in (result.stderr + result.stdout).splitlines() if line.strip()]
    errors = [line for line in lines if "error" in line.lower() or "fail" in line.lower()]
    return (errors or lines or ["no output"])[0]


def sign(options, password, certificates, work):
    with open(options.image, "rb") as file:
        original = file.read()
    try:
        unsigned = PeFile(original)
    except NotAnImage as error:
        raise Refusal("%s cannot be signed: %s" % (options.image, error))
    source = options.image
    if unsigned.signed():  # its signature is replaced: signed afresh from the bare image
        source = os.path.join(work, "unsigned.exe")
        result = osslsigncode("remove-signature", "-in", options.image, "-out", source)
        if result.returncode != 0:
            raise Refusal("the signature of %s cannot be removed: %s" % (options.image, first_line(result)))

    command = ["osslsigncode", "sign", "-pkcs12", options.pfx, "-readpass", "/dev/fd/{fd}", "-h", "sha256",
               "-time", str(signing_time())]
    if options.description:
        command += ["-n", options.description]
    if options.url:
        command += ["-i", options.url]
    signed = os.path.join(work, "signed.exe")
    for server in options.timestamp or [None]:
        attempt = command + (["-ts", server] if server else []) + ["-in", source, "-out", signed]
        if os.path.exists(signed):
            os.remove(signed)
        try:
            result = with_password(password, attempt, text=True, timeout=TIMESTAMP_SECONDS if server else None)
        except subprocess.TimeoutExpired:
            continue
        if result.returncode == 0:
            break
        if not server:
            raise Refusal("osslsigncode could not sign %s: %s" % (options.image, first_line(result)))
    else:
        raise Refusal("no time-stamping server answered within %d seconds: %s" % (
            TIMESTAMP_SECONDS, ", ".join(options.timestamp)))

    # Verified before it is published: the signature and any timestamp, their
    # chains to the PFX's certificates (or the system's, for a public
    # time-stamping server), the digest of the image, and nothing changed but
    # the certificate table and the checksum.
    trusted = os.path.join(work, "trusted.pem")
    with open(trusted, "w") as file:
        file.write(certificates)
        if os.path.exists(SYSTEM_CERTIFICATES):
            with open(SYSTEM_CERTIFICATES) as system:
                file.write(system.read())
    verify = ["verify", "-in", signed, "-CAfile", trusted, "-TSA-CAfile", trusted]
    usage = osslsigncode("--help")
    if "-ignore-cdp" in usage.stdout + usage.stderr:
        verify.append("-ignore-cdp")  # newer versions fetch revocation lists unless told not to
    result = osslsigncode(*verify)
    if result.returncode != 0:
        raise Refusal("the signed image does not verify: %s" % first_line(result))
    if options.timestamp and "Timestamp is not available" in result.stdout:
        raise Refusal("the signed image carries no timestamp")
    with open(signed, "rb") as file:
        if PeFile(file.read()).unsigned_bytes() != PeFile(original).unsigned_bytes():
            raise Refusal("signing changed the image beyond its certificate table")
    return signed


def main(arguments):
    parser = OneLineParser(prog="sign", description=__doc__.split("\n\n")[0])
    parser.add_argument("image", nargs="?", metavar="IMAGE",
                        help="the image to sign, in place unless --out is given (none with --check)")
    parser.add_argument("--out", metavar="FILE",
                        help="where the signed image goes: it is made under a temporary name beside FILE, "
                             "verified, and only then moved there (default: IMAGE)")
    parser.add_argument("--pfx", required=True, metavar="FILE.pfx",
                        help="the PKCS#12 file with the code-signing certificate, its private key and, best, the "
                             "certificates of its chain (required)")
    add_signing_options(parser)
    parser.add_argument("--check", action="store_true",
                        help="checks the PFX, its password and its certificate alone, and signs nothing")
    options = parser.parse_args(arguments)
    if options.check == bool(options.image):
        parser.error("give either an image or --check")
    target = options.out or options.image

    work = None
    try:
        password = read_password(options)
        subject, certificates = check_pfx(options.pfx, password)
        if options.check:
            return 0
        if not os.path.isfile(options.image):
            raise Refusal("there is no image %s" % options.image)
        # Beside the target, so that the last step is one rename.
        work = tempfile.mkdtemp(prefix=".signing-", dir=os.path.dirname(os.path.abspath(target)))
        signed = sign(options, password, certificates, work)
        shutil.copymode(options.image, signed)
        os.replace(signed, target)
        print("signed: %s by %s" % (target, subject))
    except Refusal as refusal:
        print("sign: %s" % refusal, file=sys.stderr)
        return 1
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
    return 0
