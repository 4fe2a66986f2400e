"""The one registry of installer formats: the command table of python3 -m
ship, the release's steps and outputs, and the values that pyproject.toml's
`installers` accepts all come from FORMATS. A new format is a module of
this package with a make_...() function and a main(arguments), and one
entry here (and a wrapper in scripts/)."""
from . import msi, msix, nsis


class InstallerFormat:
    """An installer format: `key`, its name in pyproject.toml's
    `installers`; `command`, the name of its command (python3 -m velmarode_launcher
    COMMAND and scripts/COMMAND) in the module `module` (relative to ship)
    whose main(arguments) runs it, and what it does, `summary`; `make`, its
    function, called as make(folder, name, version, out, publisher=...,
    desktop_shortcut=..., signing=..., checked=..., **options); `place`,
    the check.names.InstallPlace it installs the folder in, as
    place(name, **options); `artifact`, its output's name in a release from the folder's name
    (NAME-VERSION); `label`, the release's name for its step, which shows the
    version when `shows_version`; `version_setting`, the release setting
    that gives its version; `settings`, the further release settings passed
    to `make` by the same names, of which `place_settings` are passed to
    `place` too; `by_default`, whether a project that names no installers
    gets it."""

    def __init__(self, key, command, module, summary, make, place, artifact, label, shows_version=False,
                 version_setting="version", settings=(), place_settings=(), by_default=True):
        self.key, self.command, self.module, self.summary, self.make = key, command, module, summary, make
        self.place = place
        self.artifact, self.label, self.shows_version = artifact, label, shows_version
        self.version_setting, self.settings = version_setting, tuple(settings) + tuple(place_settings)
        self.place_settings, self.by_default = tuple(place_settings), by_default


FORMATS = {installer.key: installer for installer in (
    InstallerFormat("nsis", "installer", "installers.nsis", "makes a per-user NSIS installer of a checked folder",
                    nsis.make_nsis, nsis.install_place, "%s-setup.exe", "installer",
                    settings=("license_files", "homepage", "help_link", "copyright", "msi_version", "display_name",
                              "associations")),
    InstallerFormat("msi", "msi", "installers.msi", "makes a Windows Installer package (.msi) of a checked folder",
                    msi.make_msi, msi.install_place, "%s.msi", "MSI", shows_version=True, version_setting="msi_version",
                    settings=("homepage", "help_link", "display_name", "associations"),
                    place_settings=("per_machine",)),
    # For the Store, whose Publisher a project must give: made when named.
    InstallerFormat("msix", "msix", "installers.msix", "makes an MSIX package (.msix) of a checked folder, for the "
                    "Microsoft Store", msix.make_msix, msix.install_place, "%s.msix", "MSIX", shows_version=True,
                    version_setting="msix_version", settings=("description", "display_name", "associations"),
                    place_settings=("msix_name", "msix_publisher"), by_default=False),
)}
