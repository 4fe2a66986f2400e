"""Signs a launcher image, or a Windows Installer package, with Authenticode
(SHA-256), with osslsigncode and openssl doing every part of the format.

The key is a PFX file's, or one that never leaves its PKCS#11 token, named by
its URI (see token.py); or a command of the user's signs (--sign-command, see
sign_command.py), and what it did is checked. The PFX's password or the token's PIN comes from
--password-file or the environment variable LAUNCHER_SIGN_PASSWORD (empty
when neither is given); it reaches openssl and osslsigncode through a pipe,
never a command line, an environment or a file. A token is logged in to once
a run, when signing: a wrong PIN stops the run and is not tried again.
Without a timestamp the same image, key and options give the same bytes: the
signing time is SOURCE_DATE_EPOCH, else the commit time of these sources.

The key and its certificate are checked before anything is written. The
signed image is made under a temporary name beside FILE (default: IMAGE),
verified, and only then moved to FILE; on any failure FILE is left as it was
before, and an existing signature of IMAGE is replaced, never nested.
--check checks the key and its certificate alone.
"""
from ..command_line import OneLineParser
from .options import add_signing_options, signing_options
from .sign import check_key, sign_file


def main(arguments):
    """The sign command: parses its arguments and signs IMAGE (or, with
    --check, checks the key alone); gives the exit status."""
    parser = OneLineParser(prog="sign", description=__doc__.split("\n\n")[0])
    parser.add_argument("image", nargs="?", metavar="IMAGE",
                        help="the image to sign, in place unless --out is given (none with --check)")
    parser.add_argument("--out", metavar="FILE",
                        help="where the signed image goes: it is made under a temporary name beside FILE, "
                             "verified, and only then moved there (default: IMAGE)")
    parser.add_argument("--pfx", metavar="FILE.pfx",
                        help="the PKCS#12 file with the code-signing certificate, its private key and, best, the "
                             "certificates of its chain; give it or --pkcs11-key")
    parser.add_argument("--pkcs11-key", metavar="URI",
                        help="the key in a PKCS#11 token, by its RFC 7512 URI (pkcs11:token=NAME;object=LABEL), "
                             "with --pkcs11-module; give it or --pfx. The token is logged in to once, when signing: "
                             "a wrong PIN stops the run and is not tried again")
    add_signing_options(parser)
    parser.add_argument("--name", metavar="NAME",
                        help="the name the file will have, which a signing command is handed it under and told as "
                             "{name} (default: FILE's, else IMAGE's)")
    parser.add_argument("--check", action="store_true",
                        help="checks the key (the PFX and its password, or the key in its token) and its certificate "
                             "alone, and signs nothing")
    options = parser.parse_args(arguments)
    if options.check == bool(options.image):
        parser.error("give either an image or --check")
    if [bool(options.pfx), bool(options.pkcs11_key), options.sign_command is not None].count(True) != 1:
        parser.error("give either --pfx FILE.pfx, --pkcs11-key URI or --sign-command TEXT")
    signing = signing_options(options, key=options.pfx or options.pkcs11_key, token=bool(options.pkcs11_key))
    if options.check:
        check_key(signing)
        return 0
    subject = sign_file(options.image, options.out, signing, options.name)
    print("signed: %s by %s" % (options.out or options.image, subject))
    return 0
