"""A delta read before any of it is used: a zip archive holding delta.json
(the application, the versions it goes from and to, every folder and file
of the new folder with its size and SHA-256, the files that are gone, the
files it carries) and, under files/, the files it carries. Anything that
is not what that list says (a name outside the folder, a link, a name
twice, a member larger than its list says, a list that does not match the
members, another application or version) raises UpdateError."""
from .errors import UpdateError
from .versions import version_key

MANIFEST = "delta.json"
CONTENTS = "files/"
FORMAT = "velmarode-delta-1"
MANIFEST_BOUND = 16 << 20
UNIX_LINK = 0o120000
# Characters no Windows file name holds.
NOT_IN_NAMES = set('<>:"\\|?*') | {chr(code) for code in range(32)}


def damaged(what):
    return UpdateError("The delta is damaged or not a delta of this application: %s." % what)


def read_delta(archive, update):
    """The delta's list (delta.json, checked) of the open zip `archive`,
    for the Update `update` of the running version."""
    import json
    members = check_members(archive)
    if MANIFEST not in members or archive.getinfo(MANIFEST).file_size > MANIFEST_BOUND:
        raise damaged("it holds no list of its files")
    try:
        listed = json.loads(archive.read(MANIFEST).decode("utf-8"))
        name, source, target = listed["name"], listed["from"], listed["to"]
        folders, files, removed, carried = listed["folders"], listed["files"], listed["removed"], listed["carried"]
        estimated = listed["estimated_kib"]
    except (ValueError, KeyError, TypeError, RecursionError):
        raise damaged("its list is not one of folders and files")
    from .folder_settings import settings
    running = settings()["version"]
    if listed.get("format") != FORMAT or name != update.name:
        raise damaged("it is not a delta of %s" % update.name)
    if not (isinstance(source, str) and isinstance(target, str) and version_key(source) is not None and
            version_key(source) == version_key(running) and target == update.version):
        raise damaged("it does not go from the running %s to %s" % (running, update.version))
    check_lists(folders, files, removed, carried, estimated)
    if set(members) - {MANIFEST} != {CONTENTS + path for path in carried}:
        raise damaged("its files are not the ones its list says it carries")
    sizes = {path: size for path, size, _ in files}
    for path in carried:
        if path not in sizes or archive.getinfo(CONTENTS + path).file_size != sizes[path]:
            raise damaged("%s is not of the size its list says" % path)
    return listed


def check_members(archive):
    """The archive's member names, once none is a link, a folder, a name
    twice (in any letter case) or compressed in another way than stored or
    lzma."""
    import zipfile
    seen, names = set(), []
    for info in archive.infolist():
        folded = info.filename.lower()
        if folded in seen:
            raise damaged("it holds %s twice" % info.filename)
        seen.add(folded)
        if (info.external_attr >> 16) & 0o170000 == UNIX_LINK or info.filename.endswith("/"):
            raise damaged("it holds %s, which is no file" % info.filename)
        if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_LZMA):
            raise damaged("%s is compressed in a way deltas are not" % info.filename)
        names.append(info.filename)
    return names


def check_lists(folders, files, removed, carried, estimated):
    """Refuses lists that are not of plain relative paths below the
    folder, each named once, with sizes and SHA-256s."""
    import re
    if not (isinstance(folders, list) and isinstance(files, list) and isinstance(removed, list) and
            isinstance(carried, list) and isinstance(estimated, int) and estimated >= 0):
        raise damaged("its list is not one of folders and files")
    seen = set()
    for entry in files:
        if not (isinstance(entry, list) and len(entry) == 3 and isinstance(entry[1], int) and entry[1] >= 0 and
                isinstance(entry[2], str) and re.fullmatch("[0-9a-f]{64}", entry[2])):
            raise damaged("its list of files is not of paths, sizes and SHA-256s")
        seen.add(checked_path(entry[0]).lower())
    if len(seen) != len(files):
        raise damaged("its list names a file twice")
    for path in folders + removed:
        checked_path(path)
    if any(checked_path(path).lower() not in seen for path in carried):
        raise damaged("it carries a file its list of files does not name")


def checked_path(path):
    """`path` when it is a plain relative path below the folder, with
    slashes: no empty part, no . or .., no part that Windows changes or
    takes as a device (a trailing dot or space, CON, NUL.txt), no drive."""
    from .feed import DEVICES
    if not isinstance(path, str) or not path:
        raise damaged("its list names a path that is no text")
    for part in path.split("/"):
        if (not part or part in (".", "..") or part[-1] in ". " or set(part) & NOT_IN_NAMES or
                part.split(".", 1)[0].rstrip(" ").upper() in DEVICES):
            raise damaged("its list names %r, which is no path below the folder" % path)
    return path
