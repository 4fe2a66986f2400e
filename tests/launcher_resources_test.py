"""The launcher's resources as the kit writes them into a copy of the
published image: read back by Debian's pefile and icoutils (the image
contract), by Windows' own calls under Wine (resource_reader.exe), and the
written launcher started with the stand-in interpreter; every byte but the
resources the published image's; refusals of settings the version resource
cannot hold and of images the kit cannot write into; the check's line on a
folder's launcher."""
import os
import shutil
import struct
import subprocess

import pefile
import pytest

import image_contract
from conftest import built
from project_settings_test import project
from shipped_folder import read, windows, write
from velmarode_launcher.errors import Refusal
from velmarode_launcher.launcher import ico_format
from velmarode_launcher.launcher.icon_images import icon_images
from velmarode_launcher.launcher.resources import LauncherResources, write_launcher
from velmarode_launcher.release.project_settings import TABLE, read_settings

STRINGS = ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "OriginalFilename",
           "ProductName", "ProductVersion")


def square_png(path, size):
    """A partly clear picture, drawn with ImageMagick."""
    subprocess.run(["convert", "-size", "%dx%d" % (size, size), "radial-gradient:#f0a020-#2040e000", path],
                   check=True)
    return path


def written(launcher, folder, name="My App", **fields):
    resources = LauncherResources(name, fields.pop("version", "1.2.3rc1"), **fields)
    os.makedirs(str(folder), exist_ok=True)
    return write_launcher(launcher, os.path.join(str(folder), name + ".exe"), resources)


def version_strings(path):
    """The version resource's strings, its translations and fixed numbers, as pefile reads them."""
    image = pefile.PE(path)
    strings, translations = {}, []
    for info in getattr(image, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({key.decode(): value.decode("utf-8") for key, value in table.entries.items()})
        for var in getattr(info, "Var", []):
            translations.append(var.entry)
    fixed = image.VS_FIXEDFILEINFO[0]
    numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16,
               fixed.FileVersionLS & 0xFFFF, fixed.ProductVersionMS, fixed.ProductVersionLS)
    return strings, translations, numbers


def contract(path, launcher, icon=None):
    image = image_contract.Image(read(path))
    published = image_contract.Image(read(launcher))
    return image_contract.problems(image, icon, written=True) + image_contract.code_differences(image, published)


# (fields given, the strings expected beyond the names and version, the fixed numbers' first four)
@pytest.mark.parametrize("fields, extra, numbers", [
    pytest.param({}, {}, (1, 2, 3, 0), id="names and version only"),
    pytest.param({"publisher": "Acme Ltd", "copyright": "© 2026 Acme Ltd, «tous droits»"},
                 {"CompanyName": "Acme Ltd", "LegalCopyright": "© 2026 Acme Ltd, «tous droits»"}, (1, 2, 3, 0),
                 id="publisher and copyright"),
    pytest.param({"numbers_from": "4.5.6.7", "product": "Mein Programm"},
                 {"FileDescription": "Mein Programm", "ProductName": "Mein Programm"}, (4, 5, 6, 7),
                 id="numbers from msi-version"),
])
def test_pefile_reads_back_each_field_and_nothing_invented(launcher, tmp_path, fields, extra, numbers):
    path = written(launcher, tmp_path, **fields)
    strings, translations, fixed = version_strings(path)
    expected = dict({"FileDescription": "My App", "ProductName": "My App", "FileVersion": "1.2.3rc1",
                     "ProductVersion": "1.2.3rc1", "OriginalFilename": "My App.exe", "InternalName": "My App.exe"},
                    **extra)
    assert strings == expected
    assert translations == [{b"Translation": "0x0409 0x04b0"}]
    assert fixed[:4] == numbers and fixed[4:] == (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3])
    assert contract(path, launcher) == []


def test_the_manifest_asks_for_windows_10_long_paths_and_no_elevation(launcher, tmp_path):
    image = pefile.PE(written(launcher, tmp_path))
    manifests = [entry for entry in image.DIRECTORY_ENTRY_RESOURCE.entries if entry.id == 24]
    leaf = manifests[0].directory.entries[0].directory.entries[0].data.struct
    text = image.get_data(leaf.OffsetToData, leaf.Size).decode("utf-8")
    assert manifests[0].directory.entries[0].id == 1
    for wanted in ('<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>', ">true</longPathAware>",
                   'level="asInvoker"'):
        assert wanted in text


@pytest.mark.parametrize("source", ["ico", "png"])
def test_a_project_icon_is_carried_in_the_six_sizes(launcher, tmp_path, source):
    if source == "ico":
        given = shutil.copyfile(os.path.join(os.path.dirname(__file__), "..", "res", "launcher.ico"),
                                str(tmp_path / "given.ico"))
    else:
        given = square_png(str(tmp_path / "given.png"), 300)
    prepared = str(tmp_path / "prepared.ico")
    with open(prepared, "wb") as file:
        file.write(ico_format.write(icon_images(given)))
    path = written(launcher, tmp_path, icon=icon_images(given))
    assert contract(path, launcher, prepared) == []
    # wrestool and icotool read the group back as the six sizes.
    group = str(tmp_path / "group.ico")
    subprocess.run(["wrestool", "-x", "-t", "14", "-o", group, path], check=True)
    listing = subprocess.run(["icotool", "-l", group], capture_output=True, text=True, check=True).stdout
    assert [int(line.split("--width=")[1].split()[0]) for line in listing.splitlines()] == [256, 128, 64, 48, 32, 16]


def detailed_png(path, side):
    """A disc of thin diagonal lines on a clear ground, as scaling blurs or aliases it."""
    from PIL import Image, ImageDraw

    picture = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    draw = ImageDraw.Draw(picture)
    draw.ellipse((side // 16, side // 16, side - side // 16, side - side // 16), fill=(30, 120, 220, 255))
    for x in range(0, side, side // 24):
        draw.line((x, 0, side - x, side), fill=(240, 200, 40, 200), width=max(1, side // 170))
    picture.save(path)
    return path


def icotool_images(icon, folder):
    """{size: (the image as Pillow's RGBA, as icotool unpacks it; the bytes stored)} of an .ico file."""
    from PIL import Image

    os.makedirs(folder)
    subprocess.run(["icotool", "-x", "-o", folder, icon], check=True)
    stored = {width: image for width, _, image in ico_format.read_images(read(icon))}
    unpacked = {}
    for name in os.listdir(folder):
        with Image.open(os.path.join(folder, name)) as picture:
            unpacked[picture.size[0]] = (picture.convert("RGBA"), stored[picture.size[0]])
    return unpacked


def clear_by_mask(image, size):
    """The pixels a 32-bit bitmap's AND mask sets (bottom-up rows, each padded to four bytes), top-down."""
    stride = (size + 31) // 32 * 4
    mask = image[40 + size * size * 4:]
    return [bool(mask[(size - 1 - y) * stride + x // 8] & 0x80 >> x % 8) for y in range(size) for x in range(size)]


@pytest.mark.parametrize("side", [256, 300, 512, 1024])
def test_a_png_icon_s_sizes_are_the_picture_scaled_with_its_clear_pixels_masked(tmp_path, side):
    from PIL import Image, ImageChops, ImageStat

    given = detailed_png(str(tmp_path / "given.png"), side)
    icon = str(tmp_path / "given.ico")
    with open(icon, "wb") as file:
        file.write(ico_format.write(icon_images(given)))
    assert ico_format.write(icon_images(given)) == read(icon)
    with Image.open(given) as picture:
        picture = picture.convert("RGBA")
    for size, (image, stored) in sorted(icotool_images(icon, str(tmp_path / "unpacked")).items()):
        # Each size near the picture scaled to it at once, which is the picture itself at its own size.
        fair = picture.resize((size, size), Image.LANCZOS)
        if size == side:
            assert image.tobytes() == picture.tobytes()
        difference = ImageStat.Stat(ImageChops.difference(image.convert("RGBa"), fair.convert("RGBa")))
        assert max(difference.rms) < 3 and max(high for _, high in difference.extrema) <= 24, size
        if not stored.startswith(ico_format.PNG_SIGNATURE):
            assert clear_by_mask(stored, size) == [alpha == 0 for alpha in image.getchannel("A").getdata()], size


def test_without_a_project_icon_the_image_s_own_is_written_and_the_same_inputs_give_the_same_bytes(launcher,
                                                                                                     tmp_path):
    first = read(written(launcher, tmp_path / "a", publisher="Acme"))
    second = read(written(launcher, tmp_path / "b", publisher="Acme"))
    assert first == second
    path = str(tmp_path / "a" / "My App.exe")
    assert contract(path, launcher, os.path.join(os.path.dirname(__file__), "..", "res", "launcher.ico")) == []


@pytest.fixture(scope="module")
def resource_reader():
    return built(os.path.join("tests", "resource_reader.exe"), "LAUNCHER_RESOURCE_READER")


def test_windows_reads_every_string_the_fixed_numbers_and_each_icon(wine, resource_reader, launcher, tmp_path):
    path = written(launcher, tmp_path, publisher="Acme Ltd", copyright="© 2026 Acme", numbers_from="1.2.3")
    result = wine.run(resource_reader, windows(path), environment=dict(LC_ALL="C.UTF-8"))
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stdout + result.stderr
    assert lines[:2] == ["fixed: FileVersion 1.2.3.0 ProductVersion 1.2.3.0", "translation: 040904b0"]
    assert lines[2:10] == ["%s: %s" % (key, value) for key, value in (
        ("CompanyName", "Acme Ltd"), ("FileDescription", "My App"), ("FileVersion", "1.2.3rc1"),
        ("InternalName", "My App.exe"), ("LegalCopyright", "© 2026 Acme"), ("OriginalFilename", "My App.exe"),
        ("ProductName", "My App"), ("ProductVersion", "1.2.3rc1"))]
    assert lines[10:] == ["icon %d: %dx%d at 32 bits" % (size, size, size) for size in (256, 128, 64, 48, 32, 16)]
    # A field not given is not there for Windows either.
    bare = written(launcher, tmp_path / "bare")
    lines = wine.run(resource_reader, windows(bare)).stdout.splitlines()
    assert "CompanyName: (none)" in lines and "LegalCopyright: (none)" in lines


def test_the_written_launcher_starts_the_interpreter_beside_it(wine, launcher, stand_in, tmp_path):
    folder = tmp_path / "folder"
    path = written(launcher, folder, name="MyApp", publisher="Acme")
    shutil.copyfile(stand_in, str(folder / "python.exe"))
    report = str(tmp_path / "report.txt")
    result = wine.run(windows(path), environment=dict(LAUNCHER_TEST_EXIT="7", LAUNCHER_TEST_REPORT=windows(report)))
    assert result.returncode == 7, result.stdout + result.stderr
    assert "-m Apps.Velmarode.main" in read(report).decode("utf-16")


# (the settings' lines, the key the refusal names, what it says)
@pytest.mark.parametrize("tool_lines, project_lines, key, said", [
    (['installers = ["nsis"]'], ['name = "demo"', 'version = "1.70000.0"'], "[project] version",
     "its release number 70000 is more than 65535"),
    (['installers = ["nsis"]'], ['name = "demo"', 'version = "1.2.3.4.5"'], "[project] version",
     "it has 5 release numbers"),
    (['msi-version = "1.2.3.4.5"', 'installers = ["nsis"]'], None, "[%s] msi-version" % TABLE,
     "it has 5 release numbers"),
    (['publisher = "Acme\\u0007 Ltd"'], None, "[%s] publisher" % TABLE, "a control character (U+0007)"),
    (['copyright = "(c) 2026\\nAcme"'], None, "[%s] copyright" % TABLE, "a control character (U+000A)"),
    (['copyright = "%s"' % ("©" * 33000), 'installers = ["msi"]'], None, "[%s] copyright" % TABLE, "33000 UTF-16 units long"),
    (['copyright = 2026'], None, "[%s] copyright" % TABLE, "must be a string"),
    (['publisher = "%s"' % ("P" * 20000), 'copyright = "%s"' % ("C" * 20001), 'installers = ["msi"]'], None, "[%s] copyright" % TABLE,
     "strings together outgrow its 64 KiB"),
])
def test_settings_the_version_resource_cannot_hold_are_refused_naming_the_key(tmp_path, tool_lines, project_lines,
                                                                             key, said):
    folder = project(str(tmp_path), tool_lines, *([project_lines] if project_lines else []))
    with pytest.raises(Refusal) as refusal:
        read_settings(folder)
    assert "\n" not in str(refusal.value)
    assert key in str(refusal.value) and said in str(refusal.value), str(refusal.value)


def test_a_version_of_more_than_four_numbers_serves_with_msi_version(tmp_path):
    folder = project(str(tmp_path), ['msi-version = "1.2.3"', 'installers = ["nsis"]'],
                     ['name = "demo"', 'version = "1.2.3.4.5"'])
    settings = read_settings(folder)
    assert settings.msi_version == "1.2.3"


def damaged(launcher, folder, change):
    data = bytearray(read(launcher))
    change(data)
    path = os.path.join(str(folder), "damaged.exe")
    write(path, bytes(data))
    return path


def pe_offset(data):
    return struct.unpack_from("<I", data, 0x3C)[0]


def without_resources(data):
    """The resource directory entry cleared, as an image without resources has it."""
    entry = pe_offset(data) + 24 + 112 + 8 * 2
    data[entry:entry + 8] = bytes(8)


# (what is done to the published image, what the refusal says)
@pytest.mark.parametrize("change, said", [
    pytest.param(lambda data: struct.pack_into("<H", data, pe_offset(data) + 4, 0xAA64),
                 "built for machine 0xAA64, not x86-64", id="another machine"),
    pytest.param(lambda data: data.__setitem__(slice(pe_offset(data), pe_offset(data) + 4), b"XX\0\0"),
                 "its header is damaged", id="damaged header"),
    pytest.param(without_resources, "no resource section where the kit writes one", id="no resource section"),
    pytest.param(lambda data: data.__delitem__(slice(len(data) - 4096, None)), "cut short", id="cut short"),
    pytest.param(lambda data: data.__setitem__(pe_offset(data) + 23, data[pe_offset(data) + 23] | 0x20),
                 "it is marked as a DLL (IMAGE_FILE_DLL)", id="marked as a DLL"),
    pytest.param(lambda data: data.__setitem__(pe_offset(data) + 22, data[pe_offset(data) + 22] & ~0x02),
                 "it is not marked as an executable image", id="not an executable image"),
    pytest.param(lambda data: struct.pack_into("<I", data, pe_offset(data) + 24 + 36, 0),
                 "its file alignment is 0, and the PE format's is a power of two", id="file alignment 0"),
    pytest.param(lambda data: struct.pack_into("<I", data, pe_offset(data) + 24 + 32, 0),
                 "its section alignment is 0, and the PE format's is a power of two", id="section alignment 0"),
])
def test_an_image_that_is_not_the_kit_s_is_refused_and_never_written_over(launcher, tmp_path, change, said):
    path = damaged(launcher, tmp_path, change)
    target = str(tmp_path / "My App.exe")
    with pytest.raises(Refusal) as refusal:
        write_launcher(path, target, LauncherResources("My App", "1.0"))
    assert said in str(refusal.value) and "--launcher %s" % path in str(refusal.value), str(refusal.value)
    assert not os.path.exists(target)


def bundle(source_dir, stand_in, python_fixtures, work, launcher, name="MyApp"):
    """scripts/bundle of the stand-in interpreter with the launcher given."""
    python = os.path.join(str(work), "python")
    if not os.path.isdir(python):
        os.makedirs(python)
        shutil.copyfile(stand_in, os.path.join(python, "python.exe"))
        shutil.copyfile(os.path.join(python_fixtures, "python312.dll"), os.path.join(python, "python312.dll"))
        write(os.path.join(python, "Lib", "encodings", "__init__.py"), "")
        write(os.path.join(str(work), "app", "Apps", "Velmarode", "main.py"), "print('hello')\n")
    out = os.path.join(str(work), "out-%d" % len(os.listdir(str(work))))
    return subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", python, "--app",
                           os.path.join(str(work), "app"), "--launcher", launcher, "--name", name, "--out", out],
                          capture_output=True, text=True)


def text_section_changed(data):
    """One byte of the code changed (a padding byte at the end of .text)."""
    image = pefile.PE(data=bytes(data), fast_load=True)
    text = image.sections[0]
    data[text.PointerToRawData + text.SizeOfRawData - 1] ^= 0x01


def test_the_check_names_the_published_code_or_warns_of_another(source_dir, launcher, stand_in, python_fixtures,
                                                                 tmp_path):
    published = subprocess.run(["sha256sum", launcher], capture_output=True, text=True).stdout.split()[0]
    kit = written(launcher, tmp_path / "written", name="MyApp", publisher="Acme")
    result = bundle(source_dir, stand_in, python_fixtures, tmp_path / "work", kit)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "launcher: MyApp.exe holds the code of the kit's launcher image, SHA-256 %s" % published in result.stdout
    other = damaged(launcher, tmp_path, text_section_changed)
    result = bundle(source_dir, stand_in, python_fixtures, tmp_path / "work", other)
    assert ("warning: MyApp.exe: its code is not that of the kit's launcher image (SHA-256 %s)" % published
            in result.stdout), result.stdout + result.stderr


def test_the_bundle_refuses_a_launcher_that_is_not_the_kit_s_in_one_line(source_dir, stand_in, python_fixtures,
                                                                         tmp_path):
    result = bundle(source_dir, stand_in, python_fixtures, tmp_path / "work", stand_in)
    lines = result.stderr.strip().splitlines()
    assert result.returncode == 1 and len(lines) == 1, result.stdout + result.stderr
    assert lines[0].startswith("bundle: --launcher %s is no launcher image the kit writes resources into" % stand_in)
    assert not [name for name in os.listdir(str(tmp_path / "work")) if name.startswith("out-")]


def test_an_icon_that_cannot_serve_is_refused_before_anything_is_made(tmp_path):
    square_png(str(tmp_path / "small.png"), 128)
    folder = project(str(tmp_path), ['icon = "small.png"'])
    with pytest.raises(Refusal) as refusal:
        read_settings(folder)
    assert "[%s] icon small.png is 128 pixels square" % TABLE in str(refusal.value)
