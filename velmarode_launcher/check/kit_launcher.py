"""Whether a folder's launcher holds the code of the kit's published
launcher image: the same bytes but for what the kit writes when it writes a
launcher's resources (the resource section and the header fields that
follow it) and a signature."""
import os

from ..bounded_files import IMAGE_BOUND, Unreadable, read_file, sha256
from ..launcher.published import published_path


def check_kit_launcher(folder, launcher, findings):
    """Says on one line whether the launcher (its file name in the folder)
    holds the published image's code; a warning naming it when its code
    differs. Without the published image at hand, a note says so."""
    try:
        from ..launcher.image_writer import NotKitImage, code_identity
    except ImportError:  # a copy of the kit run where pefile is not installed, as on Windows
        findings.note("launcher: %s is not compared with the kit's launcher image, which needs pefile" % launcher)
        return
    published = published_path()
    try:
        own = code_identity(read_file(published, IMAGE_BOUND, "the kit's launcher image"))
    except (Unreadable, NotKitImage, OSError):
        findings.note("launcher: the kit's launcher image %s is not at hand, so %s is not compared with it" % (
            published, launcher))
        return
    digest = sha256(published)
    try:
        theirs = code_identity(read_file(os.path.join(folder, launcher), IMAGE_BOUND, launcher))
    except (Unreadable, NotKitImage) as error:
        findings.warning(launcher, "is not the kit's launcher (SHA-256 %s): %s" % (
            digest, getattr(error, "reason", None) or error))
        return
    if theirs == own:
        findings.note("launcher: %s holds the code of the kit's launcher image, SHA-256 %s" % (launcher, digest))
    else:
        findings.warning(launcher, "its code is not that of the kit's launcher image (SHA-256 %s): it was built "
                         "elsewhere or changed" % digest)
