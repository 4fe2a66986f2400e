"""Signs a release folder's update feed again: with --rollout PERCENT, the
share of installed copies that are offered the release (100 releases it to
all, 0 halts it); with --renew DAYS, believed for so many days from now.
The setup program and every other file stay as they are; the feed and its
line of SHA256SUMS are replaced whole, or not at all.

It needs the update key that signed the feed (or one that the feed's
endorsements lead to) and nothing else of the project. Publish the new feed
where the old one was.
"""
import time

from ..command_line import OneLineParser
from .resign import resign_feed, rollout_share


def main(arguments):
    """The feed command: parses its arguments and signs the feed again."""
    parser = OneLineParser(prog="feed", description=__doc__.split("\n\n")[0].replace("\n", " "),
                           epilog=__doc__.split("\n\n")[1].replace("\n", " "))
    parser.add_argument("folder", metavar="DIR", help="the release folder ship wrote, holding the feed and the "
                                                      "setup program it names")
    parser.add_argument("--update-key", metavar="FILE", required=True,
                        help="the Ed25519 private key that signed the feed, or one its endorsements lead to")
    parser.add_argument("--rollout", metavar="PERCENT",
                        help="the share of installed copies offered the release, from 0 (halted) to 100 (all)")
    parser.add_argument("--renew", metavar="DAYS", type=int,
                        help="believe the feed for so many days from now (1 to 3650)")
    parser.add_argument("--channel", metavar="NAME",
                        help="the channel whose feed to sign, where DIR holds several (default: the one feed)")
    options = parser.parse_args(arguments)
    if options.rollout is None and options.renew is None:
        parser.error("give --rollout PERCENT, --renew DAYS, or both")
    share = rollout_share(options.rollout) if options.rollout is not None else None
    path, fields = resign_feed(options.folder, options.update_key, share, options.renew, options.channel)
    print("feed: %s of %s %s signed again: offered to %s%% of the installed copies, believed until %s" % (
        path, fields["name"], fields["version"], fields.get("rollout", 100),
        time.strftime("%Y-%m-%d", time.gmtime(fields["expires"]))))
    return 0
