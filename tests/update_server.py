"""A local HTTPS server for the update tests: it serves the bytes it is
given at each path, on 127.0.0.1, with a certificate of a throwaway CA
(tests/throwaway_pki.py) that the client is told to trust through
SSL_CERT_FILE. A path can declare more bytes than it sends, as a download
cut short does, redirect, or send its bytes one at a time, slowly. Bytes
given whole are sent from a Range request's first byte on, as servers do,
unless `ranges` is False; each request is logged, with its Range header."""
import http.server
import ssl
import threading
import time

from throwaway_pki import ThrowawayPki

SERVER_CERTIFICATE = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment",
                      "extendedKeyUsage=serverAuth", "subjectAltName=IP:127.0.0.1"]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.log.append((self.path, self.headers.get("Range")))
        entry = self.server.files.get(self.path.split("?")[0])
        if entry is None:
            self.send_error(404)
            return
        if isinstance(entry, Drip):
            return entry.send(self)
        if isinstance(entry, str):  # a redirect there
            self.send_response(302)
            self.send_header("Location", entry)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body, declared = entry if isinstance(entry, tuple) else (entry, len(entry))
        asked = self.headers.get("Range", "")
        if self.server.ranges and not isinstance(entry, tuple) and asked.startswith("bytes=") and asked.endswith("-"):
            start = int(asked[len("bytes="):-1])
            if start >= len(body):
                self.send_error(416)
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
            body = body[start:]
            declared = len(body)
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(declared))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client stopped reading, as it does past its bound
        self.close_connection = True

    def log_message(self, *arguments):
        pass


class Drip:
    """An answer that declares `declared` bytes and sends one byte every
    `interval` seconds, on and on, as a hostile or stuck server does."""

    def __init__(self, declared=60000, interval=0.5):
        self.declared, self.interval = declared, interval

    def send(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(self.declared))
        handler.end_headers()
        try:
            for _ in range(self.declared):
                handler.wfile.write(b"x")
                handler.wfile.flush()
                time.sleep(self.interval)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass  # the client gave up, as it must
        handler.close_connection = True


class UpdateServer:
    """Serves `files` ({"/path": bytes, (bytes, declared length), a Drip, or
    the URL it redirects to}) at
    `url` until stop(); `ca` is the CA's certificate to trust."""

    def __init__(self, folder):
        pki = ThrowawayPki(folder)
        pki.certificate("server", SERVER_CERTIFICATE)
        self.ca = pki.ca
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.files = self.files = {}
        self.server.log = self.log = []  # (path, Range header or None) of each request
        self.server.ranges = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pki.path("server.pem"), pki.path("server.key"))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.url = "https://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
