"""The bundle: the folder that is shipped, assembled (folder.py), its
packages installed with pip (packages.py), its archive (archive.py), and the
bundle command (command.py)."""
