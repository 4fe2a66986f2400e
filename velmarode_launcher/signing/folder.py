"""Signs every program and library of a shipped folder (.exe, .dll, .pyd)
that carries no Authenticode signature matching its bytes: Smart App
Control and Windows Defender Application Control block unsigned code when
Python loads it, not only unsigned programs. A file signed already (Python's
own, its runtime's) is left byte for byte as it was.

All or nothing: copies are signed in a work folder beside DIR and moved
into place only when every one is signed, with the RECORD of each
distribution that lists one rewritten for its new hash and size; on any
failure DIR is left as it was. The first failure stops it, so that a wrong
PIN of a token is tried once only. A signing command may sign several
files at once: the first refusal then stops the others."""
import base64
import concurrent.futures
import csv
import hashlib
import io
import os
import shutil

from .. import work_folders
from ..bounded_files import TEXT_BOUND, read_file
from ..check.signatures import read_signatures
from ..errors import Refusal


class StoppedForAnother(Refusal):
    """A file's signing stopped because another file was refused."""


def unsigned_files(folder):
    """The PE images below the folder, with slashes, and those of them that
    carry no signature matching their bytes, sorted."""
    images, unsigned, states = read_signatures(folder)
    if states is None:
        raise Refusal("osslsigncode is not installed (Debian package osslsigncode): it signs the folder's files")
    to_sign = sorted(unsigned + [path for path, (state, _) in states.items() if state != "valid"])
    return images, to_sign


def record_hash(data):
    """A file's hash as a RECORD holds it: sha256=, urlsafe base64, no padding."""
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def record_line(row, newline):
    """One RECORD row as csv writes it, with the file's own line ending."""
    text = io.StringIO()
    csv.writer(text, lineterminator=newline).writerow(row)
    return text.getvalue()


def rewritten_records(folder, signed):
    """{RECORD path: its new text} for each distribution's RECORD below the
    folder that lists one of the signed files ({absolute path: bytes}); its
    other lines stay as they were."""
    records = {}
    for root, folders, files in os.walk(folder):
        if not (root.endswith(".dist-info") and "RECORD" in files):
            continue
        path = os.path.join(root, "RECORD")
        shown = os.path.relpath(path, folder).replace(os.sep, "/")
        try:
            lines = read_file(path, TEXT_BOUND, shown).decode("utf-8").splitlines(keepends=True)
        except UnicodeDecodeError as error:
            raise Refusal("%s is not UTF-8 text, as a RECORD is (byte %d), so the new hashes of the files signed "
                          "cannot be written in it; reinstall its distribution" % (shown, error.start))
        base = os.path.dirname(root)  # what RECORD's paths are relative to
        changed = False
        for index, line in enumerate(lines):
            row = next(csv.reader([line]), None)
            if not row:
                continue
            target = os.path.normpath(os.path.join(base, row[0].replace("\\", "/")))
            if target in signed and len(row) >= 3:
                newline = line[len(line.rstrip("\r\n")):] or "\n"
                lines[index] = record_line([row[0], record_hash(signed[target]), str(len(signed[target]))] + row[3:],
                                           newline)
                changed = True
        if changed:
            records[path] = "".join(lines)
    return records


def move_into_place(replacements, work):
    """Replaces each target with its new file ([(new file, target)]) by
    renames, each original kept in the work folder until all are done; on a
    failure those already replaced are put back."""
    done = []
    target = None
    try:
        for index, (new, target) in enumerate(replacements):
            original = os.path.join(work, "original-%d" % index)
            os.replace(target, original)
            done.append((original, target))
            os.replace(new, target)
    except BaseException as error:
        for original, replaced in reversed(done):
            os.replace(original, replaced)
        if not isinstance(error, OSError):
            raise
        raise Refusal("%s cannot be replaced by its signed copy: %s; the folder is left as it was" % (
            target, error.strerror or error))


def sign_folder(folder, sign_file, say=print, jobs=1):
    """Signs, in place, the PE images below `folder` that carry no signature
    matching their bytes: `sign_file(path, name)` signs the file at path in
    place (a copy in a work folder; `name`, its path in the folder) or
    raises Refusal; up to `jobs` at once. The first refusal stops it (a
    signing command ends the others it runs), with the folder left as it
    was. The RECORD of each distribution that lists a signed file gets
    its new hash and size. `say` is told, as a line, what is about to be
    signed. Gives the signed files, relative to the folder with slashes,
    sorted."""
    shown, folder = folder, os.path.abspath(folder)
    images, to_sign = unsigned_files(folder)
    if not to_sign:
        return []
    at_once = min(jobs, len(to_sign))
    say("signing %d of the %d programs and libraries in %s that carry no valid signature%s" % (
        len(to_sign), len(images), shown, ", %d at once" % at_once if at_once > 1 else ""))
    work = work_folders.work_folder(os.path.dirname(folder), ".signing-")  # beside it: moved by renames
    try:
        copies = []
        for index, relative in enumerate(to_sign):
            target = os.path.join(folder, relative.replace("/", os.sep))
            copy = os.path.join(work, str(index), os.path.basename(target))
            os.makedirs(os.path.dirname(copy))
            shutil.copy2(target, copy)
            copies.append((relative, target, copy))
        sign_copies(copies, sign_file, shown, at_once)
        replacements, signed = [], {}
        for relative, target, copy in copies:
            with open(copy, "rb") as file:
                signed[os.path.normpath(target)] = file.read()
            replacements.append((copy, target))
        for index, (record, text) in enumerate(sorted(rewritten_records(folder, signed).items())):
            new = os.path.join(work, "RECORD-%d" % index)
            with open(new, "w", encoding="utf-8", newline="") as file:
                file.write(text)
            shutil.copymode(record, new)
            replacements.append((new, record))
        move_into_place(replacements, work)
    finally:
        work_folders.release(work)
    return to_sign


def sign_copies(copies, sign_file, shown, jobs):
    """Signs each copy ([(relative path, target, copy)]), up to `jobs` at
    once; the first refusal, named as the user knows the file, is raised
    once the others have ended (those stopped for it say only that)."""
    def sign(relative, copy):
        try:
            sign_file(copy, relative)
        except Refusal as error:  # named as the user knows it, not as the work copy
            kind = StoppedForAnother if isinstance(error, StoppedForAnother) else Refusal
            raise kind(str(error).replace(copy, os.path.join(shown, relative.replace("/", os.sep))), error.by)

    if jobs <= 1:
        for relative, target, copy in copies:
            sign(relative, copy)
        return
    errors = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        running = [pool.submit(sign, relative, copy) for relative, target, copy in copies]
        for future in concurrent.futures.as_completed(running):
            if not future.cancelled() and future.exception() is not None:
                errors.append(future.exception())
                for waiting in running:
                    waiting.cancel()
    if errors:
        raise next((error for error in errors if not isinstance(error, StoppedForAnother)), errors[0])
