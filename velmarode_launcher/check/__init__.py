"""The check of a shipped folder: what the interpreter will find and load,
whether its programs and libraries are signed (signatures.py), and the
verdict on whether the launcher will start the application (see verdict.py,
whose check() is the entry, and command.py, the check-bundle command)."""
