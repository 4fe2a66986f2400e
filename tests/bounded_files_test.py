"""Reading the files the kit is handed: a regular file up to its bound, and
a one-line refusal for a FIFO, a device, a folder or a file past its bound,
without hanging on a FIFO that no one writes; a password file may be a pipe."""
import os
import subprocess
import sys
import threading

import pytest

from velmarode_launcher import bounded_files
from velmarode_launcher.errors import Refusal


def fifo(tmp_path):
    path = str(tmp_path / "fifo")
    os.mkfifo(path)
    return path


def folder(tmp_path):
    return str(tmp_path)


def regular(tmp_path, size=10):
    path = str(tmp_path / "file")
    with open(path, "wb") as file:
        file.write(b"x" * size)
    return path


@pytest.mark.parametrize("make, said", [
    (fifo, "is a FIFO (named pipe), not a regular file"),
    (lambda tmp_path: "/dev/zero", "is a character device, not a regular file"),
    (folder, "is a folder, not a regular file"),
    (lambda tmp_path: regular(tmp_path, 101), "is larger than"),
    (lambda tmp_path: str(tmp_path / "missing"), "cannot be read: No such file or directory"),
], ids=["FIFO", "device", "folder", "past its bound", "missing"])
def test_what_is_no_regular_file_within_its_bound_is_refused_in_one_line(tmp_path, make, said):
    path = make(tmp_path)
    with pytest.raises(Refusal) as refusal:
        bounded_files.read_file(path, 100, "the settings file")
    line = str(refusal.value)
    assert line.startswith("the settings file %s " % path) and said in line and "\n" not in line


def test_a_file_at_its_bound_is_read_whole(tmp_path):
    assert bounded_files.read_file(regular(tmp_path, 100), 100, "the file") == b"x" * 100
    assert bounded_files.read_head(regular(tmp_path, 100), 16, "the file") == b"x" * 16


def test_the_head_of_a_fifo_is_refused_without_waiting_for_a_writer(tmp_path):
    with pytest.raises(Refusal, match="FIFO"):
        bounded_files.read_head(fifo(tmp_path), 16, "the compiled file")


def test_a_password_comes_through_a_pipe_as_process_substitution_gives_it(tmp_path):
    # bash's <(...) hands the reader a /dev/fd/N of a pipe.
    script = "import sys; from velmarode_launcher import bounded_files; sys.stdout.buffer.write(bounded_files.read_secret(sys.argv[1]))"
    result = subprocess.run(["bash", "-c", '"$0" -c "$1" <(printf "secret\\n")', sys.executable, script],
                            capture_output=True, cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"secret\n"


def test_a_named_pipe_is_read_to_its_end(tmp_path):
    path = fifo(tmp_path)
    writer = threading.Thread(target=lambda: open(path, "wb").write(b"pin"))
    writer.start()
    assert bounded_files.read_secret(path) == b"pin"
    writer.join()


@pytest.mark.parametrize("path, said", [
    ("/dev/zero", "is a character device, not a file or a pipe"),
    ("/tmp", "is a folder, not a file or a pipe"),
], ids=["device", "folder"])
def test_a_password_file_that_is_neither_file_nor_pipe_is_refused(path, said):
    with pytest.raises(Refusal, match=said):
        bounded_files.read_secret(path)


def test_a_password_past_its_bound_is_refused_without_showing_it(tmp_path):
    path = str(tmp_path / "password")
    with open(path, "wb") as file:
        file.write(b"s3cr3t" * 2000)
    with pytest.raises(Refusal) as refusal:
        bounded_files.read_secret(path)
    assert "more than 8 KiB" in str(refusal.value) and "s3cr3t" not in str(refusal.value)
