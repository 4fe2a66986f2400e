"""The update module's cost, with this machine's Python: importing it in
fresh processes (compiled at every start, and from its compiled cache);
that a start which does not import it does not load it; and check() against
a local HTTPS server, whole and its Ed25519 verification alone.

Usage: python3 update_cost.py [ROUNDS]"""
import base64
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHIPPED = os.path.join(HERE, "..", "..", "velmarode_launcher", "bundle", "shipped")
sys.path.insert(0, os.path.dirname(HERE))  # the tests' local HTTPS server
from update_server import UpdateServer  # noqa: E402

IMPORT = """
import sys, time
began = time.perf_counter()
sys.path.insert(0, sys.argv[1])
import velmarode_update
print((time.perf_counter() - began) * 1000)
"""
# A start of the folder: the fault reporter's .pth line runs, the application does not import the module.
START = """
import sys
sys.path.insert(0, sys.argv[1])
import velmarode_fault_report
velmarode_fault_report.start("Benchmark", "Velmarode.Benchmark")
print("velmarode_update" in sys.modules)
"""


def line(label, values):
    print("%-34s %8.2f %8.2f %8.2f" % (label, statistics.median(values), min(values), max(values)))


def imports(folder, rounds, options):
    return [float(subprocess.run([sys.executable, "-I"] + options + ["-c", IMPORT, folder], capture_output=True,
                                 text=True, check=True).stdout) for _ in range(rounds)]


def openssl(*arguments):
    return subprocess.run(["openssl"] + list(arguments), check=True, capture_output=True).stdout


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    work = tempfile.mkdtemp(prefix="update-cost-")
    server = None
    try:
        folder = os.path.join(work, "site-packages")
        shutil.copytree(SHIPPED, folder, ignore=shutil.ignore_patterns("__pycache__"))
        key = os.path.join(work, "key.pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", key)
        public = openssl("pkey", "-in", key, "-pubout", "-outform", "DER")[-32:]
        server = UpdateServer(os.path.join(work, "pki"))
        with open(os.path.join(folder, "velmarode_update_settings.json"), "w") as file:
            json.dump({"name": "Benchmark", "version": "1.0", "download_url": server.url,
                       "public_key": public.hex()}, file)

        print("%d fresh processes each, Python %s; milliseconds" % (rounds, sys.version.split()[0]))
        print("%-34s %8s %8s %8s" % ("", "median", "min", "max"))
        line("import, compiled at every start", imports(folder, rounds, ["-B"]))
        subprocess.run([sys.executable, "-I", "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                        "import velmarode_update", folder], check=True)
        line("import, from its compiled cache", imports(folder, rounds, []))
        loaded = subprocess.run([sys.executable, "-I", "-c", START, folder], capture_output=True, text=True,
                                env=dict(os.environ, LOCALAPPDATA=os.path.join(work, "Local")), check=True)
        print("a start that does not import it loads it: %s" % ("yes" if loaded.stdout.strip() == "True" else "no"))

        setup = b"MZ" + os.urandom(1 << 20)
        feed = json.dumps({"name": "Benchmark", "version": "2.0", "published": int(time.time()),
                           "expires": int(time.time()) + 86400, "setup": {
                               "file": "Benchmark-2.0-setup.exe", "size": len(setup),
                               "sha256": hashlib.sha256(setup).hexdigest()}}).encode()
        with open(os.path.join(work, "feed"), "wb") as file:
            file.write(feed)
        signature = openssl("pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", os.path.join(work, "feed"))
        server.files.update({"/update.feed": base64.b64encode(signature) + b"\n" + feed,
                             "/Benchmark-2.0-setup.exe": setup})
        os.environ["SSL_CERT_FILE"] = server.ca
        sys.path.insert(0, folder)
        import velmarode_update as module
        print("%d rounds in this process, against a local HTTPS server; milliseconds" % rounds)
        checks, verifications = [], []
        for _ in range(rounds):
            began = time.perf_counter()
            assert module.check().version == "2.0"
            checks.append((time.perf_counter() - began) * 1000)
            began = time.perf_counter()
            assert module.ed25519_verify(public, feed, signature)
            verifications.append((time.perf_counter() - began) * 1000)
        line("check(): two fetches and the checks", checks)
        line("its Ed25519 verification alone", verifications)
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


main()
