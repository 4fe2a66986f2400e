"""What the shipping tools' command lines share: a refusal that stops a tool
with one line, an option parser whose errors are one line, the rule for a
program's file name, and the signing options that the signing tool and the
installer take."""
import argparse
import sys

from .windows_names import is_windows_file_name  # noqa: F401 (the rule, shared with the check)


class Refusal(Exception):
    """Stops a tool with one line."""


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        print("%s: %s (see --help)" % (self.prog, message), file=sys.stderr)
        sys.exit(2)


def add_signing_options(parser):
    parser.add_argument("--password-file")
    parser.add_argument("--timestamp", action="append")
    parser.add_argument("--description")
    parser.add_argument("--url")


def signing_arguments(options):
    """The signing options given, as arguments for the signing tool."""
    arguments = ["--password-file", options.password_file] if options.password_file else []
    for server in options.timestamp or []:
        arguments += ["--timestamp", server]
    arguments += ["--description", options.description] if options.description else []
    return arguments + (["--url", options.url] if options.url else [])
