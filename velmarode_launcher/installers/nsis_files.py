"""What the NSIS script is made of besides its text: the literal texts
escaped for it, the files it installs staged beside it under names of
their own, and the lists and the license text it carries, as files
makensis reads."""
import os

from .product_texts import windows_lines
from .shared import compiled_files

STAGED = "files"  # the folder, beside the script, of the files it installs
# Lists beside the script that the installer and the uninstaller carry and
# read as they run, one path a line: makensis takes time with the square of
# the number of distinct texts in a script, so paths are texts only where
# a file is written.
HELD = "held.txt"  # the files a running program holds
LICENSE = "license.txt"  # the license page's text
# Staged files per folder: makensis reads the whole folder of each source it
# is given, so that files sharing one folder cost it time with the square of
# their number; a folder per file costs more to make and remove.
STAGED_PER_FOLDER = 8
# The kinds of file each folder's files are put in order by, in the solid
# block, before the rest: like code beside like compresses better.
BLOCK_KINDS = (".dll", ".pyd", ".exe")


def escape(text):
    """A literal text for an NSIS string: $ and " escaped. makensis reads
    $%NAME% and ${NAME} as it reads a line, before it takes $$ for $, so a %
    or { after a $ is written as the define of its character, ${U+25} or
    ${U+7B}, whose result makensis does not read again."""
    escaped = []
    for index, character in enumerate(text):
        if character == "$":
            escaped.append("$$")
        elif character == '"':
            escaped.append('$\\"')
        elif character in "%{" and index > 0 and text[index - 1] == "$":
            escaped.append("${U+%X}" % ord(character))
        else:
            escaped.append(character)
    return "".join(escaped)


def staged_path(index):
    """Where stage_files puts the file of this index, relative to the script."""
    return "%s/%d/%d" % (STAGED, index // STAGED_PER_FOLDER, index % STAGED_PER_FOLDER)


def block_order(files):
    """The files, as folder_contents() gives them, in the order makensis
    compresses them: each folder's files together, in the folders' order;
    within a folder its DLLs, then its extension modules, then its
    programs, then the rest, each in the order given. For Python 3.7's
    folder the setup program came out 20 KB smaller so, in the same time."""
    folders = {}
    for position, relative in enumerate(files):
        folders.setdefault(relative.rpartition("\\")[0], []).append((block_kind(relative), position, relative))
    return [relative for group in folders.values() for _, _, relative in sorted(group)]


def block_kind(relative):
    lower = relative.lower()
    return next((index for index, suffix in enumerate(BLOCK_KINDS) if lower.endswith(suffix)), len(BLOCK_KINDS))


def stage_files(folder, files, work):
    """Each file under a name made of its index, in a folder STAGED beside
    the script: makensis expands $%...% and ${...} in a source path as it
    reads it, and takes no escape for $ there, so no name of the user's is
    one. A hard link where the file system allows one (cheaper to remove
    than a symbolic link to a long path), else a symbolic link."""
    os.mkdir(os.path.join(work, STAGED))
    for index, relative in enumerate(files):
        if index % STAGED_PER_FOLDER == 0:
            os.mkdir(os.path.join(work, STAGED, str(index // STAGED_PER_FOLDER)))
        source = os.path.join(folder, relative.replace("\\", os.sep))
        try:
            os.link(source, os.path.join(work, staged_path(index)), follow_symlinks=False)
        except OSError:
            os.symlink(source, os.path.join(work, staged_path(index)))


def held_files(files):
    """The files that a running program holds open: images and DLLs."""
    return [relative for relative in files if relative.lower().endswith((".exe", ".dll", ".pyd"))]


def removed_entries(files, folders):
    """What the uninstaller removes, in order: each installed file, what
    Python compiled from the installed sources, then each folder, the
    deepest first, when it is empty."""
    compiled = compiled_files(files)
    folders = folders + sorted(set(cache for _, cache, _ in compiled) - set(folders))
    return (["f" + relative for relative in files] + ["f%s\\%s" % (cache, pattern) for _, cache, pattern in compiled] +
            ["d" + relative for relative in sorted(folders, key=lambda folder: -folder.count("\\"))])


def write_list(path, entries):
    """A list the installer reads with FileReadUTF16LE: UTF-16LE, each
    entry on a line of its own (names Windows allows hold no line end)."""
    with open(path, "wb") as file:
        file.write("".join(entry + "\n" for entry in entries).encode("utf-16-le", "surrogatepass"))


def write_license(work, text):
    """The license page's text beside the script, as a Unicode setup program
    reads a .txt license: UTF-8 with its byte order mark, Windows' line
    ends. Gives its name, relative to the script."""
    with open(os.path.join(work, LICENSE), "w", encoding="utf-8-sig", newline="") as file:
        file.write(windows_lines(text))
    return LICENSE
