"""Installs the packages that a requirements file names into a shipped
folder's Lib\\site-packages, for the folder's interpreter on 64-bit Windows:
with pip (Debian's python3-pip), wheels only, markers judged for the target
(see pip_for_target.py), hash-checked when the file carries hashes, no
compiled files of the build machine."""
import collections
import csv
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from urllib.parse import unquote, urlsplit

from .. import work_folders
from ..bounded_files import TEXT_BOUND, check_regular_file, read_file, sha256
from ..check import pth_file
from ..errors import Refusal
from ..no_links import refuse_links_below
from ..signing.options import environment_without_password
from ..tools import need_tool
from .requirement_lines import URL, refuse_builds

HERE = os.path.dirname(os.path.abspath(__file__))
SITE_PACKAGES = ("Lib", "site-packages")
# pip's rule for a comment in a requirements file.
COMMENT = re.compile(r"(^|\s+)#.*$")


def pip_interpreter():
    """The Python that runs pip: the kit's own, when it has pip and packaging
    (the wrappers in scripts/ run the kit with one that has); else None."""
    if importlib.util.find_spec("pip") and importlib.util.find_spec("packaging"):
        return sys.executable
    return None


def pip_sources(find_links=(), no_index=False, index_url=None, extra_index_urls=()):
    """pip's options for where the packages come from: folders or pages of
    wheels, no index, the index and further indexes (each None or empty:
    pip's configuration)."""
    sources = [argument for link in find_links for argument in ("--find-links", link)]
    sources += ["--no-index"] if no_index else []
    sources += ["--index-url", index_url] if index_url else []
    return sources + [argument for url in extra_index_urls for argument in ("--extra-index-url", url)]


def requirements_interpreter(requirements, sources=()):
    """The Python that runs pip for the requirements file `requirements`
    (None: no packages, and None is given), with pip's `sources` options;
    refuses, before pip runs, a file that is missing or no regular file, a
    line that pip would build on this machine rather than install from a
    wheel, a --find-links folder that is not there, and a Python without pip
    and packaging."""
    if requirements is None:
        return None
    if not os.path.exists(requirements):
        raise Refusal("--requirements %s is not a file" % requirements)
    check_regular_file(requirements, "--requirements")
    need_tool("pip", "installing the packages of --requirements")
    python = pip_interpreter()
    if python is None:
        raise Refusal("--requirements needs pip and packaging, and no Python here has both: install Debian's "
                      "python3-pip and python3-packaging (or pip install pip packaging)")
    refuse_builds(requirements)
    for option, value in zip(sources, list(sources)[1:]):
        if option == "--find-links" and not URL.match(value) and not os.path.exists(value):
            raise Refusal("--find-links %s is not there: give a folder of wheels, or the page or file that links "
                          "them" % value)
    return python


def install_requirements(requirements, out, interpreter, python, sources):
    """Installs the packages of `requirements` into the folder `out` for its
    ShippedInterpreter `interpreter` (None: none) with pip run by `python`,
    from pip's `sources` options (pip_sources()); makes them found through
    the ._pth file, and says what it did. Gives the Installed packages."""
    version = interpreter.version if interpreter else None
    pth = interpreter.pth if interpreter else None
    if version is None:
        raise Refusal("--requirements: the interpreter's version is not known: python.exe imports no python3XX.dll "
                      "and the folder holds none")
    print("bundle: installing the packages of %s for %s (Python %s) with pip" % (
        requirements, version.wheel_tag, version.full()))
    installed, hashed, pth_files = install(python, requirements, out, version, sources)
    for package in installed:
        print("bundle: installed %s %s (%s)" % (package.name, package.version, package.wheel))
    if pth and pth_file.list_site_packages(os.path.join(out, pth)):
        print("bundle: %s: added a line Lib\\site-packages after . so that the packages are found" % pth)
    if pth and pth_files and pth_file.enable_import_site(os.path.join(out, pth)):
        print("bundle: %s: enabled import site, since %s set%s packages up only when site runs" % (
            pth, ", ".join(pth_files), "s" if len(pth_files) == 1 else ""))
    summary = "%d package%s into Lib/site-packages for %s" % (len(installed), "s" if len(installed) != 1 else "",
                                                              version.wheel_tag)
    if hashed:
        print("bundle: installed %s, each hash-checked against %s" % (summary, requirements))
    else:
        print("bundle: warning: installed %s, and nothing was hash-checked: %s has no --hash lines" % (
            summary, requirements))
    return installed


def has_hashes(path):
    """Whether a requirements file carries --hash options (outside comments)."""
    text = read_file(path, TEXT_BOUND, "the requirements file").decode("utf-8", "replace")
    return any("--hash" in COMMENT.sub("", line) for line in text.splitlines())


def unreachable_index(lines):
    """Why pip could not reach a package index, from its warnings and
    errors, or None when it reached every one it asked."""
    for line in lines:
        fetch = re.match(r"^(?:WARNING|ERROR): Could not fetch URL (\S+): (.+?)( - skipping)?\Z", line)
        if fetch:
            return fetch.group(2).rstrip(".")
        if line.startswith("WARNING: Retrying") and "connection broken by" in line:
            why = re.search(r"\[Errno -?\d+\] ([^'\")]+)", line) or re.search(r"connection broken by '(\w+)", line)
            return why.group(1).strip()
    return None


def wheel_failure(lines):
    """The line for pip's crash on a wheel it was processing (a damaged
    wheel, such as one without METADATA), or None when it did not crash."""
    if "ERROR: Exception:" not in lines:
        return None
    processed = [match.group(1) for match in (re.match(r"^(?:Processing|Downloading|Obtaining) (\S+\.whl)\b", line)
                                               for line in lines) if match]
    crash = next((line.strip() for line in reversed(lines) if re.match(r"^\w+(Error|Exception)\b", line)), "")
    if not processed:
        return None
    wheel = processed[-1]
    if os.path.isfile(wheel):
        try:
            with zipfile.ZipFile(wheel) as archive:
                has_metadata = any(re.match(r"^[^/]+\.dist-info/METADATA\Z", name) for name in archive.namelist())
        except zipfile.BadZipFile:
            return "the wheel %s is not a zip archive: it is damaged; make it again" % os.path.basename(wheel)
        if not has_metadata:
            return ("the wheel %s has no METADATA (its .dist-info/METADATA): it is damaged, or was not made by a "
                    "wheel tool; make it again" % os.path.basename(wheel))
    return "pip failed on the wheel %s: %s" % (os.path.basename(wheel), crash or "it gave no reason")


def pip_failure(output, requirements, tags, indexes=()):
    """pip's failure, from all it printed, as one line; `indexes` are the
    package indexes it was given (none: its configured one)."""
    lines = [line.rstrip() for line in output.splitlines()]
    damaged = wheel_failure(lines)
    if damaged:
        return damaged
    unreachable = unreachable_index(lines)
    if unreachable:
        return "the package index %s cannot be reached (%s); check the address and the network, or give the " \
               "wheels with --find-links and --no-index" % (" or ".join(indexes) or "of pip's configuration",
                                                            unreachable)
    found = versions_found(lines, tags)
    if found:
        return found
    for line in lines:
        missing = re.search(r"No matching distribution found for (.+)\Z", line)
        if missing:
            return ("no wheel of %s fits %s (nor abi3 or pure Python): a package with only a source distribution "
                    "would build for Linux, so none is built; pick a version that has a Windows wheel for this "
                    "Python" % (missing.group(1).strip(), tags))
    for index, line in enumerate(lines):
        if "DO NOT MATCH THE HASHES" in line:
            named = next((re.match(r"\s+(\S+) from ", later) for later in lines[index + 1:]
                          if re.match(r"\s+(\S+) from ", later)), None)
            return ("the wheel of %s does not match its --hash in %s: it is not the file that was locked; nothing was "
                    "installed" % (named.group(1) if named else "a package", requirements))
        if "Hashes are required in --require-hashes mode" in line:
            named = next((later.split()[0] for later in lines[index + 1:] if later.startswith("    ")), "a package")
            return ("%s has no --hash in %s, and other lines have one: then every package, dependencies too, needs "
                    "its hash (make the lock with hashes, e.g. pip-compile --generate-hashes)" % (named, requirements))
        if "must have their versions pinned with ==" in line:
            named = next((later.split()[0] for later in lines[index + 1:] if later.startswith("    ")), "a package")
            return ("%s is not pinned with == in %s: with hashes every package must be" % (named, requirements))
    said = [line[len("ERROR: "):] for line in lines if line.startswith("ERROR: ")]
    last = said[-1] if said else next((line.strip() for line in reversed(lines) if line.strip()), "no message")
    return "pip could not install the packages of %s: %s" % (requirements, last)


def versions_found(lines, tags):
    """The line for a requirement that none of the versions pip found
    matches, naming them and where pip looked; None when pip found no
    version (or said nothing of it). pip lists only the versions that have
    a file fitting the target."""
    for line in lines:
        missing = re.search(r"Could not find a version that satisfies the requirement (.+?) \(from versions: "
                            r"(.+)\)\Z", line)
        if missing and missing.group(2).strip() != "none":
            places = [where.strip() for line in lines for where in re.findall(
                r"^Looking in (?:indexes|links): (.+)\Z", line)]
            return "%s matches none of the versions that pip found%s: %s (those with a wheel for %s, abi3 or pure " \
                   "Python); pick one of them, or add the wheel of the version wanted" % (
                       missing.group(1).strip(), " in " + ", ".join(places) if places else "", missing.group(2).strip(),
                       tags)
    return None


def console_scripts_made(target):
    """Whether pip wrote console scripts into target/bin (RECORD lists them
    outside the library, as ../../bin/...)."""
    for name in os.listdir(target):
        record = os.path.join(target, name, "RECORD")
        if name.endswith(".dist-info") and os.path.isfile(record):
            with open(record, newline="", encoding="utf-8") as file:
                if any(row and row[0].startswith("../../bin/") for row in csv.reader(file)):
                    return True
    return False


class Installed(collections.namedtuple("Installed", "name version wheel sha256 requested")):
    """A package pip installed: its name and version, the file name of its
    wheel and the wheel's SHA-256 (None when pip's report does not say and
    the wheel is no local file), and whether the requirements named it
    (rather than another package's requirements)."""


def wheel_sha256(download_info):
    """The SHA-256 of the wheel of a package of pip's report: as pip gives
    it (its hashes, or the older hash=sha256=...), else of the local file."""
    archive = download_info.get("archive_info") or {}
    digest = (archive.get("hashes") or {}).get("sha256")
    if not digest and str(archive.get("hash", "")).startswith("sha256="):
        digest = archive["hash"][len("sha256="):]
    url = download_info.get("url", "")
    if not digest and url.lower().startswith("file:"):
        path = unquote(urlsplit(url).path)
        if os.path.isfile(path):
            digest = sha256(path)
    return digest.lower() if digest else None


def installed_packages(report):
    """The Installed package of each package of pip's report."""
    with open(report, encoding="utf-8") as file:
        items = json.load(file).get("install", [])
    packages = []
    for item in items:
        download_info = item.get("download_info") or {}
        url = download_info.get("url", "")
        packages.append(Installed(item["metadata"]["name"], item["metadata"]["version"],
                                  unquote(os.path.basename(urlsplit(url).path)), wheel_sha256(download_info),
                                  bool(item.get("requested"))))
    return sorted(packages, key=lambda package: package.name.lower())


def install(python, requirements, folder, version, sources):
    """Installs the packages of `requirements` into folder/Lib/site-packages
    for `version` (a check.interpreter.Version); returns their (name,
    version, wheel) and the .pth files they brought. Raises Refusal with
    nothing left in the folder's site-packages on failure."""
    hashed = has_hashes(requirements)
    staging = work_folders.work_folder(None, "bundle-packages-")
    try:
        target = os.path.join(staging, "site-packages")
        report = os.path.join(staging, "report.json")
        command = [python, os.path.join(HERE, "pip_for_target.py"), json.dumps(version.marker_environment()),
                   "install", "--target", target, "--requirement", requirements, "--report", report,
                   "--platform", "win_amd64", "--implementation", "cp", "--python-version", version.pip_version,
                   "--only-binary=:all:", "--no-compile", "--disable-pip-version-check", "--no-input",
                   "--progress-bar", "off"] + (["--require-hashes"] if hashed else []) + sources
        # pip's own temporary files in the work folder: when the run is
        # stopped, pip is too, and they go with the work folder.
        temporary = os.path.join(staging, "tmp")
        os.mkdir(temporary)
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, errors="replace", env=dict(environment_without_password(),
                                                                      TMPDIR=temporary))
        if result.returncode != 0:
            indexes = [value for option, value in zip(sources, sources[1:]) if option in (
                "--index-url", "--extra-index-url")]
            raise Refusal(pip_failure(result.stdout + "\n" + result.stderr, requirements, version.wheel_tag, indexes))
        # Wheels carry no links; what pip made of them is checked all the same.
        refuse_links_below(target, "what pip installed")
        packages = installed_packages(report)
        # Console scripts are made for the build machine (a shebang naming
        # its Python); the launcher starts the application, not them.
        if console_scripts_made(target):
            shutil.rmtree(os.path.join(target, "bin"), ignore_errors=True)
        site_packages = os.path.join(folder, *SITE_PACKAGES)
        os.makedirs(site_packages, exist_ok=True)
        names = sorted(os.listdir(target))
        for name in names:
            if os.path.lexists(os.path.join(site_packages, name)):
                raise Refusal("Lib/site-packages/%s is in the interpreter's folder already, and a package of %s "
                              "brings its own; ship an interpreter without it" % (name, requirements))
        for name in names:
            shutil.move(os.path.join(target, name), os.path.join(site_packages, name))
        return packages, hashed, [name for name in names if name.endswith(".pth")]
    finally:
        work_folders.release(staging)
