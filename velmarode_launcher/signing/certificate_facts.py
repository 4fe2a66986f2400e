"""A certificate's facts (subject, issuer, serial, SHA-256 fingerprint),
read by one openssl run for each certificate and kept: a release signing
many files with one signer reads its certificates once."""
import functools
import subprocess


class Facts:
    """A certificate's subject and issuer (openssl's one-line form), serial
    (hex digits, upper case, no leading zeros) and SHA-256 fingerprint (hex
    digits, lower case); or, when openssl cannot read it, `fault`, its
    reason, and the rest None."""

    def __init__(self, subject=None, issuer=None, serial=None, fingerprint=None, fault=None):
        self.subject, self.issuer, self.serial, self.fingerprint = subject, issuer, serial, fingerprint
        self.fault = fault


@functools.lru_cache(maxsize=None)
def facts(pem):
    """The Facts of a certificate (its PEM text)."""
    result = subprocess.run(["openssl", "x509", "-noout", "-subject", "-issuer", "-serial", "-fingerprint", "-sha256",
                             "-nameopt", "oneline"], input=pem, capture_output=True, text=True)
    fields = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    fingerprint = fields.get("sha256 Fingerprint") or fields.get("SHA256 Fingerprint")
    if result.returncode != 0 or "subject" not in fields or "issuer" not in fields or not fingerprint:
        said = result.stderr.strip().splitlines()
        return Facts(fault=said[0] if said else "openssl ended with status %d" % result.returncode)
    return Facts(fields["subject"].strip(), fields["issuer"].strip(), fields.get("serial", "").strip().upper().lstrip(
        "0"), fingerprint.strip().replace(":", "").lower())
