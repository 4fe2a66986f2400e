"""The signing options of a shell script's command line, read by the kit so
that no script parses them again: run as `kit_run velmarode_launcher.signing.tool_arguments
MODE ARGUMENTS...` (scripts/command-line).

  names                  prints the options that take a value: --sign,
                         --sign-command and their options, as scripts/build
                         takes them
  sign-arguments PAIRS   the options of scripts/build --sign (or
                         --sign-command), each with its value, as the sign
                         command's arguments (--pfx=FILE, --pkcs11-key=URI or
                         --sign-command=TEXT, then the others as given, each
                         as --OPTION=VALUE), each ended by a NUL; nothing
                         without either. A usage error is its one line on
                         standard error, with status 2
  kind ARGUMENTS         what a tool's command line signs with: "pfx" (a PFX
                         file, or a signing command, which needs the same
                         tools to be checked), "token" or nothing
"""
import sys

from .options import SIGNING_OPTIONS, is_token_uri, option_name
from .sign_command import COMMAND_OPTIONS

KEY_OPTIONS = ("--sign", "--pfx", "--pkcs11-key", "--sign-command")


class UsageError(Exception):
    """A command line that the tool does not take; its text says why."""


def option_names():
    """--sign, --sign-command and their options, each taking a value."""
    return ["--sign"] + [option_name(name) for name in SIGNING_OPTIONS + COMMAND_OPTIONS]


def sign_command_arguments(pairs):
    """The sign command's arguments from `pairs`, a tool's signing options
    each followed by its value (the last may lack one), each as
    --OPTION=VALUE so that no value is read as an option; [] without --sign.
    Raises UsageError for a missing value or options of --sign without it.
    --sign-command stands for --sign, and is given on as it is."""
    key, others, command = None, [], False
    for index in range(0, len(pairs), 2):
        option = pairs[index]
        if option not in option_names():
            raise UsageError("unknown option %s" % option)
        if index + 1 == len(pairs):
            raise UsageError("--sign needs a .pfx file or a pkcs11: URI" if option == "--sign" else
                             "%s needs a value" % option)
        if option == "--sign":
            key = pairs[index + 1]
        else:
            command = command or option == "--sign-command"  # it signs, given on among the others
            others.append("%s=%s" % (option, pairs[index + 1]))
    if key is None:
        if command:
            return others
        if others:
            raise UsageError("%s is an option of --sign" % others[0].partition("=")[0])
        return []
    return ["%s=%s" % ("--pkcs11-key" if is_token_uri(key) else "--pfx", key)] + others


def signing_kind(arguments):
    """"token" when a tool's command line signs with a key in a token, "pfx"
    with a PFX file, None when it does not sign."""
    kind = None
    for index, argument in enumerate(arguments):
        option, equals, value = argument.partition("=")
        if option not in KEY_OPTIONS:
            continue
        value = value if equals else (arguments[index + 1] if index + 1 < len(arguments) else "")
        token = option == "--pkcs11-key" or option == "--sign" and is_token_uri(value)
        kind = "token" if token or kind == "token" else "pfx"
    return kind


def main(arguments):
    """Runs MODE with its arguments (see above); gives the exit status."""
    mode, rest = arguments[0], arguments[1:]
    if mode == "names":
        print(" ".join(option_names()))
    elif mode == "kind":
        print(signing_kind(rest) or "")
    elif mode == "sign-arguments":
        try:
            sys.stdout.write("".join(argument + "\0" for argument in sign_command_arguments(rest)))
        except UsageError as error:
            print(error, file=sys.stderr)
            return 2
    else:
        print("unknown mode %s" % mode, file=sys.stderr)
        return 2
    return 0
