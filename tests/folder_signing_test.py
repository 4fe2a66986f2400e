"""Every program and library of a shipped folder signed, and the check's
line on them: a folder made by scripts/bundle from a wheel that brings an
unsigned extension module and DLL, beside the interpreter's DLL signed
already by another throwaway signer; signed with a throwaway CA's key, each
file then verified by osslsigncode against its CA, and its RECORD compared
with hashes the test computes itself."""
import base64
import csv
import hashlib
import os
import shutil
import subprocess
import zipfile

import pytest

from small_wheels import make_wheel
from softhsm_token import KEY_URI, PIN, SOFTHSM, SPY, logins, token  # noqa: F401 (token: a fixture)
from velmarode_launcher.check.signatures import check_signatures
from velmarode_launcher.check.verdict import Findings
from velmarode_launcher.errors import Refusal
from velmarode_launcher.signing.folder import sign_folder
from shipped_folder import files_below, read, write
from throwaway_pki import ThrowawayPki

SITE = "Lib/site-packages/"
EXTENSION = SITE + "gamelib/core.cp312-win_amd64.pyd"
LIBRARY = SITE + "gamelib/libs/helper.dll"
PRESIGNED = "python312.dll"
# What the signer signs: all the folder's PE files but the one signed already.
UNSIGNED = ["MyApp.exe", EXTENSION, LIBRARY, "python.exe", "vcruntime140.dll"]


@pytest.fixture(scope="module")
def pkis(tmp_path_factory):
    """Two throwaway CAs: ours, whose 'signer' signs the folder, and another
    whose 'vendor' signed the interpreter's DLL before."""
    ours = ThrowawayPki(str(tmp_path_factory.mktemp("ours")))
    ours.code_signer("signer")
    theirs = ThrowawayPki(str(tmp_path_factory.mktemp("theirs")))
    theirs.code_signer("vendor")
    return ours, theirs


def scripts_sign(source_dir, *key, environment=None):
    """A one-file signing through scripts/sign, in place; a refusal with its
    last line when it fails."""
    def sign_file(path, name=None):
        result = subprocess.run([os.path.join(source_dir, "scripts", "sign"), path] + list(key),
                                capture_output=True, text=True,
                                env=dict(environment or os.environ, SOURCE_DATE_EPOCH="1700000000"))
        if result.returncode != 0:
            raise Refusal((result.stdout + result.stderr).strip().splitlines()[-1])
    return sign_file


@pytest.fixture(scope="module")
def bundle(source_dir, launcher, python_fixtures, pkis, tmp_path_factory):
    """scripts/bundle of the interpreter, its python312.dll signed by the
    other CA's vendor, and an application that requires the wheel, into a
    folder, with more options: (exit status, its lines)."""
    base = tmp_path_factory.mktemp("sources")
    wheels, trees = str(base / "wheels"), str(base / "trees")
    os.makedirs(wheels)
    make_wheel(wheels, trees, "gamelib", "cp312-cp312-win_amd64", files={
        "gamelib/__init__.py": "", "gamelib/core.cp312-win_amd64.pyd":
            read(os.path.join(python_fixtures, "winext.cp312-win_amd64.pyd")),
        "gamelib/libs/helper.dll": read(os.path.join(python_fixtures, "vcruntime140.dll"))})
    python = str(base / "python")
    os.makedirs(python)
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(python, name))
    theirs = pkis[1]
    scripts_sign(source_dir, "--pfx", theirs.path("vendor.pfx"), "--password-file", theirs.password_file)(
        os.path.join(python, PRESIGNED))
    write(str(base / "app" / "Apps" / "Velmarode" / "main.py"), "import gamelib\n")
    write(str(base / "requirements.txt"), "gamelib==1.0\n")

    def bundle(out, *options, environment=None):
        result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", python, "--app",
                                 str(base / "app"), "--launcher", launcher, "--name", "MyApp", "--out", out,
                                 "--requirements", str(base / "requirements.txt"), "--no-index", "--find-links",
                                 wheels] + list(options), capture_output=True, text=True,
                                env=dict(environment or os.environ, SOURCE_DATE_EPOCH="1700000000"))
        return result.returncode, (result.stdout + result.stderr).strip().splitlines()
    return bundle


@pytest.fixture(scope="module")
def bundled(bundle, tmp_path_factory):
    """The folder as scripts/bundle makes it without --sign; made once, copied
    by each test."""
    out = str(tmp_path_factory.mktemp("bundled") / "MyApp")
    status, lines = bundle(out)
    assert status == 0, lines
    return out


@pytest.fixture
def folder(bundled, tmp_path):
    copy = str(tmp_path / "MyApp")
    shutil.copytree(bundled, copy)
    return copy


@pytest.fixture(scope="module")
def our_key(pkis):
    return "--pfx", pkis[0].path("signer.pfx"), "--password-file", pkis[0].password_file


def contents(folder):
    return {relative: read(os.path.join(folder, relative)) for relative in files_below(folder)}


def verifies(path, ca):
    usage = subprocess.run(["osslsigncode", "--help"], capture_output=True, text=True)
    offline = ["-ignore-cdp"] if "-ignore-cdp" in usage.stdout + usage.stderr else []
    result = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", ca] + offline, capture_output=True,
                            text=True)
    return result.returncode == 0


def record_rows(folder):
    with open(os.path.join(folder, SITE + "gamelib-1.0.dist-info", "RECORD"), newline="") as file:
        return {row[0]: row[1:] for row in csv.reader(file)}


def test_signs_what_is_unsigned_and_keeps_what_is_signed(source_dir, folder, pkis, our_key):
    before = contents(folder)
    said = []
    signed = sign_folder(folder, scripts_sign(source_dir, *our_key), say=said.append)
    assert signed == sorted(UNSIGNED)
    assert len(said) == 1 and said[0].startswith("signing 5 of the 6 programs and libraries"), said
    after = contents(folder)
    assert after[PRESIGNED] == before[PRESIGNED]
    for relative in UNSIGNED:
        assert after[relative] != before[relative], relative
        assert verifies(os.path.join(folder, relative), pkis[0].ca), relative
    assert verifies(os.path.join(folder, PRESIGNED), pkis[1].ca)
    changed = {relative for relative in before if after[relative] != before[relative]}
    assert changed == set(UNSIGNED) | {SITE + "gamelib-1.0.dist-info/RECORD"}
    assert not [name for name in os.listdir(os.path.dirname(folder)) if name.startswith(".signing-")]


def test_the_record_holds_the_signed_files_hashes_and_sizes(source_dir, folder, our_key):
    before = record_rows(folder)
    sign_folder(folder, scripts_sign(source_dir, *our_key), say=lambda line: None)
    after = record_rows(folder)
    for relative in (EXTENSION, LIBRARY):
        data = read(os.path.join(folder, relative))
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip("=")
        assert after[relative[len(SITE):]] == ["sha256=" + digest, str(len(data))]
    assert {name: row for name, row in after.items() if not name.endswith((".pyd", ".dll"))} == {
        name: row for name, row in before.items() if not name.endswith((".pyd", ".dll"))}


def test_the_same_key_files_and_time_give_the_same_bytes(source_dir, bundled, tmp_path, our_key):
    copies = []
    for name in ("first", "second"):
        copies.append(str(tmp_path / name / "MyApp"))
        shutil.copytree(bundled, copies[-1])
        sign_folder(copies[-1], scripts_sign(source_dir, *our_key), say=lambda line: None)
    assert contents(copies[0]) == contents(copies[1])


def test_a_signed_folder_is_left_as_it_is(source_dir, folder, our_key):
    sign_folder(folder, scripts_sign(source_dir, *our_key), say=lambda line: None)
    before = contents(folder)
    assert sign_folder(folder, scripts_sign(source_dir, *our_key), say=lambda line: None) == []
    assert contents(folder) == before


def test_a_file_changed_after_signing_is_signed_again(source_dir, folder, pkis, our_key):
    damaged = bytearray(read(os.path.join(folder, PRESIGNED)))
    damaged[0x400] ^= 0xFF
    write(os.path.join(folder, PRESIGNED), bytes(damaged))
    assert PRESIGNED in sign_folder(folder, scripts_sign(source_dir, *our_key), say=lambda line: None)
    assert verifies(os.path.join(folder, PRESIGNED), pkis[0].ca)


def test_the_first_failure_stops_it_with_the_folder_as_it_was(source_dir, folder, our_key):
    before = contents(folder)
    tried = []
    real = scripts_sign(source_dir, *our_key)

    def sign_file(path, name=None):
        tried.append(path)
        if len(tried) == 3:
            raise Refusal("the third file cannot be signed")
        real(path)

    with pytest.raises(Refusal, match="the third file"):
        sign_folder(folder, sign_file, say=lambda line: None)
    assert len(tried) == 3
    assert contents(folder) == before
    assert os.listdir(os.path.dirname(folder)) == ["MyApp"]


@pytest.mark.parametrize("pin", [pytest.param("not the pin", id="a wrong PIN"), pytest.param(PIN, id="the PIN")])
def test_with_a_token_a_wrong_pin_is_tried_once(source_dir, folder, token, tmp_path, pin):
    """Counted at the module: a wrong PIN is one login, and the folder is as
    it was; the right one a login for each file signed, and no other."""
    if SPY is None:
        pytest.skip("opensc's pkcs11-spy.so is not installed")
    before = contents(folder)
    pin_file = str(tmp_path / "pin")
    write(pin_file, pin + "\n")
    calls = str(tmp_path / "calls.log")
    sign_file = scripts_sign(source_dir, "--pkcs11-key", KEY_URI, "--pkcs11-module", SPY, "--password-file", pin_file,
                             environment=dict(token.environment, PKCS11SPY=SOFTHSM, PKCS11SPY_OUTPUT=calls))
    if pin != PIN:
        with pytest.raises(Refusal, match="wrong PIN for the token 'launcher test token'"):
            sign_folder(folder, sign_file, say=lambda line: None)
        assert len(logins(calls)) == 1
        assert contents(folder) == before
        assert not [name for name in os.listdir(str(tmp_path)) if name.startswith(".signing-")]
        return
    assert sign_folder(folder, sign_file, say=lambda line: None) == sorted(UNSIGNED)
    assert len(logins(calls)) == len(UNSIGNED)
    for relative in UNSIGNED:
        assert verifies(os.path.join(folder, relative), token.pki.ca), relative


def signed_by_us(source_dir, our_key):
    return lambda folder: sign_folder(folder, scripts_sign(source_dir, *our_key), say=lambda line: None)


def tampered(source_dir, our_key):
    def change(folder):
        signed_by_us(source_dir, our_key)(folder)
        data = bytearray(read(os.path.join(folder, EXTENSION)))
        data[0x400] ^= 0xFF
        write(os.path.join(folder, EXTENSION), bytes(data))
    return change


def more_unsigned(folder):
    for index in range(4):
        shutil.copyfile(os.path.join(folder, LIBRARY), os.path.join(folder, "Lib", "extra%d.dll" % index))


# (change to the bundled folder, the check's lines: each the start of a line,
# or that and further words)
@pytest.mark.parametrize("change, expected", [
    pytest.param(None, [(
        "warning: %s: of 6 PE files, 5 carry no signature (%s, %s, MyApp.exe and 2 more), which Smart App "
        "Control blocks" % (EXTENSION, EXTENSION, LIBRARY), "1 carries a valid signature (1 by vendor)")],
        id="unsigned"),
    pytest.param(more_unsigned, [(
        "warning: Lib/extra0.dll: of 10 PE files, 9 carry no signature (Lib/extra0.dll, Lib/extra1.dll, "
        "Lib/extra2.dll and 6 more)",)], id="names three and the count"),
    pytest.param(signed_by_us, ["signatures: of 6 PE files, 6 carry a valid signature (5 by signer, 1 by vendor) "
                                "and none carries none"], id="signed"),
    pytest.param(tampered, [
        "problem: %s: its signature does not match its bytes: the file changed after it was signed" % EXTENSION,
        ("signatures: of 6 PE files, 5 carry a valid signature (4 by signer, 1 by vendor), 1 a signature that does "
         "not match",)], id="tampered"),
])
def test_the_checks_line(source_dir, folder, our_key, change, expected):
    if change in (signed_by_us, tampered):
        change = change(source_dir, our_key)
    if change:
        change(folder)
    findings = Findings()
    check_signatures(folder, findings)
    assert len(findings.lines) == len(expected), findings.lines
    for line, wanted in zip(findings.lines, expected):
        for part in (wanted if isinstance(wanted, tuple) else (wanted,)):
            assert part in line, line
        assert line.startswith(wanted[0] if isinstance(wanted, tuple) else wanted), line


def test_without_osslsigncode_the_signatures_are_not_checked(folder, tmp_path, monkeypatch):
    tools = tmp_path / "no-tools"
    tools.mkdir()
    monkeypatch.setenv("PATH", str(tools))
    findings = Findings()
    check_signatures(folder, findings)
    assert len(findings.lines) == 1 and findings.lines[0].startswith("warning: %s: of 6 PE files, 5 carry no "
                                                                     "signature" % EXTENSION), findings.lines
    assert findings.lines[0].endswith("1 carries a signature, not checked: osslsigncode is not installed (Debian "
                                      "package osslsigncode)")


def test_bundle_sign_signs_the_folder_before_its_check_and_archive(bundle, pkis, our_key, tmp_path):
    out, archive = str(tmp_path / "MyApp"), str(tmp_path / "MyApp.zip")
    status, lines = bundle(out, "--zip", archive, "--sign", *our_key[1:])
    assert status == 0, lines
    assert (lines[-3], lines[-1]) == ("check-bundle: MyApp.exe will start the application",
                                      "bundle: made %s with MyApp.exe" % out), lines
    assert "signatures: of 6 PE files, 6 carry a valid signature (5 by signer, 1 by vendor) and none carries " \
           "none" in lines
    assert "bundle: signed 5 of its programs and libraries by CN = signer, O = Launcher signing test" in lines
    for relative in UNSIGNED:
        assert verifies(os.path.join(out, relative), pkis[0].ca), relative
    assert verifies(os.path.join(out, PRESIGNED), pkis[1].ca)
    with zipfile.ZipFile(archive) as packed:
        assert {name: packed.read("MyApp/" + name) for name in UNSIGNED} == {
            name: read(os.path.join(out, name)) for name in UNSIGNED}


def test_bundle_sign_with_a_wrong_pin_leaves_no_folder(bundle, token, tmp_path):
    if SPY is None:
        pytest.skip("opensc's pkcs11-spy.so is not installed")
    write(str(tmp_path / "pin"), "not the pin\n")
    calls = str(tmp_path / "calls.log")
    out = str(tmp_path / "MyApp")
    status, lines = bundle(out, "--sign", KEY_URI, "--pkcs11-module", SPY, "--password-file", str(tmp_path / "pin"),
                           environment=dict(token.environment, PKCS11SPY=SOFTHSM, PKCS11SPY_OUTPUT=calls))
    assert status == 1 and lines[-1] == "sign: wrong PIN for the token 'launcher test token': it was tried once " \
        "and is not tried again", lines
    assert len(logins(calls)) == 1
    assert sorted(os.listdir(str(tmp_path))) == ["calls.log", "pin"]
