"""The one exception the update module raises."""


class UpdateError(Exception):
    """Why no update can be had or installed, in one plain sentence."""

    __module__ = __name__.rpartition(".")[0]  # shown as the package's, as the one-file module showed it
