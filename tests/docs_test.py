"""The guide under docs/: the reference pages are what scripts/docs-reference
writes from the kit's definitions, a key without its description stops that
script naming the key, and mkdocs builds the guide strictly with every page
in the navigation and every link's anchor on its page."""
import html.parser
import os
import shutil
import subprocess
import urllib.parse

import pytest
import yaml

from conftest import SOURCE_DIR

DOCS = os.path.join(SOURCE_DIR, "docs")
GENERATOR = os.path.join(SOURCE_DIR, "scripts", "docs-reference")


def pages_below(folder):
    return sorted(os.path.relpath(os.path.join(below, name), folder).replace(os.sep, "/")
                  for below, _, names in os.walk(folder) for name in names if name.endswith(".md"))


def test_reference_pages_are_what_the_script_writes(tmp_path):
    subprocess.run([GENERATOR, "--out", str(tmp_path)], check=True, capture_output=True)
    written = pages_below(str(tmp_path))
    committed = [page for page in pages_below(DOCS) if page == "reference/settings.md" or
                 page == "reference/commands.md" or page.startswith("reference/commands/")]
    assert committed == written, "run scripts/docs-reference: the committed pages are not the ones it writes"
    for page in written:
        with open(os.path.join(DOCS, page), encoding="utf-8") as ours, open(str(tmp_path / page),
                                                                             encoding="utf-8") as theirs:
            assert ours.read() == theirs.read(), "%s differs from what scripts/docs-reference writes" % page


def without_description(table, key):
    """setting_keys.py with the description of `key` in `table` left empty."""
    def change(lines):
        lines.append('\n%s["%s"].description = ""\n' % (table, key))
    return os.path.join("release", "setting_keys.py"), change


def read_by(command):
    """command_environment.py with WINEPREFIX read by `command`."""
    def change(lines):
        at = next(number for number, line in enumerate(lines) if '("check-bundle",)' in line)
        lines[at] = lines[at].replace('("check-bundle",)', '("%s",)' % command)
    return "command_environment.py", change


@pytest.mark.parametrize("broken, expected", [
    (without_description("KEYS", "icon"), '"icon" of KEYS has no description'),
    (without_description("PROJECT_KEYS", "urls"), '"urls" of PROJECT_KEYS has no description'),
    (read_by("release-it"), "WINEPREFIX is read by release-it, which is no command"),
])
def test_a_definition_the_pages_lack_is_named(tmp_path, broken, expected):
    kit = tmp_path / "kit"
    shutil.copytree(os.path.join(SOURCE_DIR, "velmarode_launcher"), str(kit / "velmarode_launcher"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    (kit / "scripts").mkdir()
    shutil.copy(GENERATOR, str(kit / "scripts"))
    relative, change = broken
    source = kit / "velmarode_launcher" / relative
    lines = source.read_text(encoding="utf-8").splitlines(keepends=True)
    change(lines)
    source.write_text("".join(lines), encoding="utf-8")

    result = subprocess.run([str(kit / "scripts" / "docs-reference"), "--out", str(tmp_path / "out")],
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert len(result.stderr.strip().splitlines()) == 1 and result.stderr.startswith("docs-reference: ")
    assert expected in result.stderr
    assert not (tmp_path / "out").exists()


class Anchors(html.parser.HTMLParser):
    """The ids a page holds and the links it makes."""

    def __init__(self):
        super().__init__()
        self.ids, self.links = set(), []

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if attributes.get("id"):
            self.ids.add(attributes["id"])
        if tag == "a" and attributes.get("href"):
            self.links.append(attributes["href"])


def nav_pages(entries):
    for entry in entries:
        value = next(iter(entry.values())) if isinstance(entry, dict) else entry
        if isinstance(value, list):
            yield from nav_pages(value)
        else:
            yield value


def test_the_guide_builds_strictly_with_every_page_and_anchor(tmp_path):
    mkdocs = shutil.which("mkdocs")
    if mkdocs is None:
        pytest.skip("mkdocs is not installed (Debian's mkdocs; scripts/setup installs it)")
    with open(os.path.join(SOURCE_DIR, "mkdocs.yml"), encoding="utf-8") as file:
        configuration = yaml.safe_load(file)
    listed = list(nav_pages(configuration["nav"]))
    present = pages_below(DOCS)
    assert not [page for page in present if page not in listed], "pages of docs/ that mkdocs.yml's nav leaves out"
    assert not [page for page in listed if page not in present], "pages of mkdocs.yml's nav that docs/ lacks"
    assert len(set(listed)) == len(listed), "a page listed twice in mkdocs.yml's nav"

    site = tmp_path / "site"
    result = subprocess.run([mkdocs, "build", "--strict", "--site-dir", str(site)], cwd=SOURCE_DIR,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr

    read = {}
    for page in listed:
        built = os.path.join(str(site), page[:-3] + ".html")
        parser = Anchors()
        with open(built, encoding="utf-8") as file:
            parser.feed(file.read())
        read[os.path.normpath(built)] = parser
    broken = []
    for built, parser in read.items():
        for link in parser.links:
            parts = urllib.parse.urlsplit(link)
            if parts.scheme or parts.netloc or not parts.fragment:
                continue
            target = os.path.normpath(os.path.join(os.path.dirname(built), urllib.parse.unquote(parts.path))) if (
                parts.path) else built
            if target in read and urllib.parse.unquote(parts.fragment) not in read[target].ids:
                broken.append("%s: %s" % (os.path.relpath(built, str(site)), link))
    assert not broken, "links to anchors that are not there: " + ", ".join(broken)
