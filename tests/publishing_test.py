"""Publishing: the bill of materials of a shipped folder (CycloneDX 1.6) and
the winget manifests of a release (ManifestVersion 1.10.0), each checked
against the schemas their owners publish (../shared/schemas, read with
Debian's python3-jsonschema, the manifests loaded with python3-yaml),
their hashes against the files and SHA256SUMS, the MSI's codes against
what msiinfo reads; check-bundle's line on the bill; and the refusals.

The folder is bundled in process from the fixture interpreter, wheels made
here whose metadata states a license in each of its three forms, tkinter's
stand-in parts and the launcher with a build record; then a stray file is
put in it. The release runs scripts/ship from a copy of the kit.
"""
import hashlib
import json
import os
import shutil
import subprocess
import zipfile
from urllib.parse import quote

import pytest

from conftest import SOURCE_DIR
from shipped_folder import copy_of_the_kit, files_below, read, write
from small_wheels import make_wheel
from velmarode_launcher.bundle.folder import make_bundle
from velmarode_launcher.bundle.packages import pip_sources
from velmarode_launcher.check.sbom_coverage import check_sbom
from velmarode_launcher.check.verdict import Findings
from velmarode_launcher.errors import Refusal
from velmarode_launcher.installers.msi import product_codes
from velmarode_launcher.publish.sbom import Application, project_application, write_sbom
from velmarode_launcher.publish.winget import installer_entries, winget_plan
from velmarode_launcher.release.project_settings import Settings, read_settings

SCHEMAS = os.path.join(os.path.dirname(SOURCE_DIR), "shared", "schemas")
BOM_SCHEMA = "http://cyclonedx.org/schema/bom-1.6.schema.json"
WINGET_SCHEMAS = {"version": "manifest.version.1.10.0.json", "installer": "manifest.installer.1.10.0.json",
                  "defaultLocale": "manifest.defaultLocale.1.10.0.json"}
NAME, VERSION = "Velmarode Demo", "1.2.0"
IDENTIFIER = "VelmarodeTest.VelmarodeDemo"
DOWNLOADS = "https://downloads.example.invalid/demo"
# The fixture project's pyproject.toml, its tables' lines.
PROJECT = ['name = "velmarode-demo"', 'version = "%s"' % VERSION, 'license = "MIT"',
           'description = "A demonstration of the launcher"', 'urls = {Homepage = "https://example.invalid/demo"}']
TOOL = ['python = "python-fixture.zip"', 'exe-name = "%s"' % NAME, 'publisher = "Velmarode Test"',
        'download-url = "%s"' % DOWNLOADS]
COMMIT = "0123456789abcdef0123456789abcdef01234567"
EPOCH = "1700000000"
TCL_VERSION = "8.6.13"
# The wheels, each with its license in one form, and what the bill says.
WHEELS = {
    "alpha": (["License-Expression: MIT OR Apache-2.0", "Requires-Dist: beta",
               'Requires-Dist: delta ; sys_platform == "linux"'], [{"expression": "MIT OR Apache-2.0"}]),
    "beta": (["Classifier: License :: OSI Approved :: MIT License",
              "Classifier: License :: OSI Approved :: BSD License"],
             [{"license": {"id": "MIT"}}, {"license": {"name": "BSD License"}}]),
    "gamma": (["License: Example Ltd. licence"], [{"license": {"name": "Example Ltd. licence"}}]),
    "delta": ([], None),
}


def validator(folder, top):
    """A draft-07 validator of the schema `top` (its $id or its file's name)
    among the schemas of `folder`, which refer to one another by $id:
    nothing is fetched."""
    import jsonschema
    if not os.path.isdir(folder):
        pytest.skip("the published schemas are not in %s" % folder)
    schemas = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            with open(os.path.join(folder, name), encoding="utf-8") as file:
                schema = json.load(file)
            schemas[schema["$id"]] = schema
            top = schema["$id"] if top == name else top
    try:
        from referencing import Registry, Resource  # jsonschema 4.18 and newer (Debian 13)
    except ImportError:
        resolver = jsonschema.RefResolver.from_schema(schemas[top], store=schemas)
        return jsonschema.Draft7Validator(schemas[top], resolver=resolver)
    registry = Registry().with_resources((key, Resource.from_contents(schema)) for key, schema in schemas.items())
    return jsonschema.Draft7Validator(schemas[top], registry=registry)


def assert_valid(validator, document):
    faults = ["%s: %s" % ("/".join(str(part) for part in error.absolute_path), error.message[:300])
              for error in validator.iter_errors(document)]
    assert not faults, faults


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


@pytest.fixture(scope="module")
def sources(tmp_path_factory, python_fixtures, launcher):
    """What the folder is made of: the interpreter's zip, the application,
    the wheels and their requirements, tkinter's parts laid out as the
    embeddable distribution, and the launcher with a build record."""
    base = str(tmp_path_factory.mktemp("sources"))
    python = os.path.join(base, "python-3.12-embed-amd64.zip")
    with zipfile.ZipFile(python, "w") as archive:
        for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
            archive.write(os.path.join(python_fixtures, name), name)
        archive.writestr("python312._pth", "python312.zip\r\n.\r\n")
    write(os.path.join(base, "app", "Apps", "Velmarode", "main.py"), "print('demo')\n")
    wheels = os.path.join(base, "wheels")
    os.makedirs(wheels)
    made = {name: make_wheel(wheels, os.path.join(base, "trees"), name, headers=headers)
            for name, (headers, _) in WHEELS.items()}
    write(os.path.join(base, "requirements.txt"), "".join("%s==1.0\n" % name for name in WHEELS))
    tkinter = os.path.join(base, "tkinter")
    for name in ("_tkinter.pyd", "tcl86t.dll", "tk86t.dll"):
        write(os.path.join(tkinter, name), read(os.path.join(python_fixtures, name)))
    write(os.path.join(tkinter, "tkinter", "__init__.py"), "import _tkinter\n")
    write(os.path.join(tkinter, "tcl", "tcl8.6", "init.tcl"), "package require -exact Tcl %s\n" % TCL_VERSION)
    write(os.path.join(tkinter, "tcl", "tcl8.6", "encoding", "cp1252.enc"), "")
    write(os.path.join(tkinter, "tcl", "tk8.6", "tk.tcl"), "package require -exact Tk  %s\n" % TCL_VERSION)
    image = os.path.join(base, "MyApp.exe")
    shutil.copyfile(launcher, image)
    write(image + ".buildinfo", "Image: MyApp.exe\nSHA-256: %s\nSource-Commit: %s\nSource-Modified: no\n" % (
        sha256(launcher), COMMIT))
    return {"python": python, "app": os.path.join(base, "app"), "wheels": made, "find_links": wheels,
            "requirements": os.path.join(base, "requirements.txt"), "tkinter": tkinter, "launcher": image}


APPLICATION = Application("MyApp", "1.2.0", "Velmarode Test", "A demonstration", [{"expression": "MIT"}],
                          {"Homepage": "https://example.invalid/myapp"}, "https://example.invalid/releases/")


@pytest.fixture(scope="module")
def bill(sources, tmp_path_factory):
    """The folder, its bill written twice (the second time from a second
    folder made of the same sources), and the first bill's document."""
    base = str(tmp_path_factory.mktemp("bill"))
    paths = []
    for number in (1, 2):
        folder = os.path.join(base, "MyApp-%d" % number)
        previous = os.environ.get("SOURCE_DATE_EPOCH")
        os.environ["SOURCE_DATE_EPOCH"] = EPOCH
        try:
            bundle = make_bundle(sources["python"], sources["app"], folder, sources["launcher"], "MyApp",
                                 requirements=sources["requirements"],
                                 sources=pip_sources([sources["find_links"]], True),
                                 tkinter_source=sources["tkinter"], publisher="Velmarode Test")
            write(os.path.join(folder, "notes", "stray.txt"), "left here by hand\n")
            path = os.path.join(base, "MyApp-%d.cdx.json" % number)
            write_sbom(path, bundle, APPLICATION)
        finally:
            os.environ.pop("SOURCE_DATE_EPOCH") if previous is None else os.environ.update(SOURCE_DATE_EPOCH=previous)
        paths.append((folder, path))
    with open(paths[0][1], encoding="utf-8") as file:
        return paths, json.load(file)


def test_the_bill_lists_every_part_with_its_files_and_is_valid(bill, sources):
    (folder, _), _ = bill[0]
    bom = bill[1]
    assert_valid(validator(os.path.join(SCHEMAS, "cyclonedx-1.6"), BOM_SCHEMA), bom)
    components = {item["name"]: item for item in bom["components"]}
    # Every file of the folder once, in a known component or as a file of its own.
    listed = [entry["name"] for item in [bom["metadata"]["component"]] + bom["components"]
              for entry in ([item] if item["type"] == "file" else item.get("components", []))]
    assert sorted(listed) == files_below(folder)
    stray = components["notes/stray.txt"]
    assert (stray["type"], stray["hashes"]) == ("file", [{"alg": "SHA-256", "content": sha256(
        os.path.join(folder, "notes", "stray.txt"))}])
    assert [item["name"] for item in bom["components"] if item["type"] == "file"] == ["notes/stray.txt"]
    for item in [bom["metadata"]["component"]] + bom["components"]:
        for entry in item.get("components", []):
            assert entry["hashes"][0]["content"] == sha256(os.path.join(folder, *entry["name"].split("/")))

    python = components["cpython"]
    assert (python["type"], python["version"], python["purl"]) == ("platform", "3.12.4", "pkg:generic/cpython@3.12.4")
    assert python["hashes"] == [{"alg": "SHA-256", "content": sha256(sources["python"])}]
    python_files = [entry["name"] for entry in python["components"]]
    assert {"python.exe", "python312._pth", "_tkinter.pyd", "tkinter/__init__.py"} <= set(python_files)
    assert [(components[name]["version"], [entry["name"] for entry in components[name]["components"]])
            for name in ("tcl", "tk")] == [
        (TCL_VERSION, ["tcl/tcl8.6/encoding/cp1252.enc", "tcl/tcl8.6/init.tcl", "tcl86t.dll"]),
        (TCL_VERSION, ["tcl/tk8.6/tk.tcl", "tk86t.dll"])]
    for name, (_, licenses) in WHEELS.items():
        distribution = components[name]
        assert distribution["purl"] == "pkg:pypi/%s@1.0" % name
        assert distribution.get("licenses") == licenses, name
        assert distribution["hashes"] == [{"alg": "SHA-256", "content": sha256(sources["wheels"][name])}]
        assert "Lib/site-packages/%s-1.0.dist-info/METADATA" % name in [
            entry["name"] for entry in distribution["components"]]
    launcher = components["velmarode-launcher"]
    assert launcher["hashes"] == [{"alg": "SHA-256", "content": sha256(os.path.join(folder, "MyApp.exe"))}]
    assert launcher["pedigree"] == {"commits": [{"uid": COMMIT}]}
    reporter = [entry["name"] for entry in components["velmarode-fault-report"]["components"]]
    assert reporter == ["Lib/site-packages/velmarode_fault_report.pth", "Lib/site-packages/velmarode_fault_report.py",
                        "Lib/site-packages/velmarode_fault_report_failure.py"]
    application = bom["metadata"]["component"]
    assert (application["name"], application["version"], application["licenses"]) == (
        "MyApp", "1.2.0", [{"expression": "MIT"}])
    assert [entry["name"] for entry in application["components"]] == ["Apps/Velmarode/main.py", "MyApp.ico"]
    assert bom["metadata"]["timestamp"] == "2023-11-14T22:13:20Z"


def test_the_dependencies_are_what_each_distribution_requires_on_windows(bill):
    bom = bill[1]
    depends = {entry["ref"]: entry.get("dependsOn", []) for entry in bom["dependencies"]}
    refs = {item["name"]: item["bom-ref"] for item in bom["components"] if item["type"] != "file"}
    # delta is there, but alpha asks for it only on Linux.
    assert depends[refs["alpha"]] == [refs["beta"]]
    assert [depends[refs[name]] for name in ("beta", "gamma", "delta")] == [[], [], []]
    assert depends[refs["tk"]] == [refs["tcl"]]
    assert set(depends["application"]) >= {refs["velmarode-launcher"], refs["cpython"], refs["alpha"]}
    every = set(depends) | set(ref for needed in depends.values() for ref in needed)
    assert every <= set(refs.values()) | {"application"}


def test_the_same_sources_give_the_same_bytes(bill):
    (_, first), (_, second) = bill[0]
    assert read(first) == read(second)


def test_check_bundle_says_how_many_files_the_bill_places(bill, source_dir):
    """In the folder the bill was made of, every file but the stray one is in
    a known component; a changed file and a new one are each a warning."""
    (folder, path), _ = bill[0]
    count = len(files_below(folder))
    findings = Findings()
    check_sbom(folder, path, findings)
    assert findings.lines == ["sbom: %s places %d of the folder's %d files in 10 known components; 1 is a file of its "
                              "own" % (os.path.basename(path), count - 1, count)]

    folder, path = bill[0][1]  # the second folder: the first stays as its bill says
    changed = os.path.join(folder, "Apps", "Velmarode", "main.py")
    write(changed, "print('changed')\n")
    write(os.path.join(folder, "added.txt"), "")
    result = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), folder, "--sbom", path],
                            capture_output=True, text=True)
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stdout + result.stderr
    name = os.path.basename(path)
    assert "warning: %s: leaves out 1 file (added.txt) of the folder: it does not describe this folder; make it " \
           "again" % name in lines
    assert "warning: %s: gives another SHA-256 for 1 file (Apps/Velmarode/main.py) than the folder's: it does not " \
           "describe this folder; make it again" % name in lines
    assert lines[-2] == "sbom: %s places %d of the folder's %d files in 10 known components; 1 is a file of its own" % (
        name, count - 1, count + 1)


@pytest.mark.parametrize("where, said", [
    ("taken", "exists; nothing was changed"),
    ("out/MyApp.cdx.json", "would lie inside"),
    ("missing/MyApp.cdx.json", "does not exist; nothing was changed"),
])
def test_the_bundle_refuses_a_bill_it_cannot_write_before_anything_is_made(sources, tmp_path, where, said):
    write(str(tmp_path / "taken"), "")
    out = str(tmp_path / "out")
    with pytest.raises(Refusal) as refusal:
        make_bundle(sources["python"], sources["app"], out, sources["launcher"], "MyApp",
                    sbom=str(tmp_path / where))
    assert said in str(refusal.value)
    assert not os.path.exists(out)


@pytest.mark.parametrize("text, why", [
    ("not json", "is not JSON"),
    ('{"bomFormat": "SPDX"}', "is no CycloneDX bill of materials"),
])
def test_check_bundle_refuses_what_is_no_bill(bill, source_dir, tmp_path, text, why):
    (folder, _), _ = bill[0]
    path = str(tmp_path / "bill.json")
    write(path, text)
    result = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), folder, "--sbom", path],
                            capture_output=True, text=True)
    lines = result.stderr.splitlines()
    assert (result.returncode, result.stdout, len(lines)) == (1, "", 1), result.stderr
    assert lines[0].startswith("check-bundle: --sbom %s %s" % (path, why)), lines


def make_project(folder, python, without=(), project=(), tool=()):
    """The fixture project, with the keys named in `without` left out and
    the lines given added to its tables."""
    write(os.path.join(folder, "Apps", "Velmarode", "main.py"), "print('demo')\n")
    shutil.copyfile(python, os.path.join(folder, "python-fixture.zip"))
    kept = lambda lines: [line for line in lines if line.split(" = ")[0] not in without]  # noqa: E731
    write(os.path.join(folder, "pyproject.toml"), "\n".join(["[project]"] + kept(PROJECT) + list(project) + [
        "[tool.velmarode-launcher]"] + kept(TOOL) + list(tool)) + "\n")
    return folder


@pytest.fixture(scope="module")
def kit(source_dir, tmp_path_factory):
    return copy_of_the_kit(source_dir, str(tmp_path_factory.mktemp("kit")))


def ship(kit, project, *options):
    return subprocess.run([os.path.join(kit, "scripts", "ship"), project] + list(options), capture_output=True,
                          text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))


@pytest.fixture(scope="module")
def released(kit, sources, tmp_path_factory):
    project = make_project(str(tmp_path_factory.mktemp("release") / "project"), sources["python"])
    result = ship(kit, project)
    assert result.returncode == 0, result.stdout + result.stderr
    out = os.path.join(project, "dist")
    with open(os.path.join(out, "SHA256SUMS")) as file:
        sums = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in file)
    return out, sums, result.stdout.splitlines()


def test_a_release_writes_valid_manifests_of_its_installers(released):
    out, sums, lines = released
    folder = os.path.join(out, "winget", "manifests", "v", "VelmarodeTest", "VelmarodeDemo", VERSION)
    names = {"version": IDENTIFIER + ".yaml", "installer": IDENTIFIER + ".installer.yaml",
             "defaultLocale": IDENTIFIER + ".locale.en-US.yaml"}
    assert sorted(os.listdir(folder)) == sorted(names.values())
    import yaml
    documents = {}
    for kind, name in names.items():
        with open(os.path.join(folder, name), encoding="utf-8") as file:
            documents[kind] = yaml.safe_load(file)
        assert_valid(validator(os.path.join(SCHEMAS, "winget-1.10.0"), WINGET_SCHEMAS[kind]), documents[kind])
        assert (documents[kind]["PackageIdentifier"], documents[kind]["PackageVersion"], documents[kind][
            "ManifestType"], documents[kind]["ManifestVersion"]) == (IDENTIFIER, VERSION, kind, "1.10.0")
    assert documents["version"]["DefaultLocale"] == "en-US"
    locale = documents["defaultLocale"]
    assert [locale[key] for key in ("PackageLocale", "Publisher", "PackageName", "License", "ShortDescription",
                                    "PackageUrl")] == [
        "en-US", "Velmarode Test", NAME, "MIT", "A demonstration of the launcher", "https://example.invalid/demo"]

    installers = {entry["InstallerType"]: entry for entry in documents["installer"]["Installers"]}
    assert sorted(installers) == ["nullsoft", "wix"]
    for kind, file in (("nullsoft", "%s-%s-setup.exe" % (NAME, VERSION)), ("wix", "%s-%s.msi" % (NAME, VERSION))):
        entry = installers[kind]
        assert (entry["Architecture"], entry["Scope"]) == ("x64", "user")
        assert entry["InstallerUrl"] == DOWNLOADS + "/" + quote(file)
        assert entry["InstallerSha256"].lower() == sums[file] == sha256(os.path.join(out, file))
    assert installers["nullsoft"]["InstallerSwitches"]["Silent"] == "/S"
    msi = os.path.join(out, "%s-%s.msi" % (NAME, VERSION))
    exported = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True, text=True, check=True)
    properties = dict(line.split("\t", 1) for line in exported.stdout.splitlines()[3:] if "\t" in line)
    assert installers["wix"]["ProductCode"] == properties["ProductCode"].strip()
    assert installers["wix"]["AppsAndFeaturesEntries"] == [{"ProductCode": properties["ProductCode"].strip(),
                                                            "UpgradeCode": properties["UpgradeCode"].strip()}]
    assert any(line.startswith("ship: winget: winget/manifests/v/VelmarodeTest/VelmarodeDemo/%s/" % VERSION)
               for line in lines), lines


def test_a_release_writes_the_bill_of_its_folder(released, source_dir):
    out, sums, _ = released
    name = "%s-%s.cdx.json" % (NAME, VERSION)
    assert sums[name] == sha256(os.path.join(out, name))
    check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=out, capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    with open(os.path.join(out, name), encoding="utf-8") as file:
        application = json.load(file)["metadata"]["component"]
    assert (application["name"], application["version"], application["publisher"], application["licenses"]) == (
        NAME, VERSION, "Velmarode Test", [{"expression": "MIT"}])
    assert {"type": "distribution", "url": DOWNLOADS + "/"} in application["externalReferences"]
    result = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), os.path.join(
        out, "%s-%s" % (NAME, VERSION)), "--sbom", os.path.join(out, name)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[-2].endswith("; none is a file of its own"), result.stdout


@pytest.mark.parametrize("changes, options, said", [
    pytest.param({"tool": ['download-url = "http://downloads.example.invalid/"'], "without": ["download-url"]}, [],
                 '%(pyproject)s: [tool.velmarode-launcher] download-url "http://downloads.example.invalid/" is no '
                 "https:// URL", id="a download-url that is not https"),
    pytest.param({}, ["--download-url", "ftp://downloads.example.invalid/"],
                 '--download-url "ftp://downloads.example.invalid/" is no https:// URL', id="a --download-url of ftp"),
    pytest.param({"tool": ['winget-id = "Velmarode"']}, [],
                 '%(pyproject)s: [tool.velmarode-launcher] winget-id "Velmarode" is no winget PackageIdentifier: it '
                 "has 1 part", id="a winget-id of one part"),
    pytest.param({"tool": ['app-id = "Velmarode.%s"' % ("x" * 33)]}, [],
                 '%(pyproject)s: [tool.velmarode-launcher] winget-id is not given, and the AppUserModelID', id="an "
                 "AppUserModelID outside winget's rule"),
    pytest.param({"without": ["description"], "project": ['description = "%s"' % ("long " * 60)]}, [],
                 '%(pyproject)s: [project] description: "long long', id="a description too long for winget"),
    pytest.param({"without": ["description"], "project": ['description = "A demo\\u0085of the launcher"']}, [],
                 "%(pyproject)s: [project] description holds a control character (U+0085), which ends a line",
                 id="a description holding NEL"),
    pytest.param({"without": ["download-url"], "tool": [
        'download-url = "https://deploy:TOKEN@downloads.example.invalid/demo/"']}, [],
                 '%(pyproject)s: [tool.velmarode-launcher] download-url "https://deploy:TOKEN@downloads.example.invalid'
                 '/demo/" holds a user name or a password', id="a download-url with a token"),
])
def test_refused_before_anything_is_made(kit, sources, tmp_path, changes, options, said):
    project = make_project(str(tmp_path / "project"), sources["python"], **changes)
    result = ship(kit, project, *options)
    lines = (result.stdout + result.stderr).splitlines()
    assert (result.returncode, len(lines)) == (1, 1), lines
    assert result.stderr.startswith("ship: " + said % {"pyproject": os.path.join(project, "pyproject.toml")}), lines
    assert not os.path.exists(os.path.join(project, "dist"))


@pytest.mark.parametrize("changes, line", [
    ({"without": ["license"]}, "winget: no manifests; for them, add [project] license"),
    ({"without": ["license", "description", "download-url"]}, "winget: no manifests; for them, add "
     "[tool.velmarode-launcher] download-url and [project] license and [project] description"),
    ({"without": ["license"], "project": ['license = {file = "LICENSE"}']},
     'winget: no manifests; for them, add [project] license as its name, such as "MIT"'),
    ({"tool": ["installers = []"]}, "winget: no manifests; for them, add an installer in [tool.velmarode-launcher] "
     "installers"),
])
def test_a_project_without_what_winget_needs_gets_no_manifests_and_a_line(sources, tmp_path, changes, line):
    project = make_project(str(tmp_path / "project"), sources["python"], **changes)
    write(os.path.join(project, "LICENSE"), "Copyright Velmarode Test\n")
    assert winget_plan(read_settings(project)) == (None, line)


@pytest.mark.parametrize("home_page, why", [
    ("https://", 'is no http:// or https:// URL'),
    ("https://example.invalid/a demo", "holds a space or a control character"),
], ids=["https:// alone", "a space"])
def test_a_home_page_winget_cannot_take_is_refused_naming_the_key(sources, tmp_path, home_page, why):
    """Such a page would fail winget's schema and the list of installed programs alike."""
    project = make_project(str(tmp_path / "project"), sources["python"], without=["urls"], project=[
        'urls = {Homepage = "%s"}' % home_page])
    with pytest.raises(Refusal) as refused:
        read_settings(project)
    assert str(refused.value).endswith('[project] urls Homepage "%s" %s' % (home_page.replace("\\n", "\n"), why))


@pytest.mark.parametrize("expression, choice", [
    ("MIT", {"expression": "MIT"}),
    ("mit OR Apache-2.0", {"expression": "MIT OR Apache-2.0"}),
    ("LicenseRef-Velmarode-Own", {"expression": "LicenseRef-Velmarode-Own"}),
    ("Proprietary", {"license": {"name": "Proprietary"}}),
    ("(MIT", {"license": {"name": "(MIT"}}),
    ("MIT OR", {"license": {"name": "MIT OR"}}),
], ids=["an SPDX identifier", "an expression in another case", "a license reference", "a license's name",
        "an unbalanced parenthesis", "an operator without its operand"])
def test_only_an_spdx_expression_is_written_as_one(sources, tmp_path, expression, choice):
    project = make_project(str(tmp_path / "project"), sources["python"], without=["license"], project=[
        'license = "%s"' % expression])
    settings = read_settings(project)
    assert project_application(settings).licenses == [choice]
    plan, _ = winget_plan(settings)
    assert plan.license == (choice.get("expression") or choice["license"]["name"])


def test_the_license_of_a_file_is_named_by_its_classifier(sources, tmp_path):
    project = make_project(str(tmp_path / "project"), sources["python"], without=["license"], project=[
        'license = {file = "LICENSE"}', 'classifiers = ["License :: OSI Approved :: MIT License"]'])
    write(os.path.join(project, "LICENSE"), "Copyright Velmarode Test\n")
    settings = read_settings(project)
    plan, _ = winget_plan(settings)
    assert (plan.identifier, plan.license, settings.download_url) == (IDENTIFIER, "MIT", DOWNLOADS + "/")


@pytest.mark.parametrize("tool, name, identifier", [
    ([], NAME, IDENTIFIER),
    (['display-name = "My Demo"'], "My Demo", IDENTIFIER),
], ids=["the launcher's name", "display-name"])
def test_winget_s_package_name_is_the_name_users_see_and_its_identifier_the_launcher_s(sources, tmp_path, tool, name,
                                                                                        identifier):
    plan, _ = winget_plan(read_settings(make_project(str(tmp_path / "project"), sources["python"], tool=tool)))
    assert (plan.name, plan.identifier) == (name, identifier)


@pytest.mark.parametrize("per_machine, version, scope, listed", [
    (False, "1.2.0", "user", None),
    (True, "1.2", "machine", "1.2.0"),
])
def test_the_msi_entry_takes_its_scope_and_codes_from_the_settings(tmp_path, per_machine, version, scope, listed):
    """The codes are the package's own (velmarode_launcher/installers/msi.py derives them
    from the folder); the version the list of installed programs shows is
    given when it is not the package's version."""
    folder = str(tmp_path / "folder")
    write(os.path.join(folder, "Demo.exe"), "MZ")
    write(str(tmp_path / "Demo.msi"), "package")
    settings = Settings(name="Demo", version=version, publisher="Velmarode Test", per_machine=per_machine,
                        desktop_shortcut=False, msi_version=version, download_url=DOWNLOADS + "/")
    entry, = installer_entries(settings, folder, {"msi": ("Demo 1.2.msi", str(tmp_path / "Demo.msi"))})
    codes = product_codes({"name": "Demo", "publisher": "Velmarode Test", "per_machine": per_machine,
                           "desktop_shortcut": False}, "1.2.0", folder)
    assert (entry["Scope"], entry["InstallerUrl"], entry["ProductCode"]) == (
        scope, DOWNLOADS + "/Demo%201.2.msi", "{%s}" % codes["product"])
    wanted = {"ProductCode": "{%s}" % codes["product"], "UpgradeCode": "{%s}" % codes["upgrade"]}
    assert entry["AppsAndFeaturesEntries"] == [dict(wanted, DisplayVersion=listed) if listed else wanted]
