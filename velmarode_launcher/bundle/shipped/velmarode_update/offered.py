"""The Update that check() gives: a newer release, whether it can be
installed here, its download() and its install(), by its delta from the
running version when the feed offers one, else by its setup program."""
import os

from . import download as downloads, installation
from .errors import UpdateError


class Delta:
    """A delta the feed names: the version it starts from (`source`), its
    `file` name, `size` in bytes, `sha256` and `url`."""

    def __init__(self, source, file, size, sha256, url):
        self.source, self.file, self.size, self.sha256, self.url = source, file, size, sha256, url


class Update:
    """A newer release that check() found: `name`, `version`, the setup
    program's `file` name, `size` in bytes and `sha256`, and its `url`;
    `delta`, the Delta from the running version (None: none is offered);
    `fallback`, why install() took the setup program although a delta was
    offered (None until it does)."""

    def __init__(self, name, version, file, size, sha256, url, delta=None):
        self.name, self.version, self.file, self.size, self.sha256, self.url = name, version, file, size, sha256, url
        self.delta, self.fallback = delta, None

    def __repr__(self):
        return "<Update %s %s>" % (self.name, self.version)

    @property
    def installable(self):
        """True when install() can install the update here, else the
        sentence that install() would raise."""
        fault = installation.install_fault(self.name)
        return True if fault is None else fault

    @property
    def by_delta(self):
        """Whether install() will install the update by its delta."""
        return self.delta is not None and self.fallback is None

    def download(self, progress=None, timeout=600):
        """Downloads what install() needs (the delta, else the setup
        program) into the updates folder within `timeout` seconds, calling
        progress(done, total) with the bytes downloaded and the file's size
        as it goes; continues an earlier download that stopped short where
        the server allows it; checks its size and SHA-256 and gives its
        path. install() after it starts at once. Raises UpdateError when
        the update is not installable or the download not the one the feed
        names."""
        fault = installation.install_fault(self.name)
        if fault is not None:
            raise UpdateError(fault)
        if self.by_delta:
            return downloads.download(self.name, self.version, self.delta, "delta", progress, timeout)
        return downloads.download(self.name, self.version, self, "setup program", progress, timeout)

    def install(self, progress=None, timeout=600):
        """Downloads (see download()) and installs the update, then returns:
        the application must end itself after install() returns. By a
        delta, the new folder is built beside the installed one and
        checked, and a program started outside the folder swaps the two
        once the application has ended, then starts the new version; an
        installed file that differs from what its release shipped makes it
        take the setup program instead, saying why in `fallback`. By the
        setup program, it is started, waits for this process to end,
        installs over this installation silently and starts the
        application again. Raises UpdateError, with nothing started and
        the installation unchanged, when the update is not installable or
        what was downloaded is not what the feed names."""
        path = self.download(progress, timeout)
        if self.by_delta:
            from . import applying
            try:
                swap = applying.prepare(self, path, installation.installed_folder())
            except applying.Differs as differs:
                self.fallback = str(differs)
                path = self.download(progress, timeout)
            else:
                applying.start_swap(swap, os.getpid())
                return
        installation.start_setup(path, os.getpid())

