"""Refuses, before pip runs, a requirements line that pip would build on this
machine rather than install from a wheel: a local folder, a source
distribution, a version-control repository, a URL (file: or any other) that
names no .whl, an editable (-e) line, and --no-binary. pip's --only-binary
does not stop it from building a local folder, and what it builds here is
built for Linux: an extension module or an .egg-link of this machine in the
Windows folder. Requirements by name and version (PEP 508, read with
packaging) and pip's other options lines are left to pip, as are the files
that -r and -c include, whose lines are judged alike."""
import os
import re
import shlex
from urllib.parse import unquote, urlsplit

from ..bounded_files import TEXT_BOUND, read_file
from ..errors import Refusal

# pip's rules for a requirements file: a comment, and the ${NAME} of an
# environment variable that it replaces before it reads a line.
COMMENT = re.compile(r"(^|\s+)#.*$")
VARIABLE = re.compile(r"\$\{([A-Z0-9_]+)\}")
URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
VERSION_CONTROL = ("git", "hg", "svn", "bzr")
# The archives that pip takes for a distribution file; of them only a wheel
# is installed without a build.
ARCHIVES = (".zip", ".whl", ".tar.bz2", ".tbz", ".tar.gz", ".tgz", ".tar", ".tar.xz", ".txz", ".tlz", ".tar.lz",
            ".tar.lzma")
EXTRAS = re.compile(r"^(.+?)(\[[^\]]*\])?\Z")

# pip's options in a requirements file that take a value, and those that
# do not; a long option may be shortened as long as it stays unique.
WITH_VALUE = {"-r": "--requirement", "-c": "--constraint", "-e": "--editable", "-i": "--index-url",
              "-f": "--find-links"}
LONG_WITH_VALUE = ("--requirement", "--constraint", "--editable", "--index-url", "--extra-index-url",
                   "--find-links", "--no-binary", "--only-binary", "--trusted-host", "--use-feature", "--hash",
                   "--global-option", "--config-settings")
LONG_FLAGS = ("--no-index", "--pre", "--prefer-binary", "--require-hashes")

ONLY_WHEELS = "only wheels are installed: name the package and its version, or a .whl built for Windows"
BUILT_HERE = "which pip would build on this machine, for Linux; " + ONLY_WHEELS


def looks_like_path(text):
    """pip's rule: a path separator, or a leading dot. Both separators
    count here, so that a Windows path is caught on any machine."""
    return "/" in text or "\\" in text or text.startswith(".")


def is_archive(text):
    return text.lower().endswith(ARCHIVES)


def url_fault(url):
    """Why pip would build what a URL names, or None for a wheel's URL."""
    scheme = url.split(":", 1)[0].lower() if URL.match(url) else ""
    if "+" in scheme or scheme in VERSION_CONTROL:
        return "names a version-control repository, " + BUILT_HERE
    path = unquote(urlsplit(url).path) if scheme else url
    if path.lower().endswith(".whl"):
        return None
    if scheme in ("", "file"):
        local = path if scheme else os.path.abspath(path)
        if os.path.isdir(local) or not is_archive(path):
            return "names a local folder, " + BUILT_HERE
        return "names a source distribution, " + BUILT_HERE
    if is_archive(path):
        return "names a source distribution, " + BUILT_HERE
    return "is a URL that names no wheel (.whl); " + ONLY_WHEELS


def requirement_fault(text):
    """Why pip would build what a requirement (one line's text, without its
    options, such as "name==1.0 ; os_name == 'nt'", "./proj" or "name @ URL")
    names, or None for one that it installs from a wheel only. A text that
    is no requirement at all is refused as well."""
    from packaging.requirements import InvalidRequirement, Requirement

    # pip splits a URL from its marker only at "; ", a name at any ";".
    first = text.split(" ")[0]
    bare = text.split("; " if URL.match(first) else ";", 1)[0].strip()
    if URL.match(bare) and not re.match(r"^[A-Za-z]:[\\/]", bare):
        return url_fault(bare)
    path = EXTRAS.match(bare).group(1)
    before_at = bare.split("@", 1)[0].strip()
    named = "@" in bare and not looks_like_path(before_at)  # "name @ URL", for packaging to read
    if not named and (looks_like_path(path) or is_archive(path)):
        if path.lower().endswith(".whl") and not os.path.isdir(path):
            return None
        if os.path.isdir(path) or not is_archive(path):
            return "names a local folder, " + BUILT_HERE
        return "names a source distribution, " + BUILT_HERE
    try:
        requirement = Requirement(text)
    except InvalidRequirement as error:
        return "is no requirement that can be read (%s); %s" % (str(error).splitlines()[0], ONLY_WHEELS)
    return url_fault(requirement.url) if requirement.url else None


def logical_lines(text):
    """The lines of a requirements file as pip reads them, with their
    numbers: continued lines joined, comments and blanks left out, ${NAME}
    replaced."""
    joined, number, parts = [], None, []
    for index, line in enumerate(text.splitlines(), 1):
        if not line.endswith("\\") or COMMENT.match(line):
            line = " " + line if COMMENT.match(line) else line
            if parts:
                joined.append((number, "".join(parts + [line])))
                parts = []
            else:
                joined.append((index, line))
        else:
            number = index if not parts else number
            parts.append(line[:-1])
    if parts:
        joined.append((number, "".join(parts)))
    lines = []
    for number, line in joined:
        line = COMMENT.sub("", line).strip()
        line = VARIABLE.sub(lambda match: os.environ.get(match.group(1), match.group(0)), line)
        if line:
            lines.append((number, line))
    return lines


def long_option(token):
    """The long option a token names, shortened or not; None when it names
    no option of a requirements file (pip then says so)."""
    name = token.split("=", 1)[0]
    known = LONG_WITH_VALUE + LONG_FLAGS
    if name in known:
        return name
    matches = [option for option in known if option.startswith(name)]
    return matches[0] if len(matches) == 1 else None


def options_of(text):
    """The options of an options line, as (option, value) pairs; value None
    for a flag."""
    try:
        tokens = shlex.split(text)
    except ValueError:
        return []  # unbalanced quotes: pip refuses the line itself
    found, index = [], 0
    while index < len(tokens):
        token, index = tokens[index], index + 1
        if token.startswith("--"):
            option = long_option(token)
            if option in LONG_WITH_VALUE:
                if "=" in token:
                    value = token.split("=", 1)[1]
                elif index < len(tokens):
                    value, index = tokens[index], index + 1
                else:
                    value = ""
                found.append((option, value))
            elif option:
                found.append((option, None))
        elif token[:2] in WITH_VALUE:
            option = WITH_VALUE[token[:2]]
            if len(token) > 2:
                value = token[2:]
            elif index < len(tokens):
                value, index = tokens[index], index + 1
            else:
                value = ""
            found.append((option, value))
    return found


def options_fault(text, path, seen):
    """Why the options of a line cannot stand, as (why, None), or the line
    of a file they include that cannot, as (None, line); (None, None) when
    they can."""
    for option, value in options_of(text):
        if option == "--editable":
            return "is editable (-e), " + BUILT_HERE, None
        if option == "--no-binary":
            return "lets pip build source distributions on this machine, for Linux; " + ONLY_WHEELS, None
        if option in ("--requirement", "--constraint"):
            if URL.match(value) and not re.match(r"^[A-Za-z]:[\\/]", value):
                if value.lower().startswith("file:"):
                    value = unquote(urlsplit(value).path)
                else:
                    return ("includes a file from the network, whose lines cannot be checked before pip runs; "
                            "download it and include it by its path"), None
            # Relative to the file that includes it, as pip reads it.
            included = value if os.path.isabs(value) else os.path.join(os.path.dirname(path), value)
            fault = file_fault(included, seen)
            if fault:
                return None, fault
    return None, None


def split_requirement(line):
    """A requirement line's requirement and its options, as pip splits them:
    at the first word that begins with a dash."""
    words = line.split(" ")
    at = next((index for index, word in enumerate(words) if word.startswith("-")), len(words))
    return " ".join(words[:at]).strip(), " ".join(words[at:])


def file_fault(path, seen=None):
    """The first line of a requirements file (or of one it includes) that
    pip would build on this machine, as one line naming the file, the line
    number and its text; None when there is none. Read up to a bound, and
    only when it is a regular file."""
    seen = set() if seen is None else seen
    key = os.path.realpath(path)
    if key in seen:
        return None
    seen.add(key)
    text = read_file(path, TEXT_BOUND, "the requirements file").decode("utf-8-sig", "replace")
    for number, line in logical_lines(text):
        if line.startswith("-"):
            requirement, options = "", line
        else:
            requirement, options = split_requirement(line)
        fault = requirement_fault(requirement) if requirement else None
        included = None
        if fault is None:
            fault, included = options_fault(options, path, seen)
        if included:
            return included
        if fault:
            return "%s, line %d: \"%s\" %s" % (path, number, line, fault)
    return None


def refuse_builds(path):
    """Refuses, in one line, a requirements file with a line that pip would
    build on this machine (see file_fault)."""
    fault = file_fault(path)
    if fault:
        raise Refusal(fault)
