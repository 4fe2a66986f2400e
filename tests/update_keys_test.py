"""Keys over years on the kit's side, in process: update-key --recovery and
--endorse, the release's chain of endorsements, and the feed command that
signs a release folder's feed again. openssl, not the kit, judges the
signatures; a refusal leaves every file of the folder as it was."""
import base64
import hashlib
import json
import os
import subprocess
import time

import pytest

from velmarode_launcher.__main__ import main
from velmarode_launcher.errors import Refusal
from velmarode_launcher.release.project_settings import TABLE, read_settings
from velmarode_launcher.update.endorsements import read_endorsement, release_chain

NAME = "Demo"
SETUP = NAME + "-1.0-setup.exe"


def run(capsys, *arguments):
    """The kit's command: its status, its standard output and error."""
    try:
        status = main(list(arguments))
    except SystemExit as exit:
        status = exit.code
    said = capsys.readouterr()
    return status, said.out, said.err


def public_of(key):
    return subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], capture_output=True,
                          check=True).stdout[-32:]


def openssl_verifies(public, data, signature, folder):
    """Whether openssl takes `signature` (base64) as `public`'s of `data`."""
    paths = [os.path.join(folder, name) for name in ("check.der", "check.data", "check.sig")]
    for path, content in zip(paths, (bytes.fromhex("302a300506032b6570032100") + public, data,
                                     base64.b64decode(signature))):
        with open(path, "wb") as file:
            file.write(content)
    return subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", paths[0], "-rawin",
                           "-in", paths[1], "-sigfile", paths[2]], capture_output=True).returncode == 0


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """Update keys K1 to K9 and the recovery key R, made by update-key, by their names: (file, public key)."""
    folder = tmp_path_factory.mktemp("keys")
    made = {}
    for name in ["K%d" % number for number in range(1, 10)] + ["R"]:
        path = str(folder / (name + ".pem"))
        assert main(["update-key"] + (["--recovery"] if name == "R" else []) + [path]) == 0
        made[name] = (path, public_of(path))
    return made


def endorse(keys, folder, new, by, serial):
    path = os.path.join(str(folder), "%s-by-%s-%d.endorsement" % (new, by, serial))
    assert main(["update-key", "--endorse", keys[new][0], "--by", keys[by][0], "--serial", str(serial), path]) == 0
    return path


def test_a_recovery_key_is_an_ed25519_key_openssl_reads_and_the_kit_tells_apart(keys, capsys, tmp_path):
    path = str(tmp_path / "recovery.pem")
    status, out, err = run(capsys, "update-key", "--recovery", path)
    assert (status, err) == (0, "") and out.strip() == public_of(path).hex()
    assert os.stat(path).st_mode & 0o777 == 0o600
    # Refused where a signing key goes: endorsed as one, or signing a feed.
    status, _, err = run(capsys, "update-key", "--endorse", path, "--by", keys["K1"][0], str(tmp_path / "e"))
    assert status == 1 and "is a recovery key, which signs no feed" in err and not (tmp_path / "e").exists()


def test_an_endorsement_is_new_s_public_key_and_its_serial_signed_by_key(keys, capsys, tmp_path):
    path = str(tmp_path / "k2.endorsement")
    before = int(time.time())
    status, out, err = run(capsys, "update-key", "--endorse", keys["K2"][0], "--by", keys["K1"][0], path)
    assert status == 0 and err == "" and len(out.splitlines()) == 1, (out, err)
    with open(path, "rb") as file:
        signature, _, statement = file.read().partition(b"\n")
    assert openssl_verifies(keys["K1"][1], statement, signature, str(tmp_path))
    fields = json.loads(statement)
    assert (fields["key"], fields["by"]) == (keys["K2"][1].hex(), keys["K1"][1].hex())
    assert before <= fields["serial"] <= int(time.time())  # by default the time, so that a later one is higher


@pytest.mark.parametrize("arguments, status, said", [
    (["--endorse", "K1", "--by", "K1", "OUT"], 1, "are the same key: a key endorsing itself says nothing"),
    (["--endorse", "R", "--by", "K1", "OUT"], 1, "is a recovery key, which signs no feed"),
    (["--endorse", "K2", "--by", "K1", "--serial", "0", "OUT"], 1, "--serial 0 is no serial"),
    (["--endorse", "K2", "--by", "K1", "EXISTING"], 1, "exists: an endorsement is never overwritten"),
    (["--endorse", "K2", "--by", "MISSING", "OUT"], 1, "--by: MISSING is not a file"),
    (["--endorse", "K2", "OUT"], 2, "--endorse NEW and --by KEY go together"),
    (["--serial", "3", "OUT"], 2, "--serial goes with --endorse NEW --by KEY"),
], ids=["itself", "a recovery key endorsed", "serial 0", "an existing file", "a missing key", "no --by",
        "a serial for a key"])
def test_an_endorsement_that_says_nothing_is_refused_and_nothing_written(keys, capsys, tmp_path, arguments, status,
                                                                         said):
    existing = tmp_path / "existing"
    existing.write_bytes(b"kept")
    names = dict((name, path) for name, (path, _) in keys.items())
    names.update(OUT=str(tmp_path / "out"), EXISTING=str(existing), MISSING="MISSING")
    got, _, err = run(capsys, "update-key", *[names.get(argument, argument) for argument in arguments])
    assert got == status and said in err and len(err.strip().splitlines()) <= 2, err
    assert not (tmp_path / "out").exists() and existing.read_bytes() == b"kept"


CHAINS = [
    # (endorsements as (new, by, serial), the update key, None or (key serial, recovery serial) or the refusal)
    ([("K2", "K1", 5)], "K2", (5, 0)),
    ([("K3", "R", 7)], "K3", (7, 7)),
    ([("K3", "R", 7), ("K4", "K3", 9)], "K4", (9, 7)),
    ([("K4", "K3", 9), ("K3", "R", 7)], "K4", (9, 7)),  # in any order
    ([("K2", "K1", 5)], "K3", "does not lead to the update key"),
    ([("K2", "K1", 5), ("K3", "R", 7)], "K3", "does not lead to the update key"),
    ([("K2", "K1", 5), ("K3", "K2", 4)], "K3", "has the serial 4, not higher than the 5"),
    ([("K3", "K2", 6), ("K3", "K1", 7)], "K3", "both endorse the key"),
    ([("K2", "K3", 5), ("K3", "K2", 6)], "K3", "go round in a loop"),
]


@pytest.mark.parametrize("endorsed, update_key, wanted", CHAINS, ids=[
    "a planned change", "a recovery", "a planned change after a recovery", "listed in another order",
    "not to the update key", "one left over", "a serial not higher", "a key endorsed twice", "a loop"])
def test_a_release_s_endorsements_are_one_chain_to_its_update_key(keys, tmp_path, endorsed, update_key, wanted):
    files = [endorse(keys, tmp_path, new, by, serial) for new, by, serial in endorsed]
    endorsements = [read_endorsement(path, "update-endorsements") for path in files]
    if isinstance(wanted, tuple):
        assert release_chain(keys[update_key][1], keys["R"][1], endorsements, "update-endorsements") == wanted
        return
    with pytest.raises(Refusal, match=wanted):
        release_chain(keys[update_key][1], keys["R"][1], endorsements, "update-endorsements")


def test_a_chain_longer_than_an_installed_copy_follows_is_refused(keys, tmp_path):
    # R -> K1 -> K2 ... -> K9: nine links.
    files = [endorse(keys, tmp_path, "K1", "R", 1)] + [endorse(keys, tmp_path, "K%d" % (number + 1), "K%d" % number,
                                                               number + 1) for number in range(1, 9)]
    endorsements = [read_endorsement(path, "update-endorsements") for path in files]
    with pytest.raises(Refusal, match="the chain of 9 endorsements is longer than the 8 an installed copy follows"):
        release_chain(keys["K9"][1], keys["R"][1], endorsements, "update-endorsements")
    assert release_chain(keys["K8"][1], keys["R"][1], endorsements[:-1], "update-endorsements") == (8, 1)


@pytest.mark.parametrize("change, said", [
    (lambda text: text.replace('"serial": 5', '"serial": 6'), "is not signed by the key it names"),
    (lambda text: text.replace('"serial": 5', '"serial": 5, "scope": "all"'), "is not an endorsement that"),
    (lambda text: "not base64\n" + text.partition("\n")[2], "is not an endorsement that"),
], ids=["a changed serial", "an unknown field", "no signature"])
def test_an_endorsement_file_changed_after_it_was_written_is_refused(keys, tmp_path, change, said):
    path = endorse(keys, tmp_path, "K2", "K1", 5)
    with open(path) as file:
        text = file.read()
    with open(path, "w") as file:
        file.write(change(text))
    with pytest.raises(Refusal, match=said):
        read_endorsement(path, "update-endorsements")


def settings_project(folder, keys, lines):
    os.makedirs(os.path.join(folder, "Apps"), exist_ok=True)
    os.makedirs(os.path.join(folder, "python"), exist_ok=True)
    with open(os.path.join(folder, "pyproject.toml"), "w") as file:
        file.write("\n".join(['[project]', 'name = "demo"', 'version = "1.2.0"', "", "[%s]" % TABLE,
                              'python = "python"'] + [line % {name: path for name, (path, _) in keys.items()} if (
                                  "%(" in line) else line for line in lines]) + "\n")
    return folder


UPDATES = ['download-url = "https://downloads.example.com/"', 'update-key = "%(K3)s"']


@pytest.mark.parametrize("lines, said", [
    (['update-channel = "beta"'], "update-channel goes with update-key, which is not given"),
    (['update-recovery-key = "%s"' % ("ab" * 32)], "update-recovery-key goes with update-key"),
    (UPDATES + ['update-channel = "Beta"'], 'update-channel "Beta" is no channel\'s name'),
    (UPDATES + ['update-recovery-key = "abcd"'], 'update-recovery-key "abcd" is no public key'),
    (UPDATES + ['update-recovery-key = "K3"'], "update-recovery-key is the update key's own public key"),
    (UPDATES + ['update-endorsements = ["missing.endorsement"]'], "missing.endorsement cannot be read"),
    (['download-url = "https://downloads.example.com/"', 'update-key = "%(R)s"'],
     "is a recovery key, which endorses update keys and never signs a feed"),
], ids=["a channel without updates", "a recovery key without updates", "a channel's name in capitals",
        "a short recovery key", "the update key as the recovery key", "a missing endorsement",
        "the recovery key as the update key"])
def test_keys_over_years_that_cannot_serve_are_refused_naming_the_key(keys, tmp_path, lines, said):
    lines = [line.replace('"K3"', '"%s"' % keys["K3"][1].hex()) for line in lines]
    with pytest.raises(Refusal, match=said.replace("(", r"\(").replace(")", r"\)")):
        read_settings(settings_project(str(tmp_path), keys, lines))


def test_the_settings_carry_the_channel_the_recovery_key_and_the_chain_s_serials(keys, tmp_path):
    endorsement = endorse(keys, tmp_path, "K3", "R", 7)
    settings = read_settings(settings_project(str(tmp_path), keys, UPDATES + [
        'update-recovery-key = "%s"' % keys["R"][1].hex(), 'update-endorsements = ["%s"]' % endorsement]),
        given_channel="beta")
    trust = settings.update_trust
    assert (trust.channel, trust.feed, trust.recovery_key, trust.key_serial, trust.recovery_serial) == (
        "beta", "update-beta.feed", keys["R"][1], 7, 7)
    assert read_settings(settings_project(str(tmp_path), keys, UPDATES)).update_trust.feed == "update.feed"


def snapshot(folder):
    """{name: bytes} of every file in the folder, hidden ones too."""
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


@pytest.fixture
def release(keys, tmp_path):
    """A release folder as ship leaves it: the setup program, its feed signed
    by K1 (with a field the feed command knows nothing of), SHA256SUMS and
    another artifact."""
    from velmarode_launcher.update.feed import write_feed
    folder = tmp_path / "dist"
    folder.mkdir()
    (folder / SETUP).write_bytes(b"MZ a setup program" * 100)
    (folder / "Demo-1.0.msi").write_bytes(b"an MSI")
    write_feed(str(folder), NAME, "1.0", 1700000000, int(time.time()) + 86400, str(folder / SETUP), keys["K1"][0],
               {"deltas": [{"from": "0.9", "file": "Demo-0.9-1.0.delta", "size": 7}]})
    sums = "".join("%s  %s\n" % (hashlib.sha256((folder / name).read_bytes()).hexdigest(), name)
                   for name in sorted(os.listdir(str(folder))))
    (folder / "SHA256SUMS").write_text(sums)
    return str(folder)


def feed_parts(folder, name="update.feed"):
    with open(os.path.join(folder, name), "rb") as file:
        signature, _, data = file.read().partition(b"\n")
    return signature, data, json.loads(data)


def test_the_feed_signed_again_with_a_share_keeps_every_other_field_and_byte(keys, capsys, release, tmp_path):
    before = snapshot(release)
    _, _, fields = feed_parts(release)
    status, out, err = run(capsys, "feed", release, "--update-key", keys["K1"][0], "--rollout", "30")
    assert (status, err) == (0, "") and len(out.splitlines()) == 1 and "30% of the installed copies" in out, out
    signature, data, changed = feed_parts(release)
    assert openssl_verifies(keys["K1"][1], data, signature, str(tmp_path))
    assert changed == dict(fields, rollout=30)
    after = snapshot(release)
    assert sorted(after) == sorted(before)  # no file left behind
    assert {name: content for name, content in after.items() if name not in ("update.feed", "SHA256SUMS")} == {
        name: content for name, content in before.items() if name not in ("update.feed", "SHA256SUMS")}
    assert subprocess.run(["sha256sum", "-c", "--quiet", "SHA256SUMS"], cwd=release).returncode == 0

    now = int(time.time())
    assert run(capsys, "feed", release, "--update-key", keys["K1"][0], "--renew", "10", "--rollout", "12.5")[0] == 0
    _, _, renewed = feed_parts(release)
    assert renewed["rollout"] == 12.5 and now + 10 * 86400 <= renewed["expires"] <= int(time.time()) + 10 * 86400
    assert renewed["published"] == fields["published"]


def test_a_key_the_feed_s_endorsements_lead_to_signs_it_again(keys, capsys, tmp_path):
    """K4 signed it, endorsed by K3, itself endorsed by R: K3 may sign it too."""
    from velmarode_launcher.update.feed import write_feed
    folder = tmp_path / "dist"
    folder.mkdir()
    (folder / SETUP).write_bytes(b"MZ")
    endorsements = [read_endorsement(endorse(keys, tmp_path, new, by, serial), "e").in_feed() for new, by, serial in (
        ("K3", "R", 7), ("K4", "K3", 9))]
    write_feed(str(folder), NAME, "1.0", 1700000000, int(time.time()) + 86400, str(folder / SETUP), keys["K4"][0],
               {"key": keys["K4"][1].hex(), "endorsements": endorsements})
    assert run(capsys, "feed", str(folder), "--update-key", keys["K3"][0], "--rollout", "0")[0] == 0
    signature, data, fields = feed_parts(str(folder))
    assert openssl_verifies(keys["K3"][1], data, signature, str(tmp_path))
    assert (fields["key"], fields["rollout"], fields["endorsements"]) == (keys["K3"][1].hex(), 0, endorsements)
    status, _, err = run(capsys, "feed", str(folder), "--update-key", keys["K5"][0], "--rollout", "10")
    assert status == 1 and "did not sign" in err


@pytest.mark.parametrize("arguments, status, said", [
    (["MISSING", "--update-key", "K1", "--rollout", "30"], 1, "DIR MISSING is not a folder"),
    (["EMPTY", "--update-key", "K1", "--rollout", "30"], 1, "is not a release folder: it holds no update.feed"),
    (["BETA", "--update-key", "K1", "--rollout", "30"], 1, "holds the feeds update-beta.feed, update.feed: name"),
    (["DIST", "--update-key", "K1", "--rollout", "30", "--channel", "nightly"], 1,
     "is not a release folder of the channel nightly: it holds no update-nightly.feed"),
    (["CHANGED", "--update-key", "K1", "--rollout", "30"], 1, "the setup program Demo-1.0-setup.exe it names is not"),
    (["DIST", "--update-key", "K2", "--rollout", "30"], 1, "did not sign"),
    (["DIST", "--update-key", "R", "--rollout", "30"], 1, "is a recovery key"),
    (["DIST", "--update-key", "MISSING", "--rollout", "30"], 1, "--update-key: MISSING is not a file"),
    (["DIST", "--update-key", "K1", "--rollout", "101"], 1, '--rollout "101" is no share'),
    (["DIST", "--update-key", "K1", "--rollout", "-1"], 1, '--rollout "-1" is no share'),
    (["DIST", "--update-key", "K1", "--rollout", "12.345"], 1, '--rollout "12.345" is no share'),
    (["DIST", "--update-key", "K1", "--rollout", "half"], 1, '--rollout "half" is no share'),
    (["DIST", "--update-key", "K1", "--renew", "0"], 1, "--renew 0 is no number of days"),
    (["DIST", "--update-key", "K1"], 2, "give --rollout PERCENT, --renew DAYS, or both"),
], ids=["no folder", "no feed", "two feeds", "no such channel", "another setup program", "another key",
        "the recovery key", "no key", "a share over 100", "a share below 0", "three decimals", "no number",
        "no days", "nothing to change"])
def test_a_feed_that_cannot_be_signed_again_is_refused_and_the_folder_untouched(keys, capsys, release, tmp_path,
                                                                                arguments, status, said):
    empty, beta, changed = (tmp_path / name for name in ("empty", "beta", "changed"))
    empty.mkdir()
    for copy in (beta, changed):
        copy.mkdir()
        for name, content in snapshot(release).items():
            (copy / name).write_bytes(content)
    (beta / "update-beta.feed").write_bytes((beta / "update.feed").read_bytes())
    (changed / SETUP).write_bytes(b"MZ another setup program")
    folders = {"DIST": release, "EMPTY": str(empty), "BETA": str(beta), "CHANGED": str(changed)}
    before = {name: snapshot(folder) for name, folder in folders.items()}
    names = dict((name, path) for name, (path, _) in keys.items())
    names.update(folders)
    got, out, err = run(capsys, "feed", *[names.get(argument, argument) for argument in arguments])
    assert got == status and said in err and out == "", err
    assert {name: snapshot(folder) for name, folder in folders.items()} == before


def test_a_signing_that_fails_leaves_the_feed_as_it_was(keys, capsys, release, monkeypatch):
    import velmarode_launcher.update.feed as feed

    def fails(key, path):
        raise Refusal("openssl could not sign %s with %s" % (path, key))
    monkeypatch.setattr(feed, "sign", fails)
    before = snapshot(release)
    status, _, err = run(capsys, "feed", release, "--update-key", keys["K1"][0], "--rollout", "50")
    assert status == 1 and "could not sign" in err
    assert snapshot(release) == before
