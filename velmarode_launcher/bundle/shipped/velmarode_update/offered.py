"""The Update that check() gives: a newer release, whether it can be
installed here, and its install()."""
import os

from . import download, installation
from .errors import UpdateError


class Update:
    """A newer release that check() found: `name`, `version`, the setup
    program's `file` name, `size` in bytes and `sha256`, and its `url`."""

    def __init__(self, name, version, file, size, sha256, url):
        self.name, self.version, self.file, self.size, self.sha256, self.url = name, version, file, size, sha256, url

    def __repr__(self):
        return "<Update %s %s>" % (self.name, self.version)

    @property
    def installable(self):
        """True when install() can install the update here, else the
        sentence that install() would raise."""
        fault = installation.install_fault(self.name)
        return True if fault is None else fault

    def install(self, progress=None, timeout=600):
        """Downloads the setup program within `timeout` seconds in all,
        calling progress(done, total) with
        the bytes downloaded and the setup program's size as it goes (an
        exception it raises stops the download, nothing started); checks its
        size and SHA-256, starts it and returns. The setup program waits for
        this process to end, installs over this installation silently and
        starts the application again: the application must end itself after
        install() returns. Raises UpdateError, with nothing started, when
        the update is not installable (see `installable`) or the download is
        not the one the feed names."""
        fault = installation.install_fault(self.name)
        if fault is not None:
            raise UpdateError(fault)
        target = download.download_setup(self, progress, timeout)
        installation.start_setup(target, os.getpid())
