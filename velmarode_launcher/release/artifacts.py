"""A release's artifacts: moved from the work folder to their final names
only when every step has passed, their SHA-256 written in SHA256SUMS, and
the table of them printed at the end."""
import os
import stat

from ..bounded_files import TEXT_BOUND, read_file, sha256
from ..errors import Refusal
from ..no_links import is_link

SUMS = "SHA256SUMS"


def folder_size(folder):
    """How many files a folder holds, and their size in bytes."""
    files = [os.path.join(root, name) for root, _, names in os.walk(folder) for name in names]
    return len(files), sum(os.path.getsize(path) for path in files)


def earlier_sums(out):
    """The lines of SHA256SUMS in `out`, as {name: digest} ({} when there is
    none); a refusal when it is there but no regular file, or no text."""
    path = os.path.join(out, SUMS)
    if not os.path.lexists(path):
        return {}
    if is_link(path) or not os.path.isfile(path):
        raise Refusal("%s is %s, not the list of sums this run adds to; move it away" % (
            path, "a symbolic link" if is_link(path) else "a folder" if os.path.isdir(path) else "no regular file"))
    try:
        text = read_file(path, TEXT_BOUND, "the list of sums").decode("utf-8")
    except UnicodeDecodeError:
        raise Refusal("%s is not a list of sums: it is not UTF-8 text; move it away" % path)
    sums = {}
    for line in text.splitlines():
        digest, _, name = line.partition("  ")
        if name:
            sums[name] = digest
    return sums


def check_publishable(out, outputs, folders):
    """Refuses, before anything is made or moved, a folder `out` whose
    SHA256SUMS cannot be read and written again, or where a final name of
    `outputs` (relative, with slashes) is taken by what this run would not
    replace: a folder where a file goes, a file where one of the `folders`
    goes, or a file or link where a folder holding one goes. Gives the
    earlier sums (earlier_sums())."""
    earlier = earlier_sums(out)
    for name in outputs:
        final = os.path.join(out, *name.split("/"))
        parents = [os.path.join(out, *name.split("/")[:end]) for end in range(1, name.count("/") + 1)]
        below = next((parent for parent in parents if is_link(parent) or os.path.lexists(parent) and
                      not os.path.isdir(parent)), None)
        if below:
            raise Refusal("%s is %s, and a folder of this run's artifacts goes there; move it away" % (
                below, "a symbolic link" if is_link(below) else "a file"))
        if is_link(final) or not os.path.lexists(final):
            continue
        mode = os.lstat(final).st_mode
        if name in folders and not stat.S_ISDIR(mode):
            raise Refusal("%s is a file, and %s goes there; move it away" % (
                final, "the folder to ship" if name == folders[0] else "a folder of this run"))
        if name not in folders and not stat.S_ISREG(mode):
            raise Refusal("%s is %s, and an artifact of this run goes there; move it away" % (
                final, "a folder" if stat.S_ISDIR(mode) else "no regular file"))
    return earlier


def publish(made, out, outputs, work, folders):
    """Moves this run's outputs from the work folder to their final names
    (relative, with slashes; the `folders` among them are folders),
    replacing this version's earlier ones, and writes SHA256SUMS: this run's
    files, and the lines of files it did not make that are still there.
    Everything that could stop it is checked before the first move. Gives
    the sums written, {name: digest}."""
    earlier = check_publishable(out, outputs, folders)
    for number, name in enumerate(outputs):
        final = os.path.join(out, *name.split("/"))
        if os.path.isdir(final) and not os.path.islink(final):
            os.replace(final, os.path.join(work, "earlier-%d" % number))
        elif os.path.lexists(final):
            os.remove(final)
        if name in made:
            os.makedirs(os.path.dirname(final), exist_ok=True)
            os.replace(os.path.join(work, *name.split("/")), final)
    sums = {name: sha256(os.path.join(out, name)) for name in made if os.path.isfile(os.path.join(out, name))}
    for name, digest in earlier.items():
        if name not in outputs and os.path.isfile(os.path.join(out, name)):
            sums[name] = digest
    partial = os.path.join(work, SUMS)
    with open(partial, "w", encoding="utf-8") as file:
        file.write("".join("%s  %s\n" % (sums[name], name) for name in sorted(sums)))
    os.replace(partial, os.path.join(out, SUMS))
    return sums


def table(made, out, sums):
    """Prints a line for each artifact `made` in `out`: its name, its size in
    bytes and its SHA-256, from `sums` ({name: digest}) when it is there (for
    a folder, how many files it holds)."""
    rows = []
    for name in made:
        path = os.path.join(out, name)
        if os.path.isdir(path):
            count, size = folder_size(path)
            rows.append((name + "/", size, "a folder of %d files" % count))
        else:
            rows.append((name, os.path.getsize(path), sums.get(name) or sha256(path)))
    width = max(len(row[0]) for row in rows)
    for name, size, digest in rows:
        print("  %-*s %12d  %s" % (width, name, size, digest))
