"""A SoftHSM token of its own for the signing tests, filled by opensc's
pkcs11-tool with a key, its public key and its certificate issued by a
throwaway CA; and the logins opensc's PKCS#11 spy counted."""
import glob
import os
import shutil
import subprocess

import pytest

from throwaway_pki import CODE_SIGNING, ThrowawayPki

PIN = "7391 token pin"
TOKEN = "launcher test token"
KEY_URI = "pkcs11:token=launcher%20test%20token;object=signer"


def first_file(*patterns):
    for pattern in patterns:
        for path in glob.glob(pattern):
            return path
    return None


SOFTHSM = first_file("/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/*/softhsm/libsofthsm2.so")
SPY = first_file("/usr/lib/*/pkcs11/pkcs11-spy.so", "/usr/lib/*/pkcs11-spy.so")


class Token:
    """A SoftHSM token of its own: its objects in a folder, its configuration
    named by SOFTHSM2_CONF in the environment that the tools run with."""

    def __init__(self, folder):
        os.makedirs(os.path.join(folder, "objects"))
        self.configuration = os.path.join(folder, "softhsm2.conf")
        with open(self.configuration, "w") as file:
            file.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % os.path.join(
                folder, "objects"))
        self.environment = dict(os.environ, SOFTHSM2_CONF=self.configuration)
        self.environment.pop("LAUNCHER_SIGN_PASSWORD", None)
        # pkcs11-tool takes the PINs from variables of its own environment.
        self.pkcs11_tool("--slot-index", "0", "--init-token", "--label", TOKEN, "--so-pin", "env:SO_PIN")
        self.pkcs11_tool("--token-label", TOKEN, "--login", "--login-type", "so", "--so-pin", "env:SO_PIN",
                         "--init-pin", "--new-pin", "env:USER_PIN")

    def pkcs11_tool(self, *arguments):
        subprocess.run(["pkcs11-tool", "--module", SOFTHSM] + list(arguments), check=True, capture_output=True,
                       env=dict(self.environment, SO_PIN="so " + PIN, USER_PIN=PIN))

    def write(self, path, kind, key_id, label):
        self.pkcs11_tool("--token-label", TOKEN, "--login", "--pin", "env:USER_PIN", "--write-object", path,
                         "--type", kind, "--id", key_id, "--label", label)


@pytest.fixture(scope="module")
def token(tmp_path_factory):
    """The token, with the key 'signer' (id 01: key, public key, certificate)
    and the certificate alone of another key ('stranger', id 02); and the PKI
    that issued them."""
    missing = [tool for tool in ("pkcs11-tool", "p11tool", "osslsigncode") if not shutil.which(tool)]
    if missing or SOFTHSM is None:
        pytest.skip("missing %s: run scripts/setup's packages (softhsm2, opensc, gnutls-bin)" % (
            ", ".join(missing) or "SoftHSM's module"))
    pki = ThrowawayPki(str(tmp_path_factory.mktemp("pki")))
    made = Token(str(tmp_path_factory.mktemp("token")))
    for name, key_id, kinds in (("signer", "01", ("privkey", "pubkey", "cert")), ("stranger", "02", ("cert",))):
        pki.certificate(name, CODE_SIGNING)
        objects = pki.token_objects(name)
        for kind in kinds:
            made.write(objects[kind], kind, key_id, name)
    made.write(pki.token_objects("ca")["cert"], "cert", "0a", "test CA")  # as CAs put their chain on tokens
    made.pki = pki
    with open(pki.path("chain.pem"), "w") as file:  # the signer's certificate, then the CA's
        file.write(open(pki.path("signer.pem")).read() + open(pki.ca).read())
    made.pin_file = pki.path("pin")
    with open(made.pin_file, "w") as file:
        file.write(PIN + "\n")
    return made


def logins(calls):
    """The C_Login lines of a log that opensc's PKCS#11 spy wrote."""
    with open(calls) as file:
        return [line for line in file if line.rstrip().endswith(": C_Login")]
