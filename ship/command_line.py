"""What the shipping tools' command lines share: a refusal that stops a tool
with one line, an option parser whose errors are one line, and the signing
options that the build, the signing tool and the installer all take."""
import argparse
import sys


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
