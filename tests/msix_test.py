"""The MSIX package as a user who ships makes it with scripts/msix, judged by
Microsoft's own reader (../shared/makemsix, its validating build): unpacked,
it is the folder byte for byte, with the manifest and the logos; signed, it
carries a signature makemsix and osslsigncode accept; a changed byte and a
Publisher that is not the certificate's subject are refused by makemsix, so
the oracle is seen to work; the same inputs give the same bytes; and bad
input is refused in one line before anything is made."""
import os
import shutil
import subprocess
import zipfile
import xml.etree.ElementTree as ElementTree

import pytest

from velmarode_launcher.installers import msix_archive, msix_manifest

from conftest import NEW_OSSLSIGNCODE, osslsigncode_version
from shipped_folder import files_below, read, run_script, shipped_folder, write
from throwaway_pki import ThrowawayPki

NAME = "Velmarode Demo"
IDENTITY = "Velmarode.Demo"
PUBLISHER = "Velmarode Test"
SIGNER_PUBLISHER = "O=Launcher signing test, CN=signer"
STORE_PUBLISHER = "CN=4A1B2C3D-0000-4000-8000-00000000ABCD"
MAKEMSIX = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "shared", "makemsix",
                        "bin", "makemsix")
MANIFEST = "{http://schemas.microsoft.com/appx/manifest/foundation/windows10}"
# What the package adds to the folder: the manifest, the block map and the logos.
ADDED = ["AppxBlockMap.xml", "AppxManifest.xml", "MsixLogos/Square150x150Logo.png",
         "MsixLogos/Square44x44Logo.png", "MsixLogos/StoreLogo.png"]
# Names a part name encodes, a file of several blocks, one stored as it is
# and one without an extension.
EXTRA = {"Velmarode/a b%[x].txt": "odd\n", "Velmarode/caf\u00e9 +;=!.txt": "caf\u00e9\n",
         "Velmarode/data/blocks.bin": bytes(range(256)) * 1024 + os.urandom(70000),
         "Velmarode/data/archive.zip": b"PK\x05\x06" + bytes(18), "Velmarode/data/NOTES": "", "Velmarode/x.PY": "\n",
         # Extensions that [Content_Types].xml must percent-encode as the part names are.
         "Velmarode/notes.a b": "1\n", "Velmarode/tune.c#": "2\n", "Velmarode/half.50%": "3\n",
         "Velmarode/summer.\u00e9t\u00e9": "4\n", "Velmarode/SHOUT.\u00c9T\u00c9": "5\n"}


def run_msix(source_dir, folder, out, *options, publisher=STORE_PUBLISHER, version="1.2.3"):
    return run_script(source_dir, "msix", [folder, "--name", NAME, "--version", version, "--publisher", PUBLISHER,
                                           "--msix-name", IDENTITY, "--msix-publisher", publisher, "--out", out] +
                      list(options))


def unpack(package, folder, signed):
    if not os.access(MAKEMSIX, os.X_OK):
        pytest.skip("Microsoft's MSIX reader is not in %s" % MAKEMSIX)
    return subprocess.run([MAKEMSIX, "unpack", "-p", package, "-d", folder, "-ac" if signed else "-ss"],
                          capture_output=True, text=True)


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("msix"))


@pytest.fixture(scope="module")
def shipped(source_dir, launcher, stand_in, python_fixtures, work):
    folder = shipped_folder(source_dir, launcher, stand_in, python_fixtures, work, NAME, "1.2.3",
                            {relative: data for relative, data in EXTRA.items() if isinstance(data, str)})
    for relative, data in EXTRA.items():
        if isinstance(data, bytes):
            write(os.path.join(folder, "Apps", relative), data)
    return folder


@pytest.fixture(scope="module")
def pki(work):
    made = ThrowawayPki(os.path.join(work, "pki"))
    made.code_signer()
    return made


@pytest.fixture(scope="module")
def unsigned(source_dir, shipped, work):
    out = os.path.join(work, "unsigned.msix")
    status, lines = run_msix(source_dir, shipped, out)
    assert status == 0, lines
    return out, lines


@pytest.fixture(scope="module")
def signed(source_dir, shipped, work, pki):
    if osslsigncode_version() < (2, 9):
        pytest.skip("osslsigncode older than 2.9 signs no MSIX package")
    out = os.path.join(work, "signed.msix")
    status, lines = run_msix(source_dir, shipped, out, "--sign", pki.path("signer.pfx"), "--password-file",
                             pki.password_file, publisher=SIGNER_PUBLISHER)
    assert status == 0, lines
    return out, lines


def assert_unpacks_to_the_folder(package, folder, unpacked, signed):
    result = unpack(package, unpacked, signed)
    assert result.returncode == 0, result.stdout + result.stderr
    assert files_below(unpacked) == sorted(files_below(folder) + ADDED + (["AppxSignature.p7x"] if signed else []))
    for relative in files_below(folder):
        assert read(os.path.join(unpacked, relative)) == read(os.path.join(folder, relative)), relative


def test_the_unsigned_package_unpacks_to_the_folder_and_says_it_is_for_the_store(unsigned, shipped, work):
    package, lines = unsigned
    assert_unpacks_to_the_folder(package, shipped, os.path.join(work, "unpacked-unsigned"), signed=False)
    assert lines[-1] == ("msix: %s is unsigned: it is for the Microsoft Store, which signs it (sideloading needs "
                         "--sign)" % package)


def test_the_manifest_names_the_launcher_the_identity_and_logos_of_their_sizes(unsigned, work):
    from PIL import Image
    unpacked = os.path.join(work, "unpacked-manifest")
    assert unpack(unsigned[0], unpacked, signed=False).returncode == 0
    root = ElementTree.parse(os.path.join(unpacked, "AppxManifest.xml")).getroot()
    identity = root.find(MANIFEST + "Identity").attrib
    assert identity == {"Name": IDENTITY, "Publisher": STORE_PUBLISHER, "Version": "1.2.3.0",
                        "ProcessorArchitecture": "x64"}
    application = root.find(MANIFEST + "Applications/" + MANIFEST + "Application").attrib
    assert (application["Executable"], application["EntryPoint"]) == (NAME + ".exe", "Windows.FullTrustApplication")
    for name, size in (("StoreLogo", 50), ("Square150x150Logo", 150), ("Square44x44Logo", 44)):
        with Image.open(os.path.join(unpacked, "MsixLogos", name + ".png")) as image:
            assert image.size == (size, size)


def test_the_package_shows_the_display_name_and_starts_the_launcher(source_dir, shipped, work):
    out = os.path.join(work, "shown.msix")
    status, lines = run_msix(source_dir, shipped, out, "--display-name", "My Demo & Co")
    assert status == 0, lines
    with zipfile.ZipFile(out) as package:
        root = ElementTree.fromstring(package.read("AppxManifest.xml"))
    visual = "{http://schemas.microsoft.com/appx/manifest/uap/windows10}VisualElements"
    application = root.find(MANIFEST + "Applications/" + MANIFEST + "Application")
    assert root.find(MANIFEST + "Properties/" + MANIFEST + "DisplayName").text == "My Demo & Co"
    assert application.find(visual).get("DisplayName") == "My Demo & Co"
    assert application.get("Executable") == NAME + ".exe"


def test_every_entry_is_laid_out_as_osslsigncode_and_windows_read_it(unsigned):
    package, _ = unsigned
    with zipfile.ZipFile(package) as archive:
        entries = archive.infolist()
        assert [entry.filename for entry in entries[-3:]] == ["AppxManifest.xml", "AppxBlockMap.xml",
                                                              "[Content_Types].xml"]
        assert archive.testzip() is None
        by_name = {entry.filename: entry for entry in entries}
    assert by_name["[Content_Types].xml"].compress_type == zipfile.ZIP_DEFLATED
    assert by_name["Apps/Velmarode/data/archive.zip"].compress_type == zipfile.ZIP_STORED
    assert "Apps/Velmarode/a%20b%25%5Bx%5D.txt" in by_name
    assert all(entry.extra == b"" and entry.flag_bits & 8 and entry.extract_version == 45 for entry in entries)


def test_every_part_has_the_content_type_of_its_name_s_extension(unsigned):
    """OPC takes a part's extension from its (percent-encoded) name and
    compares it without ASCII case with each Default's."""
    package, _ = unsigned
    with zipfile.ZipFile(package) as archive:
        names = [entry.filename for entry in archive.infolist()]
        types = ElementTree.fromstring(archive.read("[Content_Types].xml"))
    kinds = "{http://schemas.openxmlformats.org/package/2006/content-types}"
    defaults = {element.get("Extension").lower() for element in types.iter(kinds + "Default")}
    overridden = {element.get("PartName") for element in types.iter(kinds + "Override")}
    for name in names:
        if name != "[Content_Types].xml" and "/" + name not in overridden:
            assert name.rpartition("/")[2].rpartition(".")[2].lower() in defaults, name
    assert {"a%20b", "c%23", "50%25", "%c3%a9t%c3%a9", "%c3%89t%c3%89"} <= defaults


@pytest.mark.parametrize("kind", ["unsigned", pytest.param("signed", marks=NEW_OSSLSIGNCODE)])
def test_the_same_inputs_give_the_same_bytes(source_dir, shipped, work, pki, request, kind):
    first = request.getfixturevalue(kind)[0]
    again = os.path.join(work, "again-%s.msix" % kind)
    options = ["--sign", pki.path("signer.pfx"), "--password-file", pki.password_file] if kind == "signed" else []
    status, lines = run_msix(source_dir, shipped, again, *options,
                             publisher=SIGNER_PUBLISHER if kind == "signed" else STORE_PUBLISHER)
    assert status == 0, lines
    assert read(again) == read(first)


def test_the_signed_package_unpacks_and_verifies(signed, shipped, work, pki):
    package, lines = signed
    assert_unpacks_to_the_folder(package, shipped, os.path.join(work, "unpacked-signed"), signed=True)
    verify = subprocess.run(["osslsigncode", "verify", "-in", package, "-CAfile", pki.ca], capture_output=True,
                            text=True)
    assert verify.returncode == 0, verify.stdout[-600:]
    with zipfile.ZipFile(package) as archive:
        assert archive.infolist()[-1].filename == "AppxSignature.p7x"
        # Dated as every other entry, not at osslsigncode's clock: the same inputs give the same bytes.
        assert len({entry.date_time for entry in archive.infolist()}) == 1
    assert lines[-1].endswith("signed by %s" % SIGNER_PUBLISHER)


def test_makemsix_refuses_a_changed_byte(unsigned, work):
    """The oracle works: one byte of a file's deflated blocks changed."""
    changed = os.path.join(work, "changed.msix")
    data = bytearray(read(unsigned[0]))
    with zipfile.ZipFile(unsigned[0]) as archive:
        entry = archive.getinfo("Apps/Velmarode/data/blocks.bin")
    data[entry.header_offset + 30 + len(entry.filename) + entry.compress_size // 2] ^= 0x40
    write(changed, bytes(data))
    assert unpack(changed, os.path.join(work, "unpacked-changed"), signed=False).returncode != 0


@NEW_OSSLSIGNCODE
def test_makemsix_refuses_a_publisher_that_is_not_the_certificate_subject(unsigned, work, pki):
    """The oracle works: the Store's Publisher, signed with another's
    certificate by osslsigncode itself."""
    other = os.path.join(work, "other-publisher.msix")
    signing = subprocess.run(["osslsigncode", "sign", "-pkcs12", pki.path("signer.pfx"), "-readpass",
                              pki.password_file, "-h", "sha256", "-in", unsigned[0], "-out", other],
                             capture_output=True, text=True)
    assert signing.returncode == 0, signing.stdout + signing.stderr
    result = unpack(other, os.path.join(work, "unpacked-other"), signed=True)
    assert result.returncode != 0 and "Publisher mismatch" in result.stdout + result.stderr


def test_signing_with_a_certificate_of_another_subject_is_refused(source_dir, shipped, work, pki):
    out = os.path.join(work, "refused-signed.msix")
    status, lines = run_msix(source_dir, shipped, out, "--sign", pki.path("signer.pfx"), "--password-file",
                             pki.password_file)
    assert (status, len(lines)) == (1, 1), lines
    assert lines[0].startswith('msix: --msix-publisher "%s" is not the signing certificate\'s subject "%s"' % (
        STORE_PUBLISHER, SIGNER_PUBLISHER)), lines
    assert not os.path.exists(out)


def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.truncate(size)


@pytest.mark.parametrize("options, added, said", [
    pytest.param(["--msix-name", "ab"], None, '--msix-name "ab" cannot be the package\'s Name: ', id="short name"),
    pytest.param(["--msix-name", "Velmarode Demo"], None, "--msix-name \"Velmarode Demo\" cannot be",
                 id="name with a space"),
    pytest.param(["--msix-name", "a" * 51], None, "--msix-name \"%s\" cannot be" % ("a" * 51), id="long name"),
    pytest.param(["--msix-publisher", "Velmarode Test"], None,
                 '--msix-publisher "Velmarode Test" cannot be the package\'s Publisher: it is no distinguished name',
                 id="publisher no distinguished name"),
    pytest.param(["--msix-publisher", "CN=a,O=b"], None, '--msix-publisher "CN=a,O=b" cannot be',
                 id="publisher without the separator Windows writes"),
    pytest.param(["--version", "1.2.3.4"], None, '--version "1.2.3.4" gives no package version of four numbers '
                 "up to 65535: its fourth number is 4", id="fourth number"),
    pytest.param(["--version", "70000.1"], None, '--version "70000.1" gives no package version', id="too large"),
    pytest.param(["--msix-name", "CON"], None, '--msix-name "CON" cannot be the package\'s Name: Windows reserves CON',
                 id="a device's name"),
    pytest.param(["--msix-name", "aux.app"], None, '--msix-name "aux.app" cannot be the package\'s Name: Windows '
                 "reserves AUX", id="a device's name with an extension"),
    pytest.param(["--msix-name", "Velmarode.Demo."], None, '--msix-name "Velmarode.Demo." cannot be the package\'s '
                 "Name: a package's Name cannot end with a dot", id="a name ending with a dot"),
    pytest.param(["--msix-publisher", "CN=Velmarode "], None, '--msix-publisher "CN=Velmarode " cannot be the '
                 "package's Publisher: it begins or ends with a space", id="a publisher ending with a space"),
    pytest.param(["--app-description", "Two\nlines"], None, '--app-description "Two\\x0alines" cannot be the '
                 "package's Description: it holds a line break", id="a description of two lines"),
    pytest.param(["--app-description", "A\ttab"], None, '--app-description "A\\x09tab" cannot be the package\'s '
                 "Description: it holds the control character U+0009", id="a description holding a tab"),
    pytest.param(["--app-description", " Spaced"], None, '--app-description " Spaced" cannot be the package\'s '
                 "Description: it begins or ends with a space", id="a description beginning with a space"),
    pytest.param(["--app-description", "d" * 2049], None, "--app-description \"%s\" cannot be the package's "
                 "Description: it has 2049 characters, more than the 2048" % ("d" * 2049), id="a description too long"),
    pytest.param(["--publisher", "Velmarode\tTest "], None, '--publisher "Velmarode\\x09Test " cannot be the '
                 "package's PublisherDisplayName: it begins or ends", id="a publisher's name ending with a space"),
    pytest.param(["--name", "50% Demo"], None, '--name "50% Demo.exe" cannot be the package\'s Executable: it holds %',
                 id="an executable holding %"),
    pytest.param([], {"AppxManifest.xml": b""}, "AppxManifest.xml cannot be in an MSIX package: its name is the "
                 "package format's own", id="the format's own name"),
    pytest.param([], {"MsixLogos/mine.png": b""}, "MsixLogos\\mine.png cannot be in an MSIX package",
                 id="the logos' folder"),
    pytest.param([], {b"Apps/caf\xe9.txt": b""}, "Apps\\caf", id="a name that is not UTF-8"),
    pytest.param([], {"Apps/a\\b.txt": b""}, "Apps/a\\b.txt cannot be in an MSIX package: its name holds a backslash",
                 id="a name holding a backslash"),
    pytest.param([], {"Apps/big.bin": 4 << 30}, "the folder is 4.0 GiB as a package, more than the 4 GiB",
                 id="over 4 GiB"),
])
def test_bad_input_is_refused_before_anything_is_made(source_dir, shipped, work, options, added, said):
    folder = os.path.join(work, "bad-input")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(shipped, folder)
    for relative, data in (added or {}).items():
        if isinstance(relative, bytes):
            with open(os.path.join(folder.encode(), relative), "wb") as file:
                file.write(data)
        elif isinstance(data, int):
            sparse(os.path.join(folder, relative), data)
        else:
            write(os.path.join(folder, relative), data)
    out = os.path.join(work, "bad.msix")
    arguments = dict(zip(options[::2], options[1::2]))
    defaults = (("--name", NAME), ("--version", "1.2.3"), ("--publisher", PUBLISHER), ("--msix-name", IDENTITY),
                ("--msix-publisher", STORE_PUBLISHER))
    status, lines = run_script(source_dir, "msix", [folder, "--out", out] + [
        part for option, default in defaults for part in (option, arguments.get(option, default))] + [
        part for option, value in arguments.items() if option not in dict(defaults) for part in (option, value)])
    assert (status, len(lines)) == (1, 1), lines
    assert lines[0].startswith("msix: " + said), lines
    assert not os.path.exists(out) and not [name for name in os.listdir(work) if name.startswith(".msix-")]


# The manifest's texts at and beyond their schema types' rules, as Microsoft's
# validator judges them: (field, text, whether it is refused).
TEXTS = [
    ("Description", "A demo, with inner  spaces and caf\u00e9", False),
    ("Description", "d" * 2048, False),
    ("Description", "d" * 2049, True),
    ("Description", "Two\nlines", True),
    ("Description", "A\ttab", True),
    ("Description", "Trailing ", True),
    ("DisplayName", "n" * 256, False),
    ("DisplayName", "n" * 257, True),
    ("DisplayName", "", True),
    ("PublisherDisplayName", "Velmarode & Co", False),
    ("PublisherDisplayName", "", True),
    ("Executable", "Velmarode Demo.exe", False),
    ("Executable", " Velmarode Demo.exe", True),
    ("Executable", "50% Demo.exe", True),
    ("Publisher", 'CN="Velmarode, Inc.", O=Velmarode, C=GB', False),
    ("Publisher", "CN=Velmarode ", True),
    ("Publisher", "CN=Velmarode,O=Velmarode", True),
]


@pytest.mark.parametrize("field, text, refused", TEXTS)
def test_the_manifest_s_texts_are_judged_as_microsoft_s_validator_judges_them(work, field, text, refused):
    """Each text written into a manifest as it is, unchecked, and the package
    unpacked by makemsix; the kit's check of it agrees."""
    texts = {"DisplayName": "Velmarode Demo", "PublisherDisplayName": PUBLISHER, "Description": "A demo",
             "Executable": "Velmarode Demo.exe", "Publisher": STORE_PUBLISHER}
    texts[field] = text
    package = os.path.join(work, "texts.msix")
    manifest = msix_manifest.manifest((IDENTITY, texts["Publisher"], "1.2.3.0"), texts["DisplayName"],
                                      texts["PublisherDisplayName"], texts["Description"], texts["Executable"])
    msix_archive.write_package(package, [(texts["Executable"], b"MZ")], manifest, 1700000000)
    unpacked = os.path.join(work, "texts")
    shutil.rmtree(unpacked, ignore_errors=True)
    result = unpack(package, unpacked, signed=False)
    assert (result.returncode != 0) == refused, result.stdout + result.stderr
    judged = (msix_manifest.publisher_fault(text) if field == "Publisher" else
              msix_manifest.text_fault([(field, "--key", text)]))
    assert (judged is not None) == refused, judged


def test_outside_a_package_the_update_module_finds_no_package_identity(source_dir, work):
    """GetCurrentPackageFullName under Wine, in a real Windows interpreter:
    a process of no package is told apart by its status alone."""
    from conftest import make_wine
    given = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")
    if not given:
        pytest.skip("LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows")
    python = os.path.join(work, "windows-python")
    if os.path.isdir(given):
        shutil.copytree(given, python)
    else:
        with zipfile.ZipFile(given) as archive:
            archive.extractall(python)
    shutil.copytree(os.path.join(source_dir, "velmarode_launcher", "bundle", "shipped", "velmarode_update"),
                    os.path.join(python, "velmarode_update"), ignore=shutil.ignore_patterns("__pycache__"))
    wine = make_wine(os.path.join(work, "wine"))
    try:
        result = wine.run(os.path.join(python, "python.exe"), "-c", "import velmarode_update as update; "
                          "print(update.packaged())")
    finally:
        wine.stop()
    assert (result.returncode, result.stdout.strip()) == (0, "False"), result.stdout + result.stderr


@pytest.mark.parametrize("publisher, family", [
    # The publisher id of Microsoft's own packages, as Windows shows their family names.
    ("CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US",
     "Microsoft.WindowsCalculator_8wekyb3d8bbwe"),
])
def test_the_package_family_name_is_the_one_windows_derives(publisher, family):
    from velmarode_launcher.installers.msix_manifest import family_name
    assert family_name(family.split("_")[0], publisher) == family


def test_a_signed_package_gets_a_winget_entry_the_schema_takes_and_an_unsigned_none(signed, unsigned, shipped):
    import hashlib
    from publishing_test import SCHEMAS, WINGET_SCHEMAS, assert_valid, validator
    from velmarode_launcher.installers.msix_manifest import family_name
    from velmarode_launcher.publish.winget import Plan, installer_entries, manifests
    from velmarode_launcher.release.project_settings import Settings
    downloads = "https://downloads.example.invalid/demo/"
    settings = Settings(name=NAME, version="1.2.3", download_url=downloads, msix_name=IDENTITY,
                        msix_publisher=SIGNER_PUBLISHER)
    entries = installer_entries(settings, shipped, {"msix": ("Velmarode Demo-1.2.3.msix", signed[0])})
    with zipfile.ZipFile(signed[0]) as archive:
        signature = archive.read("AppxSignature.p7x")
    assert entries == [{"Architecture": "x64", "InstallerType": "msix",
                        "InstallerUrl": downloads + "Velmarode%20Demo-1.2.3.msix",
                        "InstallerSha256": hashlib.sha256(read(signed[0])).hexdigest().upper(),
                        "SignatureSha256": hashlib.sha256(signature).hexdigest().upper(),
                        "PackageFamilyName": family_name(IDENTITY, SIGNER_PUBLISHER)}]
    plan = Plan("Velmarode.Demo", PUBLISHER, NAME, "MIT", "A demonstration", None, downloads)
    document = manifests(plan, "1.2.3", entries)["Velmarode.Demo.installer.yaml"]
    assert_valid(validator(os.path.join(SCHEMAS, "winget-1.10.0"), WINGET_SCHEMAS["installer"]), document)
    assert installer_entries(settings, shipped, {"msix": ("unsigned.msix", unsigned[0])}) == []


def code_signer_of(pki, name, subject):
    """A PFX of a code-signing certificate of this subject (openssl's
    /TYPE=value form), issued by the throwaway CA."""
    pki.openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                subject)
    write(pki.path(name + ".ext"), "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                   "extendedKeyUsage=codeSigning\n")
    pki.openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "5", "-extfile", name + ".ext", "-out", name + ".pem")
    return pki.pfx(name)


@NEW_OSSLSIGNCODE
@pytest.mark.parametrize("subject, publisher", [
    ("/CN=Solo", "CN=Solo"),
    # The last name first, and Windows' S for openssl's ST.
    ("/C=GB/ST=Greater London/L=London/O=Example Ltd/OU=Apps/CN=Example Signer",
     "CN=Example Signer, OU=Apps, O=Example Ltd, L=London, S=Greater London, C=GB"),
])
def test_a_certificate_s_subject_is_taken_as_the_publisher_windows_compares(source_dir, shipped, work, pki,
                                                                           subject, publisher):
    name = "subject-%d" % len(subject)
    pfx = code_signer_of(pki, name, subject)
    out = os.path.join(work, name + ".msix")
    status, lines = run_msix(source_dir, shipped, out, "--sign", pfx, "--password-file", pki.password_file,
                             publisher=publisher)
    assert status == 0, lines
    result = unpack(out, os.path.join(work, "unpacked-" + name), signed=True)
    assert result.returncode == 0, result.stdout + result.stderr


@NEW_OSSLSIGNCODE
@pytest.mark.parametrize("publisher, certificate, refused", [
    (SIGNER_PUBLISHER, False, None),
    (SIGNER_PUBLISHER, True, None),
    # The signer is known once the command has signed: the package is then refused, and not written.
    (STORE_PUBLISHER, False, "is not the signing certificate's subject"),
    # Given its certificate, refused before anything is made.
    (STORE_PUBLISHER, True, "is not the signing certificate's subject"),
], ids=["signer", "signer-given", "another-found-after", "another-given"])
def test_a_signing_command_signs_the_package_for_its_certificate_s_subject(source_dir, shipped, work, pki, publisher,
                                                                           certificate, refused):
    command = os.path.join(work, "signing-command")
    write(command, '#!/bin/sh\nosslsigncode sign -pkcs12 %s -readpass %s -h sha256 -in "$1" -out "$1.new" '
                   '>/dev/null && mv "$1.new" "$1"\n' % (pki.path("signer.pfx"), pki.password_file))
    os.chmod(command, 0o755)
    name = "command-%s-%s" % ("signer" if publisher == SIGNER_PUBLISHER else "other", certificate)
    out = os.path.join(work, name + ".msix")
    status, lines = run_msix(source_dir, shipped, out, "--sign-command", command + " {file}", *(
        ["--sign-certificate", pki.path("signer.pem")] if certificate else []), publisher=publisher)
    if refused:
        assert status == 1 and refused in lines[-1] and not os.path.exists(out), lines
        if certificate:
            assert len(lines) == 1, lines  # before the folder's check
        return
    assert status == 0, lines
    result = unpack(out, os.path.join(work, "unpacked-" + name), signed=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_an_osslsigncode_that_signs_no_package_is_refused_before_anything_is_made(source_dir, shipped, work, pki):
    stub = os.path.join(work, "old-osslsigncode")
    os.makedirs(stub, exist_ok=True)
    write(os.path.join(stub, "osslsigncode"), '#!/bin/sh\necho "osslsigncode 2.5, using:"\n')
    os.chmod(os.path.join(stub, "osslsigncode"), 0o755)
    out = os.path.join(work, "old-tool.msix")
    environment = dict(os.environ, PATH=stub + os.pathsep + os.environ["PATH"])
    result = subprocess.run([os.path.join(source_dir, "scripts", "msix"), shipped, "--name", NAME, "--version",
                             "1.2.3", "--publisher", PUBLISHER, "--msix-name", IDENTITY, "--msix-publisher",
                             SIGNER_PUBLISHER, "--out", out, "--sign", pki.path("signer.pfx"), "--password-file",
                             pki.password_file], capture_output=True, text=True, env=environment)
    assert result.returncode == 1 and result.stderr.splitlines()[-1] == (
        "msix: signing the MSIX package needs osslsigncode 2.9 or newer, and this machine has 2.5: on Debian 12 "
        "install it from bookworm-backports, or use Debian 13"), result.stdout + result.stderr
    assert not os.path.exists(out)
