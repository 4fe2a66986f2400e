"""Signing with Authenticode: the signing options as one value
(options.py), the key in a PFX file or a PKCS#11 token (sign.py, token.py),
the certificate's checks (certificate.py) and its chain (chain.py), the
functions that check a key and sign one file (sign.py), every unsigned
program and library of a folder signed (folder.py), the sign command
(command.py), and the signing options of the shell scripts' command lines
(tool_arguments.py). Or a command of the user's signs (sign_command.py),
one file at a time (command_signing.py), and what it did is checked
(signature_check.py)."""
