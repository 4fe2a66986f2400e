"""The signing options, parsed once into one value, SigningOptions, that is
handed to whatever signs: where the key is (a PFX file, or a key in a
PKCS#11 token by its URI), its certificate, the time-stamping servers and
where the password or PIN comes from. The option texts and the rule for a
token's URI are here alone."""
import os

from ..errors import Refusal
from .sign_command import COMMAND_OPTIONS, JOBS, TIMEOUT_SECONDS, SignCommand, template_from_text

PASSWORD_VARIABLE = "LAUNCHER_SIGN_PASSWORD"  # the password or PIN, without --password-file
SIGNING_OPTIONS = ("password_file", "timestamp", "description", "url", "pkcs11_module", "cert", "pkcs11_cert")
KEY_ONLY_OPTIONS = tuple(name for name in SIGNING_OPTIONS if name != "timestamp")  # not of --sign-command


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

    def tool_arguments(self, work):
        """The sign command's arguments, for a child that signs one file:
        --pfx FILE or --pkcs11-key URI and the signing options, with files
        made absolute so that they hold from any folder."""
        absolute = lambda path: path and os.path.abspath(path)  # noqa: E731
        arguments = ["--pkcs11-key" if self.token else "--pfx", self.key if self.token else absolute(self.key)]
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
    parser.add_argument("--sign-command", metavar="TEXT",
                        help="signs with a command of yours instead of --sign, such as a signing service's tool: the "
                             "program and its arguments, split as a POSIX shell splits words but never run by one; "
                             "{file} in an argument is the file to sign in place, {name} its name in the folder, "
                             "{timestamp} the first --timestamp URL. Each file it signs is checked after: one "
                             "signature that osslsigncode verifies, by the expected signer, with nothing else "
                             "changed (default: none)")
    parser.add_argument("--sign-certificate", metavar="FILE",
                        help="with --sign-command: a PEM file with the signer's certificate (the leaf, or the leaf "
                             "and its chain), which every file must be signed by, or the chain of authorities alone "
                             "(default: every file must have the first file's signer)")
    parser.add_argument("--sign-timeout", type=float, metavar="SECONDS",
                        help="with --sign-command: how long it may take for one file before it is stopped, with "
                             "every process it started (default: %d)" % TIMEOUT_SECONDS)
    parser.add_argument("--sign-jobs", type=int, metavar="N",
                        help="with --sign-command: how many files of a folder it signs at once (default: %d)" % JOBS)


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


def option_name(name):
    return "--" + name.replace("_", "-")


class ProjectCommand:
    """A signing command from a project's settings: its program and
    arguments (None: none, only a certificate is given), and its certificate
    file (None: none), each with the key that gave it, as refusals name
    it. A program named with a path is relative to the `project` folder,
    as every path of the settings is; a bare name is looked up on PATH."""

    def __init__(self, template, where, certificate_file=None, certificate_where=None, project=None):
        if template and project and os.sep in template[0]:
            template = [os.path.join(project, template[0])] + template[1:]
        self.template, self.where, self.project = template, where, project
        self.certificate_file, self.certificate_where = certificate_file, certificate_where


def command_signing(options, key, project_command=None):
    """The SignCommand of --sign-command (else of the project's command) and
    its options, refused with --sign or the options of a key."""
    if key:
        raise Refusal("--sign and %s together: give one, a key or the command that signs" % (
            "--sign-command" if options.sign_command is not None else project_command.where))
    given = [option_name(name) for name in KEY_ONLY_OPTIONS if getattr(options, name)]
    if given:
        raise Refusal("%s goes with --sign, not with a signing command (give the command what it needs in its "
                      "arguments)" % given[0])
    if options.sign_command is not None:  # in place of the project's, run where it was given
        template, where = template_from_text(options.sign_command, "--sign-command"), "--sign-command"
        folder = None
    else:  # run in the project, whose paths its arguments name
        template, where, folder = project_command.template, project_command.where, project_command.project
    certificate, certificate_where = options.sign_certificate, "--sign-certificate"
    if certificate is None and project_command and project_command.certificate_file:
        certificate, certificate_where = project_command.certificate_file, project_command.certificate_where
    return SignCommand(template, where, certificate, options.timestamp,
                       TIMEOUT_SECONDS if options.sign_timeout is None else options.sign_timeout,
                       JOBS if options.sign_jobs is None else options.sign_jobs, certificate_where, folder)


def command_options_given(options):
    """The options of --sign-command given, by their option names."""
    return [option_name(name) for name in COMMAND_OPTIONS[1:] if getattr(options, name, None) is not None]


def signing_options(options, key=None, token=None, project_command=None):
    """The SigningOptions of parsed options: of --sign, or of the key given
    (with `token` saying whether it is a token's URI); or the SignCommand of
    --sign-command, else of the ProjectCommand `project_command`; None
    without any. Signing options without one of them are refused."""
    key = key or getattr(options, "sign", None)
    if getattr(options, "sign_command", None) is not None or project_command and project_command.template is not None:
        return command_signing(options, key, project_command)
    if project_command is not None:
        raise Refusal("%s goes with a signing command: sign-command, or --sign-command" % (
            project_command.certificate_where))
    if command_options_given(options):
        raise Refusal("%s is an option of --sign-command" % command_options_given(options)[0])
    if not key:
        if any(getattr(options, name) for name in SIGNING_OPTIONS):
            raise Refusal("%s are options of --sign" % ", ".join(option_name(name) for name in SIGNING_OPTIONS))
        return None
    return SigningOptions(key, is_token_uri(key) if token is None else token, options.password_file,
                          options.timestamp, options.description, options.url, options.pkcs11_module, options.cert,
                          options.pkcs11_cert)


def environment_without_password():
    """The environment for a child that does not sign: without the password
    or PIN, which only the signing tool reads."""
    return {name: value for name, value in os.environ.items() if name != PASSWORD_VARIABLE}
