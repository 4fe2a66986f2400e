"""Deltas, made by the kit from an earlier release's archive and applied by
the shipped package with this machine's Python: reproducible bytes holding
only what changed, each base that is no older release of the application
refused in one line, and the new folder built beside the installed one,
checked whole, with a changed installed file falling back to the setup
program and a delta that is not what its list says refused with nothing
changed. The swap itself, under Wine, is delta_windows_test.py's."""
import hashlib
import json
import os
import shutil
import zipfile

import pytest

from shipped_folder import files_below, read, write
from velmarode_launcher.bundle.archive import write_archive
from velmarode_launcher.bundle.updater import MODULE, SETTINGS, SHIPPED, load_package
from velmarode_launcher.errors import Refusal
from velmarode_launcher.update.delta import write_delta
from velmarode_launcher.update.delta_base import read_base

NAME = "Velmarode Delta"
SITE = "Lib/site-packages/"
LIST = "uninstall.list"


def release_folder(folder, version, files):
    """A shipped folder of NAME `version`: the update package of this
    checkout, its settings and `files` ({relative path: bytes})."""
    shutil.copytree(os.path.join(SHIPPED, MODULE), os.path.join(folder, *SITE.split("/"), MODULE),
                    ignore=shutil.ignore_patterns("__pycache__"))
    write(os.path.join(folder, *(SITE + SETTINGS).split("/")), json.dumps(
        {"name": NAME, "version": version, "download_url": "https://example.invalid/", "public_key": "00" * 32}))
    for path, data in files.items():
        write(os.path.join(folder, *path.split("/")), data)
    os.makedirs(os.path.join(folder, "empty"), exist_ok=True)
    return folder


OLD_FILES = {"python.exe": b"MZ interpreter" * 100, "Apps/Velmarode/main.py": b"print('1.0')\n",
             "Apps/Velmarode/gone.py": b"# only in 1.0\n", "data/same.bin": os.urandom(4096)}
NEW_FILES = dict(OLD_FILES, **{"Apps/Velmarode/main.py": b"print('1.1')\n", "noise.bin": os.urandom(8192),
                               "Apps/Velmarode/text.py": b"# compresses well\n" * 400})
del NEW_FILES["Apps/Velmarode/gone.py"]


@pytest.fixture
def releases(tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    old = release_folder(str(tmp_path / "old" / NAME), "1.0", OLD_FILES)
    new = release_folder(str(tmp_path / "new" / NAME), "1.1", NEW_FILES)
    archive = str(tmp_path / ("%s-1.0-win_amd64.zip" % NAME))
    write_archive(old, NAME, archive)
    return old, new, archive


def make_delta(new, archive, target, version="1.1"):
    base = read_base(archive, "--previous " + archive, NAME, version)
    write_delta(new, NAME, base, version, target, {LIST: "fpython.exe\n".encode("utf-16-le")})
    return target


def test_a_delta_carries_what_changed_in_reproducible_bytes(releases, tmp_path):
    old, new, archive = releases
    first = make_delta(new, archive, str(tmp_path / "first.delta"))
    second = make_delta(new, archive, str(tmp_path / "second.delta"))
    assert read(first) == read(second)
    with zipfile.ZipFile(first) as delta:
        infos = {info.filename: info for info in delta.infolist()}
        listed = json.loads(delta.read("delta.json"))
    assert list(infos) == ["delta.json"] + sorted("files/" + path for path in (
        "Apps/Velmarode/main.py", "Apps/Velmarode/text.py", "noise.bin", LIST, SITE + SETTINGS))
    # The smaller of lzma and stored: random bytes do not compress.
    assert infos["files/noise.bin"].compress_type == zipfile.ZIP_STORED
    assert infos["files/Apps/Velmarode/text.py"].compress_type == zipfile.ZIP_LZMA
    assert (listed["from"], listed["to"], listed["removed"]) == ("1.0", "1.1", ["Apps/Velmarode/gone.py"])
    assert "empty" in listed["folders"]
    expected = {path: [len(data), hashlib.sha256(data).hexdigest()] for path, data in NEW_FILES.items()}
    assert {path: [size, digest] for path, size, digest in listed["files"] if path in NEW_FILES} == expected
    assert {path for path, _, _ in listed["files"]} == set(files_below(new)) | {LIST}


def hostile_zip(path, entries, link=None):
    """A zip of NAME's folder holding `entries` ({member: bytes}); `link`, a
    member written as a symbolic link."""
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("%s/%s%s" % (NAME, SITE, SETTINGS), json.dumps({"name": NAME, "version": "1.0"}))
        for member, data in entries.items():
            archive.writestr(member, data)
        if link:
            info = zipfile.ZipInfo(link)
            info.external_attr = 0o120777 << 16
            archive.writestr(info, "/etc/passwd")
    return path


def bomb(path):
    """A zip whose one member unpacks to more than a folder can hold."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open(NAME + "/huge.bin", "w", force_zip64=True) as member:
            block = bytes(1 << 24)
            for _ in range(65):
                member.write(block)
    return path


@pytest.mark.parametrize("make, version, said", [
    (lambda path: hostile_zip(path, {NAME + "/../evil.txt": b"x"}), "1.1", "would land outside the folder"),
    (lambda path: hostile_zip(path, {"/" + NAME + "/evil.txt": b"x"}), "1.1", "would land outside the folder"),
    (lambda path: hostile_zip(path, {}, link=NAME + "/link"), "1.1", "link"),
    (lambda path: hostile_zip(path, {NAME + "/a.txt": b"1", NAME + "/A.TXT": b"2"}), "1.1", "twice"),
    (lambda path: hostile_zip(path, {"Other/a.txt": b"1"}), "1.1", "outside the folder %s/" % NAME),
    (lambda path: hostile_zip(path, {}), "1.0", "not older than this release's 1.0"),
    (lambda path: hostile_zip(path, {}), "0.9", "not older than this release's 0.9"),
    (lambda path: write(path, b"PK\x03\x04 not a zip") or path, "1.1", "is damaged"),
    (bomb, "1.1", "unpacks to 1040 MiB"),
], ids=["..", "an absolute path", "a link", "a name twice", "another folder", "the same version", "a newer one",
        "no zip", "a bomb"])
def test_a_base_that_is_no_older_release_of_the_application_is_refused_in_one_line(tmp_path, make, version, said):
    path = make(str(tmp_path / "base.zip"))
    with pytest.raises(Refusal) as refused:
        read_base(path, "--previous base.zip", NAME, version)
    assert said in str(refused.value) and "\n" not in str(refused.value), str(refused.value)
    assert str(refused.value).startswith("--previous base.zip ")


def test_a_base_of_another_application_is_refused(tmp_path):
    path = str(tmp_path / "base.zip")
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("%s/%s%s" % (NAME, SITE, SETTINGS), json.dumps({"name": "Other", "version": "1.0"}))
    with pytest.raises(Refusal, match="^--previous base.zip is a release of Other, not of %s$" % NAME):
        read_base(path, "--previous base.zip", NAME, "1.1")


class Offered:
    """What prepare() reads of the Update: the application's name and the new version."""
    name, version = NAME, "1.1"


@pytest.fixture
def installed(releases, tmp_path):
    """1.0 as its setup program installed it, with the uninstaller, its
    list and a file the user added; the package loaded from there."""
    old, new, archive = releases
    folder = str(tmp_path / "Programs" / NAME)
    shutil.copytree(old, folder)
    write(os.path.join(folder, "uninstall.exe"), b"MZ uninstaller")
    write(os.path.join(folder, LIST), "fpython.exe\nfApps\\Velmarode\\gone.py\n".encode("utf-16-le"))
    write(os.path.join(folder, "settings.ini"), b"the user's\n")
    write(os.path.join(folder, "Apps", "Velmarode", "__pycache__", "main.cpython-37.pyc"), b"compiled")
    module = load_package(os.path.join(folder, *SITE.split("/"), MODULE), "velmarode_update_" + tmp_path.name)
    return folder, module, make_delta(new, archive, str(tmp_path / "1.0-to-1.1.delta"))


def test_the_new_folder_is_built_beside_the_installed_one_and_checked(installed, releases):
    folder, module, delta = installed
    new = releases[1]
    before = {path: read(os.path.join(folder, path)) for path in files_below(folder)}
    plan = module.applying.prepare(Offered(), delta, folder)
    built = plan["work"] + "/new"
    assert plan["work"] == folder + ".update" and os.path.isdir(built)
    assert files_below(built) == sorted(files_below(new) + [LIST, "uninstall.exe", "settings.ini"])
    for path in files_below(new):
        assert read(os.path.join(built, path)) == read(os.path.join(new, path)), path
    assert read(os.path.join(built, "settings.ini")) == b"the user's\n"
    # The installation is untouched until the swap.
    assert {path: read(os.path.join(folder, path)) for path in files_below(folder)} == before


def test_an_installed_file_that_differs_says_why_and_leaves_nothing(installed):
    folder, module, delta = installed
    write(os.path.join(folder, "data", "same.bin"), b"changed by hand")
    with pytest.raises(module.applying.Differs, match=r"^The installed file data/same\.bin differs from what its "
                                                      r"release shipped: the setup program is installed instead\.$"):
        module.applying.prepare(Offered(), delta, folder)
    assert not os.path.exists(folder + ".update/new") and not os.path.exists(folder + ".update/partial")


def rewritten(delta, change):
    """The delta with its members passed through change(name, data) (None drops one)."""
    with zipfile.ZipFile(delta) as archive:
        members = [(info, archive.read(info)) for info in archive.infolist()]
    with zipfile.ZipFile(delta, "w") as archive:
        for info, data in members:
            data = change(info.filename, data)
            if data is not None:
                archive.writestr(info, data)


def listed_change(change):
    def changed(name, data):
        if name != "delta.json":
            return data
        listed = json.loads(data)
        change(listed)
        return json.dumps(listed).encode()
    return changed


@pytest.mark.parametrize("change, said", [
    (lambda name, data: data[:-1] + b"!" if name == "files/noise.bin" else data, "noise.bin is not the file its list names"),
    (lambda name, data: data + b"!" if name == "files/noise.bin" else data, "noise.bin is not of the size"),
    (lambda name, data: None if name == "files/noise.bin" else data, "not the ones its list says it carries"),
    (listed_change(lambda listed: listed["files"].append(["../evil.txt", 1, "0" * 64])), "no path below the folder"),
    (listed_change(lambda listed: listed["folders"].append("C:/Windows")), "no path below the folder"),
    (listed_change(lambda listed: listed["files"].append(["NUL.txt", 1, "0" * 64])), "no path below the folder"),
    (listed_change(lambda listed: listed.update({"from": "0.9"})), "does not go from the running 1.0 to 1.1"),
    (listed_change(lambda listed: listed.update({"name": "Other"})), "not a delta of %s" % NAME),
], ids=["a byte changed", "a larger file", "a file left out", "a path outside", "a drive", "a device",
        "another version", "another application"])
def test_a_delta_that_is_not_what_its_list_says_is_refused_with_nothing_changed(installed, change, said):
    folder, module, delta = installed
    rewritten(delta, change)
    before = files_below(folder)
    with pytest.raises(module.UpdateError) as refused:
        module.applying.prepare(Offered(), delta, folder)
    assert said in str(refused.value), str(refused.value)
    assert files_below(folder) == before and not os.path.exists(folder + ".update/new")
