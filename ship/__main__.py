"""python3 -m ship COMMAND [ARGUMENTS...]: one entry for every tool of the kit."""
import importlib
import sys

# Each command and the module whose main(arguments) runs it, with what it does.
COMMANDS = {
    "bundle": ("bundle", "assembles the folder to ship and checks it"),
    "check-bundle": ("check_bundle", "says whether the launcher in a folder will start the application"),
    "sign": ("sign", "signs an image with Authenticode"),
    "installer": ("installer", "makes a per-user NSIS installer of a checked folder"),
    "release": ("release", "makes every artifact of a release from the project's pyproject.toml"),
}


def usage():
    lines = ["usage: python3 -m ship COMMAND [ARGUMENTS...]", "",
             "The shipping kit: makes, checks, signs and installs the folder that is shipped.", "",
             "commands (each takes --help):"]
    width = max(len(name) for name in COMMANDS)
    lines += ["  %-*s  %s" % (width, name, text) for name, (_, text) in COMMANDS.items()]
    return "\n".join(lines)


def main(arguments):
    if not arguments or arguments[0] in ("-h", "--help"):
        print(usage(), file=sys.stdout if arguments else sys.stderr)
        return 0 if arguments else 2
    command, rest = arguments[0], arguments[1:]
    if command not in COMMANDS:
        print("usage: python3 -m ship COMMAND [ARGUMENTS...]", file=sys.stderr)
        print("ship: no command %s; the commands are %s" % (command, ", ".join(COMMANDS)), file=sys.stderr)
        return 2
    module = importlib.import_module("." + COMMANDS[command][0], __package__)
    return module.main(rest) or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
