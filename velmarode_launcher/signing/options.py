"""The signing options, parsed once into one value, SigningOptions, that is
handed to whatever signs: where the key is (a PFX file, or a key in a
PKCS#11 token by its URI), its certificate, the time-stamping servers and
where the password or PIN comes from. The option texts and the rule for a
token's URI are here alone."""
import os

from ..errors import Refusal

PASSWORD_VARIABLE = "LAUNCHER_SIGN_PASSWORD"  # the password or PIN, without --password-file
SIGNING_OPTIONS = ("password_file", "timestamp", "description", "url", "pkcs11_module", "cert", "pkcs11_cert")


class SigningOptions:
    """How to sign: `key`, a PFX file's absolute path or a token key's URI
    (`token` says which); `password_file` (None: the environment variable
    LAUNCHER_SIGN_PASSWORD, else empty); `timestamps`, the servers' URLs in
    the order tried; `description` and `url` shown in the signature's
    details; for a key in a token `module` (its PKCS#11 library), and
    `certificate_file` or `certificate_uri`. Files are as given."""

    def __init__(self, key, token, password_file=None, timestamps=(), description=None, url=None, module=None,
                 certificate_file=None, certificate_uri=None):
        self.key, self.token = key, token
        self.password_file, self.timestamps = password_file, list(timestamps or [])
        self.description, self.url = description, url
        self.module, self.certificate_file, self.certificate_uri = module, certificate_file, certificate_uri

    def arguments(self, signing_tool=False):
        """These options as the command line of a tool that signs what it
        makes (--sign KEY and the signing options), or with `signing_tool` of
        the sign command (--pfx FILE or --pkcs11-key URI instead of --sign),
        with files made absolute so that they hold from any folder."""
        absolute = lambda path: path and os.path.abspath(path)  # noqa: E731
        key_option = ("--pkcs11-key" if self.token else "--pfx") if signing_tool else "--sign"
        arguments = [key_option, self.key if self.token else absolute(self.key)]
        for option, value in (("--password-file", absolute(self.password_file)), ("--description", self.description),
                              ("--url", self.url), ("--pkcs11-module", absolute(self.module)),
                              ("--cert", absolute(self.certificate_file)), ("--pkcs11-cert", self.certificate_uri)):
            arguments += [option, value] if value else []
        for server in self.timestamps:
            arguments += ["--timestamp", server]
        return arguments


def is_token_uri(key):
    """Whether a --sign value names a key in a PKCS#11 token rather than a PFX file."""
    return key.startswith("pkcs11:")


def add_signing_options(parser):
    """Adds the options of --sign to an argument parser."""
    parser.add_argument("--password-file", metavar="FILE",
                        help="a file whose first line is the PFX's password or the token's PIN; neither is ever "
                             "taken from the command line (default: the environment variable LAUNCHER_SIGN_PASSWORD, "
                             "else empty)")
    parser.add_argument("--timestamp", action="append", metavar="URL",
                        help="an RFC 3161 time-stamping server, so that the signature stays valid after the "
                             "certificate expires; give it more than once for fallbacks, each tried in turn for 30 "
                             "seconds (default: none, and the signing time is then SOURCE_DATE_EPOCH, else the commit "
                             "time of these sources)")
    parser.add_argument("--description", metavar="TEXT",
                        help="the program name that Windows shows in the signature's details (default: none)")
    parser.add_argument("--url", metavar="URL",
                        help="the information URL that Windows shows in the signature's details (default: none)")
    parser.add_argument("--pkcs11-module", metavar="LIB",
                        help="for a key in a token: the token's PKCS#11 library (.so), such as a YubiKey's PIV "
                             "module or SoftHSM's (no default: needed with a key in a token)")
    parser.add_argument("--cert", metavar="FILE",
                        help="for a key in a token: a PEM file with its certificate, then any intermediate "
                             "certificates (default: the token's certificate with the key's id or label)")
    parser.add_argument("--pkcs11-cert", metavar="URI",
                        help="for a key in a token: the URI of its certificate in the token (default: as for --cert)")


def add_sign_option(parser, signed, launcher_signed_already=True):
    """Adds --sign FILE.pfx|URI, and the options of --sign, to the parser of
    a tool that signs what it makes; `signed` names what it signs, and
    `launcher_signed_already` says that the launcher in DIR must be."""
    parser.add_argument("--sign", metavar="FILE.pfx|URI",
                        help="signs %s with this PKCS#12 file, or with a key in a PKCS#11 token by its URI "
                             "(pkcs11:token=NAME;object=LABEL), with the options below%s (default: not signed)" % (
                                 signed, "; the launcher in DIR must be signed already" if (
                                     launcher_signed_already) else ""))
    add_signing_options(parser)


def signing_options(options, key=None, token=None):
    """The SigningOptions of parsed options: of --sign, or of the key given
    (with `token` saying whether it is a token's URI); None without either.
    Signing options without --sign are refused."""
    key = key or getattr(options, "sign", None)
    if not key:
        if any(getattr(options, name) for name in SIGNING_OPTIONS):
            raise Refusal("%s are options of --sign" % ", ".join("--" + name.replace("_", "-")
                                                                for name in SIGNING_OPTIONS))
        return None
    return SigningOptions(key, is_token_uri(key) if token is None else token, options.password_file,
                          options.timestamp, options.description, options.url, options.pkcs11_module, options.cert,
                          options.pkcs11_cert)


def environment_without_password():
    """The environment for a child that does not sign: without the password
    or PIN, which only the signing tool reads."""
    return {name: value for name, value in os.environ.items() if name != PASSWORD_VARIABLE}
