"""Walking a tree without following a link: each link named with where it
points, whatever it points to (a file outside, /usr, nothing, itself), and
a zip's link entries."""
import os
import stat
import zipfile

import pytest

from velmarode_launcher import no_links
from velmarode_launcher.errors import Refusal
from shipped_folder import write


@pytest.fixture
def tree(tmp_path):
    top = str(tmp_path / "app")
    write(os.path.join(top, "Apps", "Velmarode", "main.py"), "")
    write(os.path.join(top, "Apps", "Velmarode", "data", "table.txt"), "")
    return top


@pytest.mark.parametrize("name, target", [
    ("notes.txt", "/etc/shadow"),
    ("site-packages", "/usr"),
    ("dangling", "/nowhere/at/all"),
    ("loop", "loop"),
    ("inside", "data"),
], ids=["file outside", "folder outside", "dangling", "loop", "folder inside"])
def test_each_link_is_named_with_its_target_and_never_followed(tree, name, target):
    os.symlink(target, os.path.join(tree, "Apps", "Velmarode", name))
    walked = [os.path.relpath(os.path.join(root, entry), tree) for root, folders, files, _ in no_links.walk(tree)
              for entry in folders + files]
    assert sorted(walked) == ["Apps", "Apps/Velmarode", "Apps/Velmarode/data", "Apps/Velmarode/data/table.txt",
                              "Apps/Velmarode/main.py"]
    assert no_links.links_below(tree) == [("Apps/Velmarode/" + name, target)]
    with pytest.raises(Refusal) as refusal:
        no_links.refuse_links_below(tree, "--app src")
    assert str(refusal.value).startswith("--app src holds a symbolic link Apps/Velmarode/%s -> %s: " % (name, target))


def test_a_top_that_is_a_link_is_not_walked(tmp_path, tree):
    os.symlink(tree, str(tmp_path / "link"))
    assert list(no_links.walk(str(tmp_path / "link"))) == []
    assert no_links.links_below(str(tmp_path / "link")) == [(".", tree)]


def test_several_links_are_counted_in_the_one_line(tree):
    for name in ("a", "b", "c"):
        os.symlink("/etc/passwd", os.path.join(tree, name))
    with pytest.raises(Refusal, match=r"a -> /etc/passwd \(and 2 more links\)"):
        no_links.refuse_links_below(tree, "the folder")


def test_a_zip_link_entry_is_named_with_its_target(tmp_path):
    path = str(tmp_path / "python.zip")
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("python.exe", b"MZ")
        link = zipfile.ZipInfo("Lib/os.py")
        link.create_system = 3
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        archive.writestr(link, "/usr/lib/python3.11/os.py")
    with zipfile.ZipFile(path) as archive:
        assert no_links.zip_links(archive) == [("Lib/os.py", "/usr/lib/python3.11/os.py")]
        with pytest.raises(Refusal, match="^--python python.zip holds a symbolic link Lib/os.py -> /usr/lib"):
            no_links.refuse_zip_links(archive, "--python python.zip")
