"""Signs one file with a SignCommand: a bare copy of it in a work folder
beside its target is handed to the command, which runs in a process group
of its own, without a shell, for at most its timeout; when it ends, what is
left of its group is ended too. What it left at {file} is then read, never
through a link, into a file of the kit's own, which no process of the
command can still write or share; that file is checked
(signature_check.py), and only then does it replace the target, which on
any failure stays as it was.

The file's line names the command by its program alone, and the command's
output follows it, indented, with the work copy's path shown as the file's
name and every argument that may hold a secret masked."""
import collections
import errno
import os
import shutil
import signal
import stat
import subprocess
import threading
import time

from .. import work_folders
from ..bounded_files import IMAGE_BOUND, kind_of, read_file, read_up_to, size_text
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
    """Ends every process left in the command's group, the command itself
    if it still runs, and waits a little for the group to be gone. Called
    before the command is reaped, so that its group's number cannot have
    been taken by another's."""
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


def has_ended(process):
    """Whether the process has ended, leaving it unreaped."""
    return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


def run_command(command, arguments):
    """Runs the command's arguments in a session of their own; gives (how it
    ended: its status, "timeout" or "stopped", its output's last lines).
    Whichever way it ended, its whole group is ended with it: a child left
    behind could still write the file."""
    process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, cwd=command.folder,
                               stderr=subprocess.STDOUT, start_new_session=True, env=environment_without_password())
    output = collections.deque(maxlen=OUTPUT_LINES)

    def read():
        for line in process.stdout:
            output.append(line.decode("utf-8", "replace").rstrip())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + command.timeout
    ended, pause = None, POLL_SECONDS / 100
    while ended is None:
        if has_ended(process):
            ended = "status"
        elif command.stopping.is_set():
            ended = "stopped"
        elif time.monotonic() > deadline:
            ended = "timeout"
        else:
            time.sleep(pause)
            pause = min(pause * 2, POLL_SECONDS)
    stop_group(process)
    # A child that left the group may hold the pipe open: its output is not waited for.
    reader.join(timeout=1)
    if not reader.is_alive():
        process.stdout.close()
    return (process.returncode if ended == "status" else ended), list(output)


def take_result(folder, name, taken):
    """Reads what the command left as `name` in `folder` (a descriptor of
    the folder it was given, opened before it ran) into `taken`, a new file
    of the kit's own: not through a symbolic link, and only from a regular
    file; a refusal saying what it left instead."""
    try:
        descriptor = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=folder)
    except OSError as error:
        raise Refusal("it left a symbolic link at {file}, not a file" if error.errno == errno.ELOOP else
                      "what it left at {file} cannot be read: %s" % (error.strerror or error))
    try:
        mode = os.fstat(descriptor).st_mode
        if not stat.S_ISREG(mode):
            raise Refusal("it left %s at {file}, not a file" % kind_of(mode))
        data = read_up_to(descriptor, IMAGE_BOUND)
    finally:
        os.close(descriptor)
    if len(data) > IMAGE_BOUND:
        raise Refusal("it left a file larger than %s at {file}" % size_text(IMAGE_BOUND))
    with open(taken, "xb") as file:  # made here: no link or other name of anyone's
        file.write(data)


def shown_output(lines, command, copy, name):
    """The command's lines as printed: the copy's path as the file's name,
    arguments that may hold a secret masked."""
    secrets = command.secrets(copy, name)
    shown = []
    for line in lines:
        line = line.replace(copy, name)
        for secret in secrets:
            line = line.replace(secret, MASK)
        shown.append(line)
    return [line for line in shown if line.strip()]


def run_on_copy(command, copy, name, say):
    """Runs the command on the copy handed to it, showing its lines; refuses
    when it was stopped, ran out of time or ended with a status other than 0."""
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
        kept = os.path.join(work, "before-" + os.path.basename(target))  # for its digest
        with open(kept, "wb") as file:
            file.write(before)
        signed = os.path.join(work, "signed-" + os.path.basename(copy))
        # The folder as handed over, whatever the command makes of its name.
        given = os.open(os.path.dirname(copy), os.O_RDONLY | os.O_DIRECTORY)
        try:
            run_on_copy(command, copy, name, say)
            try:
                take_result(given, os.path.basename(copy), signed)
                signer = check_signed(command, kept, before, signed, work)
            except Refusal as fault:
                raise Refusal("%s ended with status 0, but %s is not signed as it must be: %s" % (
                    command.program_name, name, fault))
        finally:
            os.close(given)
        shutil.copymode(image, signed)
        os.replace(signed, target)
        return signer.subject
    except Refusal as refusal:
        refusal.by = refusal.by or "sign"
        if not isinstance(refusal, StoppedForAnother):
            command.stopping.set()  # the files being signed at once stop
        raise
    finally:
        work_folders.release(work)
