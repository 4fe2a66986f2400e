"""Walks the trees the kit ships without following a symbolic link: a link
would ship what it points to (a file of the build machine, all of /usr), or
end the walk in a loop, and Windows' archives and installers cannot carry
it as a link. Each link is named with where it points, for a folder on disk
and for the link entries of a zip archive. A tree to be copied is refused
too when it holds a FIFO, a device or a socket, which a copy would wait on
or cannot make."""
import os
import stat

from .bounded_files import kind_of
from .errors import Refusal

# The file type bits of a zip entry's Unix mode, in the high half of its
# external attributes, as zip tools on Unix write them.
ZIP_MODE_SHIFT = 16


def is_link(path):
    """Whether path is a symbolic link (or, on Windows, a junction), itself
    and not what it points to."""
    if os.path.islink(path):
        return True
    junction = getattr(os.path, "isjunction", None)  # Python 3.12 and newer
    return bool(junction and junction(path))


def link_target(path):
    """Where a link points, as written in it."""
    try:
        return os.readlink(path)
    except OSError:
        return "?"


def reached_without_links(top, path):
    """Whether path is top or lies below it, reached from top through no
    link (path itself included); top itself may be one."""
    relative = os.path.relpath(os.path.normpath(path), os.path.normpath(top))
    if relative == ".":
        return True
    if relative == ".." or relative.startswith(".." + os.sep) or os.path.isabs(relative):
        return False
    at = top
    for part in relative.split(os.sep):
        at = os.path.join(at, part)
        if is_link(at):
            return False
    return True


def walk(top):
    """os.walk(top) that never follows a link, top included: yields (root,
    folders, files, links), the links being the names in root that are
    links, whatever they point to (a file, a folder, nothing, themselves).
    Folders can be pruned in place as with os.walk."""
    if is_link(top):
        return
    for root, folders, files in os.walk(top):
        links = sorted(name for name in folders + files if is_link(os.path.join(root, name)))
        folders[:] = sorted(name for name in folders if name not in links)
        files[:] = sorted(name for name in files if name not in links)
        yield root, folders, files, links


def links_below(top, prefix=""):
    """Every link below top (and top itself when it is one), as (path
    relative to top with slashes, after `prefix`, where it points), in a
    stable order."""
    if is_link(top):
        return [(prefix.rstrip("/") or ".", link_target(top))]
    found = []
    for root, _, _, links in walk(top):
        for name in links:
            path = os.path.join(root, name)
            found.append((prefix + os.path.relpath(path, top).replace(os.sep, "/"), link_target(path)))
    return found


def zip_links(archive):
    """The link entries of an open zipfile.ZipFile, as (member name, where
    it points): a zip made on Unix keeps a link as an entry whose mode says
    so and whose content is the target."""
    found = []
    for info in archive.infolist():
        if stat.S_ISLNK(info.external_attr >> ZIP_MODE_SHIFT):
            try:
                target = archive.read(info).decode("utf-8", "replace")
            except Exception:  # a damaged entry still is a link; its target is then unknown
                target = "?"
            found.append((info.filename, target))
    return found


def links_line(links, where):
    """The one line that refuses the links found in `where` (a text such as
    "--app src"): the first named with its target, and how many more."""
    path, target = links[0]
    more = " (and %d more link%s)" % (len(links) - 1, "s" if len(links) > 2 else "") if len(links) > 1 else ""
    return ("%s holds a symbolic link %s -> %s%s: Windows' archives and installers cannot carry links, and none is "
            "followed; put the file or folder itself there" % (where, path, target, more))


def refuse_links_below(top, where, prefix=""):
    """Refuses, in one line, a tree that holds a link, or an entry that is
    neither a regular file nor a folder; `where` names it, and its paths are
    shown after `prefix`."""
    links = links_below(top, prefix)
    if links:
        raise Refusal(links_line(links, where))
    for root, _, files, _ in walk(top):
        for name in files:
            mode = os.lstat(os.path.join(root, name)).st_mode
            if not stat.S_ISREG(mode):
                raise Refusal("%s holds %s%s, which is %s, not a regular file: Windows' archives and installers "
                              "cannot carry it; remove it" % (where, prefix, os.path.relpath(
                                  os.path.join(root, name), top).replace(os.sep, "/"), kind_of(mode)))


def refuse_zip_links(archive, where):
    """Refuses, in one line, a zip archive that holds a link entry."""
    links = zip_links(archive)
    if links:
        raise Refusal(links_line(links, where))
