"""The build's icon and name options, as a user who ships the launcher uses them.

Checks the icon preparation's answers on good and bad icons, then builds the
image with a custom .ico, with a PNG, with a bad .ico and with another name,
and has scripts/build refuse what it must refuse before CMake runs.
"""
import os
import struct
import subprocess
import sys

import pytest

import ico_format
import image_contract
from shipped_folder import read

SHUFFLED = [16, 256, 48, 128, 32, 64]


def rgba(path, size=None):
    """The pixels of an image file as RGBA bytes, read by ImageMagick."""
    command = ["convert", path] + (["-resize", "%dx%d!" % (size, size)] if size else []) + ["-depth", "8", "RGBA:-"]
    return subprocess.run(command, check=True, capture_output=True).stdout


def user_png(path, size):
    """A picture of the user's own: a gradient with a ring, partly transparent."""
    subprocess.run(["convert", "-size", "%dx%d" % (size, size), "gradient:#e04020-#20a060", "-fill", "none",
                    "-stroke", "white", "-strokewidth", str(size // 16), "-draw",
                    "circle %d,%d %d,%d" % (size // 2, size // 2, size // 2, size // 8), "-alpha", "set",
                    "-channel", "A", "-evaluate", "set", "80%", "+channel", path], check=True)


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


@pytest.mark.parametrize("make, expected", [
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


@pytest.mark.parametrize("refusal", [
    pytest.param(missing_icon, id="missing icon"),
    pytest.param(refused_icon, id="refused icon"),
    pytest.param(refused_png, id="refused PNG"),
] + [pytest.param(bad_name(name), id="name %r" % name)
     for name in ("My:App", "a/b", "CON", "com1.exe", "nul.txt", "trailing.", "trailing ", "tab\there", ".exe")])
def test_scripts_build_refuses_in_one_line_before_cmake(source_dir, icons, tmp_path, refusal):
    options, expected = refusal(icons)
    result = subprocess.run([os.path.join(source_dir, "scripts", "build")] + options, capture_output=True, text=True,
                            cwd=str(tmp_path))
    lines = [line for line in (result.stdout + result.stderr).strip().splitlines() if not line.startswith("setup:")]
    assert result.returncode != 0 and len(lines) == 1, lines
    assert lines[0].startswith(expected)
