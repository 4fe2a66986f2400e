"""The release's deltas: each earlier release given (--previous, else the
key previous-releases) read and judged before anything is made, then a
delta from each to the folder just made, which the feed names."""
import os

from ..errors import Refusal
from ..installers.nsis_folder_list import FOLDER_LIST, folder_list_bytes
from ..update.delta import delta_name, write_delta
from ..update.delta_base import read_base
from .update_settings import TABLE

KEY = "previous-releases"


def previous_releases(source):
    """The earlier releases' archives that previous-releases names, as
    absolute paths, each a file."""
    paths = []
    for given in source.value(KEY):
        where = "[%s] %s" % (TABLE, KEY)
        if not given or os.path.isabs(given):
            source.refuse(where, '"%s" is %s: name an earlier release\'s NAME-VERSION-win_amd64.zip relative to the '
                          "project" % (given, "an absolute path" if given else "empty"))
        path = os.path.abspath(os.path.join(source.folder, given))
        if not os.path.isfile(path):
            source.refuse(where, '"%s" is no file: name an earlier release\'s NAME-VERSION-win_amd64.zip' % given)
        paths.append(path)
    return paths


def read_bases(settings, given):
    """The earlier releases the deltas start from: the archives `given` with
    --previous (None: previous-releases'), each read and checked; a Refusal,
    one line, for one that is no older release of this application, or
    for deltas without updates."""
    paths = given if given is not None else settings.previous_releases
    if not paths:
        return []
    shown = ["--previous %s" % path for path in paths] if given is not None else [
        "%s: [%s] %s %s" % (settings.pyproject, TABLE, KEY, path) for path in paths]
    if not settings.update_key:
        raise Refusal("%s goes with update-key and download-url: a delta is named by the signed update feed" % (
            "--previous" if given is not None else "%s: [%s] %s" % (settings.pyproject, TABLE, KEY)))
    bases = []
    for path, where in zip(paths, shown):
        if given is not None and not os.path.isfile(path):
            raise Refusal("%s is no file: give an earlier release's NAME-VERSION-win_amd64.zip" % where)
        base = read_base(path, where, settings.name, settings.version)
        if any(earlier.version == base.version for earlier in bases):
            raise Refusal("%s is %s %s a second time: give each earlier release once" % (
                where, settings.name, base.version))
        bases.append(base)
    return bases


def delta_names(bases, name, version):
    return [delta_name(name, base.version, version) for base in bases]


def write_deltas(bases, folder, name, version, say):
    """Writes a delta from each Base to the shipped `folder`, in the
    current folder, saying each with say(text); gives (the version each
    starts from, its file name)."""
    made = []
    added = {FOLDER_LIST: folder_list_bytes(folder)} if bases else {}  # as the setup program installs it
    for base in bases:
        target = delta_name(name, base.version, version)
        say("delta: %s, from %s %s to %s" % (target, name, base.version, version))
        carried = write_delta(folder, name, base, version, target, added)
        print("  %d of the folder's files new or changed, %d bytes" % (carried, os.path.getsize(target)), flush=True)
        made.append((base.version, target))
    return made
