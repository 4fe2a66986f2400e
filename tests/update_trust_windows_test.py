"""Keys over years and channels as installed copies meet them, under Wine
with a real Windows interpreter and a local HTTPS server: 1.0 ships with
the key K1 and the recovery key R; 1.1, signed with K2 that K1 endorsed,
installs over it; K2 leaks, and 1.2, signed with K3 that R endorsed with a
higher serial, installs over 1.1. The leaked K2's 9.9 is refused by 1.2,
by a copy of 1.1 that has seen R's endorsement, and a replayed older
chain by a copy of 1.0 that has; a beta copy is offered the beta and then
the stable release, a stable copy never the beta.

It needs Python's embeddable distribution for 64-bit Windows, named by
LAUNCHER_TEST_WINDOWS_PYTHON; it is skipped without it, saying why.
"""
import json
import os
import shutil
import subprocess
import time

import pytest

from shipped_folder import bundled, read, windows, write
# The skip, the application's start, the server and Wine fixtures, and the run over a table of cases, are those of
# every update test under Wine.
from update_cases import (WINDOWS_PYTHON, application, copy_windows_python, local_folder, needs_windows_python,
                          quietly, run_cases, wait_for)
from update_cases import server, wine  # noqa: F401
from velmarode_launcher.bundle.updater import MODULE, SETTINGS, UpdateSettings
from velmarode_launcher.installers.nsis import make_nsis
from velmarode_launcher.update.endorsements import make_endorsement
from velmarode_launcher.update.feed import write_feed
from velmarode_launcher.update.keys import make_key

NAME = "Velmarode Keys"
STATE = "velmarode_update_state.json"

pytestmark = needs_windows_python

# The application: it says that it started and, told to, checks for an
# update, says what it found or why not, and installs it when it is the
# version told to.
UPDATE = """run = os.environ.get("UPDATE_RUN")
if run:
    try:
        update = velmarode_update.check()
        say("%s-%s-checked" % (run, VERSION), update.version if update else "none")
        if update and os.environ.get("UPDATE_INSTALL_FROM") == VERSION:
            update.install()
    except velmarode_update.UpdateError as error:
        say("%s-%s-refused" % (run, VERSION), str(error))
"""


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("keys-windows"))


@pytest.fixture(scope="module")
def keys(work):
    """K1, K2 and K3 and the recovery key R, their files and public keys;
    the endorsements of K2 by K1 (serial 5) and of K3 by R (serial 9)."""
    made = {name: (os.path.join(work, name + ".pem"),) for name in ("K1", "K2", "K3", "R")}
    for name, (path,) in made.items():
        made[name] = (path, make_key(path, recovery=name == "R"))
    made["K2 by K1"] = quietly(make_endorsement, made["K2"][0], made["K1"][0], os.path.join(work, "k2.endorsement"),
                               5).in_feed()
    made["K3 by R"] = quietly(make_endorsement, made["K3"][0], made["R"][0], os.path.join(work, "k3.endorsement"),
                              9).in_feed()
    return made


# Each release: its key, the endorsements its feed holds, its key's serial
# and the recovery key's highest.
RELEASES = {"1.0": ("K1", [], 0, 0), "1.1": ("K2", ["K2 by K1"], 5, 0), "1.2": ("K3", ["K3 by R"], 9, 9)}


def feed_of(keys, folder, version, signer, endorsed, channel="stable", setup=None):
    """The feed of `version`, signed by `signer` with the endorsements named, written into `folder`."""
    os.makedirs(folder, exist_ok=True)
    setup = setup or os.path.join(folder, "%s-%s-setup.exe" % (NAME, version))
    if not os.path.exists(setup):
        write(setup, b"MZ no program, so that it is never started")
    extra = {"key": keys[signer][1].hex(), "endorsements": [keys[name] for name in endorsed]} if endorsed else {}
    if channel != "stable":
        extra["channel"] = channel
    feed = "update.feed" if channel == "stable" else "update-%s.feed" % channel
    now = int(time.time())
    write_feed(folder, NAME, version, now, now + 86400, setup, keys[signer][0], extra, feed)
    return read(os.path.join(folder, feed))


@pytest.fixture(scope="module")
def releases(launcher, server, work, keys):
    """1.0, 1.1 and 1.2: each folder and setup program, and each feed."""
    made = {}
    for version, (key, endorsed, key_serial, recovery_serial) in RELEASES.items():
        folder = bundled(WINDOWS_PYTHON, launcher, os.path.join(work, "app-" + version),
                         os.path.join(work, "%s-%s" % (NAME, version)), NAME, application(version, "keys-test", UPDATE),
                         update=UpdateSettings(NAME, version, server.url, keys[key][1], "stable", keys["R"][1],
                                               key_serial, recovery_serial))
        setup = os.path.join(work, "%s-%s-setup.exe" % (NAME, version))
        quietly(make_nsis, folder, NAME, version, setup, checked=True)
        made[version] = (folder, setup, feed_of(keys, os.path.join(work, "feed-" + version), version, key, endorsed,
                                                setup=setup))
    return made


def publish(server, release):
    folder, setup, feed = release
    server.files.clear()
    server.files["/update.feed"] = feed
    server.files["/" + os.path.basename(setup).replace(" ", "%20")] = read(setup)


def start(wine, server, run, installing):
    """The installed copy started through its launcher, checking as `run`
    and installing what it finds when it is the version `installing`."""
    launcher = os.path.join(local_folder(wine), "Programs", NAME, NAME + ".exe")
    wine.run(windows(launcher), environment={"SSL_CERT_FILE": windows(server.ca), "UPDATE_RUN": run,
                                             "UPDATE_INSTALL_FROM": installing}, timeout=180)


@pytest.fixture(scope="module")
def story(wine, server, releases, keys, work):
    """1.0 installed, updated to 1.1, then to 1.2; then offered the leaked
    key's 9.9. What each said, and the updates folder's state after 1.1
    saw R's endorsement."""
    installed = wine.run(releases["1.0"][1], "/S", timeout=180)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    said = os.path.join(local_folder(wine), "keys-test")
    state = os.path.join(local_folder(wine), NAME, "updates", STATE)
    for run, (now, then) in enumerate([("1.0", "1.1"), ("1.1", "1.2")]):
        publish(server, releases[then])
        start(wine, server, "step%d" % run, now)
        assert wait_for(os.path.join(said, "started-" + then)), sorted(os.listdir(said))
        subprocess.run(["wineserver", "-w"], env=wine.environment, timeout=180)
    seen = read(state)
    server.files["/update.feed"] = attacker_feed(keys, work)
    start(wine, server, "step2", "none")
    return said, seen


def attacker_feed(keys, work):
    """9.9, signed with the leaked K2, with K1's endorsement of it."""
    return feed_of(keys, os.path.join(work, "feed-9.9"), "9.9", "K2", ["K2 by K1"])


def said_by(said, name):
    return read(os.path.join(said, name)).decode("utf-8") if os.path.exists(os.path.join(said, name)) else None


def test_1_0_follows_k1_s_endorsement_to_1_1_and_1_1_r_s_to_1_2_which_refuses_the_leaked_key(story):
    said, seen = story
    assert said_by(said, "step0-1.0-checked") == "1.1", sorted(os.listdir(said))
    assert said_by(said, "step1-1.1-checked") == "1.2", sorted(os.listdir(said))
    assert json.loads(seen)["serial"] == 9
    refusal = said_by(said, "step2-1.2-refused")
    assert refusal == "The feed is signed with a key that no endorsement leads to from this application's own keys.", (
        refusal, sorted(os.listdir(said)))


# check() in the real interpreter, case by case in one run of it: each case
# is a copy of a release's update package with its settings changed, whose
# download URL is a folder of the server of its own, with an updates folder
# of its own (a state file given, or none).
CHECK_RUNS = """import importlib.util, json, os, sys
cases, said = json.load(open(sys.argv[1], encoding="utf-8")), {}
for case in cases:
    os.environ["LOCALAPPDATA"] = case["local"]
    package = os.path.join(case["folder"], "velmarode_update")
    name = "velmarode_update_" + case["id"]
    spec = importlib.util.spec_from_file_location(name, os.path.join(package, "__init__.py"),
                                                  submodule_search_locations=[package])
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    try:
        update = module.check()
        said[case["id"]] = update.version if update else "none"
    except module.UpdateError as error:
        said[case["id"]] = "UpdateError: " + str(error)
    except BaseException as error:
        said[case["id"]] = "%s: %s" % (type(error).__name__, error)
json.dump(said, open(sys.argv[2], "w", encoding="utf-8"))
"""


def test_copies_in_the_real_interpreter_refuse_revoked_keys_and_follow_their_channels(wine, server, releases, keys,
                                                                                       work, story):
    _, seen = story
    top = os.path.join(work, "check-cases")
    copy_windows_python(top)
    stable_1_3 = feed_of(keys, os.path.join(top, "feed-1.3"), "1.3", "K3", ["K3 by R"])
    beta_1_3b1 = feed_of(keys, os.path.join(top, "feed-1.3b1"), "1.3b1", "K3", ["K3 by R"], channel="beta")
    stable_1_2 = releases["1.2"][2]
    # (case, release whose package it copies, its version and channel, its state, the feeds served, what check() says)
    cases = [
        ("SeenR11", "1.1", "1.1", "stable", seen, {"update.feed": attacker_feed(keys, work)},
         "UpdateError: The feed is signed by or through a key that the recovery key revoked: its serial 5 is lower "
         "than 9."),
        ("NotSeen11", "1.1", "1.1", "stable", None, {"update.feed": attacker_feed(keys, work)}, "9.9"),
        ("Replayed10", "1.0", "1.0", "stable", seen, {"update.feed": releases["1.1"][2]},
         "UpdateError: The feed is signed by or through a key that the recovery key revoked: its serial 0 is lower "
         "than 9."),
        ("Beta12", "1.2", "1.2", "beta", None, {"update.feed": stable_1_2, "update-beta.feed": beta_1_3b1}, "1.3b1"),
        ("Beta13b1", "1.2", "1.3b1", "beta", None, {"update.feed": stable_1_3, "update-beta.feed": beta_1_3b1},
         "1.3"),
        ("Stable12", "1.2", "1.2", "stable", None, {"update.feed": stable_1_2, "update-beta.feed": beta_1_3b1},
         "none"),
    ]
    listed = []
    for case, release, version, channel, state, feeds, _ in cases:
        folder = os.path.join(top, case)
        site_packages = os.path.join(releases[release][0], "Lib", "site-packages")
        shutil.copytree(os.path.join(site_packages, MODULE), os.path.join(folder, MODULE),
                        ignore=shutil.ignore_patterns("__pycache__"))
        with open(os.path.join(site_packages, SETTINGS), encoding="utf-8") as file:
            settings = json.load(file)
        settings.update(version=version, channel=channel, download_url=server.url + case + "/")
        write(os.path.join(folder, SETTINGS), json.dumps(settings))
        local = os.path.join(top, "local-" + case)
        os.makedirs(os.path.join(local, NAME, "updates"))
        if state is not None:
            write(os.path.join(local, NAME, "updates", STATE), state)
        for name, data in feeds.items():
            server.files["/%s/%s" % (case, name)] = data
        listed.append({"id": case, "folder": windows(folder), "local": windows(local)})
    said = run_cases(wine, server, top, CHECK_RUNS, listed)
    assert said == {case[0]: case[-1] for case in cases}
