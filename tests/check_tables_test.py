"""The check's tables: which DLLs are Windows' own (and the script that
writes their list), which modules are built into each Python's DLL, and
which Python wrote a compiled file."""
import os
import struct
import subprocess
import sys

import pytest

from velmarode_launcher.check import builtin_modules, pyc_magic, windows_dlls

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.mark.parametrize("name, is_windows", [
    ("Cabinet.dll", True), ("MSI.DLL", True), ("KERNEL32.dll", True), ("ucrtbase.dll", True),
    ("winspool.drv", True), ("d3dcompiler_47.dll", True), ("xinput1_4.dll", True), ("xaudio2_9.dll", True),
    ("msvcrt.dll", True), ("msvcp_win.dll", True),
    ("api-ms-win-crt-runtime-l1-1-0.dll", True), ("ext-ms-win-ntuser-window-l1-1-0.dll", True),
    ("api-ms-win-crt-runtime-l1-1-0", False),
    ("msvcp140.dll", False), ("VCRUNTIME140.dll", False), ("vcruntime140_1.dll", False), ("msvcr100.dll", False),
    ("concrt140.dll", False), ("vcomp140.dll", False), ("d3dx9_43.dll", False), ("xinput1_3.dll", False),
    ("xaudio2_7.dll", False), ("SDL.dll", False), ("winex11.drv", False), ("zlib1.dll", False),
])
def test_windows_dlls(name, is_windows):
    assert windows_dlls.is_windows_dll(name) is is_windows


def test_the_list_is_written_from_wines_folder(tmp_path):
    wine = tmp_path / "x86_64-windows"
    wine.mkdir()
    for name in ("Cabinet.dll", "msi.dll", "msvcp140.dll", "msvcp_win.dll", "vcruntime140.dll", "d3dx9_43.dll",
                 "xinput1_3.dll", "xinput1_4.dll", "xaudio2_7.dll", "xaudio2_8.dll", "winspool.drv", "winex11.drv",
                 "wined3d.dll", "notepad.exe", "joy.cpl"):
        (wine / name).write_bytes(b"")
    out = tmp_path / "windows_dlls.txt"
    result = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "windows-dlls"), "--wine-dir", str(wine),
                             "--out", str(out)], capture_output=True, text=True)
    assert result.returncode == 0 and result.stdout.startswith("windows-dlls: wrote 6 names"), result
    assert [line for line in out.read_text().splitlines() if not line.startswith("#")] == [
        "cabinet.dll", "msi.dll", "msvcp_win.dll", "winspool.drv", "xaudio2_8.dll", "xinput1_4.dll"]


@pytest.mark.parametrize("module, version, built_in", [
    ("sys", (3, 7), True), ("math", (3, 7), True), ("nt", (3, 12), True), ("winreg", (3, 13), True),
    ("_sha256", (3, 11), True), ("_sha256", (3, 12), False), ("_sha2", (3, 12), True),
    ("parser", (3, 9), True), ("parser", (3, 10), False), ("audioop", (3, 12), True), ("audioop", (3, 13), False),
    ("zipimport", (3, 7), True), ("zipimport", (3, 12), True), ("imp", (3, 2), True), ("imp", (3, 7), False),
    ("os", (3, 10), False), ("os", (3, 11), True), ("tkinter", (3, 12), False), ("_tkinter", (3, 7), False),
    ("_socket", (3, 12), False), ("math", (2, 7), False), ("math", (3, 99), True),
])
def test_built_in_modules(module, version, built_in):
    assert builtin_modules.is_built_in(module, version) is built_in


def pyc(magic):
    return struct.pack("<H", magic) + b"\r\n" + bytes(12)


# (file, the interpreter's version, None when it loads it, else words the
# refusal holds)
@pytest.mark.parametrize("data, version, words", [
    (pyc(3394), (3, 7), None), (pyc(3131), (3, 0), None), (pyc(3350), (3, 5), None), (pyc(3351), (3, 5), None),
    (pyc(3413), (3, 8), None), (pyc(3627), (3, 14), None),
    (pyc(3495), (3, 7), ["written by Python 3.11 (magic number 3495)", "is Python 3.7 (magic number 3394)",
                         "bad magic number", "compile it with Python 3.7"]),
    (pyc(3379), (3, 7), ["written by Python 3.6 (magic number 3379)"]),
    (pyc(3230), (3, 4), ["written by Python 3.3"]),
    (pyc(3392), (3, 7), ["written by Python 3.7 (magic number 3392)"]),
    (pyc(1234), (3, 7), ["magic number 1234, of no Python release known here"]),
    (pyc(3495), (3, 99), ["written by Python 3.11", "python399.dll is Python 3.99,"]),
    (pyc(3990), (3, 99), None), (pyc(1234), (3, 99), None),
    (b"print(1)\n", (3, 12), ["is not a compiled Python file"]),
    (b"", (3, 99), ["is not a compiled Python file"]),
])
def test_magic_numbers(data, version, words):
    dll = "python3%d.dll" % version[1]
    text = pyc_magic.magic_problem(data, version[0], version[1], dll)
    assert (text is None) if words is None else (text is not None and all(word in text for word in words)), text
