"""python3 -m ship COMMAND [ARGUMENTS...]: one entry for every tool of the kit."""
import importlib
import sys

# Each command and the module whose main(arguments) runs it, with what it does.
COMMANDS = {
    "bundle": ("bundle", "assembles the folder to ship and checks it"),
    "check-bundle": ("check_bundle", "says whether the launcher in a folder will start the application"),
    "sign": ("sign", "signs an image with Authenticode"),
    "installer": ("installer", "makes a per-user NSIS installer of a checked folder"),
}


def usage():
    lines = ["usage: python3 -m ship COMMAND [ARGUMENTS...]", "",
             "The shipping kit: makes, checks, signs and installs the folder that is shipped.", "",
             "commands (each takes --help):"]
    width = max(len(name) for name in COMMANDS)
    lines += ["  %-*s  %s" % (width, name, text) for name, (_, text) in COMMANDS.items()]
    return "\n".join(lines)


def main(arguments):
    if arguments and arguments[0] in ("-h", "--help"):
        print(usage())
        return 0
    if not arguments or arguments[0] not in COMMANDS:
        print(usage().splitlines()[0], file=sys.stderr)
        print("ship: %s; the commands are %s" % ("no command %s" % arguments[0] if arguments else "no command given",
                                                 ", ".join(COMMANDS)), file=sys.stderr)
        return 2
    command, rest = arguments[0], arguments[1:]
    module = importlib.import_module("." + COMMANDS[command][0], __package__)
    return module.main(rest) or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
