"""The signer's certificate chain, assembled before any login: from the
certificates given (a --cert PEM file of one or several, the token's
certificate and the certificate authorities' certificates in it, a PFX's
certificates) and the machine's CA store, as openssl reads them.

A signature whose chain cannot be built stops Windows, and the kit's own
verification after signing, from trusting it: with a key in a token that
would be found only after the PIN was used. So a chain that does not reach
a self-signed root is refused here, naming the last certificate found."""
import os
import re
import subprocess

from .. import work_folders
from ..errors import Refusal
from .certificate_facts import facts

MACHINE_CA_STORE = "/etc/ssl/certs/ca-certificates.crt"
PEM_CERTIFICATE = re.compile(r"-----BEGIN CERTIFICATE-----\s.*?-----END CERTIFICATE-----\s*", re.DOTALL)


def certificates_in(text):
    """The PEM certificates in a text, each as its own PEM text, in order."""
    return [match.group(0).strip() + "\n" for match in PEM_CERTIFICATE.finditer(text or "")]


def trust_file(certificates, work, store=MACHINE_CA_STORE):
    """A CA file in `work` of the certificates given (PEM text) and the
    CA store `store` (a PEM file, or None for none), for osslsigncode
    verify; its path."""
    path = os.path.join(work, "trusted.pem")
    with open(path, "w") as file:
        file.write(certificates)
        if store and os.path.exists(store):
            with open(store) as text:
                file.write(text.read())
    return path


def names(pem):
    """The subject and the issuer of a certificate, as openssl prints them."""
    found = facts(pem)
    if found.fault:
        raise Refusal("a certificate of the chain cannot be read: %s" % found.fault)
    return found.subject, found.issuer


def openssl_verify(signer, untrusted, roots, work, partial=False):
    """What openssl verify says of the signer's chain through the untrusted
    certificates to the roots (a CA file), at no time in particular: None
    when it is built and its signatures hold, else openssl's reason. With
    `partial`, a chain may end at any certificate of the roots' file, not
    only at a self-signed one."""
    paths = {}
    for name, text in (("signer", signer), ("untrusted", "".join(untrusted))):
        paths[name] = os.path.join(work, name + ".pem")
        with open(paths[name], "w") as file:
            file.write(text)
    command = ["openssl", "verify", "-no_check_time", "-CAfile", roots] + (["-partial_chain"] if partial else [])
    command += ["-untrusted", paths["untrusted"]] if untrusted else []
    result = subprocess.run(command + [paths["signer"]], capture_output=True, text=True)
    if result.returncode == 0:
        return None
    said = [line.strip() for line in (result.stdout + result.stderr).splitlines() if "error" in line]
    return said[0].split("lookup:", 1)[-1].strip() if said else "openssl ended with status %d" % result.returncode


reached = {}  # {(signer, carried, anchors): what reaches_anchor() gave}


def reaches_anchor(signer, carried, anchors, work):
    """None when the signer's certificate (PEM), through the certificates
    its signature carries (a list of PEM texts), reaches a certificate of
    `anchors` (PEM text: those the user gave, or the signer pinned), be it
    a root, an authority below one or the signer itself; else openssl's
    reason. A root that the signature carries is never taken as an anchor:
    anyone can make one of any name."""
    key = (signer, tuple(carried), anchors)
    if key not in reached:  # the files of one signer carry the same certificates: judged once
        path = os.path.join(work, "anchors.pem")
        with open(path, "w") as file:
            file.write(anchors)
        reached[key] = openssl_verify(signer, [pem for pem in carried if pem != signer], path, work, partial=True)
    return reached[key]


def issuers_above(anchors, carried):
    """Of the certificates a signature carries, those above the anchors (PEM
    text): each anchor's issuer, by its name, then that one's, up to a
    self-signed root. osslsigncode builds a chain only up to a root, so it
    is given these to finish the chain that reached an anchor."""
    named = [(pem, names(pem)) for pem in carried]
    found = []
    for anchor in certificates_in(anchors):
        found += issuer_chain(names(anchor), named, found)[0]
    return found


def issuer_chain(pair, named, taken=()):
    """The certificates above one whose (subject, issuer) is `pair`, among
    `named` ([(PEM, (subject, issuer))]) but those `taken`: its issuer's, by
    its name, then that one's, up to a self-signed root or one whose issuer
    is not among them; and the (subject, issuer) of the last reached."""
    subject, issuer = pair
    above = []
    while subject != issuer:
        issuers = [(pem, known) for pem, known in named if known[0] == issuer and pem not in above + list(taken)]
        if not issuers:
            break
        pem, (subject, issuer) = issuers[0]
        above.append(pem)
    return above, (subject, issuer)


def assemble_chain(signer, hint, others="", store=MACHINE_CA_STORE):
    """The signer's chain, as PEM text: the signer's certificate (the first
    of `signer`), then each issuer's certificate found among `others` (PEM
    text), up to a self-signed root when one is there; the issuer of the last
    may instead be a root of the machine's CA store (`store`, a PEM file, or
    None for none). Refuses, in one line ending with `hint` (what to give),
    a chain that reaches no self-signed root, or whose signatures do not
    hold."""
    found = certificates_in(signer)
    if not found:
        raise Refusal("no certificate of the signer is given: %s" % hint)
    chain = [found[0]]
    candidates = []
    for pem in found[1:] + certificates_in(others):
        if pem not in candidates and pem != chain[0]:
            candidates.append(pem)
    named = [(pem, names(pem)) for pem in candidates]
    first = names(chain[0])
    first_subject = first[0]
    above, (subject, issuer) = issuer_chain(first, named)
    chain += above
    work = work_folders.work_folder(None, "chain-")
    try:
        if subject == issuer:  # a self-signed root among the certificates given
            roots = os.path.join(work, "root.pem")
            with open(roots, "w") as file:
                file.write(chain[-1])
            reason = openssl_verify(chain[0], chain[1:-1], roots, work)
        elif store and os.path.isfile(store):
            reason = openssl_verify(chain[0], chain[1:], store, work)
        else:
            reason = "no CA store"
    finally:
        work_folders.release(work)
    if reason is None:
        return "".join(chain)
    if subject == issuer:
        raise Refusal("the certificate chain of %s to the root %s does not verify (openssl: %s): a certificate "
                      "given as an issuer has the name of the one that signed, not its key; %s" % (
                          first_subject, subject, reason, hint))
    raise Refusal("the certificate chain of %s cannot be built to a self-signed root: the last certificate found, "
                  "%s, is issued by %s, which is neither among the certificates given nor in the machine's CA "
                  "store; %s" % (first_subject, subject, issuer, hint))
