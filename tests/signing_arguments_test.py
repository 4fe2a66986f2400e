"""The signing options of the scripts' command lines, read by the kit in
process: scripts/build's options as the sign command's arguments, and what
a tool's command line signs with (which packages scripts/setup installs)."""
import pytest

from velmarode_launcher.signing.tool_arguments import UsageError, sign_command_arguments, signing_kind


@pytest.mark.parametrize("pairs, arguments", [
    ([], []),
    (["--sign", "company.pfx"], ["--pfx=company.pfx"]),
    (["--sign", "pkcs11:token=Build;object=Signing", "--pkcs11-module", "/usr/lib/softhsm/libsofthsm2.so"],
     ["--pkcs11-key=pkcs11:token=Build;object=Signing", "--pkcs11-module=/usr/lib/softhsm/libsofthsm2.so"]),
    # A value is never read as an option, here or by the sign command, and
    # options keep their order.
    (["--timestamp", "http://a.invalid/", "--description", "--sign", "--sign", "-k.pfx", "--timestamp", "b"],
     ["--pfx=-k.pfx", "--timestamp=http://a.invalid/", "--description=--sign", "--timestamp=b"]),
    (["--sign", "a.pfx", "--sign", "pkcs11:object=b"], ["--pkcs11-key=pkcs11:object=b"]),
    (["--sign", "pkcs11-not-a-uri.pfx"], ["--pfx=pkcs11-not-a-uri.pfx"]),
    # A signing command is given on whole, as one value, with its options.
    (["--sign-command", "jsign --alias a/b {file}", "--sign-timeout", "30", "--timestamp", "http://t.invalid/"],
     ["--sign-command=jsign --alias a/b {file}", "--sign-timeout=30", "--timestamp=http://t.invalid/"]),
])
def test_build_options_become_the_sign_commands(pairs, arguments):
    assert sign_command_arguments(pairs) == arguments


@pytest.mark.parametrize("pairs, said", [
    (["--timestamp", "http://a.invalid/"], "--timestamp is an option of --sign"),
    (["--sign"], "--sign needs a .pfx file or a pkcs11: URI"),
    (["--sign", "k.pfx", "--cert"], "--cert needs a value"),
    (["--pfx", "k.pfx"], "unknown option --pfx"),
])
def test_what_build_cannot_take_is_a_usage_error(pairs, said):
    with pytest.raises(UsageError, match="^%s$" % said.replace(".", r"\.")):
        sign_command_arguments(pairs)


@pytest.mark.parametrize("arguments, kind", [
    (["DIR", "--name", "MyApp"], None),
    (["DIR", "--sign", "company.pfx"], "pfx"),
    (["--sign=company.pfx"], "pfx"),
    (["DIR", "--sign", "pkcs11:token=T;object=K"], "token"),
    (["--sign=pkcs11:token=T"], "token"),
    (["image.exe", "--pkcs11-key", "pkcs11:object=K"], "token"),
    (["image.exe", "--pfx", "k.pfx", "--pkcs11-cert", "pkcs11:object=C"], "pfx"),
    (["--description", "pkcs11:looks-like-a-uri"], None),
    (["DIR", "--sign-command", "jsign {file}"], "pfx"),  # osslsigncode and openssl check what it signed
])
def test_what_a_command_line_signs_with(arguments, kind):
    assert signing_kind(arguments) == kind
