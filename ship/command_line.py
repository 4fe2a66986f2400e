"""What the shipping tools' command lines share: an option parser that answers --help and usage errors alike
for every command, the rule for a program's file name, and the signing
options that the signing tool and the tools that sign what they make take."""
import argparse
import os
import sys

from .errors import Refusal
from .check.names import is_windows_file_name  # noqa: F401 (the rule, shared with the check)


PASSWORD_VARIABLE = "LAUNCHER_SIGN_PASSWORD"  # the password or PIN, without --password-file


def check_output_folder(out):
    """Refuses an --out FILE whose folder does not exist, before anything is made."""
    folder = os.path.dirname(os.path.abspath(out))
    if not os.path.isdir(folder):
        raise Refusal("the folder %s of --out %s does not exist" % (folder, out))


def environment_without_password():
    """The environment for a child that does not sign: without the password
    or PIN, which only the signing tool reads."""
    return {name: value for name, value in os.environ.items() if name != PASSWORD_VARIABLE}


class OneLineUsageFormatter(argparse.HelpFormatter):
    """Argparse's help layout, with the usage on one line however long it is,
    so that the usage is always exactly one line."""

    def _format_usage(self, usage, actions, groups, prefix):
        width, self._width = self._width, sys.maxsize
        try:
            return super()._format_usage(usage, actions, groups, prefix)
        finally:
            self._width = width


class OneLineParser(argparse.ArgumentParser):
    """-h/--help prints the usage line, the description and every option's
    help on standard output; a usage error prints the usage line and one line
    saying what is wrong on standard error, and ends with status 2."""

    def __init__(self, **keywords):
        keywords.setdefault("formatter_class", OneLineUsageFormatter)
        super().__init__(**keywords)

    def error(self, message):
        self.print_usage(sys.stderr)
        print("%s: %s" % (self.prog, message), file=sys.stderr)
        sys.exit(2)


def add_signing_options(parser):
    parser.add_argument("--password-file", metavar="FILE",
                        help="a file whose first line is the PFX's password or the token's PIN; neither is ever "
                             "taken from the command line (default: the environment variable LAUNCHER_SIGN_PASSWORD, "
                             "else empty)")
    parser.add_argument("--timestamp", action="append", metavar="URL",
                        help="an RFC 3161 time-stamping server, so that the signature stays valid after the "
                             "certificate expires; give it more than once for fallbacks, each tried in turn for 30 "
                             "seconds (default: none, and the signing time is then SOURCE_DATE_EPOCH, else the commit "
                             "time of these sources)")
    parser.add_argument("--description", metavar="TEXT",
                        help="the program name that Windows shows in the signature's details (default: none)")
    parser.add_argument("--url", metavar="URL",
                        help="the information URL that Windows shows in the signature's details (default: none)")
    parser.add_argument("--pkcs11-module", metavar="LIB",
                        help="for a key in a token: the token's PKCS#11 library (.so), such as a YubiKey's PIV "
                             "module or SoftHSM's (no default: needed with a key in a token)")
    parser.add_argument("--cert", metavar="FILE",
                        help="for a key in a token: a PEM file with its certificate, then any intermediate "
                             "certificates (default: the token's certificate with the key's id or label)")
    parser.add_argument("--pkcs11-cert", metavar="URI",
                        help="for a key in a token: the URI of its certificate in the token (default: as for --cert)")


def is_token_uri(key):
    """Whether a --sign value names a key in a PKCS#11 token rather than a PFX file."""
    return key.startswith("pkcs11:")


def check_signing_options(options):
    """Refuses signing options given without --sign."""
    if not options.sign and any(getattr(options, name) for name in SIGNING_OPTIONS):
        raise Refusal("%s are options of --sign" % ", ".join("--" + name.replace("_", "-") for name in SIGNING_OPTIONS))


SIGNING_OPTIONS = ("password_file", "timestamp", "description", "url", "pkcs11_module", "cert", "pkcs11_cert")
SIGNING_FILES = ("password_file", "pkcs11_module", "cert")  # made absolute when handed on


def signing_options_given(options):
    """The signing options given besides the key, as arguments, with files
    made absolute so that they hold from any folder."""
    arguments = []
    for name in SIGNING_OPTIONS:
        value = getattr(options, name)
        for item in value if isinstance(value, list) else [value] if value else []:
            arguments += ["--" + name.replace("_", "-"), os.path.abspath(item) if name in SIGNING_FILES else item]
    return arguments


def signing_arguments(options):
    """The key of --sign (a PFX file or a token's URI) and the signing options
    given, as arguments for the signing tool."""
    if is_token_uri(options.sign):
        return ["--pkcs11-key", options.sign] + signing_options_given(options)
    return ["--pfx", os.path.abspath(options.sign)] + signing_options_given(options)


def signing_options_for_tools(options):
    """--sign and the signing options given, as arguments for a tool that
    signs what it makes (scripts/build, the installers); none without
    --sign."""
    if not options.sign:
        return []
    key = options.sign if is_token_uri(options.sign) else os.path.abspath(options.sign)
    return ["--sign", key] + signing_options_given(options)
