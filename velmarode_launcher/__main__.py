"""velmarode COMMAND [ARGUMENTS...] (the wheel's console script), or python3
-m velmarode_launcher COMMAND [ARGUMENTS...]: one entry for every tool of the kit.
Each command's main(arguments) parses its command line and calls the kit's
functions; a Refusal they raise is printed here, once, as one line. Ctrl-C
and SIGTERM stop the command as well: its work folders are removed, one line
says so, and the status is 130 or 143."""
import argparse
import importlib
import sys

from . import command_line, work_folders
from .command_line import OneLineParser
from .errors import AlreadySaid, Refusal
from .installers.registry import FORMATS
from .source_date import kit_version
from .tools import missing_module
from .windows_names import printable

# Each command: the module whose main(arguments) runs it, the name its
# refusals are printed after, and what it does. The installers' come from
# their registry.
COMMANDS = dict([
    ("bundle", ("bundle.command", "bundle", "assembles the folder to ship and checks it")),
    ("check-bundle", ("check.command", "check-bundle",
                      "says whether the launcher in a folder will start the application")),
    ("sign", ("signing.command", "sign", "signs an image with Authenticode")),
] + [(installer.command, (installer.module, installer.command, installer.summary))
     for installer in FORMATS.values()] + [
    ("ship", ("release.command", "ship", "makes every artifact of a release from the project's pyproject.toml")),
    ("new", ("new_project", "new", "makes a project that ships at once, with a tkinter window")),
    ("update-key", ("update.command", "update-key", "makes the Ed25519 key pair a release's update feed is signed "
                                                    "with")),
    ("feed", ("update.feed_command", "feed", "signs a release folder's update feed again, with a rollout share or a "
                                             "later expiry")),
])
# Earlier names of commands, still taken.
ALIASES = {"release": "ship"}


class KitVersion(argparse.Action):
    """--version: prints the kit's version, found only when asked (finding it
    imports importlib.metadata, 20 to 70 ms at every start)."""

    def __init__(self, option_strings, dest, help=None):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        print("velmarode %s" % kit_version())
        parser.exit()


def parser():
    """The kit's own command line; its help lists the commands."""
    made = OneLineParser(prog=command_line.kit_program(),
                         description="The shipping kit: makes, checks, signs and installs the folder that is shipped.")
    made.add_argument("--version", action=KitVersion, help="prints the kit's version, and does nothing else")
    commands = made.add_subparsers(title="commands", metavar="COMMAND", dest="command", required=True,
                                   help="the command to run, with its own arguments; each takes --help")
    for name, (_, _, text) in COMMANDS.items():
        commands.add_parser(name, help=text, add_help=False,
                            aliases=[alias for alias, command in ALIASES.items() if command == name])
    return made


def run(name, arguments):
    """Runs the command `name` with its arguments; its exit status. A
    refusal is its one line on standard error, after the lines printed
    before it, and status 1."""
    module_name, shown, _ = COMMANDS[name]
    earlier = work_folders.stop_on_signals()
    try:
        module = importlib.import_module("." + module_name, __package__)
        return module.main(arguments) or 0
    except AlreadySaid:
        return 1
    except Refusal as refusal:
        sys.stdout.flush()  # the lines printed before the refusal come first, also in one pipe
        print("%s: %s" % (refusal.by or shown, printable(str(refusal))), file=sys.stderr)
        return 1
    except ModuleNotFoundError as error:
        said = missing_module(error, shown)
        if said is None:
            raise
        work_folders.remove_all()
        sys.stdout.flush()
        print("%s: %s" % (shown, said), file=sys.stderr)
        return 1
    except (work_folders.Stopped, KeyboardInterrupt) as stopped:
        work_folders.remove_all()
        status, words = work_folders.stopped_status(stopped)
        sys.stdout.flush()
        print("%s: stopped by %s; what this run had made is removed" % (shown, words), file=sys.stderr)
        return status
    finally:
        work_folders.restore_signals(earlier)


def main(arguments):
    if arguments and ALIASES.get(arguments[0], arguments[0]) in COMMANDS:
        return run(ALIASES.get(arguments[0], arguments[0]), arguments[1:])
    # Answers --help, and ends anything else that is no command as a usage
    # error (status 2): argparse exits in both cases.
    parser().parse_args(arguments[:1])


def console():
    """The wheel's console script, velmarode."""
    command_line.KIT_PROGRAM[0] = "velmarode"
    sys.exit(main(sys.argv[1:]))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
