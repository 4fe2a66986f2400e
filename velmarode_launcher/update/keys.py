"""The release's update key: an Ed25519 key pair made and used with openssl.
The private key is only ever handed to openssl by its file's path, never on
a command line or in a file that is shipped."""
import base64
import os
import subprocess
import tempfile

from ..bounded_files import read_head
from ..command_line import command_shown
from ..errors import Refusal
from ..tools import need_tool

# The DER prefix of an Ed25519 public key (SubjectPublicKeyInfo, OID 1.3.101.112), before its 32 bytes.
ED25519_PUBLIC_PREFIX = bytes.fromhex("302a300506032b6570032100")
# The first line of a recovery key's file, before its PEM (which openssl
# reads past): how the kit tells a recovery key from a signing key.
RECOVERY_MARK = b"Velmarode recovery key: keep it offline; it endorses update keys and signs no feed.\n"


def openssl(arguments, what, **keywords):
    """Runs openssl with the arguments, no terminal and an empty passphrase
    (an encrypted key is refused rather than asked for); its output."""
    openssl = need_tool("openssl", what)
    return subprocess.run([openssl] + arguments, stdin=subprocess.DEVNULL, capture_output=True, **keywords)


def public_key(path, where=None):
    """The 32 bytes of the public key of the Ed25519 private key in the PEM
    or DER file `path`; a refusal naming `where` (default: the path) when
    it is no such key."""
    where = where or path
    if not os.path.isfile(path):
        raise Refusal("%s: %s is not a file" % (where, path))
    process = openssl(["pkey", "-in", path, "-passin", "pass:", "-pubout", "-outform", "DER"], "the update key")
    der = process.stdout
    if process.returncode != 0 or len(der) != 44 or not der.startswith(ED25519_PUBLIC_PREFIX):
        raise Refusal("%s: %s is not an Ed25519 private key without a passphrase (make one with %s FILE)" % (
            where, path, command_shown("update-key")))
    return der[len(ED25519_PUBLIC_PREFIX):]


def make_key(path, recovery=False):
    """Writes a new Ed25519 private key into `path` (PEM, mode 0600), which
    must not exist; gives its public key's 32 bytes. A `recovery` key's
    file begins with RECOVERY_MARK."""
    if not path:
        raise Refusal("FILE is empty: name the file the private key is written into")
    if os.path.lexists(path):
        raise Refusal("%s exists: an update key is never overwritten, since the installed releases trust it" % path)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Refusal("the folder %s of %s does not exist" % (folder, path))
    need_tool("openssl", "making an update key")
    # Made empty with mode 0600 first, so that the key is never readable by others.
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except OSError as error:
        raise Refusal("%s cannot be made: %s" % (path, error.strerror or error))
    try:
        # The key comes through openssl's standard output, into the file made above.
        process = openssl(["genpkey", "-algorithm", "ed25519"], "making an update key")
        if process.returncode != 0 or not process.stdout.startswith(b"-----BEGIN"):
            raise Refusal("openssl could not make an Ed25519 key: %s" % (
                process.stderr.decode("utf-8", "replace").strip().splitlines() or ["no output"])[-1])
        with os.fdopen(descriptor, "wb") as file:
            descriptor = None
            file.write((RECOVERY_MARK if recovery else b"") + process.stdout)
        os.chmod(path, 0o600)
        return public_key(path)
    except BaseException:
        if descriptor is not None:
            os.close(descriptor)
        os.remove(path)
        raise


def is_recovery_key(path):
    """Whether the key file `path` is one that update-key --recovery made."""
    return read_head(path, len(RECOVERY_MARK), "the key").startswith(RECOVERY_MARK)


def signing_key(path, where):
    """The public key of the signing key in `path`, refusing a recovery key,
    which is kept offline and signs endorsements alone."""
    public = public_key(path, where)
    if is_recovery_key(path):
        raise Refusal("%s: %s is a recovery key, which endorses update keys and never signs a feed; give the update "
                      "key that update-key made" % (where, path))
    return public


def sign(key, data_path):
    """The Ed25519 signature of the file's bytes by the private key in the
    file `key`, as base64 text."""
    process = openssl(["pkeyutl", "-sign", "-inkey", key, "-passin", "pass:", "-rawin", "-in", data_path],
                      "signing the update feed")
    if process.returncode != 0 or len(process.stdout) != 64:
        raise Refusal("openssl could not sign %s with %s" % (data_path, key))
    return base64.b64encode(process.stdout).decode("ascii")


def verify(public, data, signature):
    """Whether the 64-byte `signature` is the Ed25519 signature of `data` by
    the 32-byte public key `public`, as openssl judges it."""
    if len(public) != 32 or len(signature) != 64:
        return False
    with tempfile.TemporaryDirectory(prefix=".verify-") as folder:
        paths = [os.path.join(folder, name) for name in ("key.der", "data", "signature")]
        for path, content in zip(paths, (ED25519_PUBLIC_PREFIX + public, data, signature)):
            with open(path, "wb") as file:
                file.write(content)
        process = openssl(["pkeyutl", "-verify", "-pubin", "-inkey", paths[0], "-keyform", "DER", "-rawin", "-in",
                           paths[1], "-sigfile", paths[2]], "checking a signature")
    return process.returncode == 0
