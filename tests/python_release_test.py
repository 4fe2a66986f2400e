"""The interpreter by its version: a release found in its manifest or in the
index's pages, downloaded from a local HTTPS server (a throwaway CA, named
by SSL_CERT_FILE) or a mirror folder, verified and cached; pins, offline
runs, a cache file changed on disk, two runs at once, and each bad input
refused in one line with nothing left in the cache. The feed and its
archives are made here (release_feed.py)."""
import os
import re
import threading
import time

import pytest

from release_feed import Feed, Server, sha256_of, small_zip
from velmarode_launcher.errors import Refusal
from velmarode_launcher.python_release import download
from velmarode_launcher.python_release.feed import newest_stable
from velmarode_launcher.python_release.fetch import Releases
from velmarode_launcher.python_release.options import resolve

EMBEDDABLE = {"python.exe": b"MZ stand-in", "python313.dll": b"MZ dll", "python313._pth": "python313.zip\n.\n"}
CORE = {"DLLs/_tkinter.pyd": b"MZ tk", "Lib/tkinter/__init__.py": "", "tcl/tcl8.6/init.tcl": ""}


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("feed"))
    feed = Feed(folder)
    feed.add("3.13.1", EMBEDDABLE, CORE)
    feed.add("3.13.0", EMBEDDABLE)
    feed.add("3.12.8", EMBEDDABLE)
    # Older releases have no manifest: the index's second page lists them.
    feed.add("3.7.3", {"python.exe": b"MZ 3.7", "python37.dll": b"MZ"}, manifest=False, name="embed")
    feed.add("3.7.2", {"python.exe": b"MZ 3.7.2"}, manifest=False, name="embed")
    server = Server(folder, str(tmp_path_factory.mktemp("pki")))
    yield feed, server
    server.stop()


@pytest.fixture
def feed(served, monkeypatch, tmp_path):
    feed, server = served
    monkeypatch.setenv("SSL_CERT_FILE", server.ca)
    monkeypatch.setenv("VELMARODE_CACHE", str(tmp_path / "cache"))
    monkeypatch.setattr(download.time, "sleep", lambda seconds: None)
    server.asked.clear()
    server.answers.clear()
    return feed, server


def cache_files(tmp_path):
    folder = tmp_path / "cache" / "sha256"
    return sorted(os.listdir(folder)) if folder.exists() else []


def archive(server, version, part="python", pin=None, offline=False):
    return Releases(server.base, offline, prefix="test").archive(version, part, pin)


def test_a_release_is_downloaded_verified_and_then_served_from_the_cache(feed, tmp_path, capsys):
    feed, server = feed
    origin = archive(server, "3.13.1")
    expected = sha256_of(os.path.join(feed.folder, "3.13.1", "python-3.13.1-embeddable-amd64.zip"))
    assert origin.sha256 == expected == sha256_of(origin.path)
    assert origin.url == server.base + "3.13.1/python-3.13.1-embeddable-amd64.zip"  # taken from the mirror
    assert server.asked == ["/3.13.1/windows-3.13.1.json", "/3.13.1/python-3.13.1-embeddable-amd64.zip"]
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("test: downloading python-3.13.1-embeddable-amd64.zip") and lines[-1].startswith(
        "test: downloaded python-3.13.1-embeddable-amd64.zip")
    server.asked.clear()
    again = archive(server, "3.13.1")
    assert again.path == origin.path and server.asked == []
    assert capsys.readouterr().out.splitlines() == [
        "test: Python 3.13.1's embeddable distribution from the cache: %s" % origin.path]
    # tkinter's archive is the same release's full runtime, not the free-threaded build.
    core = archive(server, "3.13.1", "tkinter")
    assert core.sha256 == sha256_of(os.path.join(feed.folder, "3.13.1", "python-3.13.1-amd64.zip"))


def test_an_older_release_is_found_on_the_index_page_that_next_leads_to(feed):
    feed, server = feed
    origin = archive(server, "3.7.3")
    assert origin.url.endswith("/3.7.3/python-3.7.3-embed-amd64.zip")
    assert server.asked[:3] == ["/3.7.3/windows-3.7.3.json", "/index-windows.json", "/index-windows-2.json"]


@pytest.mark.parametrize("version, newest", [("3.13.9", "3.13.1, 3.13.0"), ("3.7.9", "3.7.3, 3.7.2"),
                                             ("3.5.1", "it holds no release of Python 3.5 for 64-bit Windows")])
def test_a_release_the_feed_does_not_hold_is_refused_naming_its_newest(feed, version, newest):
    feed, server = feed
    with pytest.raises(Refusal, match="Python %s is not in the release feed .*%s$" % (version, newest)):
        archive(server, version)


def test_the_newest_stable_release_for_a_new_project(feed):
    feed, server = feed
    assert newest_stable(server.base, print) == "3.13.1"


def cut_short(handler):
    """The archive's length announced, and half its bytes sent."""
    with open(os.path.join(handler.server.folder, handler.path.lstrip("/")), "rb") as file:
        data = file.read()
    handler.send_response(200)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data[:len(data) // 2])


def more_than_announced(handler):
    """The archive and more, with no length announced: the end is where the connection closes."""
    with open(os.path.join(handler.server.folder, handler.path.lstrip("/")), "rb") as file:
        data = file.read()
    handler.send_response(200)
    handler.end_headers()
    handler.wfile.write(data + b"\0" * 4096)
    handler.close_connection = True


def not_found(handler):
    handler.send_error(404)


def redirect_to_http(handler):
    handler.send_response(302)
    handler.send_header("Location", "http://127.0.0.1:1/elsewhere.zip")
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def not_json(feed_folder):
    with open(os.path.join(feed_folder, "3.13.1", "windows-3.13.1.json"), "w") as file:
        file.write("<html>moved</html>")


def rewrite_entry(change):
    def rewrite(feed_folder):
        import json
        path = os.path.join(feed_folder, "3.13.1", "windows-3.13.1.json")
        with open(path) as file:
            document = json.load(file)
        change(document)
        with open(path, "w") as file:
            json.dump(document, file)
    return rewrite


def embeddable_of(document):
    return next(entry for entry in document["versions"] if entry["id"] == "pythonembed-3.13-64")


def damage(feed_folder):
    """An archive whose bytes the manifest vouches for, but whose zip is damaged."""
    import json
    path = os.path.join(feed_folder, "3.13.1", "python-3.13.1-embeddable-amd64.zip")
    with open(path, "r+b") as file:
        data = bytearray(file.read())
        data[40] ^= 0xFF  # inside the first member's bytes
        file.seek(0)
        file.write(data)
    manifest = os.path.join(feed_folder, "3.13.1", "windows-3.13.1.json")
    with open(manifest) as file:
        document = json.load(file)
    embeddable_of(document)["hash"]["sha256"] = sha256_of(path)
    with open(manifest, "w") as file:
        json.dump(document, file)


def nested(feed_folder):
    with open(os.path.join(feed_folder, "3.13.1", "windows-3.13.1.json"), "w") as file:
        file.write("[" * 100000 + "]" * 100000)


def cache_entry_a_folder(feed_folder, cache):
    """The cache's file for the archive is a folder."""
    os.makedirs(os.path.join(cache, "sha256", sha256_of(os.path.join(
        feed_folder, "3.13.1", "python-3.13.1-embeddable-amd64.zip")) + ".zip"))


@pytest.mark.parametrize("break_it, answers, said", [
    (not_json, {}, r"windows-3\.13\.1\.json is not JSON: "),
    (nested, {}, r"windows-3\.13\.1\.json is not a release manifest: it nests deeper than Python reads$"),
    (rewrite_entry(lambda document: embeddable_of(document).update(size=600 << 20)), {},
     r"is announced as 629145600 bytes, more than the bound of .* \(536870912\); refused$"),
    (rewrite_entry(lambda document: embeddable_of(document).update(url="file:///etc/passwd")), {},
     r"has the URL file:///etc/passwd, which is no HTTPS URL; only HTTPS is used$"),
    (cache_entry_a_folder, {}, r"^the cache's .*\.zip cannot be written: it is a folder; remove it"),
    (rewrite_entry(lambda document: document.pop("versions")), {}, r"is not a release manifest: it is no JSON object"),
    (rewrite_entry(lambda document: document["versions"].remove(embeddable_of(document))), {},
     r"windows-3\.13\.1\.json lists no pythonembed-3\.13-64 3\.13\.1$"),
    (rewrite_entry(lambda document: embeddable_of(document)["hash"].update(sha256="abc")), {},
     r'has the hash "abc", which is not 64 hexadecimal digits$'),
    (rewrite_entry(lambda document: embeddable_of(document).update(size=embeddable_of(document)["size"] - 1)), {},
     r"is announced as \d+ bytes, and the server sends \d+; refused$"),
    (rewrite_entry(lambda document: embeddable_of(document)["hash"].update(sha256="0" * 64)), {},
     r"does not match: its SHA-256 is [0-9a-f]{64}, and the manifest gives 0{64}; nothing was kept$"),
    (damage, {}, r"is damaged: .*; nothing was kept$"),
    (None, {"/3.13.1/python-3.13.1-embeddable-amd64.zip": cut_short}, r"ended .*\(tried 3 times\)$"),
    (None, {"/3.13.1/python-3.13.1-embeddable-amd64.zip": more_than_announced},
     r"python-3\.13\.1-embeddable-amd64\.zip is larger than announced: more than \d+ bytes; refused$"),
    (None, {"/3.13.1/python-3.13.1-embeddable-amd64.zip": not_found},
     r"^https://127\.0\.0\.1:\d+/3\.13\.1/python-3\.13\.1-embeddable-amd64\.zip answered 404$"),
    (None, {"/3.13.1/python-3.13.1-embeddable-amd64.zip": redirect_to_http},
     r"redirects to http://127\.0\.0\.1:1/elsewhere\.zip, which is not HTTPS; refused$"),
], ids=["manifest not JSON", "manifest nested 100,000 deep", "an entry's size past the bound",
        "an entry's file URL", "the cache's entry a folder", "manifest of another shape", "entry missing", "hash not hexadecimal",
        "size not as announced", "hash mismatch", "damaged zip", "cut short", "larger than announced", "archive not found",
        "redirect to HTTP"])
def test_bad_input_is_refused_in_one_line_and_nothing_is_kept(served, monkeypatch, tmp_path, break_it, answers,
                                                               said):
    feed, server = served
    # A feed of its own, so that what is broken here breaks no other test.
    own = Feed(str(tmp_path / "feed"))
    own.add("3.13.1", EMBEDDABLE)
    if break_it:
        break_it(*[own.folder, str(tmp_path / "cache")][:break_it.__code__.co_argcount])
    server.httpd.folder, folder = own.folder, server.httpd.folder
    server.answers.update(answers)
    monkeypatch.setenv("SSL_CERT_FILE", server.ca)
    monkeypatch.setenv("VELMARODE_CACHE", str(tmp_path / "cache"))
    monkeypatch.setattr(download.time, "sleep", lambda seconds: None)
    try:
        with pytest.raises(Refusal, match=said) as refused:
            archive(server, "3.13.1")
    finally:
        server.httpd.folder = folder
        server.answers.clear()
    assert "\n" not in str(refused.value)
    assert [name for name in cache_files(tmp_path) if os.path.isfile(tmp_path / "cache" / "sha256" / name)] == []


def odd_length(handler):
    """The archive, with a Content-Length of a digit that is no ASCII digit."""
    with open(os.path.join(handler.server.folder, handler.path.lstrip("/")), "rb") as file:
        data = file.read()
    handler.send_response(200)
    handler.send_header("Content-Length", "\u00b2")
    handler.end_headers()
    handler.wfile.write(data)
    handler.close_connection = True


def test_a_content_length_that_is_no_number_is_not_believed(feed):
    feed, server = feed
    server.answers["/3.13.1/python-3.13.1-embeddable-amd64.zip"] = odd_length
    origin = archive(server, "3.13.1")
    assert origin.sha256 == sha256_of(os.path.join(feed.folder, "3.13.1", "python-3.13.1-embeddable-amd64.zip"))


def test_a_cache_record_replaced_by_a_fifo_is_not_waited_on(feed, tmp_path):
    feed, server = feed
    first = archive(server, "3.13.1")
    notes = tmp_path / "cache" / "releases" / "3.13.1"
    (record,) = os.listdir(notes)
    os.remove(notes / record)
    os.mkfifo(notes / record)
    server.asked.clear()
    with pytest.raises(Refusal, match="is not in the cache"):
        archive(server, "3.13.1", offline=True)  # the record is not read, so offline knows no archive
    assert archive(server, "3.13.1").path == first.path


@pytest.mark.parametrize("odd", [["3.14.0"], "3.99." + "9" * 5000], ids=["a list", "5,000 digits"])
def test_an_index_s_odd_sort_versions_are_passed_over(served, tmp_path, monkeypatch, odd):
    feed, server = served
    own = Feed(str(tmp_path / "feed"))
    own.add("3.12.8", EMBEDDABLE, manifest=False)
    own.index[1].append({"id": "pythonembed-3.99-64", "sort-version": odd, "url": "x.zip",
                         "hash": {"sha256": "0" * 64}})
    own.index[1].append({"id": "pythonembed-3.12-64", "sort-version": odd, "url": "x.zip",
                         "hash": {"sha256": "0" * 64}})
    own.write_index()
    server.httpd.folder, folder = own.folder, server.httpd.folder
    monkeypatch.setenv("SSL_CERT_FILE", server.ca)
    try:
        assert newest_stable(server.base, print) == "3.12.8"
        with pytest.raises(Refusal, match=r"Python 3\.12\.9 is not in the release feed .*; its newest releases of "
                                          r"3\.12 are 3\.12\.8$"):
            archive(server, "3.12.9")
    finally:
        server.httpd.folder = folder


def test_a_pin_needs_no_manifest_when_cached_and_a_mismatch_names_both_hashes(feed, tmp_path):
    feed, server = feed
    pin = sha256_of(os.path.join(feed.folder, "3.13.1", "python-3.13.1-embeddable-amd64.zip"))
    first = archive(server, "3.13.1", pin=pin.upper())
    assert first.sha256 == pin
    server.asked.clear()
    os.remove(str(tmp_path / "cache" / "releases" / "3.13.1" / "pythonembed-3.13-64.json"))  # only the pin is left
    assert archive(server, "3.13.1", pin=pin, offline=True).path == first.path and server.asked == []
    other = "ab" * 32
    with pytest.raises(Refusal, match="its SHA-256 is %s, and the pin python-sha256 gives %s" % (pin, other)):
        archive(server, "3.13.1", pin=other)
    with pytest.raises(Refusal, match='python-sha256 "xyz" is not a SHA-256: it takes 64 hexadecimal digits'):
        archive(server, "3.13.1", pin="xyz")


def test_offline_takes_the_cache_and_opens_no_connection(feed, tmp_path):
    feed, server = feed
    with pytest.raises(Refusal, match=r"^Python 3\.13\.1's embeddable distribution is not in the cache .*cache, "
                                      r"and offline opens no connection; run the same command once without "
                                      r"--offline \(offline = false\) to fetch it$"):
        archive(server, "3.13.1", offline=True)
    assert server.asked == []
    fetched = archive(server, "3.13.1")
    server.asked.clear()
    assert archive(server, "3.13.1", offline=True).path == fetched.path and server.asked == []


def test_a_cache_file_changed_on_disk_is_discarded_and_fetched_again(feed, tmp_path, capsys):
    feed, server = feed
    fetched = archive(server, "3.13.1")
    with open(fetched.path, "ab") as file:
        file.write(b"changed")
    with pytest.raises(Refusal, match="is not in the cache"):
        archive(server, "3.13.1", offline=True)
    assert "was changed on disk" in capsys.readouterr().out and cache_files(tmp_path) == []
    again = archive(server, "3.13.1")
    assert sha256_of(again.path) == fetched.sha256


def test_two_runs_at_once_share_the_cache(feed, tmp_path):
    feed, server = feed
    path = os.path.join(feed.folder, "3.13.1", "python-3.13.1-amd64.zip")
    both_asking = threading.Barrier(2, timeout=30)

    def slowly(handler):
        both_asking.wait()  # neither download ends before the other begins
        with open(path, "rb") as file:
            data = file.read()
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        for start in range(0, len(data), 64):
            handler.wfile.write(data[start:start + 64])
            handler.wfile.flush()
            time.sleep(0.002)

    server.answers["/3.13.1/python-3.13.1-amd64.zip"] = slowly
    results, failures = [], []

    def run():
        try:
            results.append(archive(server, "3.13.1", "tkinter"))
        except Exception as error:  # noqa: BLE001 - the test reports it
            failures.append(error)

    runs = [threading.Thread(target=run) for _ in range(2)]
    for each in runs:
        each.start()
    for each in runs:
        each.join()
    assert failures == [] and server.asked.count("/3.13.1/python-3.13.1-amd64.zip") == 2
    assert results[0].path == results[1].path and sha256_of(results[0].path) == sha256_of(path)
    assert cache_files(tmp_path) == [os.path.basename(results[0].path)]


def test_plain_http_is_taken_only_for_a_pinned_archive(served, monkeypatch, tmp_path):
    feed, _ = served
    monkeypatch.setenv("VELMARODE_CACHE", str(tmp_path / "cache"))
    plain = Server(feed.folder, None, tls=False)
    try:
        with pytest.raises(Refusal, match=r"is plain HTTP, which is taken only for an archive pinned"):
            archive(plain, "3.13.1")
        pin = sha256_of(os.path.join(feed.folder, "3.13.1", "python-3.13.1-embeddable-amd64.zip"))
        assert archive(plain, "3.13.1", pin=pin).sha256 == pin
    finally:
        plain.stop()


def test_a_mirror_folder_serves_releases_and_one_that_does_not_exist_is_refused(served, monkeypatch, tmp_path):
    feed, _ = served
    monkeypatch.setenv("VELMARODE_CACHE", str(tmp_path / "cache"))
    python, tkinter, origins = resolve("3.7.3", "3.13.1", mirror=feed.folder, offline=True)
    assert [origin.url for origin in origins] == [
        os.path.join(feed.folder, "3.7.3", "python-3.7.3-embed-amd64.zip"),
        os.path.join(feed.folder, "3.13.1", "python-3.13.1-amd64.zip")]
    assert (python, tkinter) == (origins[0].path, origins[1].path)
    assert resolve("vendor/python.zip", "./3.13.1") == ("vendor/python.zip", "./3.13.1", [])  # paths stay paths
    with pytest.raises(Refusal, match="^the mirror folder %s does not exist$" % (tmp_path / "nowhere")):
        resolve("3.7.3", None, mirror=str(tmp_path / "nowhere"))


def test_an_untrusted_certificate_is_refused_in_one_line(served, monkeypatch, tmp_path):
    feed, server = served
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    monkeypatch.setenv("SSL_CERT_DIR", str(tmp_path))  # an empty CA store
    monkeypatch.setenv("VELMARODE_CACHE", str(tmp_path / "cache"))
    with pytest.raises(Refusal, match=r"^could not reach 127\.0\.0\.1: its certificate is not trusted"):
        archive(server, "3.13.1")


def project(folder, tool_lines, imports_tkinter=False):
    os.makedirs(os.path.join(folder, "Apps", "Velmarode"))
    with open(os.path.join(folder, "Apps", "Velmarode", "main.py"), "w") as file:
        file.write("import tkinter\n" if imports_tkinter else "print('hello')\n")
    os.makedirs(os.path.join(folder, "vendor", "python"))
    with open(os.path.join(folder, "vendor", "python", "python.exe"), "wb") as file:
        file.write(b"MZ")
    with open(os.path.join(folder, "pyproject.toml"), "w") as file:
        file.write('[project]\nname = "demo"\nversion = "1.0"\n\n[tool.velmarode-launcher]\n%s\n' % "\n".join(
            tool_lines))
    return folder


PIN = "ab" * 32


@pytest.mark.parametrize("tool_lines, said", [
    (['python = "vendor/python"', "tkinter = true"], r"tkinter = true takes tkinter from the release that python "
                                                     r"names by its version, and python is a path"),
    (['python = "3.13.1"', 'python-sha256 = "12ab"'], r'python-sha256 "12ab" is not a SHA-256'),
    (['python = "vendor/python"', 'python-sha256 = "%s"' % PIN], r"python-sha256 pins a release's archive or a "
                                                                r"file, and python names a folder"),
    (['python = "3.13.1"', 'tkinter-sha256 = "%s"' % PIN], r"tkinter-sha256 pins a release's archive or a file, and "
                                                           r"tkinter names none"),
    (['python = "3.13.1"', 'python-mirror = "mirror"'], r"python-mirror mirror is not a folder \(or an HTTPS URL\)"),
    (['python = "3.13.1"', 'tkinter = 1'], r"tkinter must be true, false or a path"),
    (['python = "3.13.1"', 'offline = "yes"'], r"offline must be true or false"),
], ids=["tkinter true with a path", "pin not hexadecimal", "pin of a folder", "tkinter pin without tkinter",
        "mirror folder missing", "tkinter a number", "offline a string"])
def test_the_settings_refuse_what_cannot_name_a_release(tmp_path, tool_lines, said):
    from velmarode_launcher.release.project_settings import read_settings
    folder = project(str(tmp_path / "project"), tool_lines)
    with pytest.raises(Refusal, match=said):
        read_settings(folder)


def test_the_settings_name_releases_and_a_missing_tkinter_is_refused_before_anything_is_fetched(tmp_path):
    from velmarode_launcher.release.project_settings import read_settings
    from velmarode_launcher.release.steps import refuse_missing_tkinter
    os.makedirs(str(tmp_path / "mirror"))
    folder = project(str(tmp_path / "project"), ['python = "3.13.1"', "tkinter = true", 'python-sha256 = "%s"' % PIN,
                                                 'python-mirror = "../mirror"', "offline = true"])
    settings = read_settings(folder)
    assert (settings.python, settings.tkinter, settings.python_sha256, settings.python_mirror, settings.offline) == (
        "3.13.1", "3.13.1", PIN, str(tmp_path / "mirror"), True)
    other = project(str(tmp_path / "other"), ['python = "./3.13.1"', "tkinter = false"])
    os.makedirs(os.path.join(other, "3.13.1"))  # a path: the folder of that name
    assert (read_settings(other).python, read_settings(other).tkinter) == (os.path.join(other, "3.13.1"), None)
    needs = project(str(tmp_path / "needs"), ['python = "3.13.1"'], imports_tkinter=True)
    with pytest.raises(Refusal, match=r"imports tkinter, which Python's embeddable distribution leaves out; add "
                                      r"tkinter = true to take it from the same release$"):
        refuse_missing_tkinter(read_settings(needs))


def test_a_source_that_cannot_be_reached_is_tried_three_times_each_failure_one_line(feed, capsys):
    feed, server = feed
    closed = Server(feed.folder, None, tls=False)
    base = "https" + closed.base[len("http"):]
    closed.stop()  # nothing listens on its port now
    with pytest.raises(Refusal, match=r"^could not reach 127\.0\.0\.1: .* \(tried 3 times\)$"):
        Releases(base, prefix="test").archive("3.13.1", "python")
    tries = capsys.readouterr().out.splitlines()
    assert len(tries) == 2 and all(re.match(r"test: could not reach 127\.0\.0\.1: .* \(try %d of 3\); trying again$"
                                            % number, line) for number, line in zip((1, 2), tries)), tries


def test_a_redirect_to_https_is_followed(feed):
    feed, server = feed

    def moved(handler):
        handler.send_response(301)
        handler.send_header("Location", server.base + "3.13.1/python-3.13.1-embeddable-amd64.zip")
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    server.answers["/moved.zip"] = moved
    with open(feed.manifest("3.13.1")) as file:
        text = file.read()
    # The manifest served names the URL that redirects.
    server.answers["/3.13.1/windows-3.13.1.json"] = lambda handler: serve_text(handler, text.replace(
        "3.13.1/python-3.13.1-embeddable-amd64.zip", "moved.zip"))
    assert archive(server, "3.13.1").sha256 == sha256_of(os.path.join(
        feed.folder, "3.13.1", "python-3.13.1-embeddable-amd64.zip"))
    assert server.asked[1:] == ["/moved.zip", "/3.13.1/python-3.13.1-embeddable-amd64.zip"]


def serve_text(handler, text):
    data = text.encode()
    handler.send_response(200)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


def test_a_new_project_names_the_newest_stable_release_of_the_feed(feed, tmp_path):
    from velmarode_launcher.new_project import new_project
    feed, server = feed
    assert new_project(str(tmp_path / "my-app"), mirror=server.base) == "3.13.1"
    with open(str(tmp_path / "my-app" / "pyproject.toml")) as file:
        assert 'python = "3.13.1"\ntkinter = true\n' in file.read()


def archives_alone(folder, layout):
    """A mirror folder holding only python.org's embeddable zip of 3.7.3, at
    its top or in 3.7.3/ ("top", "release"), and a misnamed 3.8.1 one."""
    below = os.path.join(folder, "3.7.3") if layout == "release" else folder
    small_zip(os.path.join(below, "python-3.7.3-embed-amd64.zip"), {"python.exe": b"MZ", "python37.dll": b"MZ"})
    small_zip(os.path.join(folder, "python-3.8.1-embed-amd64.zip"), {"python.exe": b"MZ", "python37.dll": b"MZ"})
    return os.path.join(below, "python-3.7.3-embed-amd64.zip")


@pytest.mark.parametrize("layout", ["top", "release"])
@pytest.mark.parametrize("pinned", [True, False], ids=["pinned", "unpinned"])
def test_a_folder_of_archives_alone_serves_a_release_by_its_name(monkeypatch, tmp_path, capsys, layout, pinned):
    monkeypatch.setenv("VELMARODE_CACHE", str(tmp_path / "cache"))
    archive_path = archives_alone(str(tmp_path / "mirror"), layout)
    pin = sha256_of(archive_path) if pinned else None
    python, _, origins = resolve("3.7.3", None, pin, mirror=str(tmp_path / "mirror"), offline=True)
    assert sha256_of(python) == sha256_of(archive_path) and origins[0].url == archive_path
    said = capsys.readouterr().out
    assert ("unpinned: taken as the folder holds it" in said) is not pinned
    # The first run's SHA-256 serves the next, with the folder gone, as a manifest's would.
    os.rename(str(tmp_path / "mirror"), str(tmp_path / "gone"))
    assert resolve("3.7.3", None, offline=True)[0] == python


def test_a_pinned_file_is_taken_when_its_bytes_match(tmp_path):
    path = small_zip(str(tmp_path / "python-3.7.3-embed-amd64.zip"), {"python.exe": b"MZ"})
    python, tkinter, origins = resolve(path, None, sha256_of(path))
    assert (python, tkinter, origins[0].line()) == (path, None, "the embeddable distribution from %s, SHA-256 %s "
                                                    "(python-sha256 pins it)" % (path, sha256_of(path)))


def refused_line(call):
    with pytest.raises(Refusal) as refused:
        call()
    return str(refused.value)


@pytest.mark.parametrize("call, said", [
    (lambda folder: resolve("3.7.4", None, mirror=folder, offline=True),
     r"the mirror folder \S+ holds no release feed and no python-3\.7\.4-embed-amd64\.zip; it holds the embeddable "
     r"zips of 3\.7\.3, 3\.8\.1"),
    (lambda folder: resolve("3.7.3", "3.7.3", mirror=folder, offline=True),
     r"the mirror folder \S+ holds no release feed and no python-3\.7\.3-amd64\.zip \(the full runtime tkinter is "
     r"taken from\); put it there, or name tkinter's parts with a path"),
    (lambda folder: resolve("3.7.3", None, "0" * 64, mirror=folder, offline=True),
     r"Python 3\.7\.3's embeddable distribution from \S+ does not match: its SHA-256 is [0-9a-f]{64}, and the pin "
     r"python-sha256 gives 0{64}; nothing was kept"),
    (lambda folder: resolve("3.8.1", None, mirror=folder, offline=True),
     r"\S+/python-3\.8\.1-embed-amd64\.zip it holds no python38\.dll, so it is not the embeddable distribution of "
     r"Python 3\.8\.1; nothing was kept"),
    (lambda folder: resolve(os.path.join(folder, "python-3.8.1-embed-amd64.zip"), None, "0" * 64),
     r"\S+ does not match: its SHA-256 is [0-9a-f]{64}, and the pin python-sha256 gives 0{64}"),
    (lambda folder: resolve(folder, None, "0" * 64),
     r"python-sha256 pins a file, and \S+ is a folder"),
], ids=["no such release", "no full runtime", "pin not matched", "misnamed zip", "pinned file not matched",
        "pinned folder"])
def test_the_interpreter_offline_is_refused_in_one_line(monkeypatch, tmp_path, call, said):
    monkeypatch.setenv("VELMARODE_CACHE", str(tmp_path / "cache"))
    folder = str(tmp_path / "mirror")
    good = sha256_of(archives_alone(folder, "top")) + ".zip"
    assert re.fullmatch(said, refused_line(lambda: call(folder)))
    assert set(cache_files(tmp_path)) <= {good}  # nothing but a verified archive


def test_a_new_project_without_the_feed_says_how_to_go_offline(monkeypatch, tmp_path):
    from velmarode_launcher.new_project import new_project
    monkeypatch.setattr(download.time, "sleep", lambda seconds: None)
    said = refused_line(lambda: new_project(str(tmp_path / "my-app"), mirror="https://127.0.0.1:9/"))
    assert re.fullmatch(r"could not reach 127\.0\.0\.1: .* \(tried 3 times\); without the feed, name the release and "
                        r"a folder holding its embeddable zip: --python X\.Y\.Z --offline --python-mirror DIR", said)
    assert not os.path.exists(tmp_path / "my-app")


def test_an_absolute_zip_outside_the_project_is_taken_and_its_pin_checked(tmp_path):
    from velmarode_launcher.release.project_settings import read_settings
    path = small_zip(str(tmp_path / "elsewhere" / "python-3.7.3-embed-amd64.zip"), {"python.exe": b"MZ"})
    for pin, said in ((sha256_of(path), None), (PIN, r"\S+ does not match: its SHA-256 is [0-9a-f]{64}, and the pin "
                                                      r"python-sha256 gives (ab){32}")):
        folder = project(str(tmp_path / pin[:8]), ['python = "%s"' % path, 'python-sha256 = "%s"' % pin])
        settings = read_settings(folder)
        assert (settings.python, settings.python_sha256) == (path, pin)
        if said:
            assert re.fullmatch(said, refused_line(lambda: resolve(settings.python, None, settings.python_sha256)))
        else:
            assert resolve(settings.python, None, settings.python_sha256)[0] == path
