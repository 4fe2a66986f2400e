"""A signing key that never leaves its PKCS#11 token (a USB token, a cloud
key service, SoftHSM), named by an RFC 7512 URI such as
pkcs11:token=NAME;object=LABEL, and its certificate: a PEM file (the signer's
certificate first, then its chain), a certificate object named by a URI, or
by default the token's certificate object with the key's id or label.

Everything is checked without logging in, from the objects that a token
shows to anyone (GnuTLS's p11tool reads them and matches the URIs): the
module loads, the URI finds one token, not locked, and one key in it (its
public key object), the certificate can sign code and holds the key's
public key. The one login of a run is then osslsigncode's, through OpenSSL's
PKCS#11 engine, with the PIN read from a pipe."""
import os
import subprocess
import urllib.parse

from .certificate import check_code_signing, is_authority, public_key
from ..errors import Refusal
from ..tools import need_tool

# The URI's attributes that name the token, as p11tool lists each token.
TOKEN_FIELDS = {"token": "Label", "manufacturer": "Manufacturer", "serial": "Serial", "model": "Model"}
KEY_FIELDS = ("id", "object")


def uri_attributes(uri):
    """The URI's path attributes, in order, values as written (percent-encoded)."""
    path = uri[len("pkcs11:"):].split("?", 1)[0]
    return [tuple(part.split("=", 1)) if "=" in part else (part, "") for part in path.split(";") if part]


def make_uri(attributes):
    return "pkcs11:" + ";".join("%s=%s" % pair for pair in attributes)


def listing(text, heading):
    """The entries of p11tool's listing of tokens or objects, each a dict of
    its fields (URL, Label, Type, ID, Flags...)."""
    entries = []
    for line in text.splitlines():
        if line.startswith(heading + " "):
            entries.append({})
        elif entries and ":" in line and line.startswith("\t"):
            name, _, value = line.strip().partition(":")
            entries[-1][name.strip()] = value.strip()
    return entries


class TokenKey:
    chain_hint = ("give the chain in --cert (a PEM file holding the signer's certificate, then the certificates of its "
                  "chain)")

    def __init__(self, uri, module, certificate_file, certificate_uri, pin):
        # A path, as the module is loaded from it and not searched for.
        self.uri, self.module, self.pin = uri, module and os.path.abspath(module), pin
        self.certificate_file, self.certificate_uri = certificate_file, certificate_uri
        self.key_uri = self.certificates = self.token = None

    def p11tool(self, *arguments):
        # --batch: never a prompt; no --login: only what the token shows to anyone.
        return subprocess.run(["p11tool", "--batch", "--provider", self.module] + list(arguments),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def objects(self, uri):
        return listing(self.p11tool("--list-all", uri).stdout, "Object")

    def find_token(self):
        result = self.p11tool("--list-tokens")
        if result.returncode != 0:
            said = [line for line in (result.stderr + result.stdout).splitlines() if line.strip()]
            raise Refusal("the PKCS#11 module %s cannot be loaded%s" % (self.module, ": " + said[-1] if said else ""))
        wanted = [(TOKEN_FIELDS[name], urllib.parse.unquote(value)) for name, value in uri_attributes(self.uri)
                  if name in TOKEN_FIELDS]
        tokens = [token for token in listing(result.stdout, "Token") if token.get("URL")]
        found = [token for token in tokens if all(token.get(field) == value for field, value in wanted)]
        labels = ", ".join("'%s'" % token.get("Label", "") for token in (found if len(found) > 1 else tokens))
        if not found:
            raise Refusal("no token of %s matches %s (its tokens: %s)" % (self.module, self.uri, labels or "none"))
        if len(found) > 1:
            raise Refusal("%s matches several tokens (%s): add token= to it" % (self.uri, labels))
        token = found[0]
        if "uPIN locked" in token.get("Flags", ""):
            raise Refusal("the token '%s' is locked after wrong PINs: unblock it with its SO PIN or its vendor's "
                          "tool; nothing was tried" % token["Label"])
        return token

    def find_key(self):
        """The public key object of the key that the URI names, in the token."""
        named = [(name, value) for name, value in uri_attributes(self.uri) if name in KEY_FIELDS]
        if not named:
            raise Refusal("%s names no key: add object=LABEL or id=ID (see p11tool --list-all)" % self.uri)
        keys = [entry for entry in self.objects(make_uri(uri_attributes(self.token["URL"]) + named))
                if entry.get("Type", "").startswith("Public key")]
        if not keys:
            raise Refusal("the token '%s' has no key %s (no public key object with its id or label)" % (
                self.token["Label"], ";".join("%s=%s" % pair for pair in named)))
        if len(keys) > 1:
            raise Refusal("%s finds %d keys in the token '%s': add id= to it" % (self.uri, len(keys),
                                                                               self.token["Label"]))
        return keys[0]

    def export(self, url, marker="BEGIN CERTIFICATE"):
        """An object's PEM text from the token, or None."""
        result = self.p11tool("--export", url)
        return result.stdout if result.returncode == 0 and marker in result.stdout else None

    def token_certificate(self, key):
        """The certificate object with the key's id, else with its label."""
        attributes = [pair for pair in uri_attributes(key["URL"]) if pair[0] != "type"]
        for name in KEY_FIELDS:
            value = dict(attributes).get(name)
            if not value:
                continue
            token = [pair for pair in attributes if pair[0] not in KEY_FIELDS]
            uri = make_uri(token + [(name, value), ("type", "cert")])
            certificates = [entry for entry in self.objects(uri) if "Certificate" in entry.get("Type", "")]
            if len(certificates) == 1:
                return self.export(certificates[0]["URL"])
        raise Refusal("the token '%s' has no certificate with the id or label of its key %s: give --cert FILE "
                      "or --pkcs11-cert URI" % (self.token["Label"], key.get("Label", "")))

    def certificate(self, key):
        """The signer's certificate and any chain after it, as PEM text."""
        if self.certificate_file:
            try:
                with open(self.certificate_file) as file:
                    text = file.read()
            except (OSError, UnicodeDecodeError) as error:
                raise Refusal("the certificate file %s cannot be read: %s" % (
                    self.certificate_file, getattr(error, "strerror", None) or error))
            if "BEGIN CERTIFICATE" not in text:
                raise Refusal("%s holds no PEM certificate" % self.certificate_file)
            return text
        if self.certificate_uri:
            certificates = [entry for entry in self.objects(self.certificate_uri)
                            if "Certificate" in entry.get("Type", "")]
            if len(certificates) != 1:
                raise Refusal("--pkcs11-cert %s finds %s certificate in the token" % (
                    self.certificate_uri, "no" if not certificates else "more than one"))
            text = self.export(certificates[0]["URL"])
            if text is None:
                raise Refusal("the certificate %s cannot be read from the token" % self.certificate_uri)
            return text
        return self.token_certificate(key)

    def token_chain(self, signer):
        """The certificate authorities' certificates in the token, which CAs
        often put beside the key: the chain of a certificate from the token."""
        token_uri = make_uri(uri_attributes(self.token["URL"]) + [("type", "cert")])
        chain = [self.export(entry["URL"]) for entry in self.objects(token_uri)]
        return "".join(text for text in chain if text and text != signer and is_authority(text))

    def check(self):
        """The signer's subject and its certificates (PEM), when the key and
        its certificate can sign code; else a refusal naming what is wrong."""
        if not self.uri.startswith("pkcs11:"):
            raise Refusal("%s is no PKCS#11 URI (pkcs11:token=NAME;object=LABEL)" % self.uri)
        if "pin-value=" in self.uri or "pin-source=" in self.uri:
            raise Refusal("the URI gives the PIN (pin-value or pin-source): give it with --password-file or "
                          "LAUNCHER_SIGN_PASSWORD instead")
        if not self.module:
            raise Refusal("a key in a token needs --pkcs11-module LIB, the token's PKCS#11 library")
        if self.certificate_file and self.certificate_uri:
            raise Refusal("give either --cert or --pkcs11-cert, not both")
        if not os.path.isfile(self.module):
            raise Refusal("the PKCS#11 module %s does not exist" % self.module)
        need_tool("p11tool", "signing with a key in a token")
        if not engine_installed():
            raise Refusal("OpenSSL's PKCS#11 engine is not installed (Debian package libengine-pkcs11-openssl)")
        if not self.pin:
            raise Refusal("no PIN for the token: give it with --password-file or LAUNCHER_SIGN_PASSWORD")
        self.token = self.find_token()
        key = self.find_key()
        # With the certificate authorities' certificates in the token, from
        # which check_key() assembles the chain.
        self.certificates = self.certificate(key)
        self.certificates += self.token_chain(self.certificates)
        where = self.certificate_file or self.certificate_uri or "of the token's key"
        subject = check_code_signing(self.certificates, where)
        key_bytes = public_key(self.export(key["URL"], "BEGIN PUBLIC KEY") or "", from_certificate=False)
        if key_bytes is None or public_key(self.certificates, from_certificate=True) != key_bytes:
            raise Refusal("the certificate %s is not the key's: its public key is not the one of %s in the token "
                          "'%s'" % (subject, key.get("Label", ""), self.token["Label"]))
        # The key that was checked, by the token's full name and the key's id
        # (tokens may label the two halves of a key differently).
        attributes = [pair for pair in uri_attributes(key["URL"]) if pair[0] != "type"]
        if dict(attributes).get("id"):
            attributes = [pair for pair in attributes if pair[0] != "object"]
        self.key_uri = make_uri(attributes + [("type", "private")])
        return subject, self.certificates

    def osslsigncode_arguments(self, work, chain):
        """osslsigncode's options for this key, with the signer's chain (PEM)."""
        certificates = os.path.join(work, "certificates.pem")
        with open(certificates, "w") as file:
            file.write(chain)
        return ["-pkcs11module", self.module, "-key", self.key_uri, "-certs", certificates]

    def failure(self, said):
        """What a failed signing says, in one line, when the token is why."""
        label = self.token["Label"]
        if "PIN incorrect" in said or "PIN_INCORRECT" in said:
            return "wrong PIN for the token '%s': it was tried once and is not tried again" % label
        if "PIN locked" in said or "PIN_LOCKED" in said:
            return "the token '%s' is locked after wrong PINs" % label
        if "PIN expired" in said or "PIN_EXPIRED" in said:
            return "the PIN of the token '%s' has expired: set a new one" % label
        if "private key was not found" in said or "object not found" in said:
            return "the token '%s' holds no private key %s" % (label, self.key_uri)
        return None


def engine_installed():
    result = subprocess.run(["openssl", "version", "-e"], capture_output=True, text=True)
    folder = result.stdout.partition(":")[2].strip().strip('"')
    return any(os.path.isfile(os.path.join(folder, name)) for name in ("pkcs11.so", "libpkcs11.so"))
