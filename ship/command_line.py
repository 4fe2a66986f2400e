"""What the shipping tools' command lines share: a refusal that stops a tool
with one line, an option parser that answers --help and usage errors alike
for every command, the rule for a program's file name, and the signing
options that the signing tool and the installer take."""
import argparse
import sys

from .windows_names import is_windows_file_name  # noqa: F401 (the rule, shared with the check)


class Refusal(Exception):
    """Stops a tool with one line."""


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
                        help="a file whose first line is the PFX's password; the password is never taken from the "
                             "command line (default: the environment variable LAUNCHER_SIGN_PASSWORD, else empty)")
    parser.add_argument("--timestamp", action="append", metavar="URL",
                        help="an RFC 3161 time-stamping server, so that the signature stays valid after the "
                             "certificate expires; give it more than once for fallbacks, tried in turn (default: "
                             "none, and the signing time is then SOURCE_DATE_EPOCH, else the commit time of these "
                             "sources)")
    parser.add_argument("--description", metavar="TEXT",
                        help="the program name that Windows shows in the signature's details (default: none)")
    parser.add_argument("--url", metavar="URL",
                        help="the information URL that Windows shows in the signature's details (default: none)")


def signing_arguments(options):
    """The signing options given, as arguments for the signing tool."""
    arguments = ["--password-file", options.password_file] if options.password_file else []
    for server in options.timestamp or []:
        arguments += ["--timestamp", server]
    arguments += ["--description", options.description] if options.description else []
    return arguments + (["--url", options.url] if options.url else [])
