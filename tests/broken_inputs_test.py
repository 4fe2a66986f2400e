"""Each command of the kit against careless and hostile inputs, as a user
meets them: every failure ends with one line of its own, the status says
so, and no traceback is printed; nothing hangs or fills the memory; a run
stopped by Ctrl-C or SIGTERM ends with 130 or 143, a line, and its work
folders removed.

Each case makes its inputs under the test's folder and gives the command,
its arguments, the status and the start of the last line (a regular
expression); the commands run under a memory limit and a time limit, so
that one reading a device or waiting on a FIFO fails rather than stops the
machine.
"""
import http.server
import os
import re
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import threading
import time
import zipfile

import pytest

from hidden_data import hide_in_certificate_table
from shipped_folder import read, write
from throwaway_pki import ThrowawayPki
from tkinter_test import installation, zipped

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MEMORY = 2 << 30
SECONDS = 30


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))


def run(command, arguments, cwd=None, environment=None, timeout=SECONDS):
    """scripts/COMMAND with arguments: its status and all it printed; the
    last line is the last of standard error, or of standard output when
    nothing went there."""
    result = subprocess.run([os.path.join(SOURCE_DIR, "scripts", command)] + arguments, capture_output=True,
                            text=True, errors="replace", cwd=cwd, timeout=timeout, preexec_fn=limited,
                            stdin=subprocess.DEVNULL, env=dict(os.environ, **dict({"SOURCE_DATE_EPOCH": "1700000000"},
                                                                  **(environment or {}))))
    said = [line for line in result.stderr.splitlines() if line.strip()] or [
        line for line in result.stdout.splitlines() if line.strip()]
    return result.returncode, result.stdout + result.stderr, said[-1] if said else ""


class Inputs:
    """What the cases are made of, under the test's folder."""

    def __init__(self, tmp_path, launcher, python_fixtures):
        self.top, self.launcher, self.fixtures = str(tmp_path), launcher, python_fixtures

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def app(self):
        """An application folder holding Apps/Velmarode/main.py."""
        write(self.path("app", "Apps", "Velmarode", "main.py"), "print('hello')\n")
        return self.path("app")

    def python(self):
        """An interpreter folder: the fixture python.exe with its DLLs and standard library."""
        folder = self.path("python")
        os.makedirs(folder, exist_ok=True)
        for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
            shutil.copyfile(os.path.join(self.fixtures, name), os.path.join(folder, name))
        return folder

    def python_zip(self, extra=()):
        """The interpreter as an embeddable-style zip, with members added as (ZipInfo or name, data)."""
        path = self.path("python.zip")
        with zipfile.ZipFile(path, "w") as archive:
            for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
                archive.write(os.path.join(self.fixtures, name), name)
            for member, data in extra:
                archive.writestr(member, data)
        return path

    def shipped(self):
        """A folder that will start: the launcher as MyApp.exe beside the interpreter and the application."""
        folder = self.path("shipped")
        shutil.copytree(self.python(), folder)
        shutil.copyfile(self.launcher, os.path.join(folder, "MyApp.exe"))
        write(os.path.join(folder, "Apps", "Velmarode", "main.py"), "print('hello')\n")
        return folder

    def bundle(self, *options, python=None):
        return ["--python", python or self.python(), "--app", self.app(), "--launcher", self.launcher, "--name",
                "MyApp", "--out", self.path("out")] + list(options)

    def requirements(self, text):
        write(self.path("requirements.txt"), text)
        return self.path("requirements.txt")

    def source_folder(self):
        """A local source folder whose build would fail loudly."""
        write(self.path("proj", "setup.py"), "raise SystemExit('built on the build machine')\n")
        write(self.path("proj", "pyproject.toml"), "[project]\nname = 'proj'\nversion = '1.0'\n")
        return self.path("proj")


def pe_field(data, field):
    """The offset of a field of a PE image: the import directory's address,
    or the first section's raw-data pointer."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    if field == "imports":
        return optional + 112 + 8
    return optional + struct.unpack_from("<H", data, pe + 20)[0] + 20


def damaged(path, field, value):
    data = bytearray(read(path))
    struct.pack_into("<I", data, pe_field(data, field), value)
    write(path, bytes(data))


def shipped_with(change):
    def make(inputs):
        folder = inputs.shipped()
        change(folder, inputs)
        return [folder]
    return make


def link(relative, target):
    def change(folder, inputs):
        os.makedirs(os.path.dirname(os.path.join(folder, relative)), exist_ok=True)
        os.symlink(target, os.path.join(folder, relative))
    return change


def fifo(relative):
    def change(folder, inputs):
        path = os.path.join(folder, relative)
        if os.path.exists(path):
            os.remove(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.mkfifo(path)
    return change


def pth(text, remove_standard_library=True):
    def change(folder, inputs):
        write(os.path.join(folder, "python312._pth"), text)
        if remove_standard_library:
            os.remove(os.path.join(folder, "python312.zip"))
    return change


def put(relative, data):
    return lambda folder, inputs: write(os.path.join(folder, relative), data)


def damage(relative, field, value):
    return lambda folder, inputs: damaged(os.path.join(folder, relative), field, value)


def link_entry(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    return info, target


def bad_crc(inputs):
    path = inputs.python_zip([("Lib/notes.txt", b"A" * 4000)])
    data = bytearray(read(path))
    at = data.index(b"Lib/notes.txt") + len("Lib/notes.txt")
    data[at + 10] ^= 0xFF  # a byte of the stored, uncompressed content
    write(path, bytes(data))
    return inputs.bundle(python=path)


def app_with_link(inputs):
    arguments = inputs.bundle()
    os.symlink("/etc/shadow", inputs.path("app", "Apps", "Velmarode", "notes.txt"))
    return arguments


def python_with_link(inputs):
    python = inputs.python()
    os.symlink("/etc/shadow", os.path.join(python, "notes.txt"))
    return inputs.bundle(python=python)


def flip_stored_byte(path, member):
    """Damages the stored, uncompressed content of a zip's member."""
    data = bytearray(read(path))
    at = data.index(member.encode()) + len(member)
    data[at + 10] ^= 0xFF
    write(path, bytes(data))


def tkinter_source(change=None, where=None):
    """The bundle with --tkinter from an installation of Python 3.12's
    tkinter parts, changed by change(source, inputs), which may give another
    source (a .zip of it); `where(inputs, source)` gives --out instead of
    the usual one."""
    def make(inputs):
        source = installation(inputs.fixtures, inputs.path("Python312"))
        source = (change(source, inputs) if change else None) or source
        arguments = inputs.bundle("--tkinter", source)
        if where:
            arguments[arguments.index("--out") + 1] = where(inputs, source)
        return arguments
    return make


def in_source(change):
    """A change of the tkinter source folder as shipped_with's changes are."""
    return lambda source, inputs: change(source, inputs)


def replaced_by(relative, make):
    def change(source, inputs):
        path = os.path.join(source, relative)
        os.remove(path)
        make(path)
    return change


def zipped_source(top="", extra=()):
    def change(source, inputs):
        target = zipped(source, source + ".zip", top)
        with zipfile.ZipFile(target, "a") as archive:
            for member, data in extra:
                archive.writestr(member, data)
        return target
    return change


def crc_damaged_source(source, inputs):
    target = zipped_source("Python312/", [("Python312/notes.txt", b"A" * 4000)])(source, inputs)
    flip_stored_byte(target, "Python312/notes.txt")
    return target


def oversized_source(source, inputs):
    """A zip whose central directory says a member unpacks to 4 GiB."""
    target = zipped_source("Python312/", [("Python312/big.bin", b"")])(source, inputs)
    data = bytearray(read(target))
    at = data.index(b"PK\x01\x02")  # the first record of the central directory
    while data[at + 46:at + 46 + len("Python312/big.bin")] != b"Python312/big.bin":
        at = data.index(b"PK\x01\x02", at + 4)
    struct.pack_into("<I", data, at + 24, 0xFFFFFFF0)
    write(target, bytes(data))
    return target


def damaged_msi(source, inputs):
    write(inputs.path("tcltk.msi"), b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\x00" * 600)
    return inputs.path("tcltk.msi")


def image_of_many_imports(count):
    """A PE32+ image for x86-64 whose import table names `count` DLLs: one
    section at RVA 0x1000 holding the descriptors and the one name they share."""
    names_at = 0x1000 + 20 * (count + 1)
    body = b"".join(struct.pack("<IIIII", 0, 0, 0, names_at, 0) for _ in range(count)) + bytes(20) + b"a.dll\0"
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<H", optional, 68, 2)
    struct.pack_into("<I", optional, 108, 16)
    struct.pack_into("<II", optional, 120, 0x1000, len(body))
    section = struct.pack("<8sIIIIIIHHI", b".idata", len(body), 0x1000, len(body), 0x400, 0, 0, 0, 0, 0xC0000040)
    header = (b"MZ" + bytes(58) + struct.pack("<I", 0x40) + b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0,
                                                                                   240, 0x2022) + optional + section)
    return header.ljust(0x400, b"\0") + body


BAD_MAGIC = struct.pack("<H", 0x1234) + b"\r\n" + b"\0" * 12


def many_modules(count):
    def change(folder, inputs):
        package = os.path.join(folder, "Apps", "Velmarode")
        write(os.path.join(package, "main.py"), "".join("from . import m%04d\n" % number for number in range(count)))
        for number in range(count):
            write(os.path.join(package, "m%04d.py" % number), "import sys\n")
    return change


def changes(*each):
    def change(folder, inputs):
        for one in each:
            one(folder, inputs)
    return change


def main_module(text):
    return put("Apps/Velmarode/main.py", text)


def fixture_copy(name, relative, patch=None):
    """A fixture binary copied into the folder, its machine field patched to `patch`."""
    def change(folder, inputs):
        data = bytearray(read(os.path.join(inputs.fixtures, name)))
        if patch is not None:
            struct.pack_into("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4, patch)
        write(os.path.join(folder, relative), bytes(data))
    return change


def signed_blob(size, at_end=True):
    """MyApp.exe with a certificate table of `size` zero bytes after its end
    (else said to lie beyond the file)."""
    def change(folder, inputs):
        path = os.path.join(folder, "MyApp.exe")
        data = bytearray(read(path))
        end = len(data)
        data += bytes(size) if at_end else b""
        struct.pack_into("<II", data, pe_field(data, "imports") + 24, end if at_end else end + 4096, size)
        write(path, bytes(data))
    return change


def signed_with_hidden_data(folder, inputs):
    """MyApp.exe signed, then bytes hidden in its certificate table after the signature."""
    pfx, password = the_pki(inputs)
    path = os.path.join(folder, "MyApp.exe")
    subprocess.run(["osslsigncode", "sign", "-pkcs12", pfx, "-readpass", password, "-h", "sha256", "-in", path,
                    "-out", path + ".signed"], check=True, capture_output=True)
    os.replace(path + ".signed", path)
    hide_in_certificate_table(path)


def sign_damaged_table(inputs, image):
    folder = inputs.path("for-signing")
    os.makedirs(folder)
    shutil.copyfile(inputs.launcher, os.path.join(folder, "MyApp.exe"))
    signed_blob(64, at_end=False)(folder, inputs)
    shutil.copyfile(os.path.join(folder, "MyApp.exe"), image)


def python_with(relative, data):
    def make(inputs):
        python = inputs.python()
        write(os.path.join(python, relative), data)
        return inputs.bundle(python=python)
    return make


def sign_with_damaged_table(inputs):
    """The bundle with --sign of an interpreter whose python312.dll says its certificate table lies beyond it."""
    python = inputs.python()
    path = os.path.join(python, "python312.dll")
    data = bytearray(read(path))
    struct.pack_into("<II", data, pe_field(data, "imports") + 24, len(data) + 4096, 64)
    write(path, bytes(data))
    pfx, password = the_pki(inputs)
    return inputs.bundle("--sign", pfx, "--password-file", password, python=python)


def record_not_utf8(inputs):
    python = inputs.python()
    write(os.path.join(python, "Lib", "site-packages", "pkg-1.0.dist-info", "RECORD"), b"pkg/\xff\xfe,,\n")
    pfx, password = the_pki(inputs)
    return inputs.bundle("--sign", pfx, "--password-file", password, python=python)


def requirement(line):
    def make(inputs):
        text = line.format(proj=inputs.source_folder())
        return inputs.bundle("--requirements", inputs.requirements(text + "\n"), "--no-index", "--find-links",
                             inputs.top)
    return make


def wheel_without_metadata(inputs):
    wheels = inputs.path("wheels")
    os.makedirs(wheels)
    with zipfile.ZipFile(os.path.join(wheels, "nometa-1.0-py3-none-any.whl"), "w") as archive:
        archive.writestr("nometa/__init__.py", "")
        archive.writestr("nometa-1.0.dist-info/WHEEL", "Wheel-Version: 1.0\nRoot-Is-Purelib: true\n"
                                                       "Tag: py3-none-any\n")
        archive.writestr("nometa-1.0.dist-info/RECORD", "")
    return inputs.bundle("--requirements", inputs.requirements("nometa==1.0\n"), "--no-index", "--find-links", wheels)


def closed_port():
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        return server.getsockname()[1]


def unreachable_index(inputs):
    return inputs.bundle("--requirements", inputs.requirements("nometa==1.0\n"), "--index-url",
                         "http://127.0.0.1:%d/simple" % closed_port())


def the_pki(inputs):
    pki = ThrowawayPki(inputs.path("pki"))
    return pki.code_signer(), pki.password_file


def sign_image(make_image, *options):
    def make(inputs):
        pfx, password = the_pki(inputs)
        image = inputs.path("image.exe")
        make_image(inputs, image)
        return [image, "--pfx", pfx, "--password-file", password] + list(options)
    return make


def truncated_launcher(inputs, image):
    write(image, read(inputs.launcher)[:600])


def not_a_launcher(inputs, image):
    write(image, b"MZ" + b"\0" * 58 + struct.pack("<I", 64) + b"PE\0\0" + b"\0" * 200)


def password_device(inputs):
    pfx, _ = the_pki(inputs)
    image = inputs.path("image.exe")
    shutil.copyfile(inputs.launcher, image)
    return [image, "--pfx", pfx, "--password-file", "/dev/zero"]


class Answering(http.server.BaseHTTPRequestHandler):
    """A time-stamping server that answers each request with the class's status and body."""
    status, body = 200, b""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(self.status)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *arguments):
        pass


def timestamp_server(status, body):
    def make(inputs):
        handler = type("Handler", (Answering,), {"status": status, "body": body})
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        inputs.server = server
        return sign_image(lambda inputs, image: shutil.copyfile(inputs.launcher, image), "--timestamp",
                          "http://127.0.0.1:%d/" % server.server_address[1])(inputs)
    return make


def damaged_png(inputs):
    """A PNG of the right size whose data ends early, as a download cut short leaves it."""
    subprocess.run(["convert", "-size", "256x256", "gradient:#2040e0-#20c0a0", inputs.path("whole.png")], check=True)
    write(inputs.path("icon.png"), read(inputs.path("whole.png"))[:400])
    return inputs.path("icon.png")


def installer_folder(inputs):
    folder = inputs.shipped()
    write(os.path.join(folder, "Uninstall.EXE"), "the user's own")
    return [folder, "--name", "MyApp", "--version", "1.0", "--out", inputs.path("MyApp-setup.exe")]


# A folder that not even root may write into: procfs refuses every new file
# (and, unlike sysfs, a chroot such as the clean room mounts it).
NOT_WRITABLE = "/proc"


def with_environment(make, **environment):
    """A case's arguments, run with `environment` added."""
    def made(inputs):
        inputs.environment = environment
        return make(inputs)
    return made


PROBLEM_VERDICT = r"check-bundle: MyApp\.exe will not start the application: "
BUNDLE_REFUSAL = r"bundle: "

def case(name, command, make, status, last, problem=None):
    return pytest.param(command, make, status, last, problem, id=name)


CASES = [
    # The check: damaged images, links, FIFOs, ._pth entries of the build machine, builds for Linux.
    case("check: python.exe's import table outside its sections", "check-bundle",
         shipped_with(damage("python.exe", "imports", 0x7FFFFF00)), 1, PROBLEM_VERDICT,
         problem="problem: python.exe: it is damaged"),
    case("check: the launcher's sections outside the file", "check-bundle",
         shipped_with(damage("MyApp.exe", "sections", 0x7FFFFF00)), 1,
         r"check-bundle: .* will not start the application: ", problem="problem: .: no launcher"),
    case("check: python312.dll's sections outside the file", "check-bundle",
         shipped_with(damage("python312.dll", "sections", 0x7FFFFF00)), 1, PROBLEM_VERDICT,
         problem="problem: python312.dll: "),
    case("check: Lib/site-packages a link to /usr", "check-bundle", shipped_with(link("Lib/site-packages", "/usr")),
         1, PROBLEM_VERDICT, problem="problem: Lib/site-packages: is a symbolic link to /usr"),
    case("check: a dangling link", "check-bundle", shipped_with(link("Apps/Velmarode/gone.txt", "/nowhere")), 1,
         PROBLEM_VERDICT, problem="problem: Apps/Velmarode/gone.txt: is a symbolic link to /nowhere"),
    case("check: a link loop", "check-bundle", shipped_with(link("Apps/loop", "loop")), 1, PROBLEM_VERDICT),
    case("check: a FIFO as python312.dll", "check-bundle", shipped_with(fifo("python312.dll")), 1, PROBLEM_VERDICT, problem="problem: python312.dll: "),
    case("check: a FIFO as an extension module", "check-bundle",
         shipped_with(fifo("Apps/Velmarode/fast.cp312-win_amd64.pyd")), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/fast.cp312-win_amd64.pyd: "),
    case("check: a ._pth entry of an absolute POSIX path", "check-bundle",
         shipped_with(pth("python312.zip\n/usr/lib/python3.11\n.\n")), 1, PROBLEM_VERDICT,
         problem="problem: python312._pth: its entry /usr/lib/python3.11 "),
    case("check: a ._pth entry leaving the folder", "check-bundle",
         shipped_with(pth("python312.zip\n..\\..\\..\\usr\\lib\\python3.11\n.\n")), 1, PROBLEM_VERDICT,
         problem="problem: python312._pth: its entry ..\\..\\..\\usr\\lib\\python3.11 "),
    case("check: a ._pth entry of a drive path", "check-bundle",
         shipped_with(pth("python312.zip\nC:\\Python312\\Lib\n.\n", remove_standard_library=False)), 1,
         PROBLEM_VERDICT, problem="problem: python312._pth: its entry C:\\Python312\\Lib "),
    case("check: an extension module built for Linux", "check-bundle",
         shipped_with(put("Lib/site-packages/cmod.cpython-311-x86_64-linux-gnu.so", b"\x7fELF")), 1,
         PROBLEM_VERDICT, problem="problem: Lib/site-packages/cmod.cpython-311-x86_64-linux-gnu.so: "),
    case("check: an extension module built for macOS", "check-bundle",
         shipped_with(put("Apps/Velmarode/cmod.cpython-312-darwin.so", b"\xcf\xfa\xed\xfe")), 1, PROBLEM_VERDICT, problem="problem: Apps/Velmarode/cmod.cpython-312-darwin.so: "),
    case("check: an .egg-link naming a build path", "check-bundle",
         shipped_with(put("Lib/site-packages/proj.egg-link", "/home/builder/src/proj\n.\n")), 1, PROBLEM_VERDICT, problem="problem: Lib/site-packages/proj.egg-link: "),
    case("check: a direct_url.json naming a build path", "check-bundle",
         shipped_with(put("Lib/site-packages/proj-1.0.dist-info/direct_url.json",
                          '{"url": "file:///home/builder/src/proj", "dir_info": {"editable": true}}')), 1,
         PROBLEM_VERDICT, problem="problem: Lib/site-packages/proj-1.0.dist-info/direct_url.json: "),

    # The bundle: requirements pip would build here, links, damaged interpreters, --out inside a source.
    case("bundle: a local source folder", "bundle", requirement("{proj}"), 1,
         BUNDLE_REFUSAL + r".*requirements\.txt, line 1: \".*/proj\" names a local folder"),
    case("bundle: a file URL of a source folder", "bundle", requirement("proj @ file://{proj}"), 1,
         BUNDLE_REFUSAL + r".*requirements\.txt, line 1: \"proj @ file://.*\" names a local folder"),
    case("bundle: an editable source folder", "bundle", requirement("-e {proj}"), 1,
         BUNDLE_REFUSAL + r".*requirements\.txt, line 1: \"-e .*\" is editable"),
    # %LOCALAPPDATA%\Packages is Windows': the reporter and the update module would write into it.
    case("bundle: a name whose data folder is Windows' own", "bundle", lambda inputs: inputs.bundle("--name", "packages"),
         1, BUNDLE_REFUSAL + r'--name "packages" names %LOCALAPPDATA%\\packages, a folder that Windows or other '
         r"applications keep"),
    case("bundle: a link in the application", "bundle", app_with_link, 1,
         BUNDLE_REFUSAL + r"--app .* holds a symbolic link Apps/Velmarode/notes\.txt -> /etc/shadow"),
    case("bundle: a link entry in the interpreter's zip", "bundle",
         lambda inputs: inputs.bundle(python=inputs.python_zip([link_entry("Lib/os.py", "/usr/lib/python3/os.py")])),
         1, BUNDLE_REFUSAL + r"--python .* holds a symbolic link Lib/os\.py -> /usr/lib/python3/os\.py"),
    case("bundle: a link in the interpreter's folder", "bundle",
python_with_link, 1, BUNDLE_REFUSAL + r"--python .* holds a symbolic link notes\.txt -> /etc/shadow"),
    case("bundle: an interpreter zip with a bad CRC", "bundle", bad_crc, 1,
         BUNDLE_REFUSAL + r"--python .*python\.zip is damaged"),
    case("bundle: an interpreter zip with a file where a folder is", "bundle",
         lambda inputs: inputs.bundle(python=inputs.python_zip([("Lib", b"a file"), ("Lib/os.py", b"")])), 1,
         BUNDLE_REFUSAL + r"--python .*python\.zip holds Lib both as a file and as a folder"),
    case("bundle: --out inside the application", "bundle",
         lambda inputs: inputs.bundle()[:-1] + [inputs.path("app", "Apps", "out")], 1,
         BUNDLE_REFUSAL + r"--out .* lies inside --app"),
    case("bundle: --out inside the interpreter", "bundle",
         lambda inputs: inputs.bundle()[:-1] + [inputs.path("python", "out")], 1,
         BUNDLE_REFUSAL + r"--out .* lies inside --python"),
    case("bundle: a FIFO as the requirements file", "bundle",
         lambda inputs: inputs.bundle("--requirements", inputs.path("fifo")) if os.mkfifo(
             inputs.path("fifo")) is None else None, 1, BUNDLE_REFUSAL + r"--requirements .*fifo is a FIFO"),
    case("bundle: a wheel without METADATA", "bundle", wheel_without_metadata, 1,
         BUNDLE_REFUSAL + r"the wheel nometa-1\.0-py3-none-any\.whl has no METADATA"),
    case("bundle: an index that cannot be reached", "bundle", unreachable_index, 1,
         BUNDLE_REFUSAL + r"the package index http://127\.0\.0\.1:\d+/simple cannot be reached"),
    case("bundle: a --find-links folder that is not there", "bundle",
         lambda inputs: inputs.bundle("--requirements", inputs.requirements("nometa==1.0\n"), "--no-index",
                                      "--find-links", inputs.path("no-such-folder")), 1,
         BUNDLE_REFUSAL + r"--find-links .*no-such-folder is not there"),

    # tkinter's source, read as --python and --app are: links, FIFOs, damaged and oversized archives, --out inside it.
    case("bundle: a link in tkinter's source to /etc/shadow", "bundle",
         tkinter_source(in_source(link("tcl/tcl8.6/notes.txt", "/etc/shadow"))), 1,
         BUNDLE_REFUSAL + r"--tkinter .* holds a symbolic link tcl/tcl8\.6/notes\.txt -> /etc/shadow"),
    case("bundle: a link in tkinter's source to /usr/share/doc", "bundle",
         tkinter_source(in_source(link("tcl/doc", "/usr/share/doc"))), 1,
         BUNDLE_REFUSAL + r"--tkinter .* holds a symbolic link tcl/doc -> /usr/share/doc"),
    case("bundle: a link loop in tkinter's source", "bundle", tkinter_source(in_source(link("tcl/loop", "loop"))), 1,
         BUNDLE_REFUSAL + r"--tkinter .* holds a symbolic link tcl/loop -> loop"),
    case("bundle: a dangling link in tkinter's source", "bundle",
         tkinter_source(in_source(link("tcl/gone.tcl", "/nowhere"))), 1,
         BUNDLE_REFUSAL + r"--tkinter .* holds a symbolic link tcl/gone\.tcl -> /nowhere"),
    case("bundle: tkinter's _tkinter.pyd a link to /dev/zero", "bundle",
         tkinter_source(replaced_by("DLLs/_tkinter.pyd", lambda path: os.symlink("/dev/zero", path))), 1,
         BUNDLE_REFUSAL + r"--tkinter .* holds a symbolic link DLLs/_tkinter\.pyd -> /dev/zero"),
    case("bundle: tkinter's _tkinter.pyd a FIFO", "bundle", tkinter_source(replaced_by("DLLs/_tkinter.pyd", os.mkfifo)),
         1, BUNDLE_REFUSAL + r"--tkinter .* holds DLLs/_tkinter\.pyd, which is a FIFO"),
    case("bundle: a FIFO in tkinter's tcl", "bundle", tkinter_source(in_source(fifo("tcl/tcl8.6/pipe"))), 1,
         BUNDLE_REFUSAL + r"--tkinter .* holds tcl/tcl8\.6/pipe, which is a FIFO"),
    case("bundle: tkinter's zip with a bad CRC", "bundle", tkinter_source(crc_damaged_source), 1,
         BUNDLE_REFUSAL + r"--tkinter .*Python312\.zip is damaged: the bytes of Python312/notes\.txt do not match"),
    case("bundle: tkinter's zip with a file where a folder is", "bundle",
         tkinter_source(zipped_source("Python312/", [("Python312/tcl/tcl8.6/init.tcl/x", b"")])), 1,
         BUNDLE_REFUSAL + r"--tkinter .* holds Python312/tcl/tcl8\.6/init\.tcl both as a file and as a folder"),
    case("bundle: tkinter's zip unpacking to 4 GiB", "bundle", tkinter_source(oversized_source), 1,
         BUNDLE_REFUSAL + r"--tkinter .* unpacks to \d+ MiB, more than the 1024 MiB"),
    case("bundle: tkinter's parts four folders down in a zip", "bundle", tkinter_source(zipped_source("a/b/c/d/")), 1,
         BUNDLE_REFUSAL + r"--tkinter .* holds _tkinter\.pyd only as a/b/c/d/DLLs/_tkinter\.pyd, deeper than"),
    case("bundle: a damaged tkinter msi", "bundle", tkinter_source(damaged_msi), 1,
         BUNDLE_REFUSAL + r"--tkinter .*tcltk\.msi cannot be unpacked by msiextract"),
    case("bundle: --out inside tkinter's source", "bundle",
         tkinter_source(where=lambda inputs, source: os.path.join(source, "out")), 1,
         BUNDLE_REFUSAL + r"--out .* lies inside --tkinter"),

    # The fault reporter shadowed, signing a folder with a RECORD that is not UTF-8, options as their keys.
    case("bundle: a package velmarode_fault_report in site-packages", "bundle",
         python_with("Lib/site-packages/velmarode_fault_report/__init__.py", ""), 1,
         BUNDLE_REFUSAL + r"Lib/site-packages/velmarode_fault_report/ would be imported as velmarode_fault_report "
         r"in place of the fault reporter's own"),
    case("bundle: an extension module velmarode_fault_report_failure beside python.exe", "bundle",
         python_with("velmarode_fault_report_failure.cp312-win_amd64.pyd", b"MZ"), 1,
         BUNDLE_REFUSAL + r"velmarode_fault_report_failure\.cp312-win_amd64\.pyd would be imported as "
         r"velmarode_fault_report_failure"),
    case("bundle: --sign with a RECORD that is not UTF-8", "bundle", record_not_utf8, 1,
         BUNDLE_REFUSAL + r"Lib/site-packages/pkg-1\.0\.dist-info/RECORD is not UTF-8 text"),
    case("bundle: --sign of a DLL whose certificate table lies beyond it", "bundle", sign_with_damaged_table, 1,
         r"sign: .*/out/python312\.dll cannot be signed: its certificate table \(64 bytes at offset \d+\) "
         r"lies outside the file"),
    case("bundle: an empty --app-id", "bundle", lambda inputs: inputs.bundle("--app-id", ""), 1,
         BUNDLE_REFUSAL + r'--app-id "" cannot be an AppUserModelID: it is empty'),
    case("bundle: an --app-id beginning with -", "bundle", lambda inputs: inputs.bundle("--app-id", "-A"), 0,
         r"bundle: made .* with MyApp\.exe",
         problem="bundle: added the fault reporter for MyApp, AppUserModelID -A:"),
    case("check: an empty --system-dll", "check-bundle",
         lambda inputs: [inputs.shipped(), "--system-dll", ""], 2, r'check-bundle: --system-dll "" is no DLL'),
    case("check: a --system-dll that is a path", "check-bundle",
         lambda inputs: [inputs.shipped(), "--system-dll", "C:\\drivers\\nvcuda.dll"], 2,
         r'check-bundle: --system-dll "C:\\drivers\\nvcuda\.dll" is no DLL\'s file name'),
    case("check: a --system-dll that is a pattern", "check-bundle",
         lambda inputs: [inputs.shipped(), "--system-dll", "*.dll"], 2,
         r'check-bundle: --system-dll "\*\.dll" is no DLL\'s file name'),

    # The check's imports, judged as Python would.
    case("check: an application of 1,000 modules of its own", "check-bundle", shipped_with(many_modules(1000)), 0,
         r"check-bundle: MyApp\.exe will start the application"),
    case("check: a main.py of 18 MB beginning with import tkinter", "check-bundle",
         shipped_with(main_module("import tkinter\n" + "#" * (18 << 20) + "\n")), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/main.py: it is larger than 16 MiB, more than the check reads of a module"),
    case("check: an expression nested too deeply for the parser", "check-bundle",
         shipped_with(main_module("x = " + "-" * 100000 + "1\n")), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/main.py: it nests its expressions too deeply for Python's parser"),
    case("check: from ... import x above the top package", "check-bundle",
         shipped_with(main_module("from ... import x\n")), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/main.py: line 1: imports ..., above the application's top package"),
    case("check: from ...os import path above the top package", "check-bundle",
         shipped_with(main_module("from ...os import path\n")), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/main.py: line 1: imports ...os, above the application's top package"),
    case("check: __import__ with level 1", "check-bundle",
         shipped_with(main_module('__import__("m", globals(), locals(), [], 1)\n')), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/main.py: line 1: imports Apps.Velmarode.m, which the interpreter"),
    case("check: a sourceless .pyc of no known magic number imported", "check-bundle",
         shipped_with(changes(main_module("from . import fast\n"), put("Apps/Velmarode/fast.pyc", BAD_MAGIC))), 1,
         PROBLEM_VERDICT, problem="problem: Apps/Velmarode/main.py: line 1: imports Apps.Velmarode.fast, and Python "
         "stops there: Apps/Velmarode/fast.pyc was written by magic number 4660"),
    case("check: an own package's __init__.pyc of no known magic number", "check-bundle",
         shipped_with(changes(main_module("import mine\n"), put("mine/__init__.pyc", BAD_MAGIC))), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/main.py: line 1: imports mine, and Python stops there: mine/__init__.pyc was "
         "written by magic number 4660"),
    case("check: a package's __init__.pyc in site-packages of no known magic number", "check-bundle",
         shipped_with(changes(main_module("import cpkg\n"), put("Lib/site-packages/cpkg/__init__.pyc", BAD_MAGIC))),
         1, PROBLEM_VERDICT, problem="problem: Apps/Velmarode/main.py: line 1: imports cpkg, and Python stops there: "
         "Lib/site-packages/cpkg/__init__.pyc was written by magic number 4660"),
    case("check: tkinter's __init__.pyc of no known magic number", "check-bundle",
         shipped_with(changes(main_module("import tkinter\n"), put("tkinter/__init__.pyc", BAD_MAGIC))),
         1, PROBLEM_VERDICT, problem="problem: Apps/Velmarode/main.py: line 1: imports tkinter, and Python stops "
         "there: tkinter/__init__.pyc was written by"),
    case("check: from . import nothere in a namespace package", "check-bundle",
         shipped_with(main_module("from . import nothere\n")), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/main.py: line 1: imports Apps.Velmarode.nothere, which is no module"),
    case("check: from . import nothere in a package with an empty __init__.py", "check-bundle",
         shipped_with(changes(main_module("from . import nothere\n"), put("Apps/Velmarode/__init__.py", ""))), 1,
         PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/main.py: line 1: imports Apps.Velmarode.nothere, which is no module"),
    case("check: a sys.py beside the launcher importing tkinter", "check-bundle",
         shipped_with(changes(main_module("import sys\n"), put("sys.py", "import tkinter\n"))), 0,
         r"check-bundle: MyApp\.exe will start the application"),

    # The check's DLLs and signatures.
    case("check: a DLL of an extension module that is text", "check-bundle",
         shipped_with(changes(main_module("import usesdll\n"), fixture_copy(
             "usesdll.cp312-win_amd64.pyd", "usesdll.cp312-win_amd64.pyd"), put("libstandin.dll", "not a DLL\n"))),
         1, PROBLEM_VERDICT, problem="problem: usesdll.cp312-win_amd64.pyd: imports libstandin.dll, which Windows' "
         "loader finds as libstandin.dll and cannot load, since it is not a Windows program"),
    case("check: a DLL of an extension module built for x86", "check-bundle",
         shipped_with(changes(main_module("import usesdll\n"), fixture_copy(
             "usesdll.cp312-win_amd64.pyd", "usesdll.cp312-win_amd64.pyd"), fixture_copy(
             "libstandin.dll", "libstandin.dll", patch=0x14C))),
         1, PROBLEM_VERDICT, problem="problem: usesdll.cp312-win_amd64.pyd: imports libstandin.dll, which Windows' "
         "loader finds as libstandin.dll and cannot load, since it is built for x86"),
    case("check: a RECORD path leaving the folder through ../ in its middle", "check-bundle",
         shipped_with(changes(main_module("import pkg.usesdll\n"), fixture_copy(
             "usesdll.cp312-win_amd64.pyd", "Lib/site-packages/pkg/usesdll.cp312-win_amd64.pyd"),
             fixture_copy("libstandin.dll", "../outside/libstandin.dll"),
             put("Lib/site-packages/pkg-1.0.dist-info/RECORD", "pkg/usesdll.cp312-win_amd64.pyd,,\n"
                 "pkg/../../../../outside/libstandin.dll,,\n"))), 1, PROBLEM_VERDICT,
         problem="problem: Lib/site-packages/pkg/usesdll.cp312-win_amd64.pyd: imports libstandin.dll, which Windows' "
         "loader finds neither"),
    case("check: an extension module importing 5,000 DLLs", "check-bundle",
         shipped_with(put("Apps/Velmarode/big.pyd", image_of_many_imports(5000))), 1, PROBLEM_VERDICT,
         problem="problem: Apps/Velmarode/big.pyd: cannot be loaded: it is damaged (its import table does not end)"),
    case("check: a zeroed certificate table", "check-bundle", shipped_with(signed_blob(16)), 1, PROBLEM_VERDICT,
         problem="problem: MyApp.exe: carries a signature that cannot be read (its certificate table is damaged"),
    case("check: bytes hidden in a signature's certificate table", "check-bundle",
         shipped_with(signed_with_hidden_data), 1, PROBLEM_VERDICT,
         problem=re.compile(r"problem: MyApp\.exe: carries a signature that cannot be read \(its certificate table "
                            r"holds \d+ bytes after its signature, more than its padding of zeros, which Windows "
                            r"refuses\)")),
    case("check: a .dll that is text and an empty .exe", "check-bundle",
         shipped_with(changes(put("notes.dll", "text\n"), put("empty.exe", b""))), 0,
         r"check-bundle: MyApp\.exe will start the application",
         problem=re.compile(r"2 named as one are no PE image \(empty\.exe, notes\.dll\)")),
    case("sign: a PE whose certificate table lies outside it", "sign", sign_image(sign_damaged_table), 1,
         r"sign: .*image\.exe cannot be signed: its certificate table \(64 bytes at offset \d+\) lies outside the "
         r"file"),

    # Signing: images that are no launcher, a password file that never ends, time-stamping servers' answers.
    case("sign: the launcher's first 600 bytes", "sign", sign_image(truncated_launcher), 1,
         r"sign: .*image\.exe cannot be signed: "),
    case("sign: an image with no sections", "sign", sign_image(not_a_launcher), 1,
         r"sign: .*image\.exe cannot be signed: "),
    case("sign: /dev/zero as the password file", "sign", password_device, 1,
         r"sign: the password file /dev/zero is a character device"),
    # osslsigncode over OpenSSL 3.5 (Debian 13) rejects the answer's missing
    # content type before it reads the status, and says nothing of the status.
    case("sign: a time-stamping server answering HTTP 500", "sign", timestamp_server(500, b"no"), 1,
         r"sign: the time-stamping server http://127\.0\.0\.1:\d+/ answered (HTTP 500|with no timestamp)"),
    case("sign: a time-stamping server answering no timestamp", "sign", timestamp_server(200, b"garbage" * 10), 1,
         r"sign: the time-stamping server http://127\.0\.0\.1:\d+/ answered with no timestamp"),

    # The launcher's build: an icon that is a damaged PNG.
    case("build: a PNG icon cut short", "build", lambda inputs: ["--icon", damaged_png(inputs)], 1,
         r"icon .*icon\.png: is not a valid PNG: it is cut short"),

    # The installer: the uninstaller's name in another letter case.
    case("installer: the user's Uninstall.EXE", "installer", installer_folder, 1,
         r"installer: .* holds a Uninstall\.EXE of its own, the installer's uninstaller's name"),

    # A time the archive cannot hold, as SOURCE_DATE_EPOCH in milliseconds gives.
    case("bundle: SOURCE_DATE_EPOCH in milliseconds", "bundle", with_environment(
        lambda inputs: inputs.bundle(), SOURCE_DATE_EPOCH="1700000000000"), 1,
         r"bundle: SOURCE_DATE_EPOCH 1700000000000 is after 2107-12-31"),

    # A mirror that is no URL, in each command that takes one.
    case("bundle: a mirror https://[::1", "bundle", lambda inputs: inputs.bundle(
        "--python-mirror", "https://[::1", python="3.13.1"), 1, r"bundle: the mirror https://\[::1 is no URL"),
    case("new: a mirror https://[::1", "new", lambda inputs: [inputs.path("new"), "--python-mirror", "https://[::1"],
         1, r"new: the mirror https://\[::1 is no URL"),

    # The update key's file: empty, in a folder that cannot be written, a folder.
    case("update-key: an empty FILE", "update-key", lambda inputs: [""], 1, r"update-key: FILE is empty"),
    case("update-key: FILE in a folder no one may write", "update-key",
         lambda inputs: [NOT_WRITABLE + "/velmarode-update-key.pem"], 1,
         r"update-key: /proc/velmarode-update-key\.pem cannot be made: "),
    case("update-key: FILE a folder", "update-key", lambda inputs: [inputs.top + "/"], 1,
         r"update-key: .* exists: an update key is never overwritten"),
    case("update-key: FILE a new folder's name", "update-key", lambda inputs: [inputs.path("new") + "/"], 1,
         r"update-key: .*new/ cannot be made: "),

    # A new project: no DIR, a DIR that cannot be written, a mirror that would end pyproject.toml's line.
    case("new: an empty DIR", "new", lambda inputs: ["", "--python", "3.13.1", "--offline"], 1,
         r"new: DIR is empty"),
    case("new: DIR in a folder no one may write", "new", lambda inputs: [
        NOT_WRITABLE + "/velmarode-project", "--python", "3.13.1", "--offline"], 1,
         r"new: /proc/velmarode-project cannot be written: "),
    case("new: a mirror holding a newline", "new", lambda inputs: [
        inputs.path("new"), "--python", "3.13.1", "--python-mirror", "https://mirror.example/\n[tool]"], 1,
         r"new: the mirror 'https://mirror\.example/\\n\[tool\]' holds a control character"),
]


@pytest.fixture
def inputs(tmp_path, launcher, python_fixtures):
    made = Inputs(tmp_path, launcher, python_fixtures)
    yield made
    if hasattr(made, "server"):
        made.server.shutdown()


@pytest.mark.parametrize("command, make, status, last, problem", CASES)
def test_each_failure_is_one_line_with_its_status(inputs, command, make, status, last, problem):
    arguments = make(inputs)
    code, output, last_line = run(command, arguments, cwd=inputs.top, environment=getattr(inputs, "environment", None))
    assert "Traceback" not in output, output
    assert re.match(last, last_line), output
    assert code == status, output
    if isinstance(problem, re.Pattern):
        assert any(problem.search(line) for line in output.splitlines()), output
    elif problem:
        assert any(line.startswith(problem) for line in output.splitlines()), output


# The release: inputs refused before anything is made, and a DIR whose
# SHA256SUMS or final names would fail the publishing, each within the
# time limit, since nothing is built first.

@pytest.fixture(scope="module")
def kit(tmp_path_factory):
    """A copy of the kit, so that its scripts/build builds away from the build folder the other tests use."""
    copy = str(tmp_path_factory.mktemp("kit"))

    def outputs(folder, names):
        top = os.path.abspath(folder) == SOURCE_DIR
        return [name for name in names if name == "__pycache__" or top and name in (".git", "build", "dist")]

    shutil.copytree(SOURCE_DIR, copy, dirs_exist_ok=True, symlinks=True, ignore=outputs)
    return copy


def project(inputs, tool_lines=(), dependencies=(), python="../python.zip"):
    """A project with the fixture interpreter as a zip; its pyproject.toml names no packages unless asked."""
    inputs.app()
    inputs.python_zip()
    write(inputs.path("app", "pyproject.toml"), "\n".join(
        ["[project]", 'name = "demo"', 'version = "1.2.0"', "dependencies = [%s]" % ", ".join(
            '"%s"' % line for line in dependencies), "", "[tool.velmarode-launcher]", 'python = "%s"' % python] +
        list(tool_lines)) + "\n")
    return inputs.path("app")


def release_case(name, make, last):
    return pytest.param(make, last, id=name)


def pyproject_fifo(inputs):
    folder = inputs.path("app")
    os.makedirs(folder)
    os.mkfifo(os.path.join(folder, "pyproject.toml"))
    return [folder]


def pyproject_huge(inputs):
    folder = project(inputs)
    with open(os.path.join(folder, "pyproject.toml"), "a") as file:
        file.write(("# " + "x" * 1000 + "\n") * 3000)
    return [folder]


def project_with_icon(inputs, icon):
    folder = project(inputs, ['icon = "icon.png"'])
    shutil.move(icon, os.path.join(folder, "icon.png"))
    return folder


def sums_in_out(data):
    def make(inputs):
        folder = project(inputs)
        out = inputs.path("out")
        if data is None:
            os.makedirs(os.path.join(out, "SHA256SUMS"))
        else:
            write(os.path.join(out, "SHA256SUMS"), data)
        write(os.path.join(out, "demo-1.2.0", "mine.txt"), "the user's")
        write(os.path.join(out, "demo-1.2.0-setup.exe"), "an earlier build")
        return [folder, "--out", out]
    return make


def final_name_a_folder(inputs):
    folder = project(inputs)
    write(inputs.path("out", "demo.exe", "mine.txt"), "the user's")
    return [folder, "--out", inputs.path("out")]


def with_update_key(inputs, key="update-key.pem", python="../python.zip"):
    """A project that signs an update feed with a key made at inputs/KEY."""
    path = inputs.path(*key.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", path], check=True, capture_output=True)
    return project(inputs, ['download-url = "https://downloads.example.com/demo/"',
                            'update-key = "../%s"' % key], python=python)


RELEASE_CASES = [
    release_case("a FIFO as pyproject.toml", pyproject_fifo, r"ship: .*pyproject\.toml is a FIFO"),
    release_case("a pyproject.toml of megabytes", pyproject_huge, r"ship: .*pyproject\.toml is larger than 1 MiB"),
    release_case("an msi-version ending in a newline", lambda inputs: [project(inputs, ['msi-version = "1.2.0\\n"'])],
                 r"ship: .*pyproject\.toml: \[tool\.velmarode-launcher\] msi-version holds a control character "
                 r"\(U\+000A\), which ends a line"),
    release_case("a dependency naming a local folder",
                 lambda inputs: [project(inputs, dependencies=["proj @ file://" + inputs.source_folder()])],
                 r"ship: .*pyproject\.toml: \[project\] dependencies .*proj @ file://.* names a local folder"),
    release_case("a damaged PNG icon",
                 lambda inputs: [project_with_icon(inputs, damaged_png(inputs))],
                 r"ship: .*pyproject\.toml: \[tool\.velmarode-launcher\] icon icon\.png is not a valid PNG"),
    release_case("SHA256SUMS a folder in DIR", sums_in_out(None), r"ship: .*SHA256SUMS is a folder"),
    release_case("SHA256SUMS not UTF-8 in DIR", sums_in_out(b"\xff\xfe\x00garbage\n"),
                 r"ship: .*SHA256SUMS is not a list of sums"),
    release_case("a final name taken by a folder", final_name_a_folder,
                 r"ship: .*demo\.exe is a folder"),
    release_case("an empty python", lambda inputs: [project(inputs, python="")],
                 r"ship: .*pyproject\.toml: \[tool\.velmarode-launcher\] python is empty"),
    release_case("an empty tkinter", lambda inputs: [project(inputs, ['tkinter = ""'])],
                 r"ship: .*pyproject\.toml: \[tool\.velmarode-launcher\] tkinter is empty"),
    release_case("tkinter an absolute path", lambda inputs: [project(inputs, ['tkinter = "/etc"'])],
                 r"ship: .*pyproject\.toml: \[tool\.velmarode-launcher\] tkinter \"/etc\" is an absolute path"),
    release_case("the update key in the interpreter's folder", lambda inputs: [
        (inputs.python(), with_update_key(inputs, "python/update-key.pem", python="../python"))[1]],
                 r"ship: .*pyproject\.toml: \[tool\.velmarode-launcher\] update-key .*python/update-key\.pem lies in "
                 r".*python, which \[tool\.velmarode-launcher\] python ships into the folder"),
    release_case("a download-url with a user and a token", lambda inputs: [project(inputs, [
        'download-url = "https://deploy:TOKEN@downloads.example.com/demo/"'])],
                 r"ship: .*pyproject\.toml: \[tool\.velmarode-launcher\] download-url .* holds a user name or a "
                 r"password"),
    release_case("a feed published in 2100", with_environment(with_update_key, SOURCE_DATE_EPOCH="4102444800"),
                 r"ship: SOURCE_DATE_EPOCH \(or the commit time\) 2100-01-01 is more than a day after this machine's "
                 r"clock"),
    release_case("SOURCE_DATE_EPOCH in milliseconds", with_environment(project, SOURCE_DATE_EPOCH="1700000000000"),
                 r"ship: SOURCE_DATE_EPOCH 1700000000000 is after 2107-12-31"),
    release_case("a mirror https://[::1", lambda inputs: [project(inputs, python="3.13.1"), "--python-mirror",
                                                          "https://[::1"], r"ship: the mirror https://\[::1 is no URL"),
]


@pytest.mark.parametrize("make, last", RELEASE_CASES)
def test_a_release_refuses_before_anything_is_made_or_moved(kit, inputs, make, last):
    arguments = make(inputs)
    arguments = arguments if isinstance(arguments, list) else [arguments]
    out = arguments[arguments.index("--out") + 1] if "--out" in arguments else os.path.join(arguments[0], "dist")
    before = sorted(os.walk(out)) if os.path.isdir(out) else None
    result = subprocess.run([os.path.join(kit, "scripts", "ship")] + arguments, capture_output=True, text=True,
                            errors="replace", timeout=SECONDS, preexec_fn=limited, stdin=subprocess.DEVNULL,
                            env=dict(os.environ, **dict({"SOURCE_DATE_EPOCH": "1700000000"},
                                                        **getattr(inputs, "environment", {}))))
    output = result.stdout + result.stderr
    assert "Traceback" not in output, output
    assert re.match(last, result.stderr.strip().splitlines()[-1] if result.stderr.strip() else ""), output
    assert result.returncode == 1, output
    assert (sorted(os.walk(out)) if os.path.isdir(out) else None) == before, "DIR was changed"


# Stopped runs: pip waits on an index that never answers; the run is
# stopped once its work folder is there.

@pytest.fixture
def silent_index():
    """A server that takes connections and never answers."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    yield "http://127.0.0.1:%d/simple" % server.getsockname()[1]
    server.close()


@pytest.mark.parametrize("number, status, words", [
    pytest.param(signal.SIGINT, 130, "Ctrl-C"),
    pytest.param(signal.SIGTERM, 143, "SIGTERM"),
], ids=["SIGINT", "SIGTERM"])
def test_a_stopped_bundle_ends_with_its_status_a_line_and_no_work_folder(inputs, silent_index, number, status, words):
    temporary = inputs.path("tmp")
    os.makedirs(temporary)
    arguments = inputs.bundle("--requirements", inputs.requirements("anything==1.0\n"), "--index-url", silent_index)
    process = subprocess.Popen([os.path.join(SOURCE_DIR, "scripts", "bundle")] + arguments, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL,
                               env=dict(os.environ, TMPDIR=temporary))
    try:
        deadline = time.monotonic() + 60
        while not os.listdir(temporary) and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
        time.sleep(0.5)  # pip is waiting on the index by now
        process.send_signal(number)
        stdout, stderr = process.communicate(timeout=60)
    finally:
        process.kill()
        process.wait()
    assert "Traceback" not in stdout + stderr, stdout + stderr
    assert stderr.strip().splitlines()[-1].startswith("bundle: stopped by %s" % words), stdout + stderr
    assert process.returncode == status
    assert os.listdir(temporary) == [] and not os.path.exists(inputs.path("out"))


# The kit's libraries missing, as on a machine set up by hand: the kit is run
# with the module hidden, as its import finds none.

def whole_png(inputs):
    subprocess.run(["convert", "-size", "256x256", "gradient:#2040e0-#20c0a0", inputs.path("icon.png")], check=True)
    return inputs.path("icon.png")


def msix_arguments(inputs):
    return [inputs.shipped(), "--name", "MyApp", "--version", "1.0", "--publisher", "Example", "--msix-name",
            "Example.MyApp", "--msix-publisher", "CN=Example", "--out", inputs.path("out", "MyApp.msix")]


@pytest.mark.parametrize("command, hidden, make, last", [
    ("bundle", "pefile", lambda inputs: inputs.bundle(), "bundle: pefile is not installed, and bundle needs it"),
    ("ship", "pefile", lambda inputs: [project(inputs), "--out", inputs.path("out")],
     "ship: pefile is not installed, and ship needs it"),
    ("ship", "PIL", lambda inputs: [project_with_icon(inputs, whole_png(inputs)), "--out", inputs.path("out")],
     "ship: Pillow is not installed, and a PNG icon needs it"),
    ("ship", "PIL", lambda inputs: [project(inputs, ['installers = ["msix"]', 'msix-name = "Example.Demo"',
                                                     'msix-publisher = "CN=Example"', 'publisher = "Example"']),
                                    "--out", inputs.path("out")],
     "ship: Pillow is not installed, and the MSIX package needs it"),
    ("msix", "PIL", msix_arguments, "msix: Pillow is not installed, and the MSIX package needs it"),
])
def test_a_missing_library_is_named_with_its_package_before_anything_is_made(inputs, command, hidden, make, last):
    arguments = make(inputs)
    result = subprocess.run(["/usr/bin/python3", "-c", "import runpy, sys; sys.modules[sys.argv.pop(1)] = None; "
                             "runpy.run_module('velmarode_launcher', run_name='__main__', alter_sys=True)", hidden,
                             command] + arguments, cwd=SOURCE_DIR, capture_output=True, text=True, timeout=SECONDS,
                            stdin=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000",
                                                               VELMARODE_LAUNCHER_IMAGE=inputs.launcher))
    package = {"pefile": "python3-pefile", "PIL": "python3-pil"}[hidden]
    assert "Traceback" not in result.stderr, result.stderr
    assert result.returncode == 1 and result.stderr.splitlines()[-1] == "%s: install the package %s on Debian and " \
        "Ubuntu" % (last, package), result.stdout + result.stderr
    assert not os.path.exists(inputs.path("out"))
