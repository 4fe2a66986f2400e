#!/usr/bin/python3
"""Signing as a user who ships the launcher signs it: with a throwaway CA and
code-signing certificate made by openssl for this run (no key is committed),
certificates that must be refused, two signings compared, a local RFC 3161
time-stamping server on 127.0.0.1 and an unreachable one, and a signing build.

Usage: signing_test.py SOURCE_DIR IMAGE WORK_DIR SIGNED_IMAGE
SIGNED_IMAGE receives the signed image, for the end-to-end tests under Wine.
"""
import http.server
import os
import shutil
import socket
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ship"))
sys.path.insert(0, HERE)
from pe_file import PeFile  # noqa: E402
from throwaway_pki import CODE_SIGNING, PASSWORD, ThrowawayPki  # noqa: E402

source_dir, image, work, signed_out = sys.argv[1:5]
sign_command = os.path.join(source_dir, "scripts", "sign")
contract = os.path.join(HERE, "image_contract.py")
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    if not condition:
        print("FAIL %s %s" % (name, detail))


def path(name):
    return os.path.join(work, name)


def make_pki():
    """The PKCS#12 files of the test, by name: one that signs, and those that
    must be refused."""
    pki.code_signer("signer")
    pki.certificate("server", ["basicConstraints=CA:FALSE", "keyUsage=digitalSignature",
                               "extendedKeyUsage=serverAuth"])
    pki.certificate("encipher", ["basicConstraints=CA:FALSE", "keyUsage=keyEncipherment",
                                 "extendedKeyUsage=codeSigning"])
    pki.certificate("expired", CODE_SIGNING, start="-10d", end="-1d")
    pki.certificate("future", CODE_SIGNING, start="+2d", end="+30d")
    pki.certificate("tsa", ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature",
                            "extendedKeyUsage=critical,timeStamping"])
    with open(path("wrong-password"), "w") as file:
        file.write("not it\n")
    with open(path("not-a-pfx.pfx"), "w") as file:
        file.write("just some text\n")
    return {name: pki.pfx(name) for name in ("signer", "server", "encipher", "expired", "future")}


class TimestampServer(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 time-stamping server: openssl ts behind HTTP POST."""

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True, cwd=work).stdout
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *arguments):
        pass


def start_timestamp_server():
    with open(path("tsa.cnf"), "w") as file:
        file.write("[tsa]\ndefault_tsa = test\n[test]\nserial = %s\nsigner_cert = %s\nsigner_key = %s\n"
                   "certs = %s\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\n"
                   "ess_cert_id_alg = sha256\n" % (path("tsa.serial"), path("tsa.pem"), path("tsa.key"),
                                                   path("ca.pem")))
    with open(path("tsa.serial"), "w") as file:
        file.write("01\n")
    server = http.server.HTTPServer(("127.0.0.1", 0), TimestampServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


def unreachable_url():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/" % probe.getsockname()[1]


def copy_of_image(name):
    target = path(name)
    shutil.copyfile(image, target)
    return target


def sign(target, *options, environment=None):
    result = subprocess.run([sign_command, target] + list(options), capture_output=True, text=True,
                            env=dict(os.environ, **(environment or {})))
    return result.returncode, result.stdout + result.stderr


def read(name):
    with open(name, "rb") as file:
        return file.read()


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
pki = ThrowawayPki(work)
pfx_files = make_pki()
good = ["--pfx", pfx_files["signer"], "--password-file", path("password")]

# Refused with one line, before anything is written: the image is unchanged
# and no other file appears beside it.
refusals = [
    ("missing PFX", ["--pfx", path("missing.pfx")], "the PFX file %s does not exist" % path("missing.pfx")),
    ("not a PFX", ["--pfx", path("not-a-pfx.pfx"), "--password-file", path("password")], "is not a PKCS#12 file"),
    ("wrong password", ["--pfx", pfx_files["signer"], "--password-file", path("wrong-password")], "wrong password"),
    ("no password", ["--pfx", pfx_files["signer"]], "wrong password"),
    ("missing password file", ["--pfx", pfx_files["signer"], "--password-file", path("nope")],
     "the password file %s cannot be read" % path("nope")),
    ("no code-signing usage", ["--pfx", pfx_files["server"], "--password-file", path("password")],
     "lacks the code-signing extended key usage"),
    ("no digital signature", ["--pfx", pfx_files["encipher"], "--password-file", path("password")],
     "its key usage lacks digital signature"),
    ("expired", ["--pfx", pfx_files["expired"], "--password-file", path("password")], "has expired"),
    ("not yet valid", ["--pfx", pfx_files["future"], "--password-file", path("password")], "is not valid yet"),
]
pfx_without_key = pki.pfx("signer-no-key", with_key=False, certificate="signer")
refusals.append(("no private key", ["--pfx", pfx_without_key, "--password-file", path("password")],
                 "holds no private key"))
for name, options, expected in refusals:
    folder = path("refused-" + name.replace(" ", "-"))
    os.makedirs(folder)
    target = os.path.join(folder, "launcher.exe")
    shutil.copyfile(image, target)
    status, output = sign(target, *options)
    lines = output.strip().splitlines()
    check(name, status == 1 and len(lines) == 1 and expected in lines[0], "gave %d: %r" % (status, output))
    check(name + ": nothing written", read(target) == read(image) and os.listdir(folder) == ["launcher.exe"])

# Signed: the image's contract still holds, the certificate table is the only
# addition, the checksum is right, and the password appears nowhere.
first = copy_of_image("first.exe")
status, output = sign(first, "--pfx", pfx_files["signer"], "--description", "Velmarode", "--url",
                      "https://example.org/velmarode", environment={"LAUNCHER_SIGN_PASSWORD": PASSWORD})
check("signed", status == 0 and "signed: %s by " % first in output, output)
verdict = subprocess.run([sys.executable, contract, first, "--require-signature", "--ca", path("ca.pem")],
                         capture_output=True, text=True)
check("signed image meets the contract", verdict.returncode == 0 and "signed by /CN=signer/O=Launcher signing test"
      in verdict.stdout, verdict.stdout)
check("only the certificate table added", PeFile(read(first)).unsigned_bytes() == PeFile(read(image)).unsigned_bytes())
check("password in no output", PASSWORD not in output)
described = subprocess.run(["osslsigncode", "verify", "-in", first, "-CAfile", path("ca.pem")], capture_output=True,
                           text=True).stdout
check("description and URL carried", "Text description: Velmarode" in described and
      "URL description: https://example.org/velmarode" in described, described[-1500:])
unsigned = subprocess.run([sys.executable, contract, image, "--require-signature"], capture_output=True, text=True)
check("unsigned image fails --require-signature", unsigned.returncode == 1 and "is not signed" in unsigned.stdout,
      unsigned.stdout)
other_ca = path("other-ca.pem")
pki.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out", other_ca, "-days", "1",
            "-subj", "/CN=Another CA")
untrusted = subprocess.run([sys.executable, contract, first, "--require-signature", "--ca", other_ca],
                           capture_output=True, text=True)
check("a signature from another CA is not valid", untrusted.returncode == 1 and "not valid" in untrusted.stdout,
      untrusted.stdout)

# Reproducible without a timestamp: the same image, key and options give the
# same bytes; the signing time is SOURCE_DATE_EPOCH when set.
second = copy_of_image("second.exe")
sign(second, "--description", "Velmarode", "--url", "https://example.org/velmarode", *good)
check("two signings give the same bytes", read(first) == read(second))
epoch_a, epoch_b = copy_of_image("epoch-a.exe"), copy_of_image("epoch-b.exe")
sign(epoch_a, *good, environment={"SOURCE_DATE_EPOCH": "1700000000"})
sign(epoch_b, *good, environment={"SOURCE_DATE_EPOCH": "1700000000"})
check("the same SOURCE_DATE_EPOCH gives the same bytes", read(epoch_a) == read(epoch_b))
sign(epoch_b, *good, environment={"SOURCE_DATE_EPOCH": "1700000001"})
check("another SOURCE_DATE_EPOCH gives other bytes", read(epoch_a) != read(epoch_b))

# Signing a signed image replaces its signature: the same bytes as signing
# the bare image once.
resigned = copy_of_image("resigned.exe")
sign(resigned, *good)
sign(resigned, *good)
once = copy_of_image("once.exe")
sign(once, *good)
check("re-signing replaces the signature", read(resigned) == read(once))

# A trusted timestamp from the local server, after an unreachable one.
server, timestamp_url = start_timestamp_server()
dead_url = unreachable_url()
stamped = copy_of_image("stamped.exe")
status, output = sign(stamped, *good, "--timestamp", dead_url, "--timestamp", timestamp_url)
check("timestamped through the fallback", status == 0, output)
verified = subprocess.run(["osslsigncode", "verify", "-in", stamped, "-CAfile", path("ca.pem"), "-TSA-CAfile",
                           path("ca.pem")], capture_output=True, text=True)
check("the timestamp verifies", verified.returncode == 0 and "Timestamp is not available" not in verified.stdout,
      verified.stdout[-1500:])
server.shutdown()

# No server answers: one line, and the target is not written.
folder = path("no-server")
os.makedirs(folder)
target = os.path.join(folder, "MyApp.exe")
status, output = sign(image, *good, "--out", target, "--timestamp", dead_url)
lines = output.strip().splitlines()
check("no server answers", status == 1 and len(lines) == 1 and "no time-stamping server answered" in lines[0] and
      dead_url in lines[0], output)
check("no server: nothing under the final name", os.listdir(folder) == [])

# A signing build, from a copy of the sources: refused late (no time-stamping
# server answers), it leaves no image under the final name, not even an older
# one; signing with the password in the environment, it leaves the password
# in no file of the build tree or dist/.
copy = path("sources")
shutil.copytree(source_dir, copy, ignore=lambda folder, names: [".git", "build", "dist"] if os.path.samefile(
    folder, source_dir) else [])
os.makedirs(os.path.join(copy, "dist"))
final = os.path.join(copy, "dist", "MyApp.exe")
shutil.copyfile(image, final)  # an older, unsigned build
build = [os.path.join(copy, "scripts", "build"), "--name", "MyApp", "--sign", pfx_files["signer"]]
# The copy may lie outside any Git clone: its signing time is given.
secret = {"LAUNCHER_SIGN_PASSWORD": PASSWORD, "SOURCE_DATE_EPOCH": "1700000000"}
failed = subprocess.run(build + ["--timestamp", dead_url], capture_output=True, text=True, env=dict(os.environ, **secret))
last = (failed.stdout + failed.stderr).strip().splitlines()[-1:]
check("signing build refused late", failed.returncode == 1 and last and "no time-stamping server answered" in last[0],
      (failed.stdout + failed.stderr)[-2000:])
check("signing build refused late: no image under the final name", not os.path.exists(final))
built = subprocess.run(build + ["--description", "Velmarode"], capture_output=True, text=True,
                       env=dict(os.environ, **secret))
check("signing build", built.returncode == 0, (built.stdout + built.stderr)[-2000:])
if built.returncode == 0:
    record = dict(line.split(": ", 1) for line in open(final + ".buildinfo").read().splitlines())
    signed_sha = subprocess.run(["sha256sum", final], capture_output=True, text=True).stdout.split()[0]
    check("signing build: the record gives both", record.get("Signed-SHA-256") == signed_sha and
          record["SHA-256"] != signed_sha, record)
    check("signing build: the last line is the signed image's SHA-256", built.stdout.strip().splitlines()[-1].endswith(
        signed_sha), built.stdout[-300:])
    leaks = subprocess.run(["grep", "-rlF", PASSWORD, os.path.join(copy, "build"), os.path.join(copy, "dist")],
                           capture_output=True, text=True).stdout
    check("signing build: the password is in no file", leaks == "" and PASSWORD not in built.stdout + built.stderr,
          leaks)

os.makedirs(os.path.dirname(signed_out), exist_ok=True)
shutil.copyfile(first, signed_out)
print("%d passed, %d failed" % (results.count(True), results.count(False)))
sys.exit(0 if all(results) else 1)
