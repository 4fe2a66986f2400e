"""Makes the Ed25519 key pair that a release's update feed is signed with:
the private key into FILE (PEM, mode 0600, never overwritten), its public
key printed as 64 hexadecimal digits.

Keep FILE out of the project's repository and off shared machines, with a
copy where backups are kept: a lost key means the installed releases
believe no later feed. Name it with update-key in [tool.velmarode-launcher]
or scripts/ship --update-key FILE.
"""
from ..command_line import OneLineParser
from .keys import make_key


def main(arguments):
    """The update-key command: parses its arguments and makes the key."""
    parser = OneLineParser(prog="update-key", description=__doc__.split("\n\n")[0].replace("\n", " "),
                           epilog=__doc__.split("\n\n")[1].replace("\n", " "))
    parser.add_argument("file", metavar="FILE", help="the private key's file to make; it must not exist")
    options = parser.parse_args(arguments)
    public = make_key(options.file)
    print(public.hex())  # alone on its line, for a script to take
    return 0
