"""Whether the distributions installed on the search path (*.dist-info) have
what they require on the target: every Requires-Dist whose environment
marker holds on 64-bit Windows for the folder's interpreter, with the extras
that other distributions ask of it, must be met by an installed distribution
of a fitting version. Judged with packaging (Debian's python3-packaging);
without it the check is skipped with a warning."""
import os
from email.parser import Parser

try:
    from packaging.requirements import InvalidRequirement, Requirement
    from packaging.utils import canonicalize_name
    from packaging.version import InvalidVersion, Version
except ImportError:
    Requirement = None


class Distribution:
    def __init__(self, folder, path):
        with open(os.path.join(path, "METADATA"), encoding="utf-8", errors="replace") as file:
            metadata = Parser().parsestr(file.read(), headersonly=True)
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
            if name.endswith(".dist-info") and os.path.isfile(os.path.join(path, "METADATA")):
                found.append(Distribution(folder, path))
    return found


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
