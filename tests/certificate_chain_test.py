"""The signer's chain assembled before signing, from the certificates given
and a CA store: throwaway roots, an intermediate, and an impostor root of
the same name; the store is a file of the test's, never the machine's. Then
signing with a key in a SoftHSM token whose chain is not at hand, refused
before the login, counted at the module by opensc's PKCS#11 spy, and with a
PFX that holds no chain."""
import os
import shutil
import subprocess

import pytest

from softhsm_token import PIN, SOFTHSM, SPY, Token, logins
from velmarode_launcher.errors import Refusal
from velmarode_launcher.signing.chain import assemble_chain
from shipped_folder import read, write
from throwaway_pki import CODE_SIGNING, PASSWORD, ThrowawayPki

HINT = "give the chain"
AUTHORITY = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"]


@pytest.fixture(scope="module")
def pems(tmp_path_factory):
    """The PEM text of each certificate by name: the root 'ca', 'direct'
    (issued by it), 'intermediate' (a CA issued by it), 'leaf' (issued by
    the intermediate), 'impostor' (another root of the root's name) and
    'stranger' (a root of no concern); and the stores by name: one holding
    the root and one without it."""
    pki = ThrowawayPki(str(tmp_path_factory.mktemp("pki")))
    pki.certificate("direct", CODE_SIGNING)
    pki.certificate("intermediate", AUTHORITY)
    pki.certificate("leaf", CODE_SIGNING, issuer="intermediate")
    impostor = ThrowawayPki(str(tmp_path_factory.mktemp("impostor")))
    stranger = ThrowawayPki(str(tmp_path_factory.mktemp("stranger")))
    stranger.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem",
                     "-days", "30", "-subj", "/CN=Some other root")
    found = {name: open(pki.path(name + ".pem")).read() for name in ("ca", "direct", "intermediate", "leaf")}
    found["impostor"] = open(impostor.ca).read()
    found["stranger"] = open(stranger.path("other.pem")).read()
    stores = {"with the root": pki.path("store-with-root.pem"), "without it": pki.path("store-without-root.pem")}
    with open(stores["with the root"], "w") as file:
        file.write(found["stranger"] + found["ca"])
    with open(stores["without it"], "w") as file:
        file.write(found["stranger"])
    return found, stores


# (the signer's certificates, the others, the store, the chain by names)
@pytest.mark.parametrize("signer, others, store, chain", [
    pytest.param(["direct", "ca"], [], "without it", ["direct", "ca"], id="the root given after the signer"),
    pytest.param(["direct"], ["ca"], "without it", ["direct", "ca"], id="the root from the token"),
    pytest.param(["direct"], [], "with the root", ["direct"], id="the root in the store"),
    pytest.param(["leaf", "ca", "intermediate"], [], "without it", ["leaf", "intermediate", "ca"],
                 id="given in another order"),
    pytest.param(["leaf", "intermediate"], [], "with the root", ["leaf", "intermediate"],
                 id="an intermediate given, its root in the store"),
    pytest.param(["direct", "stranger", "ca"], ["intermediate"], "without it", ["direct", "ca"],
                 id="certificates of no concern left out"),
])
def test_the_chain_is_built(pems, signer, others, store, chain):
    certificates, stores = pems
    built = assemble_chain("".join(certificates[name] for name in signer), HINT,
                           "".join(certificates[name] for name in others), stores[store])
    assert built == "".join(certificates[name].strip() + "\n" for name in chain)


@pytest.mark.parametrize("signer, store, expected", [
    pytest.param(["direct"], "without it",
                 "the last certificate found, CN = direct, O = Launcher signing test, is issued by CN = Launcher "
                 "signing test CA, which is neither", id="a leaf alone"),
    pytest.param(["leaf"], "with the root",
                 "the last certificate found, CN = leaf, O = Launcher signing test, is issued by CN = intermediate, "
                 "O = Launcher signing test,", id="a leaf without its intermediate"),
    pytest.param(["leaf", "intermediate"], "without it",
                 "the last certificate found, CN = intermediate, O = Launcher signing test, is issued by CN = "
                 "Launcher signing test CA,", id="an intermediate without its root"),
    pytest.param(["direct", "impostor"], "without it", "the certificate chain of CN = direct, O = Launcher signing "
                 "test to the root CN = Launcher signing test CA does not verify (openssl: ", id="a root of the same name but another key"),
])
def test_a_chain_that_cannot_be_built_is_refused_in_one_line(pems, signer, store, expected):
    certificates, stores = pems
    with pytest.raises(Refusal) as refusal:
        assemble_chain("".join(certificates[name] for name in signer), HINT, "", stores[store])
    said = str(refusal.value)
    assert "\n" not in said and expected in said, said
    assert said.endswith("; " + HINT)


@pytest.fixture(scope="module")
def orphan_token(tmp_path_factory):
    """A token holding the key 'orphan' and its certificate, issued by an
    intermediate CA whose certificate, like its root's, is not in it; and
    the PKI, with the PEM files 'orphan-and-intermediate.pem' and
    'orphan-chain.pem' (the leaf, the intermediate and the root)."""
    if SOFTHSM is None or SPY is None or not shutil.which("pkcs11-tool"):
        pytest.skip("SoftHSM, opensc's pkcs11-tool or its pkcs11-spy.so is not installed")
    pki = ThrowawayPki(str(tmp_path_factory.mktemp("pki")))
    pki.certificate("intermediate", AUTHORITY)
    pki.certificate("orphan", CODE_SIGNING, issuer="intermediate")
    made = Token(str(tmp_path_factory.mktemp("token")))
    objects = pki.token_objects("orphan")
    for kind in ("privkey", "pubkey", "cert"):
        made.write(objects[kind], kind, "03", "orphan")
    leaf, intermediate, root = (read(pki.path(name + ".pem")).decode() for name in ("orphan", "intermediate", "ca"))
    write(pki.path("orphan-and-intermediate.pem"), leaf + intermediate)
    write(pki.path("orphan-chain.pem"), leaf + intermediate + root)
    write(pki.path("pin"), PIN + "\n")
    made.pki = pki
    return made


# (--cert: a file of the PKI or none, exit status, the one line or its start)
@pytest.mark.parametrize("certificate, status, expected", [
    pytest.param("orphan.pem", 1, "sign: the certificate chain of CN = orphan, O = Launcher signing test cannot be "
                 "built to a self-signed root: the last certificate found, CN = orphan, O = Launcher signing test, "
                 "is issued by CN = intermediate, O = Launcher signing test, which is neither among the certificates "
                 "given nor in the machine's CA store; give the chain in --cert", id="a leaf alone"),
    pytest.param(None, 1, "sign: the certificate chain of CN = orphan", id="the token's certificate alone"),
    pytest.param("orphan-and-intermediate.pem", 1, "sign: the certificate chain of CN = orphan, O = Launcher signing "
                 "test cannot be built to a self-signed root: the last certificate found, CN = intermediate, O = "
                 "Launcher signing test, is issued by CN = Launcher signing test CA,", id="no root"),
    pytest.param("orphan-chain.pem", 0, "signed: ", id="the whole chain"),
])
def test_a_token_signing_without_its_chain_is_refused_before_the_login(source_dir, launcher, orphan_token, tmp_path,
                                                                        certificate, status, expected):
    image = str(tmp_path / "MyApp.exe")
    shutil.copyfile(launcher, image)
    calls = str(tmp_path / "calls.log")
    command = [os.path.join(source_dir, "scripts", "sign"), image, "--pkcs11-key",
               "pkcs11:token=launcher%20test%20token;object=orphan", "--pkcs11-module", SPY,
               "--password-file", orphan_token.pki.path("pin")]
    command += ["--cert", orphan_token.pki.path(certificate)] if certificate else []
    result = subprocess.run(command, capture_output=True, text=True, env=dict(
        orphan_token.environment, SOURCE_DATE_EPOCH="1700000000", PKCS11SPY=SOFTHSM, PKCS11SPY_OUTPUT=calls))
    lines = (result.stdout + result.stderr).strip().splitlines()
    assert (result.returncode, len(lines)) == (status, 1) and lines[0].startswith(expected), lines
    assert len(logins(calls) if os.path.exists(calls) else []) == (1 if status == 0 else 0)
    assert (read(image) == read(launcher)) == (status != 0)


def test_a_pfx_without_its_chain_is_refused_before_signing(source_dir, launcher, pems, tmp_path):
    pki = ThrowawayPki(str(tmp_path / "pki"))
    pki.certificate("alone", CODE_SIGNING)
    pki.openssl("pkcs12", "-export", "-in", "alone.pem", "-inkey", "alone.key", "-out", "alone.pfx",
                "-passout", "env:PFX_PASSWORD", env=dict(os.environ, PFX_PASSWORD=PASSWORD))
    image = str(tmp_path / "MyApp.exe")
    shutil.copyfile(launcher, image)
    result = subprocess.run([os.path.join(source_dir, "scripts", "sign"), image, "--pfx", pki.path("alone.pfx"),
                             "--password-file", pki.password_file], capture_output=True, text=True)
    lines = (result.stdout + result.stderr).strip().splitlines()
    assert (result.returncode, len(lines)) == (1, 1), lines
    assert lines[0].startswith("sign: the certificate chain of CN = alone, O = Launcher signing test cannot be built"), \
        lines
    assert lines[0].endswith("put the certificates of its chain into the PFX (openssl pkcs12 -export with -certfile "
                             "CHAIN.pem)")
    assert read(image) == read(launcher)
