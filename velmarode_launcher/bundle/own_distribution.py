"""The application's own NAME-VERSION.dist-info in the folder's
Lib\\site-packages, as an installer records an installed distribution
(METADATA, INSTALLER, RECORD), so that the application reads its version at
run time: importlib.metadata.version("NAME") on Python 3.8 and newer, the
importlib_metadata backport or a reader of its own on 3.7."""
import csv
import io
import os
import re

from packaging.utils import canonicalize_name
from packaging.version import InvalidVersion, Version

from ..check.run_report import SITE_PACKAGES
from ..errors import Refusal
from ..signing.folder import record_hash

INSTALLER = "velmarode-launcher"
# A project's name as PEP 508 writes one, which its dist-info is named after.
PROJECT_NAME = re.compile(r"[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?")


class Described:
    """What the dist-info says of the application: its project `name` and
    `version`, its one-line `summary` (None: none) and the `requires` lines
    (PEP 508) its METADATA lists."""

    def __init__(self, name, version, summary=None, requires=()):
        self.name, self.version, self.summary, self.requires = name, version, summary, list(requires)


def info_folder(name, version):
    """The dist-info folder's name: the name normalized and its hyphens as
    underscores, the version normalized (escaped when it is no PEP 440
    version)."""
    try:
        shown = str(Version(version))
    except InvalidVersion:
        shown = re.sub(r"[^\w.]+", "_", version, flags=re.UNICODE)
    return "%s-%s.dist-info" % (canonicalize_name(name).replace("-", "_"), shown)


def metadata_text(described):
    lines = ["Metadata-Version: 2.1", "Name: " + described.name, "Version: " + described.version]
    if described.summary:
        lines.append("Summary: " + " ".join(described.summary.split()))
    lines += ["Requires-Dist: " + line for line in described.requires]
    return "".join(line + "\n" for line in lines)


def record_row(folder, path):
    """RECORD's row of a file of the folder (relative, with slashes), named
    relative to site-packages."""
    with open(os.path.join(folder, *path.split("/")), "rb") as file:
        data = file.read()
    return [os.path.relpath(path, SITE_PACKAGES).replace(os.sep, "/"), record_hash(data), str(len(data))]


def add_own_distribution(folder, described, application_files):
    """Writes the dist-info of the Described application into
    folder/Lib/site-packages, its RECORD listing the `application_files`
    (relative to the folder, with slashes) and its own; gives the paths it
    wrote, relative to the folder. Refuses a dist-info of that name there
    already."""
    info = SITE_PACKAGES + "/" + info_folder(described.name, described.version)
    target = os.path.join(folder, *info.split("/"))
    if os.path.lexists(target):
        raise Refusal("%s is in the folder already (a package of the same name as the application?); nothing of "
                      "the application's may carry its name" % info)
    os.makedirs(target)
    texts = {"METADATA": metadata_text(described), "INSTALLER": INSTALLER + "\n"}
    for base, text in texts.items():
        with open(os.path.join(target, base), "w", encoding="utf-8", newline="\n") as file:
            file.write(text)
    written = [info + "/" + base for base in texts]
    rows = [record_row(folder, path) for path in sorted(application_files) + written]
    rows.append([info[len(SITE_PACKAGES) + 1:] + "/RECORD", "", ""])
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerows(rows)
    with open(os.path.join(target, "RECORD"), "w", encoding="utf-8", newline="\n") as file:
        file.write(text.getvalue())
    return written + [info + "/RECORD"]
