"""The shipped update module with this machine's Python, against a local
HTTPS server: Ed25519 verification of openssl's signatures and of RFC
8032's test vectors, PEP 440's order (Debian's packaging as the oracle),
the newer release found and its setup program downloaded, checked and
started, and each feed or download that must not be believed refused with
its sentence and nothing started."""
import base64
import json
import os
import shutil
import subprocess
import time

import pytest
from packaging.version import Version

from velmarode_launcher.bundle.updater import MODULE, SETTINGS, SHIPPED, load_package
from update_server import Drip, UpdateServer

NAME = "Velmarode Demo"
SETUP = NAME + "-2.0-setup.exe"
SETUP_BYTES = b"MZ a setup program stand-in " * 4000


def openssl(*arguments, **keywords):
    return subprocess.run(["openssl"] + list(arguments), check=True, capture_output=True, **keywords).stdout


def make_key(path):
    openssl("genpkey", "-algorithm", "ed25519", "-out", path)
    return openssl("pkey", "-in", path, "-pubout", "-outform", "DER")[-32:]


def openssl_sign(key, data, folder):
    message = os.path.join(folder, "message")
    with open(message, "wb") as file:
        file.write(data)
    return openssl("pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", message)


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("update"))


@pytest.fixture(scope="module")
def keys(work):
    return {name: (os.path.join(work, name + ".pem"), make_key(os.path.join(work, name + ".pem")))
            for name in ("publisher", "another")}


@pytest.fixture(scope="module")
def server(work):
    server = UpdateServer(os.path.join(work, "pki"))
    yield server
    server.stop()


def load(folder, settings, tag):
    """The shipped module as the folder holds it, with its settings beside it."""
    os.makedirs(folder)
    copy_package(os.path.join(folder, MODULE))
    with open(os.path.join(folder, SETTINGS), "w") as file:
        json.dump(settings, file)
    return load_package(os.path.join(folder, MODULE), "velmarode_update_" + tag)


def copy_package(target):
    shutil.copytree(os.path.join(SHIPPED, MODULE), target, ignore=shutil.ignore_patterns("__pycache__"))


@pytest.fixture
def update(keys, server, tmp_path, monkeypatch):
    """The module of version 1.0 in a folder the setup program installed,
    trusting the server's CA, its setup program's start recorded."""
    monkeypatch.setenv("SSL_CERT_FILE", server.ca)
    monkeypatch.setenv("LOCALAPPDATA", str(tmp_path / "local"))
    module = load(str(tmp_path / "site"), {"name": NAME, "version": "1.0", "download_url": server.url,
                                            "public_key": keys["publisher"][1].hex()}, tmp_path.name)
    installed = tmp_path / "installed"
    installed.mkdir()
    (installed / "uninstall.exe").write_bytes(b"MZ")
    monkeypatch.setattr(module.installation, "installed_folder", lambda: str(installed))
    module.started = []
    monkeypatch.setattr(module.installation, "start_setup", lambda path, pid: module.started.append((path, pid)))
    return module


def publish(server, keys, work, key="publisher", changed=None, setup_bytes=SETUP_BYTES, declared=None, raw=None,
            **fields):
    """Serves a feed of version 2.0 (with `fields` changed), signed by `key`
    with openssl, and its setup program (`setup_bytes`, declared as so many
    bytes), in one file as the release writes it: the signature's line, then
    the signed bytes; `changed` alters the feed's bytes after signing, `raw`
    is signed in place of the feed."""
    feed = {"name": NAME, "version": "2.0", "published": int(time.time()) - 60, "expires": int(time.time()) + 86400,
            "setup": {"file": SETUP, "size": len(SETUP_BYTES), "sha256": __import__("hashlib").sha256(
                SETUP_BYTES).hexdigest()}}
    feed.update(fields)
    data = raw if raw is not None else json.dumps(feed).encode()
    signature = base64.b64encode(openssl_sign(keys[key][0], data, work)) + b"\n"
    server.files.clear()
    server.files.update({"/update.feed": signature + (changed(data) if changed else data),
                         "/" + SETUP.replace(" ", "%20"): (setup_bytes, declared or len(setup_bytes))})


# RFC 8032, section 7.1: secret key, public key, message, signature.
RFC_8032 = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f059"
     "5bbe24655141438e7a100b"),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4"
     "302aeeb00d291612bb0c00"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e971"
     "6ed28dc027beceea1ec40a"),
]


@pytest.mark.parametrize("secret, public, message, signature", RFC_8032)
def test_rfc_8032_test_vectors(update, secret, public, message, signature):
    public, message, signature = bytes.fromhex(public), bytes.fromhex(message), bytes.fromhex(signature)
    assert update.ed25519_verify(public, message, signature)
    assert not update.ed25519_verify(public, message + b"x", signature)
    assert not update.ed25519_verify(public, message, signature[:-1] + bytes([signature[-1] ^ 1]))
    # S not reduced below the group's order, as a malleable signature would be.
    s = int.from_bytes(signature[32:], "little") + update.ed25519.L
    assert not update.ed25519_verify(public, message, signature[:32] + s.to_bytes(32, "little"))


@pytest.mark.parametrize("length", [1, 64, 1000, 100000])
def test_signatures_made_by_openssl_are_accepted_and_a_changed_one_is_not(update, keys, work, length):
    message = os.urandom(length)
    key, public = keys["publisher"]
    signature = openssl_sign(key, message, work)
    assert update.ed25519_verify(public, message, signature)
    assert not update.ed25519_verify(keys["another"][1], message, signature)
    assert not update.ed25519_verify(public, bytes([message[0] ^ 0x80]) + message[1:], signature)


ORDERED = ["0.9", "1.0.dev1", "1.0a1.dev2", "1.0a1", "1.0a2", "1.0b1", "1.0rc1", "1.0", "1.0.post1.dev1",
           "1.0.post1", "1.0.1", "1.1.dev1", "1.1", "1.2", "1.10", "2.0rc2", "2.0", "1!0.1"]
SPELLINGS = ["1.0.0", "1", "1.0-1", "1.0.post1", "1.0c1", "1.0RC1", "v1.0", "1.0alpha1", "1.0-dev1", "1.0_beta2"]


def test_versions_ordered_as_pep_440_orders_them(update):
    versions = ORDERED + SPELLINGS
    for left in versions:
        for right in versions:
            wanted = (Version(left) > Version(right)) - (Version(left) < Version(right))
            key_left, key_right = update.version_key(left), update.version_key(right)
            assert (key_left > key_right) - (key_left < key_right) == wanted, (left, right)


@pytest.mark.parametrize("text", ["1.0+local.7", "banana", "", "1..0", "1.0-"])
def test_a_version_it_cannot_order(update, text):
    assert update.version_key(text) is None


def test_check_finds_the_newer_release_and_install_downloads_checks_and_starts_it(update, server, keys, work,
                                                                                     tmp_path):
    publish(server, keys, work)
    updates = tmp_path / "local" / NAME / "updates"
    updates.mkdir(parents=True)
    (updates / (NAME + "-1.5-setup.exe")).write_bytes(b"an earlier update's download")
    (updates / ".download-k2x9.part").write_bytes(b"a download that was stopped")
    # Not the module's: another application's, or the user's.
    others = ["Other App-1.0-setup.exe", "notes.txt"]
    for other in others:
        (updates / other).write_bytes(b"not the update module's")

    found = update.check()
    assert (found.name, found.version, found.size) == (NAME, "2.0", len(SETUP_BYTES))
    assert found.url == server.url + SETUP.replace(" ", "%20")
    assert found.installable is True
    said = []
    found.install(progress=lambda done, total: said.append((done, total)))
    assert sorted(os.listdir(str(updates))) == sorted([SETUP] + others)
    assert (updates / SETUP).read_bytes() == SETUP_BYTES
    assert update.started == [(str(updates / SETUP), os.getpid())]
    # From nothing to the whole, never back, each time out of the feed's size.
    assert said[0] == (0, len(SETUP_BYTES)) and said[-1] == (len(SETUP_BYTES), len(SETUP_BYTES)) and len(said) > 2
    assert [done for done, _ in said] == sorted(done for done, _ in said) and {total for _, total in said} == {
        len(SETUP_BYTES)}
    assert update.version == "1.0"


class Cancelled(Exception):
    """What a progress callback raises to stop the download."""


def test_a_progress_that_raises_stops_the_download_with_its_own_exception(update, server, keys, work, tmp_path):
    publish(server, keys, work)
    found = update.check()

    def cancel(done, total):
        if done:
            raise Cancelled()
    with pytest.raises(Cancelled):
        found.install(progress=cancel)
    assert update.started == []
    assert os.listdir(str(tmp_path / "local" / NAME / "updates")) == []


def test_the_running_release_is_no_update(update, server, keys, work):
    publish(server, keys, work, version="1.0")
    assert update.check() is None


@pytest.mark.parametrize("changes, said", [
    ({"changed": lambda data: data.replace(b'"2.0"', b'"2.1"')},
     "The feed's signature does not match: it was changed, or not signed with the publisher's key."),
    ({"key": "another"}, "The feed's signature does not match: it was changed, or not signed with the publisher's key."),
    ({"expires": int(time.time()) - 3600}, "The feed expired on "),
    ({"expires": "tomorrow"}, "The feed is signed but its expiry is not a number of seconds."),
    ({"version": "0.9"}, "The feed offers 0.9, older than the running 1.0: an older release is not installed again."),
    ({"version": "1.0rc1"}, "The feed offers 1.0rc1, older than the running 1.0"),
    ({"name": "Another App"}, "The feed is for Another App, not for %s." % NAME),
    ({"version": "2.0+local"}, "The feed's version 2.0+local is not one that can be ordered."),
    ({"setup": {"file": "..\\..\\evil.exe", "size": 1, "sha256": "0" * 64}},
     "The feed's setup program is not named by a file name, a size and a SHA-256."),
    ({"changed": lambda data: data + b" " * (10 << 20)}, "is larger than the 65536 bytes it may have."),
    ({"raw": b"[" * 30000 + b"]" * 30000},
     "The feed is signed but does not hold a release's name, version, expiry and setup program."),
    ({"version": "1.1prev\u0131ew1"}, "is not one that can be ordered."),
    ({"version": "2." + "9" * 5000}, "is not one that can be ordered."),
] + [({"setup": {"file": name, "size": 1, "sha256": "0" * 64}},
      "The feed's setup program is not named by a file name, a size and a SHA-256.") for name in (
    "CON.exe", "NUL.exe", "COM1.exe", "CON .exe", "lpt\u00b9.exe", "aux.setup.exe", "setup\udc80.exe")], ids=[
    "a changed byte", "another key", "expired", "an expiry that is no number", "older", "an older pre-release",
    "another name", "a local version", "a path for a name", "a feed of 10 MiB", "30,000-deep JSON",
    "a dotless i in preview", "a part of 5,000 digits", "CON.exe", "NUL.exe", "COM1.exe", "CON space .exe",
    "lpt superscript one", "aux.setup.exe", "a lone surrogate"])
def test_a_feed_not_to_be_believed_is_refused_with_its_sentence(update, server, keys, work, changes, said):
    publish(server, keys, work, **changes)
    with pytest.raises(update.UpdateError) as refused:
        update.check()
    assert said in str(refused.value)
    assert str(refused.value).count(".") >= 1 and "\n" not in str(refused.value)


def test_a_feed_without_its_signature_line_is_refused(update, server, keys, work):
    """A feed of two files (update.json and its .sig) is not read."""
    publish(server, keys, work)
    server.files["/update.feed"] = server.files["/update.feed"].partition(b"\n")[2]
    with pytest.raises(update.UpdateError, match=r"^The feed does not begin with its signature, as base64 text\.$"):
        update.check()


def test_check_ends_at_its_deadline_however_slowly_the_server_sends(update, server, keys, work):
    """One byte every half second would take hours to fill the feed's bound."""
    publish(server, keys, work)
    server.files["/update.feed"] = Drip()
    with pytest.raises(update.UpdateError, match=r"^The update feed could not be fetched from \S+update\.feed within "
                                                 r"2 seconds\.$"):
        update.check(timeout=2)


@pytest.mark.parametrize("in_the_way, said", [
    (SETUP, "The setup program cannot be written into "),
    (SETUP + ".part", None),
], ids=["a folder of the setup's name", "a folder of the name a download once had"])
def test_a_folder_in_the_download_s_way(update, server, keys, work, tmp_path, in_the_way, said):
    publish(server, keys, work)
    (tmp_path / "local" / NAME / "updates" / in_the_way).mkdir(parents=True)
    found = update.check()
    if said is None:
        found.install()
        assert len(update.started) == 1
        return
    with pytest.raises(update.UpdateError) as refused:
        found.install()
    assert str(refused.value).startswith(said) and update.started == []


def test_a_setup_program_not_yet_there_is_said_to_be_published(update, server, keys, work):
    publish(server, keys, work)
    found = update.check()
    del server.files["/" + SETUP.replace(" ", "%20")]
    with pytest.raises(update.UpdateError, match=r"^The setup program of %s 2\.0 is not at \S+: the release is being "
                                                 r"published, or was taken down; try again later\.$" % NAME):
        found.install()


def test_install_ends_at_its_deadline(update, server, keys, work):
    publish(server, keys, work)
    found = update.check()
    server.files["/" + SETUP.replace(" ", "%20")] = Drip(len(SETUP_BYTES))
    with pytest.raises(update.UpdateError, match=r"^The setup program could not be fetched from \S+ within 2 "
                                                 r"seconds\.$"):
        found.install(timeout=2)
    assert update.started == []


PARTIAL = ".download-%s.part" % SETUP


@pytest.mark.parametrize("changes, said, left", [
    ({"setup_bytes": SETUP_BYTES + b"!"}, "is larger than the %d bytes it may have." % len(SETUP_BYTES), []),
    ({"setup_bytes": SETUP_BYTES[:-1] + b"!"}, "is not the one the feed names: its SHA-256 differs.", []),
    # What came of a download cut short is kept, for the next one to go on from.
    ({"setup_bytes": SETUP_BYTES[:5000], "declared": len(SETUP_BYTES)}, "ended after 5000 of its %d bytes." % len(
        SETUP_BYTES), [PARTIAL]),
    ({"setup_bytes": SETUP_BYTES[:-1]}, "ended after %d of its %d bytes." % (len(SETUP_BYTES) - 1, len(SETUP_BYTES)),
     [PARTIAL]),
], ids=["larger than the feed says", "another SHA-256", "cut short", "smaller than the feed says"])
def test_a_setup_program_not_the_one_of_the_feed_is_refused_and_not_started(update, server, keys, work, tmp_path,
                                                                              changes, said, left):
    publish(server, keys, work, **changes)
    found = update.check()
    with pytest.raises(update.UpdateError) as refused:
        found.install()
    assert said in str(refused.value)
    assert update.started == []
    assert os.listdir(str(tmp_path / "local" / NAME / "updates")) == left


@pytest.mark.parametrize("where, said", [
    ("a folder the setup program did not install",
     "was not installed by its setup program (it came from the MSI or the archive)"),
    ("an MSIX package", "was installed from its MSIX package, so it cannot replace its own files"),
])
def test_a_copy_not_installed_by_the_setup_program_still_checks_but_refuses_to_install(update, server, keys, work,
                                                                                        tmp_path, monkeypatch, where,
                                                                                        said):
    publish(server, keys, work)
    if where == "an MSIX package":
        monkeypatch.setattr(update.installation, "packaged", lambda: True)
    else:
        monkeypatch.setattr(update.installation, "installed_folder", lambda: str(tmp_path))
    found = update.check()
    # Said before the user is asked, in the words install() raises.
    assert said in found.installable
    with pytest.raises(update.UpdateError) as refused:
        found.install()
    assert str(refused.value) == found.installable
    assert update.started == [] and not (tmp_path / "local").exists()


def test_a_redirect_to_plain_http_is_refused(update, server, keys, work):
    publish(server, keys, work)
    server.files["/update.feed"] = "http://127.0.0.1:1/update.feed"
    with pytest.raises(update.UpdateError, match=r"^The update feed at https://127\.0\.0\.1:\d+/update\.feed "
                                                 r"redirects to http://127\.0\.0\.1:1/update\.feed, which is not "
                                                 r"HTTPS\.$"):
        update.check()


@pytest.mark.parametrize("call, what, path", [
    (lambda update, found: update.check(), "update feed", "update.feed"),
    (lambda update, found: found.install(), "setup program", SETUP.replace(" ", "%20")),
], ids=["check", "install"])
def test_a_certificate_not_trusted_is_said_in_one_sentence_naming_the_host(update, server, keys, work, monkeypatch,
                                                                           call, what, path):
    publish(server, keys, work)
    found = update.check()
    monkeypatch.setenv("SSL_CERT_FILE", keys["publisher"][0])  # no CA at all
    with pytest.raises(update.UpdateError) as refused:
        call(update, found)
    assert str(refused.value) == ("The %s could not be fetched from %s%s: the certificate of 127.0.0.1 is not "
                                  "trusted on this machine." % (what, server.url, path))
    assert update.started == []


@pytest.mark.parametrize("settings", [
    {"name": NAME, "version": "1.0", "download_url": "https://127.0.0.1:1/", "public_key": "00" * 31},
    {"name": NAME, "version": "1.0", "download_url": "http://127.0.0.1:1/", "public_key": "00" * 32},
    {"name": NAME, "version": "1.0", "public_key": "00" * 32},
    ["not", "an", "object"],
], ids=["a short key", "not HTTPS", "no download URL", "no object"])
def test_settings_that_are_not_the_module_s_are_said_in_one_sentence(tmp_path, settings):
    module = load(str(tmp_path / "site"), settings, tmp_path.name)
    with pytest.raises(module.UpdateError, match=r"^This application's update settings \(velmarode_update_settings."
                                                 r"json\) cannot be read\.$"):
        module.check()


@pytest.mark.parametrize("feed_name, setup_name, said", [
    (NAME, SETUP, None),
    ("Another App", SETUP, "The feed is for Another App, not for %s." % NAME),
    (NAME, ".%s-2.0-setup.exe" % NAME, "The feed's setup program is not named by a file name, a size and a SHA-256."),
    (NAME, "x" * 201 + ".exe", "The feed's setup program is not named by a file name, a size and a SHA-256."),
], ids=["the release's own feed", "another name", "a name beginning with a dot", "a name of 205 characters"])
def test_the_release_reads_its_feed_back_with_the_folder_s_module(keys, tmp_path, feed_name, setup_name, said):
    """The kit's feed writer, judged by the module the folder ships, with that folder's settings."""
    from velmarode_launcher.errors import Refusal
    from velmarode_launcher.update.feed import write_feed
    from velmarode_launcher.update.verify import verify_feed
    folder = tmp_path / "folder"
    site_packages = folder / "Lib" / "site-packages"
    site_packages.mkdir(parents=True)
    copy_package(str(site_packages / MODULE))
    (site_packages / SETTINGS).write_text(json.dumps({"name": NAME, "version": "2.0", "download_url":
                                                      "https://downloads.example.invalid/", "public_key":
                                                      keys["publisher"][1].hex()}))
    setup = tmp_path / setup_name
    setup.write_bytes(SETUP_BYTES)
    published = 1700000000
    write_feed(str(tmp_path), feed_name, "2.0", published, published + 86400, str(setup), keys["publisher"][0])
    if said is None:
        verify_feed(str(folder), str(tmp_path / "update.feed"), published)
        return
    with pytest.raises(Refusal) as refused:
        verify_feed(str(folder), str(tmp_path / "update.feed"), published)
    assert str(refused.value) == "the update module of %s would refuse this release's feed: %s" % (folder, said)


def test_download_goes_on_from_where_a_download_cut_short_stopped_and_install_then_starts_at_once(
        update, server, keys, work, tmp_path):
    publish(server, keys, work, setup_bytes=SETUP_BYTES[:5000], declared=len(SETUP_BYTES))
    found = update.check()
    with pytest.raises(update.UpdateError, match="ended after 5000 of its"):
        found.download()
    server.files["/" + SETUP.replace(" ", "%20")] = SETUP_BYTES
    done = []
    path = found.download(progress=lambda part, whole: done.append(part))
    assert server.log[-1][1] == "bytes=5000-" and done[0] == 5000 and done[-1] == len(SETUP_BYTES)
    assert read_bytes(path) == SETUP_BYTES
    asked = len(server.log)
    found.install()
    assert len(server.log) == asked and update.started == [(path, os.getpid())]


def test_a_server_that_sends_the_whole_file_again_gives_the_same_download(update, server, keys, work):
    publish(server, keys, work, setup_bytes=SETUP_BYTES[:5000], declared=len(SETUP_BYTES))
    found = update.check()
    with pytest.raises(update.UpdateError):
        found.download()
    server.ranges = False
    server.files["/" + SETUP.replace(" ", "%20")] = SETUP_BYTES
    assert read_bytes(found.download()) == SETUP_BYTES and server.log[-1][1] == "bytes=5000-"


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def a_delta(tmp_path, source="1.0", version="2.0"):
    """A delta of NAME from `source` to `version`, made by the kit, from a
    base of no files to a folder of one."""
    from velmarode_launcher.update.delta import write_delta
    from velmarode_launcher.update.delta_base import Base
    folder = tmp_path / "new-folder"
    folder.mkdir()
    (folder / "main.py").write_text("print('2.0')\n")
    target = str(tmp_path / ("%s-%s-to-%s.delta" % (NAME, source, version)))
    write_delta(str(folder), NAME, Base(source, {}), version, target, {})
    return target


def delta_entry(path, source="1.0"):
    data = read_bytes(path)
    return {"from": source, "file": os.path.basename(path), "size": len(data),
            "sha256": __import__("hashlib").sha256(data).hexdigest()}


def test_check_offers_the_delta_from_the_running_version(update, server, keys, work, tmp_path):
    delta = a_delta(tmp_path)
    publish(server, keys, work, deltas=[delta_entry(delta, "0.9"), delta_entry(delta)])
    found = update.check()
    assert (found.delta.source, found.delta.file, found.by_delta) == ("1.0", os.path.basename(delta), True)
    assert found.delta.url == server.url + os.path.basename(delta).replace(" ", "%20")
    publish(server, keys, work, deltas=[delta_entry(delta, "0.9")])
    assert update.check().delta is None


@pytest.mark.parametrize("deltas", [
    "not a list", [{"from": "1.0", "file": "x.delta", "size": 1}], [{"from": "1.0", "file": "..\\x.delta", "size": 1,
                                                                    "sha256": "0" * 64}],
    [{"from": "1.0", "file": "x.exe", "size": 1, "sha256": "0" * 64}],
    [{"from": "banana", "file": "x.delta", "size": 1, "sha256": "0" * 64}],
], ids=["no list", "no SHA-256", "a path", "no delta's name", "no version"])
def test_deltas_not_named_as_a_feed_names_them_are_refused(update, server, keys, work, deltas):
    publish(server, keys, work, deltas=deltas)
    with pytest.raises(update.UpdateError, match=r"^The feed's deltas are not each named by the version it starts "
                                                 r"from, a file name, a size and a SHA-256\.$"):
        update.check()


def test_an_installation_that_cannot_take_the_delta_takes_the_setup_program_and_says_why(update, server, keys,
                                                                                       work, tmp_path):
    delta = a_delta(tmp_path)
    publish(server, keys, work, deltas=[delta_entry(delta)])
    server.files["/" + os.path.basename(delta).replace(" ", "%20")] = read_bytes(delta)
    found = update.check()
    found.install()
    assert found.fallback.startswith("This installation of %s keeps no list of its files" % NAME), found.fallback
    assert not found.by_delta and [os.path.basename(path) for path, _ in update.started] == [SETUP]
    assert [path for path, _ in server.log[-2:]] == ["/" + os.path.basename(delta).replace(" ", "%20"),
                                                     "/" + SETUP.replace(" ", "%20")]


def test_a_delta_not_the_one_of_the_feed_is_refused_and_nothing_started(update, server, keys, work, tmp_path):
    delta = a_delta(tmp_path)
    publish(server, keys, work, deltas=[delta_entry(delta)])
    data = read_bytes(delta)
    server.files["/" + os.path.basename(delta).replace(" ", "%20")] = data[:-1] + bytes([data[-1] ^ 1])
    with pytest.raises(update.UpdateError, match="^The delta downloaded from .* is not the one the feed names: its "
                                                 "SHA-256 differs\\.$"):
        update.check().install()
    assert update.started == []
