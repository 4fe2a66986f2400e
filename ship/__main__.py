"""python3 -m ship COMMAND [ARGUMENTS...]: one entry for every tool of the kit."""
import importlib
import sys

from .command_line import OneLineParser

# Each command and the module whose main(arguments) runs it, with what it does.
COMMANDS = {
    "bundle": ("bundle", "assembles the folder to ship and checks it"),
    "check-bundle": ("check_bundle", "says whether the launcher in a folder will start the application"),
    "sign": ("sign", "signs an image with Authenticode"),
    "installer": ("installer", "makes a per-user NSIS installer of a checked folder"),
    "msi": ("msi", "makes a Windows Installer package (.msi) of a checked folder"),
    "release": ("release", "makes every artifact of a release from the project's pyproject.toml"),
}


def parser():
    """The kit's own command line; its help lists the commands."""
    made = OneLineParser(prog="python3 -m ship",
                         description="The shipping kit: makes, checks, signs and installs the folder that is shipped.")
    commands = made.add_subparsers(title="commands", metavar="COMMAND", dest="command", required=True,
                                   help="the command to run, with its own arguments; each takes --help")
    for name, (_, text) in COMMANDS.items():
        commands.add_parser(name, help=text, add_help=False)
    return made


def main(arguments):
    if arguments and arguments[0] in COMMANDS:
        module = importlib.import_module("." + COMMANDS[arguments[0]][0], __package__)
        return module.main(arguments[1:]) or 0
    # Answers --help, and ends anything else that is no command as a usage
    # error (status 2): argparse exits in both cases.
    parser().parse_args(arguments[:1])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
