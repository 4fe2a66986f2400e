"""Signing as a user who ships the launcher signs it: with a throwaway CA and
code-signing certificate made by openssl for this run (no key is committed),
certificates that must be refused, two signings compared, a local RFC 3161
time-stamping server on 127.0.0.1 and an unreachable one, and a signing build.

When LAUNCHER_SIGNED_IMAGE names a file, the signed image is copied there,
for the end-to-end tests under Wine.
"""
import http.server
import os
import shutil
import socket
import subprocess
import sys
import threading

import pytest

from velmarode_launcher.pe_file import PeFile
from shipped_folder import read
from throwaway_pki import CODE_SIGNING, PASSWORD, ThrowawayPki

CONTRACT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "image_contract.py")


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """The CA, and PKCS#12 files by name: one that signs, and those that must
    be refused; a wrong password's file and a file that is no PFX."""
    pki = ThrowawayPki(str(tmp_path_factory.mktemp("pki")))
    pki.code_signer("signer")
    pki.certificate("server", ["basicConstraints=CA:FALSE", "keyUsage=digitalSignature",
                               "extendedKeyUsage=serverAuth"])
    pki.certificate("encipher", ["basicConstraints=CA:FALSE", "keyUsage=keyEncipherment",
                                 "extendedKeyUsage=codeSigning"])
    pki.certificate("expired", CODE_SIGNING, start="-10d", end="-1d")
    pki.certificate("future", CODE_SIGNING, start="+2d", end="+30d")
    pki.certificate("tsa", ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature",
                            "extendedKeyUsage=critical,timeStamping"])
    for name in ("server", "encipher", "expired", "future"):
        pki.pfx(name)
    pki.pfx("signer-no-key", with_key=False, certificate="signer")
    with open(pki.path("wrong-password"), "w") as file:
        file.write("not it\n")
    with open(pki.path("not-a-pfx.pfx"), "w") as file:
        file.write("just some text\n")
    return pki


@pytest.fixture(scope="module")
def good(pki):
    """The options that sign: the code-signing PFX and its password's file."""
    return ["--pfx", pki.path("signer.pfx"), "--password-file", pki.password_file]


@pytest.fixture
def sign(source_dir):
    """scripts/sign on a file with options: (exit status, all it printed)."""
    def sign(target, *options, environment=None):
        result = subprocess.run([os.path.join(source_dir, "scripts", "sign"), target] + list(options),
                                capture_output=True, text=True, env=dict(os.environ, **(environment or {})))
        return result.returncode, result.stdout + result.stderr
    return sign


@pytest.fixture
def copy_of_image(launcher, tmp_path):
    def copy(name):
        target = str(tmp_path / name)
        shutil.copyfile(launcher, target)
        return target
    return copy


def contract(image, *options):
    return subprocess.run([sys.executable, CONTRACT, image] + list(options), capture_output=True, text=True)


# Refused with one line, before anything is written. {pki} is the folder of
# the PFX files.
@pytest.mark.parametrize("options, expected", [
    pytest.param(["--pfx", "{pki}/missing.pfx"], "the PFX file {pki}/missing.pfx does not exist", id="missing PFX"),
    pytest.param(["--pfx", "{pki}/not-a-pfx.pfx", "--password-file", "{pki}/password"], "is not a PKCS#12 file",
                 id="not a PFX"),
    pytest.param(["--pfx", "{pki}/signer.pfx", "--password-file", "{pki}/wrong-password"], "wrong password",
                 id="wrong password"),
    pytest.param(["--pfx", "{pki}/signer.pfx"], "wrong password", id="no password"),
    pytest.param(["--pfx", "{pki}/signer.pfx", "--password-file", "{pki}/nope"],
                 "the password file {pki}/nope cannot be read", id="missing password file"),
    pytest.param(["--pfx", "{pki}/server.pfx", "--password-file", "{pki}/password"],
                 "lacks the code-signing extended key usage", id="no code-signing usage"),
    pytest.param(["--pfx", "{pki}/encipher.pfx", "--password-file", "{pki}/password"],
                 "its key usage lacks digital signature", id="no digital signature"),
    pytest.param(["--pfx", "{pki}/expired.pfx", "--password-file", "{pki}/password"], "has expired", id="expired"),
    pytest.param(["--pfx", "{pki}/future.pfx", "--password-file", "{pki}/password"], "is not valid yet",
                 id="not yet valid"),
    pytest.param(["--pfx", "{pki}/signer-no-key.pfx", "--password-file", "{pki}/password"], "holds no private key",
                 id="no private key"),
    pytest.param(["--pfx", "{pki}/signer.pfx", "--password-file", "{pki}/password", "--out", "{pki}/none/signed.exe"],
                 "the folder {pki}/none of --out {pki}/none/signed.exe does not exist", id="no folder for --out"),
])
def test_refused_in_one_line_with_nothing_written(launcher, pki, sign, tmp_path, options, expected):
    target = str(tmp_path / "launcher.exe")
    shutil.copyfile(launcher, target)
    status, output = sign(target, *[option.format(pki=pki.folder) for option in options])
    lines = output.strip().splitlines()
    assert (status, len(lines)) == (1, 1), output
    assert expected.format(pki=pki.folder) in lines[0]
    assert read(target) == read(launcher), "the image was changed"
    assert os.listdir(str(tmp_path)) == ["launcher.exe"]


@pytest.fixture(scope="module")
def signed(source_dir, launcher, pki, tmp_path_factory):
    """The image signed with a description and URL, the password in the
    environment: (exit status, all it printed, the signed image)."""
    first = str(tmp_path_factory.mktemp("signed") / "first.exe")
    shutil.copyfile(launcher, first)
    result = subprocess.run([os.path.join(source_dir, "scripts", "sign"), first, "--pfx", pki.path("signer.pfx"),
                             "--description", "Velmarode", "--url", "https://example.org/velmarode"],
                            capture_output=True, text=True, env=dict(os.environ, LAUNCHER_SIGN_PASSWORD=PASSWORD))
    published = os.environ.get("LAUNCHER_SIGNED_IMAGE")
    if published and result.returncode == 0:
        os.makedirs(os.path.dirname(published), exist_ok=True)
        shutil.copyfile(first, published)
    return result.returncode, result.stdout + result.stderr, first


def test_signed_image_meets_the_contract(launcher, pki, signed):
    status, output, first = signed
    assert status == 0 and "signed: %s by " % first in output, output
    assert PASSWORD not in output
    verdict = contract(first, "--require-signature", "--ca", pki.ca)
    assert verdict.returncode == 0 and "signed by /CN=signer/O=Launcher signing test" in verdict.stdout, verdict.stdout
    assert PeFile(read(first)).unsigned_bytes() == PeFile(read(launcher)).unsigned_bytes(), \
        "signing changed more than the certificate table"


def test_description_and_url_are_carried(pki, signed):
    described = subprocess.run(["osslsigncode", "verify", "-in", signed[2], "-CAfile", pki.ca], capture_output=True,
                               text=True).stdout
    assert "Text description: Velmarode" in described, described[-1500:]
    assert "URL description: https://example.org/velmarode" in described, described[-1500:]


def test_an_unsigned_image_fails_require_signature(launcher):
    unsigned = contract(launcher, "--require-signature")
    assert unsigned.returncode == 1 and "is not signed" in unsigned.stdout, unsigned.stdout


def test_a_signature_from_another_ca_is_not_valid(pki, signed):
    other_ca = pki.path("other-ca.pem")
    pki.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out", other_ca,
                "-days", "1", "-subj", "/CN=Another CA")
    untrusted = contract(signed[2], "--require-signature", "--ca", other_ca)
    assert untrusted.returncode == 1 and "not valid" in untrusted.stdout, untrusted.stdout


# Reproducible without a timestamp: the same image, key and options give the
# same bytes; the signing time is SOURCE_DATE_EPOCH when set.
def test_a_source_date_that_is_not_a_number_is_refused(good, sign, copy_of_image):
    status, output = sign(copy_of_image("launcher.exe"), *good, environment={"SOURCE_DATE_EPOCH": "yesterday"})
    assert (status, output) == (1, "sign: SOURCE_DATE_EPOCH yesterday is not a number of seconds\n")


@pytest.mark.parametrize("answer, expected", [
    ("exit 1", "cannot be read: openssl ended with status 1"),
    ("exit 0", "cannot be read: openssl gave no subject"),
])
def test_an_openssl_that_does_not_read_the_certificate_is_one_line(good, sign, tmp_path, answer, expected):
    """openssl x509 ending silently, or saying nothing of the certificate."""
    tools = tmp_path / "tools"
    tools.mkdir()
    (tools / "openssl").write_text('#!/bin/sh\n[ "$1" = x509 ] && [ "$3" = -subject ] && { cat >/dev/null; %s; }\n'
                                   'exec %s "$@"\n' % (answer, shutil.which("openssl")))
    (tools / "openssl").chmod(0o755)
    status, output = sign("--check", *good, environment={"PATH": "%s:%s" % (tools, os.environ["PATH"])})
    lines = output.strip().splitlines()
    assert (status, len(lines)) == (1, 1) and expected in lines[0], output


def test_two_signings_give_the_same_bytes(signed, good, sign, copy_of_image):
    second = copy_of_image("second.exe")
    sign(second, "--description", "Velmarode", "--url", "https://example.org/velmarode", *good)
    assert read(second) == read(signed[2])


def test_the_signing_time_is_source_date_epoch(good, sign, copy_of_image):
    epoch_a, epoch_b = copy_of_image("epoch-a.exe"), copy_of_image("epoch-b.exe")
    sign(epoch_a, *good, environment={"SOURCE_DATE_EPOCH": "1700000000"})
    sign(epoch_b, *good, environment={"SOURCE_DATE_EPOCH": "1700000000"})
    assert read(epoch_a) == read(epoch_b), "the same SOURCE_DATE_EPOCH gave other bytes"
    sign(epoch_b, *good, environment={"SOURCE_DATE_EPOCH": "1700000001"})
    assert read(epoch_a) != read(epoch_b), "another SOURCE_DATE_EPOCH gave the same bytes"


def test_signing_a_signed_image_replaces_its_signature(good, sign, copy_of_image):
    resigned = copy_of_image("resigned.exe")
    sign(resigned, *good)
    sign(resigned, *good)
    once = copy_of_image("once.exe")
    sign(once, *good)
    assert read(resigned) == read(once)


class TimestampServer(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 time-stamping server: openssl ts behind HTTP POST, run in
    the folder of its configuration (the server's folder)."""

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True, cwd=self.server.folder).stdout
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *arguments):
        pass


@pytest.fixture(scope="module")
def timestamp_url(pki):
    """The local time-stamping server's URL, its key the PKI's tsa."""
    with open(pki.path("tsa.cnf"), "w") as file:
        file.write("[tsa]\ndefault_tsa = test\n[test]\nserial = %s\nsigner_cert = %s\nsigner_key = %s\n"
                   "certs = %s\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\n"
                   "ess_cert_id_alg = sha256\n" % (pki.path("tsa.serial"), pki.path("tsa.pem"), pki.path("tsa.key"),
                                                   pki.ca))
    with open(pki.path("tsa.serial"), "w") as file:
        file.write("01\n")
    server = http.server.HTTPServer(("127.0.0.1", 0), TimestampServer)
    server.folder = pki.folder
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield "http://127.0.0.1:%d/" % server.server_address[1]
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def dead_url():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/" % probe.getsockname()[1]


def test_a_trusted_timestamp_after_an_unreachable_server(pki, good, sign, copy_of_image, timestamp_url, dead_url):
    stamped = copy_of_image("stamped.exe")
    status, output = sign(stamped, *good, "--timestamp", dead_url, "--timestamp", timestamp_url)
    assert status == 0, output
    verified = subprocess.run(["osslsigncode", "verify", "-in", stamped, "-CAfile", pki.ca, "-TSA-CAfile", pki.ca],
                              capture_output=True, text=True)
    assert verified.returncode == 0 and "Timestamp is not available" not in verified.stdout, verified.stdout[-1500:]


def test_no_server_answers_one_line_and_nothing_written(launcher, good, sign, tmp_path, dead_url):
    target = str(tmp_path / "MyApp.exe")
    status, output = sign(launcher, *good, "--out", target, "--timestamp", dead_url)
    lines = output.strip().splitlines()
    assert (status, len(lines)) == (1, 1), output
    assert "no time-stamping server answered" in lines[0] and dead_url in lines[0]
    assert os.listdir(str(tmp_path)) == [], "something was written under the final name"


@pytest.fixture(scope="module")
def signing_build(source_dir, launcher, pki, tmp_path_factory, dead_url, wine_program):
    """A signing build from a copy of the sources, with an older, unsigned
    build in its dist/: first refused late (no time-stamping server answers),
    then signing with the password in the environment. (the refused run,
    whether an image was left under the final name, the signing run, the
    final image) scripts/build shows the image working under Wine."""
    copy = str(tmp_path_factory.mktemp("build") / "sources")
    shutil.copytree(source_dir, copy, ignore=lambda folder, names: [".git", "build", "dist"] if os.path.samefile(
        folder, source_dir) else [])
    os.makedirs(os.path.join(copy, "dist"))
    final = os.path.join(copy, "dist", "MyApp.exe")
    shutil.copyfile(launcher, final)
    build = [os.path.join(copy, "scripts", "build"), "--name", "MyApp", "--sign", pki.path("signer.pfx")]
    # The copy may lie outside any Git clone: its signing time is given.
    secret = dict(os.environ, LAUNCHER_SIGN_PASSWORD=PASSWORD, SOURCE_DATE_EPOCH="1700000000")
    failed = subprocess.run(build + ["--timestamp", dead_url], capture_output=True, text=True, env=secret)
    left = os.path.exists(final)
    built = subprocess.run(build + ["--description", "Velmarode"], capture_output=True, text=True, env=secret)
    return failed, left, built, final


def test_a_signing_build_refused_late_leaves_no_image(signing_build):
    failed, left, _, _ = signing_build
    last = (failed.stdout + failed.stderr).strip().splitlines()[-1:]
    assert failed.returncode == 1 and last and "no time-stamping server answered" in last[0], \
        (failed.stdout + failed.stderr)[-2000:]
    assert not left, "an image is left under the final name"


def test_a_signing_build_records_both_and_leaks_no_password(signing_build):
    _, _, built, final = signing_build
    assert built.returncode == 0, (built.stdout + built.stderr)[-2000:]
    with open(final + ".buildinfo") as file:
        record = dict(line.split(": ", 1) for line in file.read().splitlines())
    signed_sha = subprocess.run(["sha256sum", final], capture_output=True, text=True).stdout.split()[0]
    assert record.get("Signed-SHA-256") == signed_sha and record["SHA-256"] != signed_sha, record
    assert built.stdout.strip().splitlines()[-1].endswith(signed_sha), built.stdout[-300:]
    tree = os.path.dirname(os.path.dirname(final))
    leaks = subprocess.run(["grep", "-rlF", PASSWORD, os.path.join(tree, "build"), os.path.join(tree, "dist")],
                           capture_output=True, text=True).stdout
    assert leaks == "", "the password is in these files"
    assert PASSWORD not in built.stdout + built.stderr
