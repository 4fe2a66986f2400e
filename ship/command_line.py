"""What the shipping tools' command lines share: a refusal that stops a tool
with one line, an option parser whose errors are one line, the rule for a
program's file name, and the signing options that the signing tool and the
installer take."""
import argparse
import sys

FORBIDDEN = set('<>:"/\\|?*')
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL"} | {"COM%d" % i for i in range(1, 10)} | {"LPT%d" % i for i in range(1, 10)}


class Refusal(Exception):
    """Stops a tool with one line."""


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        print("%s: %s (see --help)" % (self.prog, message), file=sys.stderr)
        sys.exit(2)


def is_windows_file_name(name):
    """Whether a name, without its .exe, can be a Windows program's file name:
    not empty, none of < > : " / \\ | ? * or control characters, no dot or
    space at its end, no device name such as CON, 255 characters with .exe."""
    return bool(name) and not any(c in FORBIDDEN or ord(c) < 32 for c in name) and not name.endswith(
        (".", " ")) and name.split(".")[0].upper() not in DEVICE_NAMES and len(name) <= 251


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
