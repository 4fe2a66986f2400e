"""What the shipping tools' command lines share: an option parser that
answers --help and usage errors alike for every command, the check of an
--out file's folder, and the options that every command checking a folder
takes."""
import argparse
import os
import sys

from .errors import Refusal


def check_output_folder(out):
    """Refuses an --out FILE whose folder does not exist, before anything is made."""
    folder = os.path.dirname(os.path.abspath(out))
    if not os.path.isdir(folder):
        raise Refusal("the folder %s of --out %s does not exist" % (folder, out))


def add_system_dll_option(parser):
    """--system-dll NAME, repeatable, into options.system_dlls (a list)."""
    parser.add_argument("--system-dll", metavar="NAME", action="append", dest="system_dlls", default=[],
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

    def error(self, message):
        self.print_usage(sys.stderr)
        print("%s: %s" % (self.prog, message), file=sys.stderr)
        sys.exit(2)
