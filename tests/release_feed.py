"""A release feed laid out as python.org's /ftp/python/ folder, made in a
test: manifests, an index with a `next` page, archives; and a local HTTPS
server with a throwaway CA serving it, which counts what it is asked and
can answer badly on purpose."""
import hashlib
import http.server
import json
import os
import ssl
import threading
import zipfile

from throwaway_pki import ThrowawayPki

DEFAULT_BASE = "https://www.python.org/ftp/python/"


def sha256_of(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def small_zip(path, files):
    """A zip of {name: bytes or text}."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    return path


def entry(entry_id, version, folder, relative, with_size=True):
    """A manifest entry for the archive at folder/relative, its URL under
    python.org's folder, as the PSF's feed names it."""
    path = os.path.join(folder, relative)
    made = {"schema": 1, "id": entry_id, "sort-version": version, "company": "PythonCore",
            "tag": entry_id.split("-", 1)[1], "url": DEFAULT_BASE + relative, "hash": {"sha256": sha256_of(path)}}
    if with_size:
        made["size"] = os.path.getsize(path)
    return made


def write_json(path, document):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        json.dump(document, file)


class Feed:
    """The feed's folder: add() puts a release's archives in it, listed in
    its manifest or in the index's second page."""

    def __init__(self, folder):
        self.folder = folder
        self.index = [[], []]  # two pages

    def add(self, version, embeddable=None, core=None, manifest=True, name="embeddable"):
        minor = version.rsplit(".", 1)[0]
        entries = []
        if embeddable is not None:
            relative = "%s/python-%s-%s-amd64.zip" % (version, version, name)
            small_zip(os.path.join(self.folder, relative), embeddable)
            entries.append(entry("pythonembed-%s-64" % minor, version, self.folder, relative))
            # The free-threaded build beside it, which is never chosen.
            free = "%s/python-%s-embeddable-amd64-freethreaded.zip" % (version, version)
            small_zip(os.path.join(self.folder, free), {"python.exe": b"free-threaded"})
            entries.append(entry("pythonembed-%st-64" % minor, version, self.folder, free))
        if core is not None:
            relative = "%s/python-%s-amd64.zip" % (version, version)
            small_zip(os.path.join(self.folder, relative), core)
            entries.append(entry("pythoncore-%s-64" % minor, version, self.folder, relative))
        # The index lists every release; those before the install manager
        # have no manifest of their own, and are on its second page here.
        if manifest:
            write_json(os.path.join(self.folder, version, "windows-%s.json" % version), {"versions": entries})
        self.index[0 if manifest else 1].extend(entries)
        self.write_index()
        return entries

    def write_index(self):
        write_json(os.path.join(self.folder, "index-windows.json"), {"versions": self.index[0],
                                                                   "next": "index-windows-2.json"})
        write_json(os.path.join(self.folder, "index-windows-2.json"), {"versions": self.index[1]})

    def manifest(self, version):
        return os.path.join(self.folder, version, "windows-%s.json" % version)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *arguments):
        pass

    def do_GET(self):
        server = self.server
        server.asked.append(self.path)
        special = server.answers.get(self.path)
        if special:
            return special(self)
        path = os.path.join(server.folder, self.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as file:
            data = file.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server:
    """Serves `folder` on 127.0.0.1 over HTTPS with a certificate of the
    throwaway CA in `pki_folder` (plain HTTP with tls=False). `answers` maps
    a path to a function answering it instead; `asked` lists the paths asked."""

    def __init__(self, folder, pki_folder, tls=True):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.folder, self.httpd.asked, self.httpd.answers = folder, [], {}
        self.httpd.daemon_threads = True
        self.ca = None
        if tls:
            pki = ThrowawayPki(pki_folder)
            pki.certificate("server", ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment",
                                       "extendedKeyUsage=serverAuth", "subjectAltName=IP:127.0.0.1"])
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pki.path("server.pem"), pki.path("server.key"))
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
            self.ca = pki.ca
        self.base = "%s://127.0.0.1:%d/" % ("https" if tls else "http", self.httpd.server_address[1])
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def asked(self):
        return self.httpd.asked

    @property
    def answers(self):
        return self.httpd.answers

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
