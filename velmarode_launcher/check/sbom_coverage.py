"""What a software bill of materials (CycloneDX in JSON, as the bundle writes
it) says of a folder's files, and the check's line on it. Each component
the bundle knows (the application, the interpreter, a distribution, Tcl,
Tk, the launcher, the kit's own parts) holds its files as components of
type file within it, each named by its path in the folder, with slashes,
and carrying its SHA-256; a file the bundle could not place is a component
of type file of its own, at the top. Standard library only."""
import json
import os

from ..bounded_files import TEXT_BOUND, read_file, sha256
from ..errors import Refusal
from ..no_links import walk

FILE = "file"
SHA256 = "SHA-256"
# A bill takes some 250 bytes a file: this holds a folder of 250,000 files.
SBOM_BOUND = 4 * TEXT_BOUND


def file_entry(path, digest):
    """The component of type file for the folder's file `path` (relative,
    with slashes) whose SHA-256 is `digest`."""
    return {"type": FILE, "name": path, "hashes": [{"alg": SHA256, "content": digest}]}


def folder_files(folder):
    """The regular files below the folder, relative with slashes, sorted;
    no link is followed."""
    found = []
    for root, _, names, _ in walk(folder):
        relative = os.path.relpath(root, folder)
        for name in names:
            if os.path.isfile(os.path.join(root, name)):
                found.append(name if relative == "." else relative.replace(os.sep, "/") + "/" + name)
    return sorted(found)


def entry_digest(entry):
    return next((item.get("content") for item in entry.get("hashes") or [] if isinstance(item, dict) and
                 item.get("alg") == SHA256), None)


def listed_files(bom):
    """The files the bill names: [(path, SHA-256, the name of the component
    that holds it, or None for a file of its own)]."""
    files = []
    known = [(bom.get("metadata") or {}).get("component") or {}] + [
        component for component in bom.get("components") or [] if component.get("type") != FILE]
    for component in known:
        for entry in component.get("components") or []:
            if entry.get("type") == FILE and isinstance(entry.get("name"), str):
                files.append((entry["name"], entry_digest(entry), component.get("name", "?")))
    for component in bom.get("components") or []:
        if component.get("type") == FILE and isinstance(component.get("name"), str):
            files.append((component["name"], entry_digest(component), None))
    return files


def read_bom(path):
    """The bill of materials in the file `path`, refused in one line when it
    is none."""
    if not os.path.lexists(path):
        raise Refusal("--sbom %s does not exist" % path)
    data = read_file(path, SBOM_BOUND, "--sbom")
    try:
        bom = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise Refusal("--sbom %s is not JSON: %s" % (path, error))
    if not isinstance(bom, dict) or bom.get("bomFormat") != "CycloneDX" or not isinstance(
            bom.get("components", []), list):
        raise Refusal("--sbom %s is no CycloneDX bill of materials" % path)
    return bom


def such_as(paths):
    return "%d file%s (%s%s)" % (len(paths), "s" if len(paths) > 1 else "", paths[0],
                                 ", ..." if len(paths) > 1 else "")


def check_sbom(folder, path, findings):
    """The line on how many of the folder's files the bill of materials in
    `path` places in a known component, and a warning for each way it does
    not describe the folder: files it leaves out, files it names that are
    not there, files whose bytes differ from its SHA-256, files named
    twice."""
    listed = listed_files(read_bom(path))
    present = folder_files(folder)
    named = {}
    twice = []
    for relative, digest, owner in listed:
        if relative in named:
            twice.append(relative)
        named[relative] = (digest, owner)
    shown = os.path.basename(path)
    left_out = [relative for relative in present if relative not in named]
    absent = sorted(set(named) - set(present))
    differ = [relative for relative in present if relative in named and
              named[relative][0] != sha256(os.path.join(folder, *relative.split("/")))]
    for paths, text in ((left_out, "leaves out %s of the folder"), (absent, "names %s that the folder does not hold"),
                        (differ, "gives another SHA-256 for %s than the folder's"), (twice, "names %s twice")):
        if paths:
            findings.warning(shown, (text % such_as(paths)) + ": it does not describe this folder; make it again")
    placed = [relative for relative in present if relative in named and named[relative][1] is not None]
    owners = set(named[relative][1] for relative in placed)
    own = len([relative for relative in present if relative in named and named[relative][1] is None])
    findings.note("sbom: %s places %d of the folder's %d files in %d known component%s; %s" % (
        shown, len(placed), len(present), len(owners), "" if len(owners) == 1 else "s",
        "none is a file of its own" if not own else "1 is a file of its own" if own == 1 else
        "%d are files of their own" % own))
