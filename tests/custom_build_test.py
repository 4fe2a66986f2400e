"""The build's icon and name options, as a user who ships the launcher uses them.

Checks the icon preparation's answers on good and bad icons, then builds the
image with a custom .ico, with a PNG, with a bad .ico and with other names
(any that Windows allows, whatever CMake, Ninja or a shell make of it), has
scripts/build refuse what it must refuse before CMake runs, and runs builds
of different icons and names at once, each into a folder of its own.
"""
import os
import struct
import subprocess
import sys
import zlib

import pytest

from velmarode_launcher.launcher import ico_format
import image_contract
from shipped_folder import copy_of_the_kit, read

SHUFFLED = [16, 256, 48, 128, 32, 64]


def rgba(path, size=None):
    """The pixels of an image file as RGBA bytes, read by ImageMagick."""
    command = ["convert", path] + (["-resize", "%dx%d!" % (size, size)] if size else []) + ["-depth", "8", "RGBA:-"]
    return subprocess.run(command, check=True, capture_output=True).stdout


def user_png(path, size):
    """A picture of the user's own: a gradient with a ring, partly transparent,
    8 bits a channel (16-bit channels are rounded to 8 one way by Pillow and
    another by ImageMagick)."""
    subprocess.run(["convert", "-size", "%dx%d" % (size, size), "gradient:#e04020-#20a060", "-fill", "none",
                    "-stroke", "white", "-strokewidth", str(size // 16), "-draw",
                    "circle %d,%d %d,%d" % (size // 2, size // 2, size // 2, size // 8), "-alpha", "set",
                    "-channel", "A", "-evaluate", "set", "80%", "+channel", "-depth", "8", path], check=True)


class Icons:
    """The user's pictures and the icons made of them, in one folder; good
    holds the six sizes, shuffled, as an .ico file stores them."""

    def __init__(self, folder):
        self.folder = folder
        self.big = self.path("user-512.png")
        user_png(self.big, 512)
        self.good = self.images(SHUFFLED)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def images(self, sizes, bits=32):
        """Images of the user's picture at these sizes, as the .ico file stores them."""
        images = []
        for size in sizes:
            pixels = rgba(self.big, size)
            rows = [pixels[y * size * 4:(y + 1) * size * 4] for y in range(size)]
            image = ico_format.encode(size, rows)
            if bits != 32:  # the same bitmap header with another depth
                image = ico_format.bitmap(size, rows)
                image = image[:14] + struct.pack("<H", bits) + image[16:]
            images.append((size, image))
        return images

    def without(self, size):
        return [image for image in self.good if image[0] != size]

    def png(self, name, size):
        user_png(self.path(name), size)
        return self.path(name)


@pytest.fixture(scope="module")
def icons(tmp_path_factory):
    return Icons(str(tmp_path_factory.mktemp("icons")))


def no_16(icons):
    return icons.write("no16.ico", ico_format.write(icons.without(16)))


def small_png(icons):
    return icons.png("small.png", 128)


def wide_png(icons):
    subprocess.run(["convert", "-size", "300x200", "xc:red", icons.path("wide.png")], check=True)
    return icons.path("wide.png")


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_file(width, height, depth, colour, raw):
    """A PNG of one IDAT chunk holding the filtered rows `raw`, written out here."""
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def with_image(icons, size, change):
    """The good .ico with the image of that size changed by `change`."""
    return ico_format.write([(each, change(image) if each == size else image) for each, image in icons.good])


def inflating_short(image):
    """The PNG with its image data one row short, its chunks whole."""
    width, height = struct.unpack_from(">II", image, 16)
    raw = zlib.decompress(b"".join(body for kind, body in png_chunks(image) if kind == b"IDAT"))
    return png_file(width, height, 8, 6, raw[:-(1 + width * 4)])


def png_chunks(data):
    at, found = 8, []
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        found.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    return found


@pytest.mark.parametrize("make, expected", [
    pytest.param(lambda icons: icons.write("short16.ico", with_image(icons, 16, lambda image: image[:-200])),
                 "the 16-pixel image is cut short: it holds", id="16-pixel bitmap cut short"),
    pytest.param(lambda icons: icons.write("short256.ico", with_image(icons, 256, lambda image: image[:-500])),
                 "the 256-pixel image is not a whole PNG: it is cut short", id="256-pixel PNG cut short"),
    pytest.param(lambda icons: icons.write("rows256.ico", with_image(icons, 256, inflating_short)),
                 "the 256-pixel image is not a whole PNG: its image data is cut short", id="256-pixel PNG a row short"),
    pytest.param(lambda icons: icons.write("huge.png", png_file(10000, 10000, 1, 0, bytes(10000 * 1251))),
                 "is 10000x10000 pixels, more than the 89478485 pixels that Pillow decodes", id="over Pillow's limit"),
    pytest.param(no_16, "it lacks the size 16", id="no 16"),
    pytest.param(lambda icons: icons.write("depth.ico", ico_format.write(icons.without(32) + icons.images([32], bits=24))),
                 "the 32-pixel image has 24 bits per pixel, not 32", id="24-bit 32"),
    pytest.param(lambda icons: icons.write("extra.ico", ico_format.write(icons.good + icons.images([24]))),
                 "it holds sizes beyond the six: 24", id="extra 24"),
    pytest.param(lambda icons: icons.write("twice.ico", ico_format.write(icons.good + icons.images([48]))),
                 "the 48-pixel size is there more than once", id="twice 48"),
    pytest.param(lambda icons: icons.write("text.ico", b"just some text\n"), "is not an .ico file", id="not an ico"),
    pytest.param(lambda icons: icons.write("short.ico", ico_format.write(icons.good)[:4000]), "is cut short",
                 id="cut short"),
    pytest.param(lambda icons: icons.path("missing.ico"), "cannot be read: No such file or directory",
                 id="missing file"),
    pytest.param(small_png, "is 128 pixels square; a PNG icon needs at least 256", id="small png"),
    pytest.param(wide_png, "is 300x200 pixels; a PNG icon must be square", id="wide png"),
])
def test_icon_preparation_refuses_in_one_line(source_dir, icons, make, expected):
    path = make(icons)
    result = subprocess.run([sys.executable, os.path.join(source_dir, "res", "prepare_icon.py"), path,
                             icons.path("out.ico")], capture_output=True, text=True)
    lines = result.stderr.strip().splitlines()
    assert (result.returncode, len(lines)) == (1, 1), result.stderr
    assert expected in lines[0] and path in lines[0]


def test_a_16_bit_greyscale_png_is_scaled_rather_than_clipped(source_dir, icons):
    """Mid grey at 16 bits (0x8080) is mid grey at 8 (0x80), not white."""
    row = b"\0" + struct.pack(">H", 0x8080) * 256
    path = icons.write("grey16.png", png_file(256, 256, 16, 0, row * 256))
    out = icons.path("grey16.ico")
    result = subprocess.run([sys.executable, os.path.join(source_dir, "res", "prepare_icon.py"), path, out],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    pixels = rgba(out + "[0]")
    assert set(pixels[i:i + 4] for i in range(0, len(pixels), 4)) == {b"\x80\x80\x80\xff"}


@pytest.fixture
def build(source_dir, tmp_path):
    """Configures and builds the image alone; (exit status, output, build folder)."""
    def build(*options):
        folder = str(tmp_path / "build")
        configure = subprocess.run(["cmake", "--preset", "windows", "-S", source_dir, "-B", folder,
                                    "-DBUILD_TESTING=OFF"] + list(options), capture_output=True, text=True)
        if configure.returncode != 0:
            return configure.returncode, configure.stdout + configure.stderr, folder
        made = subprocess.run(["cmake", "--build", folder, "--target", "launcher"], capture_output=True, text=True)
        return made.returncode, made.stdout + made.stderr, folder
    return build


def test_a_custom_ico_in_any_order_is_carried_in_the_required_order(icons, build):
    shuffled_ico = icons.write("user.ico", ico_format.write(icons.good))
    status, output, folder = build("-DLAUNCHER_ICON=" + shuffled_ico)
    assert status == 0, output[-2000:]
    found = image_contract.problems(image_contract.Image(read(os.path.join(folder, "app", "launcher.exe"))),
                                    shuffled_ico)
    assert found == []


def test_a_png_gives_the_256_pixel_icon_exactly_its_pixels(icons, build):
    png_source = icons.png("user-256.png", 256)
    status, output, folder = build("-DLAUNCHER_ICON=" + png_source)
    assert status == 0, output[-2000:]
    image = image_contract.Image(read(os.path.join(folder, "app", "launcher.exe")))
    assert image_contract.problems(image, os.path.join(folder, "res", "launcher.ico")) == []
    icon_256 = [leaf[3] for leaf in image.resources() if leaf[0] == image_contract.RT_ICON and leaf[1] == 1][0]
    assert rgba(icons.write("carried-256.png", icon_256)) == rgba(png_source), "the 256-pixel icon differs"


def test_a_bad_ico_stops_the_build_with_the_preparation_line(icons, build):
    bad = no_16(icons)
    status, output, _ = build("-DLAUNCHER_ICON=" + bad)
    assert status != 0 and "icon %s: it lacks the size 16" % bad in output, output[-2000:]


def test_another_name_gives_the_same_image_under_that_name(launcher, build):
    status, output, folder = build("-DLAUNCHER_OUTPUT_NAME=MyApp.exe")
    renamed = os.path.join(folder, "app", "MyApp.exe")
    assert status == 0 and os.path.exists(renamed), output[-2000:]
    assert read(renamed) == read(launcher), "the image under another name differs"


@pytest.fixture(scope="module")
def one_build_folder(source_dir, tmp_path_factory):
    """A build folder that every name in turn is configured into: each new
    name relinks the image and copies it under that name."""
    folder = str(tmp_path_factory.mktemp("names") / "build")
    configure = subprocess.run(["cmake", "--preset", "windows", "-S", source_dir, "-B", folder, "-DBUILD_TESTING=OFF"],
                               capture_output=True, text=True)
    assert configure.returncode == 0, configure.stdout + configure.stderr
    return folder


# Names Windows allows that CMake reads as lists or variables, Ninja and
# make as escapes, a shell as words, or a parser as an option.
@pytest.mark.parametrize("name", ["x;y", "a$(b", "$(PATH)", "${HOME}", "@HOME@", "--help", "-DX=1", "it's a b&c",
                                  "a`echo b`", "é" * 100, "MyApp"])
def test_every_name_windows_allows_is_the_same_image(source_dir, launcher, one_build_folder, name):
    configure = subprocess.run(["cmake", "-S", source_dir, "-B", one_build_folder, "-DLAUNCHER_OUTPUT_NAME=" + name],
                               capture_output=True, text=True)
    assert configure.returncode == 0, configure.stdout + configure.stderr
    made = subprocess.run(["cmake", "--build", one_build_folder, "--target", "launcher"], capture_output=True,
                          text=True)
    assert made.returncode == 0, (made.stdout + made.stderr)[-2000:]
    assert read(os.path.join(one_build_folder, "app", name + ".exe")) == read(launcher)


def test_a_name_the_build_machine_cannot_hold_stops_cmake_in_one_message(build):
    status, output, _ = build("-DLAUNCHER_OUTPUT_NAME=" + "é" * 126)
    assert status != 0 and "is 256 bytes long with .exe, more than the 255" in output, output[-2000:]


def test_a_bad_name_stops_the_build(build):
    status, output, _ = build("-DLAUNCHER_OUTPUT_NAME=My:App")
    assert status != 0 and "is no Windows file name" in output, output[-2000:]


def missing_icon(icons):
    path = icons.path("missing.png")
    return ["--icon", path], "build: the icon file %s does not exist" % path


def refused_icon(icons):
    path = no_16(icons)
    return ["--icon", path], "icon %s: it lacks the size 16" % path


def refused_png(icons):
    path = small_png(icons)
    return ["--icon", path], "icon %s: is 128 pixels square" % path


def bad_name(name):
    shown = name[:-4] if name.endswith(".exe") else name
    return lambda icons: (["--name", name], "build: --name \"%s\" is no Windows file name" % shown)


def long_name(name, said):
    return lambda icons: (["--name", name], "build: --name \"%s\": %s" % (name, said))


@pytest.mark.parametrize("refusal", [
    pytest.param(missing_icon, id="missing icon"),
    pytest.param(refused_icon, id="refused icon"),
    pytest.param(refused_png, id="refused PNG"),
] + [pytest.param(bad_name(name), id="name %r" % name)
     for name in ("My:App", "a/b", "CON", "com1.exe", "nul.txt", "trailing.", "trailing ", "tab\there", ".exe")] + [
    # C:\Users\USER\AppData\Local\Programs\NAME\NAME.exe with a user name of
    # 20 characters: 58 characters and twice the name, within 259.
    pytest.param(long_name("A" * 101, "installed as C:\\Users\\USER\\AppData\\Local\\Programs\\NAME\\NAME.exe for a "
                           "user of a 20-character name, the longest Windows allows, its path is 260 characters long, "
                           "and Windows' limit of 260 (MAX_PATH, with its end) leaves 259; give a name of at most 100 "
                           "characters"), id="installed path of 260"),
    pytest.param(long_name("é" * 200, "installed as C:\\Users\\USER\\AppData\\Local\\Programs\\NAME\\NAME.exe "),
                 id="200 e-acute"),
    # Within Windows' limits, but 284 bytes in UTF-8 with .exe.buildinfo.
    pytest.param(long_name("€" * 90, "€" * 90 + ".exe.buildinfo is 284 bytes long in UTF-8, more than the 255 that this "
                           "machine's file system holds in a name"), id="too many bytes for the build machine"),
])
def test_scripts_build_refuses_in_one_line_before_cmake(source_dir, icons, tmp_path, refusal):
    options, expected = refusal(icons)
    result = subprocess.run([os.path.join(source_dir, "scripts", "build")] + options, capture_output=True, text=True,
                            cwd=str(tmp_path))
    lines = [line for line in (result.stdout + result.stderr).strip().splitlines() if not line.startswith("setup:")]
    assert result.returncode != 0 and len(lines) == 1, lines
    assert lines[0].startswith(expected)


def two_colour_png(path, colours):
    subprocess.run(["convert", "-size", "256x256", "gradient:" + colours, "-depth", "8", path], check=True)
    return path


def test_builds_at_once_each_build_and_ship_their_own_image(source_dir, tmp_path, wine_program):
    """Three builds at once in one kit: one name with two icons into two
    folders, and another name into the kit's dist/. Each uses a build folder
    and a Wine prefix of its own, shows its own image working, and writes its
    own icon under its own name."""
    kit = copy_of_the_kit(source_dir, str(tmp_path / "kit"))
    red = two_colour_png(str(tmp_path / "red.png"), "#e02020-#f0a000")
    blue = two_colour_png(str(tmp_path / "blue.png"), "#2040e0-#20c0a0")
    runs = [(red, "--help", str(tmp_path / "red")), (blue, "--help", str(tmp_path / "blue")),
            (blue, "a$(b", os.path.join(kit, "dist"))]
    started = [subprocess.Popen([os.path.join(kit, "scripts", "build"), "--icon", icon, "--name", name, "--dist", out],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) for icon, name, out in runs]
    said = [process.communicate()[0] for process in started]
    for (icon, name, out), process, output in zip(runs, started, said):
        assert process.returncode == 0, output[-2000:]
        assert "the launcher ended with 3" in output, output[-2000:]
        image = image_contract.Image(read(os.path.join(out, name + ".exe")))
        icon_256 = [leaf[3] for leaf in image.resources() if leaf[0] == image_contract.RT_ICON and leaf[1] == 1][0]
        carried = str(tmp_path / "carried.png")
        with open(carried, "wb") as file:
            file.write(icon_256)
        assert rgba(carried) == rgba(icon), "%s in %s carries another icon" % (name, out)
        assert os.path.isfile(os.path.join(out, name + ".exe.buildinfo"))
    assert sorted(os.listdir(os.path.join(kit, "build"))) == ["windows", "windows-2", "windows-3"]
    assert sorted(os.listdir(os.path.join(kit, "dist"))) == ["a$(b.exe", "a$(b.exe.buildinfo"]
