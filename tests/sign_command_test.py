"""Signing with a command of the user's, as a signing service's tool is
used: local signers made here, shell scripts that call osslsigncode with a
throwaway CA's PFX, one signing well and the others doing each a thing a
tool may do wrong. Each wrong one is refused with its line and the folder
left byte for byte as it was; the good one ships a release whose every
program and MSI osslsigncode verifies against the CA, with the signer's
own leaf certificate required. Bad settings are refused before anything
is made, in one line naming the key or option."""
import argparse
import hashlib
import json
import os
import shlex
import shutil
import stat
import subprocess
import time

import pytest

from conftest import NEW_OSSLSIGNCODE
from release_test import NAME, VERSION, make_project, ship
from shipped_folder import alive, copy_of_the_kit, files_below, read
from throwaway_pki import CODE_SIGNING, PASSWORD, ThrowawayPki
from velmarode_launcher.errors import Refusal
from velmarode_launcher.signing.command_signing import sign_with_command
from velmarode_launcher.signing.folder import sign_folder
from velmarode_launcher.signing.options import KEY_ONLY_OPTIONS
from velmarode_launcher.signing.sign_command import SignCommand

SECRET = "s3cr3t-t0ken-value"
# How each local signer signs "$1", the file, in place, with PFX and PASSWORD (sh).
SIGN = 'osslsigncode sign -pkcs12 "$PFX" -readpass "$PASSWORD" -h sha256 -in "$1" -out "$1.new" >/dev/null && ' \
       'mv "$1.new" "$1"'
# The file signed into the signer's own folder, $KEEP, under its name.
KEEP = 'mkdir -p "$KEEP" && rm -f "$KEEP/${1##*/}" && ' + SIGN.replace('-out "$1.new" >/dev/null && mv "$1.new" "$1"',
                                             '-out "$KEEP/${1##*/}" >/dev/null')
SIGNERS = {
    "good": SIGN,
    "no_signature": "echo signed, it says; exit 0",
    "another_certificate": SIGN.replace('"$PFX"', '"$OTHER_PFX"'),
    # The first file's signer is pinned: one file of another makes the folder's signers differ.
    "another_for_one_file": 'case $2 in *python312.dll) PFX=$OTHER_PFX;; esac; ' + SIGN,
    "twice": SIGN + ' && osslsigncode sign -nest -pkcs12 "$OTHER_PFX" -readpass "$PASSWORD" -h sha256 -in "$1" '
                    '-out "$1.new" >/dev/null && mv "$1.new" "$1"',
    "changes_a_byte": 'printf Z | dd of="$1" bs=1 seek=1100 conv=notrunc 2>/dev/null && ' + SIGN,
    "appends": SIGN + ' && printf trailing >>"$1"',
    "hides_data_in_its_signature": SIGN + ' && /usr/bin/python3 %s "$1"' % shlex.quote(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "hidden_data.py")),
    "hangs": 'sleep 600 & echo $! >>"$PIDS"; wait',
    "prints_its_secret": 'echo "error: the service refused the token $3"; exit 1',
    # A tool prints an argument as given, and the secret it took out of it.
    "prints_its_argument": 'echo "given $3"; echo "refused %s"; exit 1' % SECRET,
    "fails": 'echo "error: the monthly quota is used up" >&2; exit 3',
    # One file refused at once, the others slow: they must be stopped, not waited for.
    "fails_fast_on_one": 'case $2 in *vcruntime140.dll) echo refused >&2; exit 4;; esac; '
                         'sleep 20 & echo $! >>"$PIDS"; wait; touch "$PIDS.finished"',
    # A timestamp from a throwaway time-stamping authority, made on the spot rather than asked of a server.
    "timestamped": SIGN.replace('-h sha256', '-h sha256 -TSA-certs "$TSA" -TSA-key "$TSA_KEY"'),
    # A signature that carries the signer's certificate alone, as a service's may: its root is not there.
    "leaf_only": SIGN.replace('-pkcs12 "$PFX"', '-certs "$LEAF" -key "$LEAF_KEY"'),
    # Signers whose chains do not reach a certificate given: they carry roots of their own.
    "under_another_ca": SIGN.replace('"$PFX"', '"$FOREIGN_PFX"'),
    "self_signed": SIGN.replace('-pkcs12 "$PFX"', '-certs "$SELF" -key "$SELF_KEY"'),
    # The leaf under an intermediate authority, its whole chain carried.
    "under_intermediate": SIGN.replace('"$PFX"', '"$LOWER_PFX"'),
    # What a command may leave at {file} besides the file it signed: a link into a folder of its own, a hard
    # link to a file there, a FIFO, a child still writing.
    "links_its_result": KEEP + ' && rm "$1" && ln -s "$KEEP/${1##*/}" "$1"',
    "hard_links_its_result": KEEP + ' && rm "$1" && ln "$KEEP/${1##*/}" "$1"',
    "leaves_a_fifo": 'rm "$1" && mkfifo "$1"',
    "leaves_a_writer": SIGN + ' || exit 1; (exec 3>>"$1"; sleep 1; printf garbage >&3) & echo $! >>"$PIDS"',
}

# Every check of what a command signed needs a recent osslsigncode; older ones are refused.
pytestmark = NEW_OSSLSIGNCODE


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    made = ThrowawayPki(str(tmp_path_factory.mktemp("pki")))
    made.code_signer("signer")
    made.code_signer("other")
    made.certificate("tsa", ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature",
                             "extendedKeyUsage=critical,timeStamping"])
    with open(made.path("signer-chain.pem"), "w") as file:  # the leaf, then its CA
        file.write(open(made.path("signer.pem")).read() + open(made.ca).read())
    made.certificate("intermediate", ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"])
    made.certificate("lower", CODE_SIGNING, issuer="intermediate")
    made.openssl("pkcs12", "-export", "-in", "lower.pem", "-inkey", "lower.key", "-certfile", "intermediate.pem",
                 "-certfile", "ca.pem", "-out", "lower.pfx", "-passout", "env:PFX_PASSWORD",
                 env=dict(os.environ, PFX_PASSWORD=PASSWORD))
    made.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem",
                 "-days", "30", "-subj", "/CN=Launcher signing test CA", *[
                     part for extension in CODE_SIGNING for part in ("-addext", extension)])
    made.foreign = ThrowawayPki(made.path("foreign"))
    made.foreign.code_signer("signer")
    return made


@pytest.fixture(scope="module")
def signers(pki, tmp_path_factory):
    """{kind: path of an executable sh script}: each is given {file} {name}
    and a secret argument."""
    folder = tmp_path_factory.mktemp("signers")
    made = {}
    for kind, body in SIGNERS.items():
        path = folder / ("%s-signer" % kind)
        variables = {"PFX": "signer.pfx", "OTHER_PFX": "other.pfx", "PASSWORD": "password", "LEAF": "signer.pem",
                     "LEAF_KEY": "signer.key", "TSA": "tsa.pem", "TSA_KEY": "tsa.key", "SELF": "self.pem",
                     "SELF_KEY": "self.key", "LOWER_PFX": "lower.pfx", "FOREIGN_PFX": "foreign/signer.pfx"}
        path.write_text("#!/bin/sh\nPIDS=%s KEEP=%s %s\n%s\n" % (
            shlex.quote(str(folder / "pids")), shlex.quote(str(folder / ("%s-kept" % kind))), " ".join(
            "%s=%s" % (name, shlex.quote(pki.path(file))) for name, file in variables.items()), body))
        path.chmod(0o755)
        made[kind] = str(path)
    return made


@pytest.fixture
def folder(python_fixtures, launcher, tmp_path):
    """A folder to ship, none of its programs signed."""
    made = tmp_path / "dir"
    made.mkdir()
    for name in ("python.exe", "python312.dll", "vcruntime140.dll"):
        shutil.copyfile(os.path.join(python_fixtures, name), str(made / name))
    shutil.copyfile(launcher, str(made / "MyApp.exe"))
    return str(made)


def snapshot(folder):
    return {name: read(os.path.join(folder, name)) for name in files_below(folder)}


def command(signers, kind, **options):
    return SignCommand([signers[kind], "{file}", "{name}", SECRET], "--sign-command", **options).check()


def sign_dir(folder, signing):
    lines = []
    sign_folder(folder, lambda path, name: sign_with_command(path, None, signing, name, lines.append),
                say=lines.append, jobs=signing.jobs)
    return lines


@pytest.mark.parametrize("kind, options, said", [
    ("no_signature", {}, r"ended with status 0, but \S+ is not signed as it must be: it carries no signature$"),
    ("another_certificate", {"certificate_file": "signer-chain.pem"},
     r"it is signed by CN = other, O = Launcher signing test \(SHA-256 [0-9a-f]{64}\), not by CN = signer"),
    ("another_for_one_file", {}, r"it is signed by CN = (other|signer), .*, not by CN = (signer|other)"),
    ("twice", {}, r"it carries 2 signatures, one nested in another; one is wanted$"),
    ("changes_a_byte", {}, r"its bytes outside the signature changed$"),
    ("appends", {}, r": 8 bytes follow its signature$"),
    ("hides_data_in_its_signature", {}, r": its certificate table holds \d+ bytes after its signature, more than "
     r"its padding of zeros, which Windows refuses$"),
    ("hangs", {"timeout": 1}, r"^\S+-signer did not sign \S+ within 1 seconds, and was stopped$"),
    ("prints_its_secret", {}, r"^prints_its_secret-signer could not sign \S+: it ended with status 1$"),
    ("fails", {}, r"^fails-signer could not sign \S+: it ended with status 3$"),
    ("good", {"timestamps": ["http://127.0.0.1:9/"]}, r"it carries no timestamp, and --timestamp asks for one$"),
    # A certificate authority given is enforced: the roots a signature carries are not trusted.
    ("under_another_ca", {"certificate_file": "ca.pem"}, r"its signer, CN = signer, O = Launcher signing test, is "
     r"not issued under the certificates of --sign-certificate \(openssl: self-signed certificate in certificate "
     r"chain\)$"),
    ("self_signed", {"certificate_file": "ca.pem"}, r"its signer, CN = Launcher signing test CA, is not issued "
     r"under the certificates of --sign-certificate \(openssl: self-signed certificate\)$"),
    ("under_intermediate", {"certificate_file": "foreign/ca.pem"}, r"is not issued under the certificates of "
     r"--sign-certificate"),
    ("links_its_result", {}, r"is not signed as it must be: it left a symbolic link at \{file\}, not a file$"),
    ("leaves_a_fifo", {}, r"is not signed as it must be: it left a FIFO \(named pipe\) at \{file\}, not a file$"),
    ("leaf_only", {}, r"its signature does not verify \(osslsigncode: unable to get local issuer certificate\); give "
                      r"the chain up to its root in --sign-certificate$"),
])
@pytest.mark.parametrize("jobs", [1, 4])
def test_a_signer_that_does_wrong_is_refused_and_the_folder_is_left_as_it_was(signers, pki, folder, kind, options,
                                                                              said, jobs):
    if "certificate_file" in options:
        options = dict(options, certificate_file=pki.path(options["certificate_file"]))
    before = snapshot(folder)
    with pytest.raises(Refusal, match=said) as refused:
        sign_dir(folder, command(signers, kind, jobs=jobs, **options))
    assert snapshot(folder) == before
    assert files_below(os.path.dirname(folder)) == ["dir/" + name for name in sorted(before)]  # no work folder left
    assert "\n" not in str(refused.value) and SECRET not in str(refused.value)


def test_the_commands_output_is_shown_under_the_files_line_with_its_secret_masked(signers, folder):
    lines = []
    with pytest.raises(Refusal):
        sign_with_command(os.path.join(folder, "python.exe"), None, command(signers, "prints_its_secret"),
                          "python.exe", lines.append)
    assert lines == ["signing python.exe with prints_its_secret-signer",
                     "  error: the service refused the token ***"]


@pytest.mark.parametrize("argument, shown, refused", [
    ("-p" + SECRET, "***", "***"),
    ("--token:" + SECRET, "***", "***"),
    ("--token=" + SECRET, "***", "***"),
    ("{name}:" + SECRET, "python.exe***", "***"),
    (SECRET + "{name}", "***python.exe", "***"),
    ("--label={name}" + SECRET, "***python.exe***", "***"),
    # A placeholder's value is not masked, though the template writes it out.
    ("python.exe", "python.exe", SECRET),
])
def test_every_argument_that_may_hold_a_secret_is_masked_by_its_value(signers, folder, argument, shown, refused):
    lines = []
    signing = SignCommand([signers["prints_its_argument"], "{file}", "{name}", argument], "--sign-command").check()
    with pytest.raises(Refusal):
        sign_with_command(os.path.join(folder, "python.exe"), None, signing, "python.exe", lines.append)
    assert lines == ["signing python.exe with prints_its_argument-signer", "  given " + shown, "  refused " + refused]


def test_a_hung_command_is_ended_with_every_process_it_started(signers, folder, tmp_path_factory):
    with pytest.raises(Refusal, match="within 1 seconds"):
        sign_dir(folder, command(signers, "hangs", timeout=1, jobs=1))
    pids = [int(line) for line in open(os.path.join(os.path.dirname(signers["hangs"]), "pids")).read().split()]
    assert pids and not any(alive(pid) for pid in pids)


@pytest.mark.parametrize("kind", ["hard_links_its_result", "leaves_a_writer"])
def test_what_the_command_leaves_is_taken_into_a_file_of_the_kits_own(signers, pki, folder, kind):
    """The folder's files share no inode with the signer's, and a child of
    the command left writing is ended before the file is read."""
    open(os.path.join(os.path.dirname(signers[kind]), "pids"), "w").close()
    sign_dir(folder, command(signers, kind, certificate_file=pki.ca))
    pids = [int(line) for line in open(os.path.join(os.path.dirname(signers[kind]), "pids")).read().split()]
    assert not any(alive(pid) for pid in pids)
    time.sleep(1.5)  # for a writer that outlived its command to have written
    for name in files_below(folder):
        path = os.path.join(folder, name)
        assert stat.S_ISREG(os.lstat(path).st_mode) and os.lstat(path).st_nlink == 1, name
        verify = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", pki.ca], capture_output=True,
                                text=True)
        assert verify.returncode == 0, (name, verify.stdout[-300:])


def test_a_refusal_stops_the_files_being_signed_at_once(signers, folder):
    with pytest.raises(Refusal, match=r"could not sign vcruntime140\.dll: it ended with status 4$"):
        sign_dir(folder, command(signers, "fails_fast_on_one", jobs=4))
    # The others were stopped: none of them went on to finish.
    assert not os.path.exists(os.path.join(os.path.dirname(signers["good"]), "pids.finished"))


def test_a_folder_is_signed_by_the_one_signer_several_files_at_once(signers, pki, folder):
    lines = sign_dir(folder, command(signers, "good", jobs=4, certificate_file=pki.path("signer-chain.pem")))
    assert lines[0].endswith(" that carry no valid signature, 4 at once")
    assert sorted(line for line in lines if line.startswith("signing ") and " with " in line) == [
        "signing %s with good-signer" % name for name in ("MyApp.exe", "python.exe", "python312.dll",
                                                            "vcruntime140.dll")]
    for name in files_below(folder):
        verify = subprocess.run(["osslsigncode", "verify", "-in", os.path.join(folder, name), "-CAfile", pki.ca],
                                capture_output=True, text=True)
        assert verify.returncode == 0, (name, verify.stdout[-300:])


def test_a_timestamped_signature_is_taken_with_timestamp(signers, pki, folder):
    sign_dir(folder, command(signers, "timestamped", timestamps=["http://127.0.0.1:9/"]))
    verify = subprocess.run(["osslsigncode", "verify", "-in", os.path.join(folder, "python.exe"), "-CAfile", pki.ca,
                             "-TSA-CAfile", pki.ca], capture_output=True, text=True)
    assert verify.returncode == 0 and "Timestamp is not available" not in verify.stdout, verify.stdout[-400:]


@pytest.mark.parametrize("kind, authority, subject", [
    ("leaf_only", "ca.pem", "CN = signer, O = Launcher signing test"),
    # An authority below the root is enough: the chain reaches it, and the root it carries finishes the chain.
    ("under_intermediate", "intermediate.pem", "CN = lower, O = Launcher signing test"),
])
def test_a_chain_of_authorities_alone_pins_the_first_files_signer(signers, pki, folder, kind, authority, subject):
    """For a service whose certificate is renewed every few days: the CA's
    certificate is given, whose chain the signatures must reach."""
    signing = command(signers, kind, certificate_file=pki.path(authority))
    sign_dir(folder, signing)
    assert signing.expected.subject == subject


def run_kit(source_dir, *arguments):
    """The kit's command line in this checkout: (status, lines)."""
    result = subprocess.run(["/usr/bin/python3", "-m", "velmarode_launcher"] + list(arguments), cwd=source_dir,
                            capture_output=True, text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    return result.returncode, (result.stdout + result.stderr).strip().splitlines()


@pytest.fixture(scope="module")
def not_executable(tmp_path_factory):
    path = tmp_path_factory.mktemp("bad") / "signer.sh"
    path.write_text("#!/bin/sh\n")
    path.chmod(stat.S_IRUSR | stat.S_IWUSR)
    return str(path)


@pytest.mark.parametrize("template, more, said", [
    ("osslsigncode sign", [], "sign: --sign-command has no {file} among its arguments"),
    ("", [], "sign: --sign-command is empty"),
    ("'unbalanced {file}", [], "sign: --sign-command cannot be split into a program and its arguments"),
    ("no-such-signing-tool {file}", [], "sign: --sign-command: the program no-such-signing-tool is not on PATH"),
    ("./no/such/tool {file}", [], "sign: --sign-command: the program ./no/such/tool is not there"),
    ("NOT_EXECUTABLE {file}", [], "sign: --sign-command: the program NOT_EXECUTABLE is not executable"),
    ("osslsigncode {file} {timestamp}", [], "sign: --sign-command holds {timestamp}, and no --timestamp URL is given"),
    ("osslsigncode {file}", ["--sign-certificate", "NOT_EXECUTABLE"],
     "sign: --sign-certificate NOT_EXECUTABLE is no PEM certificate"),
    ("osslsigncode {file}", ["--sign-jobs", "0"], "sign: --sign-jobs must be a whole number above 0, at most 64, "
                                                  "not 0"),
    ("osslsigncode {file}", ["--sign-jobs", "100000"], "sign: --sign-jobs must be a whole number above 0, at most 64"),
    ("osslsigncode {file}", ["--sign-timeout", "0"], "sign: --sign-timeout must be a number of seconds above 0, "
                                                     "at most 3600, not 0"),
    # Numbers that float() takes and no wait can be: each would wait forever, or never.
    ("osslsigncode {file}", ["--sign-timeout", "nan"], "sign: --sign-timeout must be a number of seconds above 0, "
                                                       "at most 3600, not nan"),
    ("osslsigncode {file}", ["--sign-timeout", "inf"], "sign: --sign-timeout must be a number of seconds above 0, "
                                                       "at most 3600, not inf"),
    ("osslsigncode {file}", ["--sign-timeout", "1e999"], "sign: --sign-timeout must be a number of seconds above 0, "
                                                         "at most 3600, not inf"),
    ("osslsigncode {file}", ["--sign-timeout", "-5"], "sign: --sign-timeout must be a number of seconds above 0"),
    ("osslsigncode {file}", ["--sign-timeout", "1e12"], "sign: --sign-timeout must be a number of seconds above 0"),
])
def test_a_bad_sign_command_is_refused_in_one_line(source_dir, not_executable, template, more, said):
    arguments = [part.replace("NOT_EXECUTABLE", not_executable) for part in [template] + more]
    status, lines = run_kit(source_dir, "sign", "--check", "--sign-command", *arguments)
    assert status == 1 and lines[-1].startswith(said.replace("NOT_EXECUTABLE", not_executable)), lines


@pytest.mark.parametrize("arguments, said", [
    (["--sign", "k.pfx", "--sign-command", "tool {file}"], "--sign and --sign-command together"),
    (["--sign-command", "tool {file}", "--password-file", "p"], "--password-file goes with --sign"),
    (["--sign-timeout", "5"], "--sign-timeout is an option of --sign-command"),
])
def test_sign_command_options_that_do_not_go_together_are_refused(source_dir, tmp_path, arguments, said):
    status, lines = run_kit(source_dir, "bundle", "--python", str(tmp_path), "--app", str(tmp_path),
                            "--out", str(tmp_path / "out"), *arguments)
    assert status == 1 and said in lines[-1], lines
    assert not os.path.exists(str(tmp_path / "out"))


@pytest.fixture(scope="module")
def kit(source_dir, tmp_path_factory):
    return copy_of_the_kit(source_dir, str(tmp_path_factory.mktemp("kit")))


@pytest.mark.parametrize("tool_lines, said", [
    (['sign-command = ["tool"]'], "[tool.velmarode-launcher] sign-command has no {file} among its arguments"),
    (["sign-command = []"], "[tool.velmarode-launcher] sign-command is empty"),
    (['sign-command = ["no-such-signing-tool", "{file}"]'],
     "[tool.velmarode-launcher] sign-command: the program no-such-signing-tool is not on PATH"),
    (['sign-command = ["osslsigncode", "{file}"]', 'sign-certificate = "pyproject.toml"'],
     "[tool.velmarode-launcher] sign-certificate %s is no PEM certificate"),
    (['sign-certificate = "pyproject.toml"'], "[tool.velmarode-launcher] sign-certificate goes with a signing command"),
    (['sign-command = "osslsigncode {file}"'], "[tool.velmarode-launcher] sign-command must be a list of strings"),
])
def test_a_bad_sign_command_setting_is_refused_before_anything_is_made(kit, python_fixtures, tmp_path, tool_lines,
                                                                      said):
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=tool_lines)
    result = ship(kit, project, "--out", str(tmp_path / "out"))
    said = said % os.path.join(project, "pyproject.toml") if "%s" in said else said
    assert result.returncode == 1 and said in result.stderr.splitlines()[-1], result.stdout + result.stderr
    assert not os.path.exists(str(tmp_path / "out"))


@pytest.mark.parametrize("program, said", [
    ("signing/sign", None),
    ("./signing/sign", None),
    ("signing/missing", "%s: [tool.velmarode-launcher] sign-command: the program %s/signing/missing is not there"),
    ("signing/not-executable", "%s: [tool.velmarode-launcher] sign-command: the program %s/signing/not-executable "
                               "is not executable"),
    ("no-such-signing-tool", "%s: [tool.velmarode-launcher] sign-command: the program no-such-signing-tool is not "
                             "on PATH"),
], ids=["path in the project", "dotted path", "not there", "not executable", "bare name not on PATH"])
def test_a_sign_command_program_with_a_path_is_the_projects(python_fixtures, tmp_path, monkeypatch, program, said):
    from velmarode_launcher.release.project_settings import read_settings
    from velmarode_launcher.signing.options import signing_options
    project = str(tmp_path / "project")
    os.makedirs(os.path.join(project, "signing"))
    for name, mode in (("sign", 0o755), ("not-executable", 0o644)):
        with open(os.path.join(project, "signing", name), "w") as file:
            file.write("#!/bin/sh\n")
        os.chmod(os.path.join(project, "signing", name), mode)
    make_project(project, python_fixtures, tool_lines=["sign-command = %s" % json.dumps([program, "{file}"])])
    monkeypatch.chdir(str(tmp_path))  # run from elsewhere, as from any folder
    signing = signing_options(argparse.Namespace(sign_command=None, sign_certificate=None, timestamp=None,
                                                 sign_timeout=None, sign_jobs=None, sign=None, **{
                                                     name: None for name in KEY_ONLY_OPTIONS}),
                              project_command=read_settings(project).sign_command)
    pyproject = os.path.join(project, "pyproject.toml")
    if said is None:
        assert signing.check().program == os.path.join(project, "signing", "sign")
        assert shlex.split(signing.tool_arguments(str(tmp_path))[1])[0] == os.path.join(project, "signing", "sign")
    else:
        with pytest.raises(Refusal) as refused:
            signing.check()
        assert str(refused.value) == (said % (pyproject, project) if said.count("%s") == 2 else said % pyproject)


def test_a_release_signed_by_the_command_verifies_with_its_signer(kit, python_fixtures, signers, pki, tmp_path):
    # The signing script is the project's own, named relative to it, and run
    # in it, as the guide's templates name their files: it writes down the
    # name of each file it is handed, and the name it is told.
    signer = tmp_path / "project" / "signing" / "sign"
    signer.parent.mkdir(parents=True)
    signer.write_text('#!/bin/sh\necho "$(basename "$1") $2" >>signing/names && exec %s "$@"\n' % shlex.quote(
        signers["good"]))
    signer.chmod(0o755)
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=[
        "sign-command = %s" % json.dumps(["signing/sign", "{file}", "{name}", SECRET]),
        "sign-certificate = %s" % json.dumps(pki.path("signer-chain.pem")), 'installers = ["nsis", "msi", "msix"]',
        'msix-publisher = "O=Launcher signing test, CN=signer"'])
    out = str(tmp_path / "out")
    result = ship(kit, project, "--out", out, "--sign-jobs", "2", cwd=str(tmp_path))
    assert result.returncode == 0, result.stdout + result.stderr
    assert SECRET not in result.stdout + result.stderr
    folder = "%s-%s" % (NAME, VERSION)
    # Each file is handed over under the name it will have, and told it as {name}.
    handed = set(read(str(signer.parent / "names")).decode().splitlines())
    for name in (NAME + ".exe", folder + "-setup.exe", "uninstall.exe", folder + ".msi", folder + ".msix",
                 "python312.dll"):
        assert any(line.startswith(name + " ") and line.endswith(name) for line in handed), (name, handed)
    leaf = subprocess.run(["openssl", "x509", "-in", pki.path("signer.pem"), "-outform", "DER"], capture_output=True,
                          check=True).stdout
    leaf_hash = "sha256:" + hashlib.sha256(leaf).hexdigest()
    programs = [NAME + ".exe", folder + "-setup.exe", folder + ".msi"] + [
        os.path.join(folder, name) for name in files_below(os.path.join(out, folder))
        if name.lower().endswith((".exe", ".dll", ".pyd"))]
    for program in programs:
        verify = subprocess.run(["osslsigncode", "verify", "-in", os.path.join(out, program), "-CAfile", pki.ca,
                                 "-require-leaf-hash", leaf_hash], capture_output=True, text=True)
        assert verify.returncode == 0, (program, verify.stdout[-400:])


def test_a_release_whose_command_signs_one_file_by_another_makes_nothing(kit, python_fixtures, signers, tmp_path):
    project = make_project(str(tmp_path / "project"), python_fixtures)
    out = str(tmp_path / "out")
    result = ship(kit, project, "--out", out, "--sign-command", "%s {file} {name}" % signers["another_for_one_file"])
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stderr.splitlines()[-1].startswith(
        "sign: another_for_one_file-signer ended with status 0, but python312.dll is not signed as it must be: it is "
        "signed by CN = other"), result.stderr
    assert not os.path.exists(out)
