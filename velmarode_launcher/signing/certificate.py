"""Whether a certificate can sign code now, as openssl reads it: the
code-signing extended key usage, a key usage with digital signature, and its
validity period; and its public key, to match it with a key, and whether a
certificate is an authority's."""
import calendar
import re
import subprocess
import time

from ..errors import Refusal


def certificate_fields(pem, where):
    result = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "oneline", "-startdate", "-enddate",
                             "-ext", "extendedKeyUsage,keyUsage"], input=pem, capture_output=True, text=True)
    if result.returncode != 0:
        said = result.stderr.strip().splitlines()
        raise Refusal("the certificate %s cannot be read: %s" % (
            where, said[0] if said else "openssl ended with status %d" % result.returncode))
    return result.stdout


def field(fields, name, where):
    """A NAME=value line of openssl's output, refused when it is not there."""
    found = re.search(r"^%s=(.*)$" % name, fields, re.MULTILINE)
    if found is None:
        raise Refusal("the certificate %s cannot be read: openssl gave no %s" % (where, name))
    return found.group(1)


def openssl_time(text):
    return calendar.timegm(time.strptime(text.strip().replace("  ", " "), "%b %d %H:%M:%S %Y GMT"))


def check_code_signing(pem, where):
    """The subject of the certificate (the first in the PEM text), when it can
    sign code now; else a refusal naming what is wrong."""
    fields = certificate_fields(pem, where)
    subject = field(fields, "subject", where).strip()
    usage = fields.split("X509v3 Extended Key Usage", 1)[1].split("X509v3", 1)[0] if (
        "X509v3 Extended Key Usage" in fields) else ""
    if "Code Signing" not in usage:
        raise Refusal("the certificate %s cannot sign code: it lacks the code-signing extended key usage" % subject)
    if "X509v3 Key Usage" in fields:
        key_usage = fields.split("X509v3 Key Usage", 1)[1].split("X509v3", 1)[0]
        if "Digital Signature" not in key_usage:
            raise Refusal("the certificate %s cannot sign code: its key usage lacks digital signature" % subject)
    now = time.time()
    begins = openssl_time(field(fields, "notBefore", where))
    ends = openssl_time(field(fields, "notAfter", where))
    if now < begins:
        raise Refusal("the certificate %s is not valid yet: it begins %s" % (subject, time.strftime(
            "%Y-%m-%d %H:%M UTC", time.gmtime(begins))))
    if now > ends:
        raise Refusal("the certificate %s has expired: it ended %s" % (subject, time.strftime(
            "%Y-%m-%d %H:%M UTC", time.gmtime(ends))))
    return subject


def is_authority(pem):
    """Whether a certificate is a certificate authority's (CA:TRUE)."""
    result = subprocess.run(["openssl", "x509", "-noout", "-ext", "basicConstraints"], input=pem, capture_output=True,
                            text=True)
    return result.returncode == 0 and "CA:TRUE" in result.stdout


def public_key(pem, from_certificate):
    """The DER bytes of a public key, from a certificate or a public key (PEM),
    so that two can be compared; None when openssl cannot read it."""
    if from_certificate:
        result = subprocess.run(["openssl", "x509", "-noout", "-pubkey"], input=pem.encode(), capture_output=True)
        if result.returncode != 0:
            return None
        pem = result.stdout.decode()
    result = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pem.encode(), capture_output=True)
    return result.stdout if result.returncode == 0 else None
