#!/usr/bin/env python3
"""The build's icon and name options, as a user who ships the launcher uses them.

Checks the icon preparation's answers on good and bad icons, then builds the
image with a custom .ico, with a PNG, with a bad .ico and with another name.
Usage: custom_build_test.py SOURCE_DIR DEFAULT_IMAGE WORK_DIR
"""
import os
import shutil
import subprocess
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "res"))
import ico_format  # noqa: E402
import image_contract  # noqa: E402

source_dir, default_image, work = sys.argv[1:4]
prepare = os.path.join(source_dir, "res", "prepare_icon.py")
results = []


def check(name, condition, detail=""):
    results.append(condition)
    if not condition:
        print("FAIL %s %s" % (name, detail))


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


def user_images(sizes, bits=32):
    """Images of the user's picture at these sizes, as the .ico file stores them."""
    big = os.path.join(work, "user-512.png")
    user_png(big, 512)
    images = []
    for size in sizes:
        pixels = rgba(big, size)
        rows = [pixels[y * size * 4:(y + 1) * size * 4] for y in range(size)]
        image = ico_format.encode(size, rows)
        if bits != 32:  # the same bitmap header with another depth
            image = ico_format.bitmap(size, rows)
            image = image[:14] + struct.pack("<H", bits) + image[16:]
        images.append((size, image))
    return images


def write(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as file:
        file.write(data)
    return path


def build(name, *options):
    """Configures and builds the image alone; (exit status, output, build folder)."""
    folder = os.path.join(work, "build-" + name)
    shutil.rmtree(folder, ignore_errors=True)
    configure = subprocess.run(["cmake", "--preset", "windows", "-S", source_dir, "-B", folder, "-DBUILD_TESTING=OFF"] +
                               list(options), capture_output=True, text=True)
    if configure.returncode != 0:
        return configure.returncode, configure.stdout + configure.stderr, folder
    made = subprocess.run(["cmake", "--build", folder, "--target", "launcher"], capture_output=True, text=True)
    return made.returncode, made.stdout + made.stderr, folder


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
shuffled = [16, 256, 48, 128, 32, 64]

# What the icon preparation says of each icon it is given.
good = user_images(shuffled)
bad_cases = [
    ("no 16", write("no16.ico", ico_format.write([i for i in good if i[0] != 16])), "it lacks the size 16"),
    ("24-bit 32", write("depth.ico", ico_format.write([i for i in good if i[0] != 32] + user_images([32], bits=24))),
     "the 32-pixel image has 24 bits per pixel, not 32"),
    ("extra 24", write("extra.ico", ico_format.write(good + user_images([24]))), "it holds sizes beyond the six: 24"),
    ("twice 48", write("twice.ico", ico_format.write(good + user_images([48]))), "the 48-pixel size is there more than once"),
    ("not an ico", write("text.ico", b"just some text\n"), "is not an .ico file"),
    ("cut short", write("short.ico", ico_format.write(good)[:4000]), "is cut short"),
    ("missing file", os.path.join(work, "missing.ico"), "cannot be read: No such file or directory"),
]
small = os.path.join(work, "small.png")
user_png(small, 128)
wide = os.path.join(work, "wide.png")
subprocess.run(["convert", "-size", "300x200", "xc:red", wide], check=True)
bad_cases += [("small png", small, "is 128 pixels square; a PNG icon needs at least 256"),
              ("wide png", wide, "is 300x200 pixels; a PNG icon must be square")]
for name, path, expected in bad_cases:
    result = subprocess.run([sys.executable, prepare, path, os.path.join(work, "out.ico")], capture_output=True, text=True)
    lines = result.stderr.strip().splitlines()
    check(name, result.returncode == 1 and len(lines) == 1 and expected in lines[0] and path in lines[0],
          "gave %d: %r" % (result.returncode, result.stderr))

# A custom .ico in any order: the image carries its images, in the required order.
shuffled_ico = write("user.ico", ico_format.write(good))
status, output, folder = build("ico", "-DLAUNCHER_ICON=" + shuffled_ico)
check("ico build", status == 0, output[-2000:])
if status == 0:
    found = image_contract.problems(image_contract.Image(open(os.path.join(folder, "app", "launcher.exe"), "rb").read()),
                                    shuffled_ico)
    check("ico image contract", not found, found)

# A 256-pixel PNG: the 256-pixel icon holds exactly its pixels.
png_source = os.path.join(work, "user-256.png")
user_png(png_source, 256)
status, output, folder = build("png", "-DLAUNCHER_ICON=" + png_source)
check("png build", status == 0, output[-2000:])
if status == 0:
    image = image_contract.Image(open(os.path.join(folder, "app", "launcher.exe"), "rb").read())
    found = image_contract.problems(image, os.path.join(folder, "res", "launcher.ico"))
    check("png image contract", not found, found)
    icon_256 = [leaf[3] for leaf in image.resources() if leaf[0] == image_contract.RT_ICON and leaf[1] == 1][0]
    check("png pixels", rgba(write("carried-256.png", icon_256)) == rgba(png_source), "the 256-pixel icon differs")

# A bad .ico stops the build with the preparation's one line.
status, output, _ = build("bad", "-DLAUNCHER_ICON=" + bad_cases[0][1])
check("bad ico stops the build", status != 0 and "icon %s: it lacks the size 16" % bad_cases[0][1] in output,
      output[-2000:])

# Another file name: the same image under that name.
status, output, folder = build("name", "-DLAUNCHER_OUTPUT_NAME=MyApp.exe")
renamed = os.path.join(folder, "app", "MyApp.exe")
check("named build", status == 0 and os.path.exists(renamed), output[-2000:])
if status == 0:
    check("named image is the same", open(renamed, "rb").read() == open(default_image, "rb").read())
status, output, _ = build("bad-name", "-DLAUNCHER_OUTPUT_NAME=My:App")
check("bad name stops the build", status != 0 and "is no Windows file name" in output, output[-2000:])

# scripts/build refuses a missing icon, an icon that the preparation refuses
# and a name that is no Windows file name with one line, the last printed,
# before CMake or Ninja runs.
build_script = os.path.join(source_dir, "scripts", "build")
missing_icon = os.path.join(work, "missing.png")
refusals = [("missing icon", ["--icon", missing_icon], "build: the icon file %s does not exist" % missing_icon),
            ("refused icon", ["--icon", bad_cases[0][1]], "icon %s: it lacks the size 16" % bad_cases[0][1]),
            ("refused PNG", ["--icon", small], "icon %s: is 128 pixels square" % small)]
refusals += [("name %r" % name, ["--name", name], "build: --name \"%s\" is no Windows file name" %
              (name[:-4] if name.endswith(".exe") else name))
             for name in ("My:App", "a/b", "CON", "com1.exe", "nul.txt", "trailing.", "trailing ", "tab\there", ".exe")]
for name, options, expected in refusals:
    result = subprocess.run([build_script] + options, capture_output=True, text=True, cwd=work)
    lines = [line for line in (result.stdout + result.stderr).strip().splitlines() if not line.startswith("setup:")]
    check("build refuses: " + name, result.returncode != 0 and len(lines) == 1 and lines[0].startswith(expected),
          "gave %d: %r" % (result.returncode, lines))

shutil.rmtree(work, ignore_errors=True)
print("%d passed, %d failed" % (results.count(True), results.count(False)))
sys.exit(0 if all(results) else 1)
