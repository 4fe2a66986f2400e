"""What the shipping tools' command lines share: an option parser that
answers --help and usage errors alike for every command, the check of an
--out file's folder, and the options that every command checking a folder
takes."""
import argparse
import os
import sys

from .errors import Refusal
from .windows_names import is_windows_file_name


# How the kit was started, as its lines name its commands: the wheel's
# console script sets it.
KIT_PROGRAM = ["python3 -m velmarode_launcher"]


def kit_program():
    return KIT_PROGRAM[0]


def command_shown(name):
    """How a user runs the kit's command `name` here: `velmarode NAME` where
    the wheel is installed, else the checkout's wrapper scripts/NAME."""
    return "velmarode %s" % name if KIT_PROGRAM[0] == "velmarode" else "scripts/" + name


def check_output_folder(out):
    """Refuses an --out FILE whose folder does not exist, before anything is made."""
    folder = os.path.dirname(os.path.abspath(out))
    if not os.path.isdir(folder):
        raise Refusal("the folder %s of --out %s does not exist" % (folder, out))


class SystemDll(argparse.Action):
    """Appends a DLL's file name, refusing as a usage error, in the words of
    the system-dlls key, one that is none (empty, a path, a pattern)."""

    def __call__(self, parser, namespace, value, option_string=None):
        if not is_windows_file_name(value):
            parser.error('%s "%s" is no DLL\'s file name' % (option_string, value))
        getattr(namespace, self.dest).append(value)


def add_system_dll_option(parser):
    """--system-dll NAME, repeatable, into options.system_dlls (a list)."""
    parser.add_argument("--system-dll", metavar="NAME", action=SystemDll, dest="system_dlls", default=[],
                        help="a DLL that the target machines provide outside Windows (a device driver's, for "
                             "example), which the check then takes as found; give it once per DLL (default: none)")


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

    def parse_known_args(self, args=None, namespace=None):
        # An option that takes a value takes the next argument whatever it
        # begins with ("--app-id -A"), as the value of its key would be.
        given = list(sys.argv[1:] if args is None else args)
        taking = {option for action in self._actions if action.nargs is None and action.option_strings
                  for option in action.option_strings}
        joined, at = [], 0
        while at < len(given):
            argument = given[at]
            if argument == "--":
                joined += given[at:]
                break
            if argument in taking and at + 1 < len(given) and given[at + 1].startswith("-"):
                joined.append(argument + ("=" if argument.startswith("--") else "") + given[at + 1])
                at += 2
                continue
            joined.append(argument)
            at += 1
        return super().parse_known_args(joined, namespace)

    def error(self, message):
        self.print_usage(sys.stderr)
        print("%s: %s" % (self.prog, message), file=sys.stderr)
        sys.exit(2)
