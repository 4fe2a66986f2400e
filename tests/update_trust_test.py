"""Keys over years, channels and rollouts in the shipped update module,
with this machine's Python: feeds and endorsements made here with openssl
(not the kit), read by the module as an installed copy reads them; then
its channels' feeds and its rollout buckets against a local HTTPS server."""
import base64
import hashlib
import json
import os
import subprocess
import time

import pytest

from velmarode_launcher.bundle.updater import MODULE, SETTINGS, SHIPPED, load_package
from update_server import UpdateServer

NAME = "Velmarode Trust"
SETUP_BYTES = b"MZ a setup program stand-in"
KIND = "velmarode-update-endorsement"


def openssl(*arguments, **keywords):
    return subprocess.run(["openssl"] + list(arguments), check=True, capture_output=True, **keywords).stdout


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("trust"))


@pytest.fixture(scope="module")
def keys(work):
    """K1 to K12 and R: {name: (private key file, public key)}."""
    made = {}
    for name in ["K%d" % number for number in range(1, 13)] + ["R"]:
        path = os.path.join(work, name + ".pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", path)
        made[name] = (path, openssl("pkey", "-in", path, "-pubout", "-outform", "DER")[-32:])
    return made


def signature(keys, name, data, work):
    message = os.path.join(work, "message")
    with open(message, "wb") as file:
        file.write(data)
    return base64.b64encode(openssl("pkeyutl", "-sign", "-inkey", keys[name][0], "-rawin", "-in", message))


def endorsement(keys, work, new, by, serial, changed=None):
    """The endorsement of `new` by `by`, as a feed holds it; `changed` alters
    its statement's fields before it is signed (None removes one)."""
    fields = {"type": KIND, "key": keys[new][1].hex(), "by": keys[by][1].hex(), "serial": serial}
    fields.update(changed or {})
    statement = json.dumps({key: value for key, value in fields.items() if value is not None}, sort_keys=True)
    return {"signature": signature(keys, by, statement.encode(), work).decode(), "statement": statement}


def feed(keys, work, signer, version="2.0", chain=(), channel=None, **fields):
    """The feed's bytes, signed by `signer`, naming it when it holds a chain
    ((new, by, serial) or an endorsement as the feed holds it)."""
    value = {"name": NAME, "version": version, "published": int(time.time()) - 60,
             "expires": int(time.time()) + 86400,
             "setup": {"file": "%s-%s-setup.exe" % (NAME, version), "size": len(SETUP_BYTES),
                       "sha256": hashlib.sha256(SETUP_BYTES).hexdigest()}}
    if chain:
        value["key"] = keys[signer][1].hex()
        value["endorsements"] = [endorsement(keys, work, *link) if isinstance(link, tuple) else link
                                 for link in chain]
    if channel:
        value["channel"] = channel
    value.update(fields)
    data = json.dumps(value, sort_keys=True).encode()
    return signature(keys, signer, data, work) + b"\n" + data


def load(folder, settings, tag):
    import shutil
    shutil.copytree(os.path.join(SHIPPED, MODULE), os.path.join(folder, MODULE),
                    ignore=shutil.ignore_patterns("__pycache__"))
    with open(os.path.join(folder, SETTINGS), "w") as file:
        json.dump(settings, file)
    return load_package(os.path.join(folder, MODULE), "velmarode_update_trust_" + tag)


@pytest.fixture
def copy(keys, tmp_path):
    """Version 1.0's module, shipped with K1 and the recovery key R, and its own settings."""
    module = load(str(tmp_path / "site"), {"name": NAME, "version": "1.0", "download_url": "https://127.0.0.1:1/",
                                           "public_key": keys["K1"][1].hex(), "recovery_key": keys["R"][1].hex()},
                  tmp_path.name)
    return module, module.settings()


def read(copy, data, floor=0):
    module, own = copy
    return module.read_feed(data, dict(own, floor=floor), time.time())


CHAINS = [
    # (signer, chain, floor, None when believed, else the sentence)
    ("K2", [("K2", "K1", 5)], 0, None),
    ("K3", [("K3", "R", 7)], 0, None),
    ("K4", [("K3", "R", 7), ("K4", "K3", 9)], 7, None),
    ("K3", [("K2", "K1", 5), ("K3", "K2", 6)], 0, None),
    ("K1", [("K3", "R", 7)], 0, "The feed is signed by or through a key that the recovery key revoked: its serial 0 "
                                "is lower than 7."),
    ("K2", [("K2", "K1", 5)], 7, "The feed is signed by or through a key that the recovery key revoked: its serial 0 "
                                 "is lower than 7."),
    ("K5", [("K2", "R", 3), ("K5", "K2", 20)], 7, "The feed is signed by or through a key that the recovery key "
                                                  "revoked: its serial 3 is lower than 7."),
    ("K3", [("K2", "K1", 5), ("K3", "K2", 5)], 0, "The feed's endorsements are out of order: the serial 5 follows 5."),
    ("K3", [("K2", "R", 9), ("K3", "K2", 4)], 0, "The feed's endorsements are out of order: the serial 4 follows 9."),
    ("K3", [("K2", "K3", 5), ("K3", "K2", 6)], 0, "The feed's endorsements go round in a loop."),
    ("K9", [("K2", "K9", 5), ("K9", "K2", 6)], 0, "The feed's endorsements go round in a loop."),
    ("K2", [], 0, "The feed's signature does not match: it was changed, or not signed with the publisher's key."),
    ("K4", [("K3", "K2", 5), ("K4", "K3", 6)], 0, "The feed is signed with a key that no endorsement leads to from "
                                                  "this application's own keys."),
    ("R", [("K2", "R", 5)], 0, "The feed is signed with the recovery key, which endorses keys and signs no feed."),
    ("K10", [("K2", "R", 1)] + [("K%d" % (number + 1), "K%d" % number, number) for number in range(2, 10)], 0,
     "The feed's chain of endorsements is longer than the 8 this copy follows."),
    ("K9", [("K2", "R", 1)] + [("K%d" % (number + 1), "K%d" % number, number) for number in range(2, 9)], 0, None),
    ("K2", [("K2", "K1", 5, {"scope": "all"})], 0, "An endorsement in the feed holds scope, which this copy does not "
                                                  "know, so it is not believed."),
    ("K2", [("K2", "K1", 5, {"serial": "5"})], 0, "An endorsement in the feed does not name two keys and a serial."),
    ("K2", [("K2", "K1", 5, {"serial": 0})], 0, "An endorsement in the feed does not name two keys and a serial."),
    ("K2", [("K2", "K1", 5, {"type": "velmarode-feed"})], 0, "An endorsement in the feed does not name two keys and a "
                                                             "serial."),
    ("K2", [("K2", "K1", 5, {"key": None})], 0, "An endorsement in the feed does not name two keys and a serial."),
    ("K1", [("K1", "K1", 5)], 0, "An endorsement in the feed endorses the key that signed it."),
    ("K3", [("K3", "K1", 5), ("K3", "K2", 6)], 0, "The feed endorses the key "),
]


@pytest.mark.parametrize("signer, chain, floor, said", CHAINS, ids=[
    "a planned change", "the recovery key's", "a planned change after a recovery", "two planned changes",
    "the shipped key once revoked", "a chain from a revoked key", "through a revoked signer",
    "a serial repeated", "a serial lower", "a loop", "a loop from the signer", "another key, no chain",
    "a chain from no key of the copy's", "signed by the recovery key", "nine links", "eight links",
    "an unknown field", "a serial that is text", "serial 0", "another type", "no endorsed key",
    "a key endorsing itself", "a key endorsed twice"])
def test_a_chain_of_endorsements_is_followed_or_refused_with_its_sentence(copy, keys, work, signer, chain, floor,
                                                                          said):
    links = [endorsement(keys, work, *link[:3], changed=link[3]) if len(link) == 4 else link for link in chain]
    data = feed(keys, work, signer, chain=links)
    if said is None:
        assert read(copy, data, floor).version == "2.0"
        return
    module, _ = copy
    with pytest.raises(module.UpdateError) as refused:
        read(copy, data, floor)
    assert str(refused.value).startswith(said) and "\n" not in str(refused.value)


@pytest.mark.parametrize("change, said", [
    (lambda link: dict(link, statement=link["statement"].replace('"serial": 5', '"serial": 50')),
     "An endorsement in the feed is not signed by the key it names: it was changed or forged."),
    (lambda link: dict(link, signature="not base64"), "An endorsement in the feed is not a signed statement."),
    (lambda link: dict(link, statement=42), "An endorsement in the feed is not a signed statement."),
    (lambda link: "a text", "An endorsement in the feed is not a signed statement."),
], ids=["a forged serial", "a signature that is no base64", "a statement that is no text", "no object"])
def test_a_forged_endorsement_is_refused(copy, keys, work, change, said):
    module, _ = copy
    data = feed(keys, work, "K2", chain=[change(endorsement(keys, work, "K2", "K1", 5))])
    with pytest.raises(module.UpdateError, match="^%s$" % said.replace(".", r"\.")):
        read(copy, data)


def test_a_feed_that_only_names_another_key_is_refused_as_before(copy, keys, work):
    """Naming K2 without a chain to it changes nothing: the signature is K2's, not the copy's key's."""
    module, _ = copy
    with pytest.raises(module.UpdateError, match="no endorsement leads to"):
        read(copy, feed(keys, work, "K2", chain=[("K5", "K1", 5)]))
    # The shipped key still signs, whatever key the feed names.
    assert read(copy, feed(keys, work, "K1", key=keys["K2"][1].hex())).version == "2.0"


# Against the server: the floor remembered, channels, rollouts.

@pytest.fixture(scope="module")
def server(work):
    server = UpdateServer(os.path.join(work, "pki"))
    yield server
    server.stop()


@pytest.fixture
def installed(keys, server, tmp_path, monkeypatch):
    """A function giving the module of a copy of `version` on `channel`,
    shipped with `key` (endorsed with `key_serial`) and the recovery key R,
    trusting the server's CA, whose updates folder is in `local`."""
    monkeypatch.setenv("SSL_CERT_FILE", server.ca)
    loaded = {}

    def installed(version="1.0", channel="stable", local="local", key="K1", key_serial=0):
        monkeypatch.setenv("LOCALAPPDATA", str(tmp_path / local))
        tag = "%s_%s_%s_%d" % (version.replace(".", "_"), channel, key, key_serial)
        if tag not in loaded:
            loaded[tag] = load(str(tmp_path / ("site_" + tag)), {
                "name": NAME, "version": version, "download_url": server.url, "public_key": keys[key][1].hex(),
                "recovery_key": keys["R"][1].hex(), "channel": channel, "key_serial": key_serial},
                "%s_%s" % (tmp_path.name, tag))
        return loaded[tag]
    return installed


def serve(server, **feeds):
    """Serves each feed's bytes as update.feed (stable) or update-NAME.feed."""
    server.files.clear()
    for channel, data in feeds.items():
        server.files["/update.feed" if channel == "stable" else "/update-%s.feed" % channel] = data


def state(tmp_path, local="local"):
    with open(str(tmp_path / local / NAME / "updates" / "velmarode_update_state.json")) as file:
        return json.load(file)


def test_a_copy_that_has_seen_the_recovery_key_s_endorsement_refuses_the_revoked_key_after(installed, server, keys,
                                                                                           work, tmp_path):
    replayed = feed(keys, work, "K2", "1.1", chain=[("K2", "K1", 5)])
    serve(server, stable=replayed)
    assert installed().check().version == "1.1"  # K1 endorsed K2: believed
    serve(server, stable=feed(keys, work, "K3", "1.2", chain=[("K3", "R", 7)]))
    assert installed().check().version == "1.2"
    assert state(tmp_path)["serial"] == 7
    # The older chain, and the leaked K2's own new feed, are refused from then on.
    for data in (replayed, feed(keys, work, "K2", "9.9", chain=[("K2", "K1", 5)])):
        serve(server, stable=data)
        module = installed()
        with pytest.raises(module.UpdateError, match="revoked: its serial 0 is lower than 7"):
            module.check()
    # The copy of 1.1 shipped with K2 (serial 5) refuses it as well once it has seen R's endorsement.
    module = installed("1.1", key="K2", key_serial=5)
    with pytest.raises(module.UpdateError, match="revoked"):
        module.check()
    # A copy that has not seen it cannot know.
    assert installed(local="elsewhere").check().version == "9.9"


def test_the_remembered_state_stays_through_an_install(installed, server, keys, work, tmp_path, monkeypatch):
    serve(server, stable=feed(keys, work, "K3", "1.2", chain=[("K3", "R", 7)]))
    server.files["/%s-1.2-setup.exe" % NAME.replace(" ", "%20")] = SETUP_BYTES
    module = installed()
    found = module.check()
    installation = tmp_path / "installation"
    installation.mkdir()
    (installation / "uninstall.exe").write_bytes(b"MZ")
    monkeypatch.setattr(module.installation, "installed_folder", lambda: str(installation))
    monkeypatch.setattr(module.installation, "start_setup", lambda path, pid: None)
    found.install()
    assert sorted(os.listdir(str(tmp_path / "local" / NAME / "updates"))) == [
        "%s-1.2-setup.exe" % NAME, "velmarode_update_state.json"]
    assert state(tmp_path)["serial"] == 7


def test_a_beta_copy_is_offered_the_newest_of_both_feeds_and_a_stable_copy_never_the_beta(installed, server, keys,
                                                                                          work, tmp_path):
    serve(server, stable=feed(keys, work, "K1", "1.2"), beta=feed(keys, work, "K1", "1.3b1", channel="beta"))
    assert installed("1.2", "beta").check().version == "1.3b1"
    assert installed("1.2", local="stable-user").check() is None
    serve(server, stable=feed(keys, work, "K1", "1.3"), beta=feed(keys, work, "K1", "1.3b1", channel="beta"))
    assert installed("1.3b1", "beta").check().version == "1.3"
    # A beta copy that updated to a stable release stays on beta: it remembered its channel.
    serve(server, stable=feed(keys, work, "K1", "1.3"), beta=feed(keys, work, "K1", "1.4b1", channel="beta"))
    assert installed("1.3", "stable").check().version == "1.4b1"
    # No beta feed, or an older one, is no update; a stable one still is.
    serve(server, stable=feed(keys, work, "K1", "1.3"))
    assert installed("1.3", "beta").check() is None


def test_check_with_a_channel_moves_the_copy_and_remembers_it(installed, server, keys, work, tmp_path):
    serve(server, stable=feed(keys, work, "K1", "1.2"), beta=feed(keys, work, "K1", "1.3b1", channel="beta"))
    module = installed()
    assert module.check().version == "1.2"
    assert module.check(channel="beta").version == "1.3b1"
    assert module.check().version == "1.3b1" and state(tmp_path)["channel"] == "beta"
    assert module.check(channel="stable").version == "1.2" and module.check().version == "1.2"
    with pytest.raises(module.UpdateError, match=r"^'Beta!' is no channel's name: "):
        module.check(channel="Beta!")


@pytest.mark.parametrize("served, channel, said", [
    ("update.feed", "stable", r"The feed https://\S+/update\.feed is for the channel beta, not for stable\."),
    ("update-beta.feed", "beta", r"The feed https://\S+/update-beta\.feed is for the channel stable, not for "
                                 r"beta\."),
], ids=["a beta feed served as the stable one", "a stable feed served as the beta one"])
def test_a_feed_of_another_channel_is_refused(installed, server, keys, work, served, channel, said):
    server.files.clear()
    server.files["/" + served] = feed(keys, work, "K1", "2.0", channel="beta" if channel == "stable" else None)
    module = installed("1.0", channel)
    with pytest.raises(module.UpdateError, match="^%s$" % said):
        module.check()


@pytest.mark.parametrize("share, offered", [(30, 60), (0, 0), (100, 200), (12.5, 25), (0.5, 1)])
def test_a_rollout_offers_the_release_to_the_copies_under_its_share(installed, tmp_path, monkeypatch, share,
                                                                    offered):
    """200 copies of buckets spread evenly over the 10,000: 30 % is 60 of them, each time the same."""
    module = installed()
    chosen = []
    for round_ in range(2):
        said = set()
        for number in range(200):
            updates = tmp_path / ("copy-%d" % number) / NAME / "updates"
            monkeypatch.setenv("LOCALAPPDATA", str(tmp_path / ("copy-%d" % number)))
            if not round_:
                updates.mkdir(parents=True)
                (updates / "velmarode_update_state.json").write_text(json.dumps({"bucket": number * 50}))
            if module.offered_here({"rollout": share}, NAME):
                said.add(number)
        chosen.append(said)
    assert chosen[0] == chosen[1] and chosen[0] == set(range(offered))


def test_a_copy_draws_its_bucket_once_and_keeps_it(installed, server, keys, work, tmp_path):
    serve(server, stable=feed(keys, work, "K1", "2.0", rollout=50))
    answers = []
    for number in range(20):
        module = installed(local="drawn-%d" % number)
        first = module.check() is not None
        bucket = state(tmp_path, "drawn-%d" % number)["bucket"]
        answers.append(first)
        assert 0 <= bucket < 10000 and (bucket < 5000) == first
        assert (module.check() is not None) == first and state(tmp_path, "drawn-%d" % number)["bucket"] == bucket
    assert len({state(tmp_path, "drawn-%d" % number)["bucket"] for number in range(20)}) > 15  # drawn, not fixed


@pytest.mark.parametrize("share", ["30", -1, 100.5, True, None])
def test_a_share_that_is_no_percent_is_refused(installed, server, keys, work, share):
    serve(server, stable=feed(keys, work, "K1", "2.0", rollout=share))
    module = installed()
    with pytest.raises(module.UpdateError, match=r"^The feed's rollout share is not a percent from 0 to 100\.$"):
        module.check()
