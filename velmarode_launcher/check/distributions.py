"""Whether the distributions installed on the search path (*.dist-info) have
what they require on the target: every Requires-Dist whose environment
marker holds on 64-bit Windows for the folder's interpreter, with the extras
that other distributions ask of it, must be met by an installed distribution
of a fitting version. Judged with packaging (Debian's python3-packaging);
without it the check is skipped with a warning."""
import json
import os
from email.parser import Parser
from urllib.parse import unquote, urlsplit

from ..bounded_files import TEXT_BOUND, Unreadable, read_file
from ..no_links import is_link, walk

try:
    from packaging.requirements import InvalidRequirement, Requirement
    from packaging.utils import canonicalize_name
    from packaging.version import InvalidVersion, Version
except ImportError:
    Requirement = None


class Distribution:
    def __init__(self, folder, path):
        text = read_file(os.path.join(path, "METADATA"), TEXT_BOUND, "METADATA").decode("utf-8", "replace")
        metadata = Parser().parsestr(text, headersonly=True)
        self.name = metadata.get("Name", "").strip()
        self.version = metadata.get("Version", "").strip()
        self.requires = [line.strip() for line in metadata.get_all("Requires-Dist") or []]
        self.shown = os.path.relpath(path, folder).replace(os.sep, "/")


def installed(folder, folders):
    """The distributions whose dist-info folders lie directly in the folders
    (the first of a name wins, as on the search path)."""
    found = []
    for top in folders:
        for name in sorted(os.listdir(top)):
            path = os.path.join(top, name)
            if name.endswith(".dist-info") and not is_link(path) and not is_link(os.path.join(path, "METADATA")) and (
                    os.path.isfile(os.path.join(path, "METADATA"))):
                try:
                    found.append(Distribution(folder, path))
                except Unreadable:
                    continue  # not a regular file: the folder's check names what it is
    return found


def build_machine_path(folder, text):
    """Whether a path written by pip (an .egg-link's first line, a file: URL's
    path) names a place outside the folder, as the build machine writes it."""
    return os.path.isabs(text) or text[1:3] in (":\\", ":/") or os.path.relpath(
        os.path.normpath(os.path.join(folder, text)), folder).startswith("..")


def check_build_paths(folder, findings):
    """A problem for each .egg-link or direct_url.json that names a folder of
    the build machine: a package installed from a local folder (pip's
    develop or editable mode), which is built for it and not in the folder
    shipped."""
    for root, _, files, _ in walk(folder):
        for name in files:
            path = os.path.join(root, name)
            shown = os.path.relpath(path, folder).replace(os.sep, "/")
            if name.endswith(".egg-link"):
                named = read_text(path).strip().splitlines()[:1]
                if named and build_machine_path(root, named[0].strip()):
                    findings.problem(shown, "links the package to %s, a folder of the build machine that is not "
                                     "shipped (an editable install); install the package's Windows wheel instead"
                                     % named[0].strip())
            elif name == "direct_url.json" and root.endswith(".dist-info"):
                try:
                    url = json.loads(read_text(path)).get("url", "")
                except (ValueError, AttributeError):
                    continue
                local = unquote(urlsplit(url).path) if str(url).lower().startswith("file:") else None
                if local and not local.lower().endswith(".whl"):
                    findings.problem(shown, "says the package was installed from %s, a folder of the build machine: "
                                     "it was built there, for its system; install the package's Windows wheel "
                                     "instead" % url)


def read_text(path):
    try:
        return read_file(path, TEXT_BOUND, "the file").decode("utf-8", "replace")
    except Unreadable:
        return ""


def check_distributions(folder, folders, version, findings):
    distributions = installed(folder, folders)
    if not distributions:
        return
    where = distributions[0].shown.rsplit("/", 1)[0] if "/" in distributions[0].shown else "."
    if Requirement is None:
        findings.warning(where, "what the installed distributions require is not checked: this Python has no "
                         "packaging module; run the check with a Python that has it (Debian package "
                         "python3-packaging)")
        return
    if version is None:
        findings.warning(where, "what the installed distributions require is not checked: the interpreter's "
                         "version is not known (python.exe imports no python3XX.dll)")
        return
    by_name = {}
    for distribution in distributions:
        by_name.setdefault(canonicalize_name(distribution.name), distribution)
    environment = version.marker_environment()
    # Each distribution with each extra asked of it; "" stands for none.
    wanted = [(distribution, "") for distribution in by_name.values()]
    done, said = set(), set()
    while wanted:
        distribution, extra = wanted.pop(0)
        if (distribution.shown, extra) in done:
            continue
        done.add((distribution.shown, extra))
        for line in distribution.requires:
            try:
                requirement = Requirement(line)
            except InvalidRequirement:
                findings.problem(distribution.shown, "its requirement \"%s\" cannot be read" % line)
                continue
            if requirement.marker is not None and not requirement.marker.evaluate(dict(environment, extra=extra)):
                continue
            if requirement.marker is None and extra:
                continue  # judged once already, without the extra
            met = by_name.get(canonicalize_name(requirement.name))
            asked = "%s %s%s requires %s on Windows with Python %s" % (
                distribution.name, distribution.version, "[%s]" % extra if extra else "", line, version.dotted)
            if met is None:
                text = "%s, and no %s is installed; add it to the requirements" % (asked, requirement.name)
            elif not fits(requirement, met.version):
                text = "%s, and %s %s is installed; install a version that fits" % (asked, met.name, met.version)
            else:
                wanted += [(met, canonicalize_name(name)) for name in requirement.extras]
                continue
            if text not in said:
                said.add(text)
                findings.problem(distribution.shown, text)


def fits(requirement, version):
    try:
        return requirement.specifier.contains(Version(version), prereleases=True)
    except InvalidVersion:
        return False
