"""The signer's chain assembled before signing, from the certificates given
and a CA store: throwaway roots, an intermediate, and an impostor root of
the same name; the store is a file of the test's, never the machine's."""
import pytest

from ship.command_line import Refusal
from ship.signing.chain import assemble_chain
from throwaway_pki import CODE_SIGNING, ThrowawayPki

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
    built = assemble_chain("".join(certificates[name] for name in signer),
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
        assemble_chain("".join(certificates[name] for name in signer), "", stores[store])
    said = str(refusal.value)
    assert "\n" not in said and expected in said, said
    assert said.endswith("give the chain in --cert (a PEM file holding the signer's certificate, then the "
                         "certificates of its chain)")
