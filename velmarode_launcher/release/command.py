"""Makes everything a release ships from the project's pyproject.toml, in one
command: the launcher with the project's icon, version resource and
manifest, the folder to ship with its packages and its bill of materials,
its archive, the NSIS installer and the MSI (and the MSIX package when
installers names it), the winget manifests, and SHA256SUMS.

Each step is the kit's own, called in this process (the launcher written
from the kit's launcher image, with no compiler, then the bundle, the
check, the archive and the installers), with the settings of
pyproject.toml. Every
output is made under a temporary folder inside DIR and moved to its final
name only when every step has passed; this version's earlier outputs are
then replaced, and other versions' are kept. The time that the outputs
carry is SOURCE_DATE_EPOCH, else the commit time of PROJECT when it is a Git
checkout, else that of the kit.
"""
import os

from ..command_line import OneLineParser, add_system_dll_option
from ..python_release.options import add_offline_options
from ..signing.options import add_signing_options, is_token_uri
from .project_settings import KEYS, TABLE
from .steps import make_release


def main(arguments):
    """The release command (scripts/ship): parses its arguments and calls
    make_release(); gives the exit status."""
    parser = OneLineParser(prog="ship", description=__doc__.split("\n\n")[0].replace("\n", " "), epilog=(
        "pyproject.toml: [project] name, version, dependencies; [%s] %s (the guide's settings reference, "
        "docs/reference/settings.md). Environment: SOURCE_DATE_EPOCH, the time the outputs carry (default: the commit "
        "time of PROJECT when Git tracks it, else the newest modification time of its files); LAUNCHER_SIGN_PASSWORD, the password or PIN without "
        "--password-file."
        % (TABLE, ", ".join(KEYS))))
    parser.add_argument("project", metavar="PROJECT",
                        help="the project folder, holding pyproject.toml with [project] and [%s]" % TABLE)
    parser.add_argument("--out", metavar="DIR",
                        help="the folder the artifacts are written into (default: PROJECT/dist)")
    parser.add_argument("--sign", metavar="FILE.pfx|URI",
                        help="signs the launcher, every program and library of the folder that carries no "
                             "signature, the installer, the MSI and the MSIX package with the key of a PKCS#12 file, "
                             "or of a PKCS#11 token by its URI (pkcs11:token=NAME;object=LABEL), as scripts/build "
                             "--sign does (default: not signed; see also --sign-command, which sign-command of "
                             "pyproject.toml gives too)")
    add_signing_options(parser)
    add_offline_options(parser)
    add_system_dll_option(parser)
    parser.add_argument("--download-url", metavar="URL",
                        help="the https:// folder the release's files will be published in, in place of "
                             "download-url of pyproject.toml: the winget manifests' installer URLs are under it, and "
                             "the installed application looks for its update feed there (default: pyproject.toml's; "
                             "without either, no manifests and no updates)")
    parser.add_argument("--update-key", metavar="FILE",
                        help="the Ed25519 private key (scripts/update-key) that signs the update feed update.feed "
                             "written beside the setup program; with a download URL, the folder can update itself "
                             "(default: update-key of pyproject.toml, else no updates)")
    parser.add_argument("--previous", action="append", metavar="FILE",
                        help="an earlier release's NAME-VERSION-win_amd64.zip, the base of a delta "
                             "NAME-FROM-to-TO.delta that the update feed names, so that an installed copy of that "
                             "release downloads only what changed; given again, a delta from each (default: "
                             "previous-releases of pyproject.toml, else none)")
    parser.add_argument("--channel", metavar="NAME",
                        help="the update channel the release is made for, in place of update-channel of "
                             "pyproject.toml: stable, whose feed is update.feed, or another such as beta, whose feed "
                             "is update-NAME.feed (default: pyproject.toml's, else stable)")
    options = parser.parse_args(arguments)
    # The release's steps run in its work folder: the signing files given
    # relative to the folder it was started in are named absolutely first.
    options.previous = [os.path.abspath(path) for path in options.previous] if options.previous else None
    for name in ("sign", "password_file", "pkcs11_module", "cert", "sign_certificate"):
        value = getattr(options, name, None)
        if value and not (name == "sign" and is_token_uri(value)):
            setattr(options, name, os.path.abspath(value))
    make_release(options.project, options.out, None, options.system_dlls, options.offline, options.cache,
                 options.python_mirror, options.download_url, options.update_key, signing_given=options,
                 channel=options.channel, previous=options.previous)
    return 0
