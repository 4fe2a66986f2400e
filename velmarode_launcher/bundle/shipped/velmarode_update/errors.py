"""The one exception the update module raises, and the kind of it that a
check of two channels' feeds takes as no update."""


class UpdateError(Exception):
    """Why no update can be had or installed, in one plain sentence."""

    __module__ = __name__.rpartition(".")[0]  # shown as the package's, as the one-file module showed it


class OlderRelease(UpdateError):
    """A feed that offers a release older than the running one."""

    __module__ = UpdateError.__module__
