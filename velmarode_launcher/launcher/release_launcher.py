"""The release's launcher: a copy of the kit's launcher image with the
project's resources written in, its build record beside it, then signed."""
import os

from ..bounded_files import SETTINGS_BOUND, read_file, sha256
from .published import RECORD
from .resources import LauncherResources, write_launcher

# The lines of the published record that describe the written copy's image
# itself; the rest (what built the code) holds for the copy too.
OWN_LINES = ("Image", "SHA-256", "Size", "Signed-SHA-256")


def release_resources(settings):
    """The LauncherResources of a release's Settings."""
    return LauncherResources(settings.name, settings.version, numbers_from=settings.msi_version,
                             product=settings.display_name, publisher=settings.publisher, copyright=settings.copyright,
                             icon=settings.icon_images)


def written_record(published, published_record, image):
    """The build record of the written launcher: its own name, SHA-256 and
    size, the published image's, then what built the published image."""
    lines = ["Image: %s" % os.path.basename(image), "SHA-256: %s" % sha256(image),
             "Size: %d" % os.path.getsize(image), "Written-From: %s" % os.path.basename(published),
             "Written-From-SHA-256: %s" % sha256(published)]
    if os.path.isfile(published_record):
        text = read_file(published_record, SETTINGS_BOUND, "the launcher's build record").decode("utf-8", "replace")
        lines += [line for line in text.splitlines() if line.partition(":")[0] not in OWN_LINES]
    return "".join(line + "\n" for line in lines)


def write_release_launcher(resources, folder, source, record, sign=None, option="the launcher image"):
    """Writes NAME.exe of the LauncherResources and its build record into
    `folder`, from the launcher image `source` with its build record
    `record` (named `option` in a refusal), signed in place by sign(path)
    (None: not signed; the signing is the caller's, which knows its
    options); gives the launcher's path and its record's."""
    image = write_launcher(source, os.path.join(folder, resources.name + ".exe"), resources, option)
    text = written_record(source, record, image)
    if sign:
        sign(image)
        text += "Signed-SHA-256: %s\n" % sha256(image)
    with open(image + RECORD, "w", encoding="utf-8") as file:
        file.write(text)
    return image, image + RECORD
