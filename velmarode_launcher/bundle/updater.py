"""What the bundle adds to a shipped folder so that the application can
update itself: the package of shipped/ in Lib\\site-packages and its
settings beside it (the release's HTTPS folder, the feed's public key, the
application's name and version). Nothing imports it but the application,
so it costs nothing at a start otherwise."""
import importlib.util
import itertools
import json
import os
import shutil
import sys

from ..check import pth_file
from ..check.run_report import SITE_PACKAGES
from ..errors import Refusal

SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shipped")
MODULE = "velmarode_update"  # a package, imported as the one-file module it was
SETTINGS = "velmarode_update_settings.json"
# The module in the folder's bill of materials.
COMPONENT = "velmarode-update"
DESCRIPTION = ("the kit's update module: finds the application's next release in its signed feed, verifies it and "
               "installs it")


class UpdateSettings:
    """What the folder's module is told: the application's `name` and
    `version`, the `download_url` (ending with /) and the feed's
    `public_key` (32 bytes); and, for keys over years, the `channel`, the
    `recovery_key` (32 bytes, or None), the serial of the public key's
    endorsement (`key_serial`) and the highest of the recovery key's
    (`recovery_serial`)."""

    def __init__(self, name, version, download_url, public_key, channel="stable", recovery_key=None, key_serial=0,
                 recovery_serial=0):
        self.name, self.version, self.download_url, self.public_key = name, version, download_url, public_key
        self.channel, self.recovery_key, self.key_serial, self.recovery_serial = (
            channel, recovery_key, key_serial, recovery_serial)

    def shipped(self):
        """The settings file's values: those of keys over years only where
        they are not what a folder without them means."""
        values = {"name": self.name, "version": self.version, "download_url": self.download_url,
                  "public_key": self.public_key.hex()}
        if self.channel != "stable":
            values["channel"] = self.channel
        if self.recovery_key is not None:
            values["recovery_key"] = self.recovery_key.hex()
        for name in ("key_serial", "recovery_serial"):
            if getattr(self, name):
                values[name] = getattr(self, name)
        return values


LOADED = itertools.count()


def shipped_module(folder=None):
    """The shipped package, loaded for the kit's own use from shipped/, or
    from the shipped `folder` (the copy there reads that folder's
    settings); each load under a name of its own, so that two folders'
    copies never share their parts."""
    place = os.path.join(folder, *SITE_PACKAGES.split("/")) if folder else SHIPPED
    return load_package(os.path.join(place, MODULE), "%s_loaded_%d" % (MODULE, next(LOADED)))


def load_package(path, name):
    """The package in the folder `path`, imported under `name` afresh: what
an earlier load under that name left is not reused."""
    for loaded in [loaded for loaded in sys.modules if loaded == name or loaded.startswith(name + ".")]:
        del sys.modules[loaded]
    spec = importlib.util.spec_from_file_location(name, os.path.join(path, "__init__.py"),
                                                  submodule_search_locations=[path])
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module  # where its relative imports find it
    try:
        spec.loader.exec_module(module)
    except BaseException:
        del sys.modules[name]
        raise
    return module


def shipped_version_key(version):
    """The shipped module's order of `version`, None when it cannot order it."""
    return shipped_module().version_key(version)


def shipped_setup_name(name):
    """Whether the shipped module takes `name` as a setup program's name."""
    return shipped_module().is_setup_name(name)


def add_updater(folder, update, pth=None):
    """Writes the module and its settings (the UpdateSettings `update`) into
    folder/Lib/site-packages and, with a ._pth file (its path), makes it list
    Lib\\site-packages, where the application imports the module from; gives
    what it wrote or changed, as paths relative to the folder with slashes.
    Refuses, before writing, files of those names there already."""
    site_packages = os.path.join(folder, *SITE_PACKAGES.split("/"))
    for base in (MODULE, MODULE + ".py", SETTINGS):
        if os.path.lexists(os.path.join(site_packages, base)):
            raise Refusal("%s/%s is in the interpreter's folder already; ship an interpreter without it" % (
                SITE_PACKAGES, base))
    os.makedirs(site_packages, exist_ok=True)
    os.makedirs(os.path.join(site_packages, MODULE))
    for base in package_files():
        shutil.copyfile(os.path.join(SHIPPED, MODULE, base), os.path.join(site_packages, MODULE, base))
    with open(os.path.join(site_packages, SETTINGS), "w", encoding="utf-8", newline="\n") as file:
        json.dump(update.shipped(), file, indent=2, sort_keys=True, ensure_ascii=False)
        file.write("\n")
    written = ["%s/%s/%s" % (SITE_PACKAGES, MODULE, base) for base in package_files()]
    written.append(SITE_PACKAGES + "/" + SETTINGS)
    if pth is not None and pth_file.list_site_packages(pth):
        written.append(os.path.relpath(pth, folder).replace(os.sep, "/"))
    return written


def package_files():
    """The names of the shipped package's files, sorted."""
    return sorted(base for base in os.listdir(os.path.join(SHIPPED, MODULE)) if base.endswith(".py"))
