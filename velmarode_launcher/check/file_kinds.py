"""Whether every entry of the folder is a file or a folder that Windows'
archives and installers can carry: a symbolic link is not (the zip and the
installers would carry what it points to, a file of the build machine or
all of /usr, and the check follows none), nor a FIFO, a device or a socket,
which would stop the archive or the installer that reads it."""
import os
import stat

from ..bounded_files import kind_of
from ..no_links import link_target, walk


def check_file_kinds(folder, findings):
    """A problem for each link below the folder, naming where it points, and
    for each entry that is neither a regular file nor a folder."""
    for root, _, files, links in walk(folder):
        for name in links:
            path = os.path.join(root, name)
            findings.problem(shown(folder, path), "is a symbolic link to %s: Windows' archives and installers "
                             "cannot carry links, and the check does not follow it; put the file or folder itself "
                             "there" % link_target(path))
        for name in files:
            path = os.path.join(root, name)
            try:
                mode = os.lstat(path).st_mode
            except OSError:
                continue
            if not stat.S_ISREG(mode):
                findings.problem(shown(folder, path), "is %s, not a regular file: Windows' archives and installers "
                                 "cannot carry it; remove it, or put the file itself there" % kind_of(mode))


def shown(folder, path):
    return os.path.relpath(path, folder).replace(os.sep, "/")
