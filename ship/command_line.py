"""What the shipping tools' command lines share: a refusal that stops a tool
with one line, an option parser whose errors are one line, the rule for a
program's file name, and the signing options that the signing tool and the
tools that sign what they make take."""
import argparse
import os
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
    parser.add_argument("--password-file", metavar="FILE",
                        help="a file whose first line is the PFX's password or the token's PIN; default: the "
                             "environment variable LAUNCHER_SIGN_PASSWORD, else empty")
    parser.add_argument("--timestamp", action="append", metavar="URL",
                        help="an RFC 3161 time-stamping server; repeatable, each tried in turn for 30 seconds; "
                             "default: none, and the signing time is SOURCE_DATE_EPOCH, else the commit time")
    parser.add_argument("--description", metavar="TEXT", help="the program name shown in the signature; default: none")
    parser.add_argument("--url", metavar="URL", help="the information URL shown in the signature; default: none")
    parser.add_argument("--pkcs11-module", metavar="LIB",
                        help="for a key in a token: the token's PKCS#11 library (.so); no default")
    parser.add_argument("--cert", metavar="FILE",
                        help="for a key in a token: a PEM file with its certificate, then any intermediate "
                             "certificates; default: the token's certificate with the key's id or label")
    parser.add_argument("--pkcs11-cert", metavar="URI",
                        help="for a key in a token: the URI of its certificate in the token; default as --cert")


def is_token_uri(key):
    """Whether a --sign value names a key in a PKCS#11 token rather than a PFX file."""
    return key.startswith("pkcs11:")


def check_signing_options(options):
    """Refuses signing options given without --sign."""
    if not options.sign and any(getattr(options, name) for name in SIGNING_OPTIONS):
        raise Refusal("%s are options of --sign" % ", ".join("--" + name.replace("_", "-") for name in SIGNING_OPTIONS))


SIGNING_OPTIONS = ("password_file", "timestamp", "description", "url", "pkcs11_module", "cert", "pkcs11_cert")
SIGNING_FILES = ("password_file", "pkcs11_module", "cert")  # made absolute when handed on


def signing_arguments(options):
    """The key of --sign (a PFX file or a token's URI) and the signing options
    given, as arguments for the signing tool, with files made absolute so
    that they hold from any folder."""
    if is_token_uri(options.sign):
        arguments = ["--pkcs11-key", options.sign]
    else:
        arguments = ["--pfx", os.path.abspath(options.sign)]
    for name in SIGNING_FILES:
        if getattr(options, name):
            arguments += ["--" + name.replace("_", "-"), os.path.abspath(getattr(options, name))]
    arguments += ["--pkcs11-cert", options.pkcs11_cert] if options.pkcs11_cert else []
    for server in options.timestamp or []:
        arguments += ["--timestamp", server]
    arguments += ["--description", options.description] if options.description else []
    return arguments + (["--url", options.url] if options.url else [])


def signing_options_for_tools(options):
    """--sign and the signing options given, as arguments for a tool that
    signs what it makes (scripts/build, the installers), with files made
    absolute; none without --sign."""
    if not options.sign:
        return []
    arguments = ["--sign", options.sign if is_token_uri(options.sign) else os.path.abspath(options.sign)]
    for name in SIGNING_OPTIONS:
        value = getattr(options, name)
        for item in value if isinstance(value, list) else [value] if value else []:
            arguments += ["--" + name.replace("_", "-"), os.path.abspath(item) if name in SIGNING_FILES else item]
    return arguments
