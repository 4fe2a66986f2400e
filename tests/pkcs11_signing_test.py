"""Signing with a key that never leaves its token: a SoftHSM token in a folder
of the test, filled by opensc's pkcs11-tool with a key, its public key and
its certificate issued by the throwaway CA, and reached through SoftHSM's
PKCS#11 module as a user reaches a USB token or a cloud key service.

Every signature is checked by osslsigncode verify against the throwaway CA.
A wrong PIN is counted at the module by opensc's PKCS#11 spy."""
import os
import shutil
import socket
import subprocess

import pytest

from shipped_folder import read
from softhsm_token import KEY_URI, PIN, SOFTHSM, SPY, logins, token  # noqa: F401 (token: a fixture)
from spying_tools import spying_tools


def run(command, token, *arguments, environment=None):
    result = subprocess.run(command + list(arguments), capture_output=True, text=True,
                            env=dict(token.environment, SOURCE_DATE_EPOCH="1700000000", **(environment or {})))
    return result.returncode, (result.stdout + result.stderr).strip().splitlines()


def sign(source_dir, token, image, *arguments, module=None, environment=None):
    command = [os.path.join(source_dir, "scripts", "sign"), image, "--pkcs11-module", module or SOFTHSM]
    return run(command, token, *arguments, environment=environment)


def verified(token, image):
    usage = subprocess.run(["osslsigncode", "--help"], capture_output=True, text=True)
    # Newer versions fetch revocation lists unless told not to; Debian 12's 2.5 has no such option.
    offline = ["-ignore-cdp"] if "-ignore-cdp" in usage.stdout + usage.stderr else []
    result = subprocess.run(["osslsigncode", "verify", "-in", image, "-CAfile", token.pki.ca] + offline,
                            capture_output=True, text=True)
    return result.returncode == 0, result.stdout[-800:] + result.stderr[-400:]


def image_copy(launcher, folder):
    os.makedirs(folder, exist_ok=True)
    image = os.path.join(folder, "MyApp.exe")
    shutil.copyfile(launcher, image)
    return image


@pytest.mark.parametrize("certificate", [
    pytest.param(["--cert", "chain.pem"], id="certificate and chain from a file"),
    pytest.param(["--pkcs11-cert", "pkcs11:token=launcher%20test%20token;id=%01;type=cert"],
                 id="certificate from the token by its URI"),
    pytest.param([], id="the token's certificate with the key's id"),
])
def test_signs_with_the_key_in_the_token(source_dir, launcher, token, tmp_path, certificate):
    certificate = [token.pki.path(part) if part.endswith(".pem") else part for part in certificate]
    image = image_copy(launcher, str(tmp_path))
    status, lines = sign(source_dir, token, image, "--pkcs11-key", KEY_URI, "--password-file", token.pin_file,
                         *certificate)
    assert (status, len(lines)) == (0, 1), lines
    assert "signed: %s by CN = signer" % image in lines[0]
    good, said = verified(token, image)
    assert good, said
    first = read(image)
    # Signed again: the signature is replaced, not nested, and with no
    # timestamp the bytes are the same.
    status, lines = sign(source_dir, token, image, "--pkcs11-key", KEY_URI, "--password-file", token.pin_file,
                         *certificate)
    assert status == 0, lines
    assert read(image) == first
    assert os.listdir(str(tmp_path)) == ["MyApp.exe"]


@pytest.mark.parametrize("arguments, module, expected", [
    pytest.param(["--pkcs11-key", KEY_URI, "--cert", "stranger.pem"], None,
                 "the certificate CN = stranger, O = Launcher signing test is not the key's",
                 id="another key's certificate"),
    pytest.param(["--pkcs11-key", KEY_URI, "--pkcs11-cert", "pkcs11:token=launcher%20test%20token;object=stranger"],
                 None, "is not the key's", id="another key's certificate in the token"),
    pytest.param(["--pkcs11-key", "pkcs11:token=launcher%20test%20token;object=nosuch"], None,
                 "the token 'launcher test token' has no key object=nosuch", id="a URI that finds no key"),
    pytest.param(["--pkcs11-key", "pkcs11:token=stranger;object=signer"], None,
                 "no token of %s matches pkcs11:token=stranger;object=signer (its tokens: 'launcher test token')"
                 % SOFTHSM, id="a URI that finds no token"),
    pytest.param(["--pkcs11-key", "pkcs11:token=launcher%20test%20token;id=%02"], None,
                 "has no key id=%02", id="a certificate without its key"),
    pytest.param(["--pkcs11-key", KEY_URI], "/nonexistent/libtoken.so",
                 "the PKCS#11 module /nonexistent/libtoken.so does not exist", id="a missing module"),
    pytest.param(["--pkcs11-key", KEY_URI], "/etc/hostname",
                 "the PKCS#11 module /etc/hostname cannot be loaded", id="a module that does not load"),
    pytest.param(["--pkcs11-key", KEY_URI + ";pin-value=1234"], None, "the URI gives the PIN", id="a PIN in the URI"),
])
def test_refuses_before_logging_in(source_dir, launcher, token, tmp_path, arguments, module, expected):
    """One line, status 1, the image unchanged and nothing beside it."""
    arguments = [token.pki.path(part) if part.endswith(".pem") else part for part in arguments]
    image = image_copy(launcher, str(tmp_path))
    status, lines = sign(source_dir, token, image, "--password-file", token.pin_file, *arguments, module=module)
    assert (status, len(lines)) == (1, 1), lines
    assert expected in lines[0]
    assert read(image) == read(launcher)
    assert os.listdir(str(tmp_path)) == ["MyApp.exe"]


def unreachable_url():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/" % probe.getsockname()[1]


@pytest.mark.parametrize("pin, timestamps, expected", [
    pytest.param("not the pin", [], "wrong PIN for the token 'launcher test token'", id="a wrong PIN"),
    pytest.param(PIN, 2, "no time-stamping server answered", id="two time-stamping servers that do not answer"),
])
def test_logs_in_once(source_dir, launcher, token, tmp_path, pin, timestamps, expected):
    """The module is asked to log in once in a run, even when that fails or
    the run goes on to try several time-stamping servers; the image is
    unchanged and one line says why."""
    if SPY is None:
        pytest.skip("opensc's pkcs11-spy.so is not installed")
    pin_file = str(tmp_path / "pin")
    with open(pin_file, "w") as file:
        file.write(pin + "\n")
    calls = str(tmp_path / "calls.log")
    servers = [part for _ in range(timestamps or 0) for part in ("--timestamp", unreachable_url())]
    image = image_copy(launcher, str(tmp_path / "dist"))
    status, lines = sign(source_dir, token, image, "--pkcs11-key", KEY_URI, "--password-file", pin_file, *servers,
                         module=SPY, environment={"PKCS11SPY": SOFTHSM, "PKCS11SPY_OUTPUT": calls})
    assert (status, len(lines)) == (1, 1), lines
    assert expected in lines[0]
    assert len(logins(calls)) == 1, logins(calls)
    assert read(image) == read(launcher)
    assert os.listdir(str(tmp_path / "dist")) == ["MyApp.exe"]


def test_the_pin_is_in_no_output_command_line_environment_or_file(source_dir, launcher, token, tmp_path):
    """Given in the environment, the PIN reaches no command line or
    environment of the tools the kit runs, and no file or output."""
    log = str(tmp_path / "tools.log")
    tools = spying_tools(str(tmp_path / "tools"), log, ("osslsigncode", "openssl", "p11tool"))
    temporary = str(tmp_path / "tmp")
    os.makedirs(temporary)
    image = image_copy(launcher, str(tmp_path / "dist"))
    status, lines = sign(source_dir, token, image, "--pkcs11-key", KEY_URI, environment={
        "LAUNCHER_SIGN_PASSWORD": PIN, "TMPDIR": temporary, "PATH": tools + os.pathsep + os.environ["PATH"]})
    assert status == 0, lines
    assert PIN not in "\n".join(lines)
    with open(log) as file:
        said = file.read()
    assert "osslsigncode sign" in said and PIN not in said
    leaks = subprocess.run(["grep", "-rlF", PIN, str(tmp_path / "dist"), temporary], capture_output=True,
                           text=True).stdout
    assert leaks == ""


def test_a_signing_build_with_the_token(source_dir, launcher, token, tmp_path):
    """From a copy of the sources: a wrong PIN, found when signing, leaves no
    image under the final name, not even an older one; the right one gives a
    signed image whose record names both digests."""
    copy = str(tmp_path / "sources")
    shutil.copytree(source_dir, copy, ignore=lambda folder, names: [".git", "build", "dist"] if os.path.samefile(
        folder, source_dir) else [])
    os.makedirs(os.path.join(copy, "dist"))
    final = os.path.join(copy, "dist", "MyApp.exe")
    shutil.copyfile(launcher, final)  # an older, unsigned build
    build = [os.path.join(copy, "scripts", "build"), "--name", "MyApp", "--sign", KEY_URI, "--pkcs11-module", SOFTHSM]

    status, lines = run(build, token, environment={"LAUNCHER_SIGN_PASSWORD": "not the pin"})
    assert status == 1 and "wrong PIN for the token" in lines[-1], lines[-5:]
    assert not os.path.exists(final)

    status, lines = run(build, token, "--cert", token.pki.path("chain.pem"),
                        environment={"LAUNCHER_SIGN_PASSWORD": PIN})
    assert status == 0, lines[-5:]
    good, said = verified(token, final)
    assert good, said
    record = dict(line.split(": ", 1) for line in open(final + ".buildinfo").read().splitlines())
    signed = subprocess.run(["sha256sum", final], capture_output=True, text=True).stdout.split()[0]
    assert record["Signed-SHA-256"] == signed != record["SHA-256"]
    assert lines[-1].endswith(signed)


def test_an_installer_signed_with_the_token(source_dir, launcher, stand_in, token, tmp_path):
    """scripts/installer --sign URI signs the installer and its uninstaller,
    one login each; a wrong PIN stops it after one login, with no installer."""
    if SPY is None:
        pytest.skip("opensc's pkcs11-spy.so is not installed")
    scripts = os.path.join(source_dir, "scripts")
    signed_launcher = image_copy(launcher, str(tmp_path / "dist"))
    status, lines = sign(source_dir, token, signed_launcher, "--pkcs11-key", KEY_URI, "--password-file",
                         token.pin_file)
    assert status == 0, lines
    (tmp_path / "app" / "Apps" / "Velmarode").mkdir(parents=True)
    (tmp_path / "app" / "Apps" / "Velmarode" / "main.py").write_text("print('signed')\n")
    (tmp_path / "python").mkdir()
    shutil.copyfile(stand_in, str(tmp_path / "python" / "python.exe"))
    (tmp_path / "python" / "Lib" / "encodings").mkdir(parents=True)
    (tmp_path / "python" / "Lib" / "encodings" / "__init__.py").write_text("")
    folder = str(tmp_path / "MyApp")
    status, lines = run([os.path.join(scripts, "bundle"), "--python", str(tmp_path / "python"), "--app",
                         str(tmp_path / "app"), "--launcher", signed_launcher, "--name", "MyApp", "--out", folder],
                        token)
    assert status == 0, lines

    setup = str(tmp_path / "setup" / "MyApp-setup.exe")
    os.makedirs(os.path.dirname(setup))
    installer = [os.path.join(scripts, "installer"), folder, "--name", "MyApp", "--version", "1.0", "--out", setup,
                 "--sign", KEY_URI, "--pkcs11-module", SPY]
    for pin, expected_logins in (("not the pin", 1), (PIN, 2)):
        calls = str(tmp_path / ("calls-%d.log" % expected_logins))
        status, lines = run(installer, token, environment={"LAUNCHER_SIGN_PASSWORD": pin, "PKCS11SPY": SOFTHSM,
                                                           "PKCS11SPY_OUTPUT": calls})
        assert len(logins(calls)) == expected_logins, lines[-3:]
        if pin != PIN:
            assert status == 1 and lines[-1].startswith("installer: wrong PIN for the token"), lines[-3:]
            assert os.listdir(os.path.dirname(setup)) == []
    assert status == 0, lines[-3:]
    good, said = verified(token, setup)
    assert good, said
