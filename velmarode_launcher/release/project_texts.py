"""The texts of [project] that the installers and the bill of materials
show and register, read from pyproject.toml and checked before anything is
made: the license (its expression, text or file), the license files the
setup program's license page shows, and the web pages of [project] urls."""
import glob
import os

from ..errors import Refusal
from ..installers.product_texts import check_url, license_text, registered_pages


def project_license(described, project, refuse):
    """[project] license: its SPDX expression (license = "..."), its text
    (license = {text = "..."}) and the path of its file (license = {file =
    "..."}), each None when not given that way."""
    value = described.get("license")
    if value is None or isinstance(value, str):
        return value, None, None
    if isinstance(value, dict) and len(value) == 1 and isinstance(value.get("text"), str):
        return None, value["text"], None
    if isinstance(value, dict) and len(value) == 1 and isinstance(value.get("file"), str):
        path = os.path.abspath(os.path.join(project, value["file"]))
        if not os.path.isfile(path):
            refuse("[project] license", "names the file %s, which is not there" % value["file"])
        return None, None, path
    refuse("[project] license", 'must be a string (an SPDX expression such as "MIT"), or a table with text or '
           "file")


def license_files(described, project, path, license_file):
    """The files the license page shows: those that [project] license-files'
    patterns (relative to the project, with slashes, ** for any folders)
    match, in their order, else the file that license = {file = ...} names
    (`license_file`, None: none). Each must be UTF-8 text of at most 1 MiB;
    a refusal names the key. Gives absolute paths."""
    patterns = described.get("license-files")
    if patterns is None:
        if license_file:
            license_text([license_file], "%s: [project] license" % path)
        return [license_file] if license_file else []
    key = "%s: [project] license-files" % path
    if not isinstance(patterns, list) or not all(isinstance(pattern, str) for pattern in patterns):
        raise Refusal("%s must be a list of strings" % key)
    found = []
    for pattern in patterns:
        if not pattern or os.path.isabs(pattern) or "\\" in pattern or ".." in pattern.split("/"):
            raise Refusal('%s holds "%s", which is no pattern relative to the project (with / between folders, '
                          "no ..)" % (key, pattern))
        matches = [os.path.join(project, *match.split("/")) for match in sorted(
            glob.glob(pattern, root_dir=project, recursive=True))]
        matches = [match for match in matches if not os.path.isdir(match)]
        if not matches:
            raise Refusal('%s holds "%s", which matches no file of the project' % (key, pattern))
        found += [os.path.abspath(match) for match in matches if os.path.abspath(match) not in found]
    license_text(found, key)
    return found


def project_pages(urls, path):
    """The "about" and help pages of [project] urls (see
    registered_pages()), once every value is checked to be an http(s) URL."""
    for label, url in sorted(urls.items()):
        check_url(url, "%s: [project] urls %s" % (path, label))
    return registered_pages(urls)

