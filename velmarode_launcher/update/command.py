"""Makes the Ed25519 key pair that a release's update feed is signed with:
the private key into FILE (PEM, mode 0600, never overwritten), its public
key printed as 64 hexadecimal digits. With --recovery, the recovery key
that is kept offline; with --endorse NEW --by KEY, the endorsement of NEW
by KEY written into FILE instead.

Keep FILE out of the project's repository and off shared machines, with a
copy where backups are kept: a lost key means the installed releases
believe no later feed unless a recovery key endorses another. Name it with
update-key in [tool.velmarode-launcher] or scripts/ship --update-key FILE;
name the recovery key's public key with update-recovery-key, and
endorsements with update-endorsements.
"""
from ..command_line import OneLineParser
from .endorsements import make_endorsement
from .keys import make_key


def main(arguments):
    """The update-key command: parses its arguments and makes the key or the endorsement."""
    parser = OneLineParser(prog="update-key", description=__doc__.split("\n\n")[0].replace("\n", " "),
                           epilog=__doc__.split("\n\n")[1].replace("\n", " "))
    parser.add_argument("file", metavar="FILE", help="the private key's file to make, or with --endorse the "
                                                     "endorsement's; it must not exist")
    parser.add_argument("--recovery", action="store_true",
                        help="make the recovery key: kept offline, it endorses a new update key when the update "
                             "key is lost or leaked, and signs no feed")
    parser.add_argument("--endorse", metavar="NEW", help="the key file (of update-key) to endorse, so that copies "
                                                         "trusting --by KEY believe feeds it signs")
    parser.add_argument("--by", metavar="KEY", help="with --endorse, the key file that signs the endorsement: the "
                                                    "current update key, or the recovery key")
    parser.add_argument("--serial", metavar="N", type=int,
                        help="with --endorse, the endorsement's serial, higher than every earlier one's; an "
                             "endorsement by the recovery key revokes every key endorsed with a lower one (default: "
                             "the time, in seconds since 1970)")
    options = parser.parse_args(arguments)
    if (options.endorse is None) != (options.by is None):
        parser.error("--endorse NEW and --by KEY go together")
    if options.endorse is None:
        if options.serial is not None:
            parser.error("--serial goes with --endorse NEW --by KEY")
        public = make_key(options.file, recovery=options.recovery)
        print(public.hex())  # alone on its line, for a script to take
        return 0
    if options.recovery:
        parser.error("--recovery makes a key; an endorsement is made with --endorse NEW --by KEY alone")
    endorsement = make_endorsement(options.endorse, options.by, options.file, options.serial)
    print("%s: the key %s endorsed by %s, serial %d" % (options.file, endorsement.key.hex(), endorsement.by.hex(),
                                                         endorsement.serial))
    return 0
