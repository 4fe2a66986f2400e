"""The software bill of materials of a shipped folder: CycloneDX 1.6, in
JSON. metadata.component is the application (with its own files), the
kit the tool that made it; the components are the interpreter, Tcl, Tk
and Tix when tkinter's parts are there, each installed distribution, the
launcher and the kit's own parts, each holding its files (see
velmarode_launcher/check/sbom_coverage.py), and a component of type file for each file
that none of them holds, so that nothing shipped is left out. The
dependencies are what each distribution requires on the target, as its
metadata says, resolved to the distributions present.

The same folder and inputs give the same bytes: the serial number is
derived from the name, the version and the folder's contents, and the
timestamp is SOURCE_DATE_EPOCH (else the commit time of the kit)."""
import csv
import io
import json
import os
import posixpath
import re
import time
import uuid
from email.parser import Parser
from urllib.parse import quote

from ..bounded_files import SETTINGS_BOUND, TEXT_BOUND, Unreadable, read_file, sha256
from ..check.interpreter import shipped_interpreter
from ..check.main_module import MODULE
from ..check.sbom_coverage import file_entry, folder_files
from ..check.tkinter_parts import TCL_TK_DLL
from ..errors import Refusal
from ..source_date import kit_version, source_date, source_record
from .licenses import license_choice

KIT = "velmarode-launcher"
# The namespace of the serial numbers derived here.
SERIALS = uuid.UUID("3d0b6f7e-52c1-4a8e-9f36-0c8e7d21a945")
SPEC_VERSION = "1.6"
APPLICATION_REF = "application"
LAUNCHER_REF = "launcher"
# [project] urls keys, in lower case, and the kinds of reference they are.
URL_KINDS = {"homepage": "website", "home-page": "website", "home": "website", "documentation": "documentation",
             "docs": "documentation", "repository": "vcs", "source": "vcs", "source code": "vcs", "issues": "issue-tracker",
             "bug tracker": "issue-tracker", "tracker": "issue-tracker", "changelog": "release-notes",
             "release notes": "release-notes", "download": "distribution"}
# Tcl's library folders below tcl\: tcl8.6 (with its packages dde, reg and
# tcl8), Tk's tk8.6, Tix's tix8.4.3.
TK_FOLDER = re.compile(r"^tk(\d+\.\d+)\Z")
TIX_FOLDER = re.compile(r"^tix(\d+(?:\.\d+)*)\Z")
TCL_FOLDER = re.compile(r"^tcl(\d+\.\d+)\Z")
# The version a library's start-up script requires of itself.
EXACT_VERSION = r"package\s+require\s+-exact\s+%s\s+(\d+(?:\.\d+)+)"
# The parts of CPython that tkinter's parts bring beside python.exe.
CPYTHON_TKINTER = ("_tkinter.pyd", "turtle.py")


class Application:
    """What the bill says of the application: its `name`, `version` (None:
    not known), `publisher`, `description`, `licenses` (a CycloneDX license
    choice, licenses.license_choice()), `urls` ([project] urls, {label:
    URL}) and `download_url`, the folder its files are published in; each
    None or empty when not given."""

    def __init__(self, name, version=None, publisher=None, description=None, licenses=None, urls=None,
                 download_url=None):
        self.name, self.version, self.publisher, self.description = name, version, publisher, description
        self.licenses, self.urls, self.download_url = licenses, urls or {}, download_url


class Distribution:
    """An installed distribution, read from its .dist-info folder `info`
    (relative to the shipped folder, with slashes)."""

    def __init__(self, folder, info):
        text = read_file(os.path.join(folder, *info.split("/"), "METADATA"), TEXT_BOUND, "METADATA").decode(
            "utf-8", "replace")
        metadata = Parser().parsestr(text, headersonly=True)
        self.info = info
        self.name = (metadata.get("Name") or "").strip()
        self.version = (metadata.get("Version") or "").strip()
        self.summary = (metadata.get("Summary") or "").strip()
        self.requires = [line.strip() for line in metadata.get_all("Requires-Dist") or []]
        self.licenses = license_choice(metadata.get("License-Expression"), metadata.get_all("Classifier") or [],
                                       metadata.get("License"))
        self.key = canonical_name(self.name)
        self.files = self.recorded(folder)

    def recorded(self, folder):
        """The files its RECORD lists that lie in the folder, and every file
        of its .dist-info folder."""
        parent = posixpath.dirname(self.info)
        files = set()
        try:
            record = read_file(os.path.join(folder, *self.info.split("/"), "RECORD"), TEXT_BOUND, "RECORD")
            rows = list(csv.reader(io.StringIO(record.decode("utf-8", "replace"))))
        except (Unreadable, csv.Error):
            rows = []
        for row in rows:
            if row and row[0]:
                path = posixpath.normpath(posixpath.join(parent, row[0].replace("\\", "/")))
                if not path.startswith("../") and path != "..":
                    files.add(path)
        return files

    @property
    def purl(self):
        return "pkg:pypi/%s@%s" % (self.name.lower().replace("_", "-"), quote(self.version, safe=".-_~"))


def canonical_name(name):
    """A distribution's name as requirements match it (PEP 503)."""
    return re.sub(r"[-_.]+", "-", name).lower()


def distributions(folder, files):
    """The Distributions whose .dist-info folders hold METADATA among the
    folder's `files`, by their place in the folder."""
    infos = sorted(set(posixpath.dirname(path) for path in files if path.endswith(".dist-info/METADATA")))
    found = []
    for info in infos:
        try:
            found.append(Distribution(folder, info))
        except Unreadable:
            continue  # not a regular file: the folder's check has named it
    return found


def requirement_graph(found, version):
    """{Distribution.info: [Distribution.info, ...]}: what each distribution
    requires on 64-bit Windows for the interpreter's Version `version` (None:
    not known, and only requirements without a marker count), with the
    extras others ask of it, met by a distribution present."""
    if not any(distribution.requires for distribution in found):
        return {distribution.info: [] for distribution in found}
    try:
        from packaging.requirements import InvalidRequirement, Requirement
    except ImportError:
        raise Refusal("the bill of materials reads the distributions' requirements with packaging, which this Python "
                      "lacks: install Debian's python3-packaging")
    by_name = {}
    for distribution in found:
        by_name.setdefault(distribution.key, distribution)
    environment = version.marker_environment() if version else None
    graph = {distribution.info: [] for distribution in found}
    wanted = [(distribution, "") for distribution in found]
    done = set()
    while wanted:
        distribution, extra = wanted.pop(0)
        if (distribution.info, extra) in done:
            continue
        done.add((distribution.info, extra))
        for line in distribution.requires:
            try:
                requirement = Requirement(line)
            except InvalidRequirement:
                continue  # the folder's check names it
            if requirement.marker is not None and (environment is None or not requirement.marker.evaluate(
                    dict(environment, extra=extra))):
                continue
            met = by_name.get(canonical_name(requirement.name))
            if met is None:
                continue
            if met.info not in graph[distribution.info]:
                graph[distribution.info].append(met.info)
            wanted += [(met, canonical_name(name)) for name in requirement.extras]
    return graph


def library_version(folder, relative, library, fallback):
    """The version that a Tcl library's start-up script `relative` requires
    of `library` exactly (8.6.13), else `fallback` (its folder's 8.6)."""
    try:
        text = read_file(os.path.join(folder, *relative.split("/")), SETTINGS_BOUND, "the script").decode(
            "utf-8", "replace")
    except (Unreadable, OSError):
        return fallback
    match = re.search(EXACT_VERSION % library, text)
    return match.group(1) if match else fallback


def tcl_tk_parts(folder, files):
    """Tcl, Tk and Tix as tkinter's parts hold them: [(name, version, files)],
    the DLLs beside python.exe (or in DLLs\\) and the library folders below
    tcl\\."""
    parts = {}
    for path in files:
        top, _, rest = path.partition("/")
        dll = TCL_TK_DLL.match(posixpath.basename(path))
        if dll and posixpath.dirname(path) in ("", "DLLs"):
            parts.setdefault(dll.group(1).lower(), [None, set()])[1].add(path)
        elif top == "tcl" and rest:
            # Tk's and Tix's library folders are theirs; everything else
            # below tcl\ is Tcl's library and its packages.
            library = rest.split("/")[0] if "/" in rest else ""
            name, match = next(((name, pattern.match(library)) for name, pattern in (
                ("tk", TK_FOLDER), ("tix", TIX_FOLDER), ("tcl", TCL_FOLDER)) if pattern.match(library)), ("tcl", None))
            parts.setdefault(name, [None, set()])[1].add(path)
            if match:
                parts[name][0] = match.group(1)
    found = []
    scripts = {"tcl": ("Tcl", "init.tcl"), "tk": ("Tk", "tk.tcl")}
    for name in ("tcl", "tk", "tix"):
        if name not in parts or parts[name][0] is None:
            continue  # no library folder: not tkinter's parts
        version = parts[name][0]
        if name in scripts:
            script = "tcl/%s%s/%s" % (name, version, scripts[name][1])
            version = library_version(folder, script, scripts[name][0], version) if script in files else version
        found.append((name, version, parts[name][1]))
    return found


def build_record(path):
    """The "Key: value" lines of a launcher's build record, {} without one."""
    if not path or not os.path.isfile(path):
        return {}
    text = read_file(path, SETTINGS_BOUND, "the build record").decode("utf-8", "replace")
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


def sha256_hashes(digest):
    return [{"alg": "SHA-256", "content": digest}] if digest else None


def component(kind, ref, name, version=None, files=(), digests=None, **fields):
    """A component with its files, the fields that are given (None and
    empty ones left out), in a stable order."""
    made = {"type": kind, "bom-ref": ref, "name": name}
    if version:
        made["version"] = version
    made.update((key, value) for key, value in fields.items() if value)
    if files:
        made["components"] = [file_entry(path, digests[path]) for path in sorted(files)]
    return made


def kit_property(name, value):
    return {"name": "%s:%s" % (KIT, name), "value": value}


def timestamp():
    stamp = source_date()
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stamp)) if stamp is not None else None


def bill_of_materials(bundle, application):
    """The bill (a dict, for JSON) of the folder that make_bundle() made
    (`bundle`, a Bundle), for the Application `application`."""
    folder = bundle.folder
    files = folder_files(folder)
    digests = {path: sha256(os.path.join(folder, *path.split("/"))) for path in files}
    owner = {}

    def claim(ref, paths):
        """Gives the files of `paths` that no component holds yet to `ref`."""
        taken = sorted(path for path in set(paths) if path in digests and path not in owner)
        owner.update((path, ref) for path in taken)
        return taken

    parts = bundle.parts
    launcher_file = os.path.basename(bundle.launcher)
    launcher_files = claim(LAUNCHER_REF, [launcher_file])
    # The application's own files, its dist-info among them, are the application's.
    own_files = claim(APPLICATION_REF, parts.application_files)
    found = [distribution for distribution in distributions(folder, files) if
             distribution.info + "/METADATA" not in own_files]
    dist_refs = unique_refs([distribution.purl for distribution in found])
    dist_files = [claim(ref, distribution.files | set(path for path in files if path.startswith(
        distribution.info + "/"))) for ref, distribution in zip(dist_refs, found)]
    kit_parts = [(name, description, claim("%s:%s" % (KIT, name), paths)) for name, description, paths in
                 parts.kit_parts]
    libraries = [(name, version, "pkg:generic/%s@%s" % (name, version), paths)
                 for name, version, paths in tcl_tk_parts(folder, files)]
    library_files = [claim(ref, paths) for _, _, ref, paths in libraries]
    interpreter = shipped_interpreter(folder)
    version = interpreter.version if interpreter else None
    python_version = (version.full() if version.micro is not None else version.dotted) if version else None
    python_ref = "pkg:generic/cpython@%s" % python_version if python_version else "cpython"
    tkinter_files = [path for path in files if path in CPYTHON_TKINTER or path.startswith("tkinter/")]
    python_files = claim(python_ref, tkinter_files + sorted(parts.interpreter_files))
    application_files = own_files + claim(APPLICATION_REF, [path for path in files if path.startswith(
        MODULE[0] + "/")])

    components = [component("platform", python_ref, "cpython", python_version, python_files, digests,
                            description="the Python interpreter, for 64-bit Windows",
                            hashes=sha256_hashes(parts.interpreter_sha256),
                            purl=python_ref if python_version else None,
                            properties=[kit_property("source-archive", parts.interpreter_archive)] if (
                                parts.interpreter_archive) else None)]
    for (name, library_version, ref, _), paths in zip(libraries, library_files):
        components.append(component("library", ref, name, library_version, paths, digests, purl=ref,
                                    description={"tcl": "Tcl, which tkinter runs", "tk": "Tk, tkinter's toolkit",
                                                 "tix": "Tix, widgets of Tk"}[name]))
    wheels = {canonical_name(package.name): package for package in parts.packages}
    for ref, distribution, paths in zip(dist_refs, found, dist_files):
        wheel = wheels.get(distribution.key)
        components.append(component(
            "library", ref, distribution.name, distribution.version, paths, digests, description=distribution.summary,
            hashes=sha256_hashes(wheel.sha256 if wheel else None), licenses=distribution.licenses,
            purl=distribution.purl, properties=[kit_property("wheel", wheel.wheel)] if wheel and wheel.wheel else None))
    record = build_record(parts.launcher_record)
    commit = record.get("Source-Commit")
    components.append(component(
        "application", LAUNCHER_REF, KIT, None, launcher_files, digests,
        description="the launcher %s, which starts python.exe -m %s in its folder" % (launcher_file, ".".join(MODULE)),
        hashes=sha256_hashes(digests.get(launcher_file)),
        pedigree={"commits": [{"uid": commit}]} if commit and re.fullmatch(r"[0-9a-f]{40}", commit) else None,
        properties=[kit_property("build-record:" + key, record[key]) for key in ("SHA-256", "Source-Modified",
                                                                               "Debian-Release") if key in record]))
    kit = source_record()[0]
    for name, description, paths in kit_parts:
        components.append(component("library", "%s:%s" % (KIT, name), name, None, paths, digests,
                                    description=description, pedigree={"commits": [{"uid": kit}]} if kit else None))
    components += [dict(file_entry(path, digests[path]), **{"bom-ref": "file:" + path}) for path in files
                   if path not in owner]

    graph = requirement_graph(found, version)
    requested = [ref for ref, distribution in zip(dist_refs, found) if distribution.key in wheels and
                 wheels[distribution.key].requested]
    required = set(info for needed in graph.values() for info in needed)
    roots = requested or [ref for ref, distribution in zip(dist_refs, found) if distribution.info not in required]
    ref_of = dict((distribution.info, ref) for ref, distribution in zip(dist_refs, found))
    library_refs = [ref for _, _, ref, _ in libraries]
    tcl_ref = next((ref for name, _, ref, _ in libraries if name == "tcl"), None)
    dependencies = [{"ref": APPLICATION_REF, "dependsOn": [LAUNCHER_REF, python_ref] + roots + [
        "%s:%s" % (KIT, name) for name, _, _ in kit_parts]},
        {"ref": python_ref, "dependsOn": library_refs}]
    # Tk and Tix run on Tcl.
    dependencies += [{"ref": ref, "dependsOn": [tcl_ref] if tcl_ref and ref != tcl_ref else []}
                     for ref in library_refs]
    dependencies += [{"ref": ref_of[distribution.info], "dependsOn": [ref_of[info] for info in graph[distribution.info]]}
                     for distribution in found]
    dependencies += [{"ref": LAUNCHER_REF, "dependsOn": [python_ref]}]
    dependencies += [{"ref": "%s:%s" % (KIT, name), "dependsOn": [python_ref]} for name, _, _ in kit_parts]

    content = "".join("%s\0%s\n" % (path, digests[path]) for path in files)
    serial = uuid.uuid5(SERIALS, "\0".join([application.name, application.version or "", content]))
    references = [{"type": URL_KINDS.get(label.strip().lower(), "other"), "url": url, "comment": label}
                  for label, url in sorted(application.urls.items())]
    references += [{"type": "distribution", "url": application.download_url}] if application.download_url else []
    metadata = {"timestamp": timestamp(),
                "tools": {"components": [component("application", KIT, KIT, kit_version(), description=(
                    "the shipping kit of the Velmarode launcher"))]},
                "component": component("application", APPLICATION_REF, application.name, application.version,
                                       application_files, digests, publisher=application.publisher,
                                       description=application.description, licenses=application.licenses,
                                       externalReferences=references)}
    return {"bomFormat": "CycloneDX", "specVersion": SPEC_VERSION, "serialNumber": serial.urn, "version": 1,
            "metadata": dict((key, value) for key, value in metadata.items() if value), "components": components,
            "dependencies": dependencies}


def unique_refs(refs):
    """The refs, each one taken twice given its place (#2, #3, ...)."""
    seen, made = {}, []
    for ref in refs:
        seen[ref] = seen.get(ref, 0) + 1
        made.append(ref if seen[ref] == 1 else "%s#%d" % (ref, seen[ref]))
    return made


def write_sbom(path, bundle, application):
    """Writes the bill of materials of the Bundle `bundle` for the
    Application `application` into the file `path` (whole, or not at
    all); gives how many files it places in a known component and how many
    are files of their own."""
    bom = bill_of_materials(bundle, application)
    partial = path + ".partial"
    try:
        with open(partial, "w", encoding="utf-8", newline="\n") as file:
            file.write(json.dumps(bom, indent=2, ensure_ascii=False) + "\n")
        os.replace(partial, path)
    except OSError as error:
        if os.path.isfile(partial):
            os.remove(partial)
        raise Refusal("the bill of materials %s cannot be written: %s" % (path, error.strerror or error))
    own = sum(1 for item in bom["components"] if item["type"] == "file")
    placed = sum(len(item.get("components", [])) for item in [bom["metadata"]["component"]] + bom["components"])
    return placed, own


def project_application(settings):
    """The Application of a release's settings (project_settings.Settings)."""
    text = settings.license_text
    if settings.license_file:
        text = read_file(settings.license_file, TEXT_BOUND, "[project] license's file").decode("utf-8", "replace")
    return Application(settings.name, settings.version, settings.publisher, settings.description,
                       license_choice(settings.license, settings.classifiers, text), settings.urls,
                       settings.download_url)
