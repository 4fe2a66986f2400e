"""Signs one file with a SignCommand: a bare copy of it in a work folder
beside its target is handed to the command, which runs in a process group
of its own, without a shell, for at most its timeout; what it did is then
checked (signature_check.py), and only then does the copy replace the
target, which on any failure stays as it was.

The file's line names the command by its program alone, and the command's
output follows it, indented, with the work copy's path shown as the file's
name and every argument that may hold a secret masked."""
import collections
import os
import shutil
import signal
import subprocess
import threading
import time

from .. import work_folders
from ..bounded_files import IMAGE_BOUND, read_file
from ..errors import Refusal
from ..pe_file import NotAnImage, PeFile
from .folder import StoppedForAnother
from .options import environment_without_password
from .signature_check import check_signed, osslsigncode

OUTPUT_LINES = 200  # of a command's output, the last ones kept
POLL_SECONDS = 0.1
GROUP_SECONDS = 2  # for the killed processes of a group to end
MASK = "***"
shown_together = threading.Lock()  # one file's lines at once, when several are signed at once


def bare_copy(image, copy):
    """A copy of the image without any signature it carries, so that the
    command's is the only one."""
    data = read_file(image, IMAGE_BOUND, "the file to sign")
    try:
        signed = data.startswith(b"MZ") and PeFile(data).signed()
    except NotAnImage as error:
        raise Refusal("%s cannot be signed: %s" % (image, error))
    if signed:
        result = osslsigncode("remove-signature", "-in", image, "-out", copy)
        if result.returncode != 0:
            raise Refusal("the signature of %s cannot be removed before it is signed again" % image)
    else:
        shutil.copyfile(image, copy)
    with open(copy, "rb") as file:
        return file.read()


def copy_name(image, name):
    """The name of the copy handed to the command: the one the file will
    have (`name`'s last part), as a tool may tell a program from a package
    by it and a service records it; with .exe or .msi added when it has no
    suffix."""
    name = os.path.basename(name)
    if os.path.splitext(name)[1]:
        return name
    with open(image, "rb") as file:
        return name + (".exe" if file.read(2) == b"MZ" else ".msi")


def stop_group(process):
    """Ends the command and every process it started in its group, and
    waits a little for the group to be gone."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    deadline = time.monotonic() + GROUP_SECONDS
    while time.monotonic() < deadline:
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(POLL_SECONDS / 10)


def run_command(command, arguments):
    """Runs the command's arguments in a session of their own; gives (how it
    ended: its status, "timeout" or "stopped", its output's last lines)."""
    process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True, env=environment_without_password())
    output = collections.deque(maxlen=OUTPUT_LINES)

    def read():
        for line in process.stdout:
            output.append(line.decode("utf-8", "replace").rstrip())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + command.timeout
    ended = None
    while ended is None:
        try:
            ended = process.wait(timeout=POLL_SECONDS)
        except subprocess.TimeoutExpired:
            if command.stopping.is_set():
                ended = "stopped"
            elif time.monotonic() > deadline:
                ended = "timeout"
            if ended is not None:
                stop_group(process)
    # A child that left the group may hold the pipe open: its output is not waited for.
    reader.join(timeout=1)
    if not reader.is_alive():
        process.stdout.close()
    return ended, list(output)


def shown_output(lines, command, copy, name):
    """The command's lines as printed: the copy's path as the file's name,
    arguments that may hold a secret masked."""
    secrets = command.secrets()
    shown = []
    for line in lines:
        line = line.replace(copy, name)
        for secret in secrets:
            line = line.replace(secret, MASK)
        shown.append(line)
    return [line for line in shown if line.strip()]


def sign_with_command(image, out, command, name=None, say=print):
    """Signs the file `image` with the SignCommand `command` (checked) and
    writes it as `out` (None: in place); `name` is the file's name for the
    command and the lines (None: its own); `say` is told the file's line and
    the command's output. Gives the signer's subject; raises Refusal with
    `out` as it was."""
    target = out or image
    name = name or os.path.basename(target)
    if not os.path.isfile(image):
        raise Refusal("there is no file %s" % image)
    work = work_folders.work_folder(os.path.dirname(os.path.abspath(target)), ".signing-")
    try:
        copy = os.path.join(work, "file", copy_name(image, name))
        os.makedirs(os.path.dirname(copy))
        before = bare_copy(image, copy)
        ended, lines = run_command(command, command.arguments_for(copy, name))
        if ended == "stopped":
            raise StoppedForAnother("stopped: another file was refused")
        with shown_together:
            say("signing %s with %s" % (name, command.program_name))
            for line in shown_output(lines, command, copy, name):
                say("  " + line)
        program = command.program_name
        if ended == "timeout":
            raise Refusal("%s did not sign %s within %g seconds, and was stopped" % (program, name, command.timeout))
        if ended != 0:
            raise Refusal("%s could not sign %s: %s" % (program, name, "it ended with status %d" % ended if (
                ended > 0) else "it was ended by signal %d" % -ended))
        kept = os.path.join(work, "before-" + os.path.basename(target))  # for its digest
        with open(kept, "wb") as file:
            file.write(before)
        try:
            signer = check_signed(command, kept, before, copy, work)
        except Refusal as fault:
            raise Refusal("%s ended with status 0, but %s is not signed as it must be: %s" % (program, name, fault))
        shutil.copymode(image, copy)
        os.replace(copy, target)
        return signer.subject
    except Refusal as refusal:
        refusal.by = refusal.by or "sign"
        if not isinstance(refusal, StoppedForAnother):
            command.stopping.set()  # the files being signed at once stop
        raise
    finally:
        work_folders.release(work)

