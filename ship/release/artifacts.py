"""A release's artifacts: moved from the work folder to their final names
only when every step has passed, their SHA-256 written in SHA256SUMS, and
the table of them printed at the end."""
import hashlib
import os

SUMS = "SHA256SUMS"


def sha256(path):
    """The SHA-256 of a file, in hexadecimal."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def folder_size(folder):
    """How many files a folder holds, and their size in bytes."""
    files = [os.path.join(root, name) for root, _, names in os.walk(folder) for name in names]
    return len(files), sum(os.path.getsize(path) for path in files)


def publish(made, out, outputs, work):
    """Moves this run's outputs from the work folder to their final names,
    replacing this version's earlier ones, and writes SHA256SUMS: this run's
    files, and the lines of files it did not make that are still there."""
    for name in outputs:
        final = os.path.join(out, name)
        if os.path.isdir(final) and not os.path.islink(final):
            os.replace(final, os.path.join(work, "earlier-" + name))
        elif os.path.lexists(final):
            os.remove(final)
        if name in made:
            os.replace(os.path.join(work, name), final)
    sums = {name: sha256(os.path.join(out, name)) for name in made if os.path.isfile(os.path.join(out, name))}
    try:
        with open(os.path.join(out, SUMS), encoding="utf-8") as file:
            for line in file:
                digest, _, name = line.rstrip("\n").partition("  ")
                if name and name not in outputs and os.path.isfile(os.path.join(out, name)):
                    sums[name] = digest
    except FileNotFoundError:
        pass
    partial = os.path.join(work, SUMS)
    with open(partial, "w", encoding="utf-8") as file:
        file.write("".join("%s  %s\n" % (sums[name], name) for name in sorted(sums)))
    os.replace(partial, os.path.join(out, SUMS))


def table(made, out):
    """Prints a line for each artifact `made` in `out`: its name, its size in
    bytes and its SHA-256 (for a folder, how many files it holds)."""
    rows = []
    for name in made:
        path = os.path.join(out, name)
        if os.path.isdir(path):
            count, size = folder_size(path)
            rows.append((name + "/", size, "a folder of %d files" % count))
        else:
            rows.append((name, os.path.getsize(path), sha256(path)))
    width = max(len(row[0]) for row in rows)
    for name, size, digest in rows:
        print("  %-*s %12d  %s" % (width, name, size, digest))
