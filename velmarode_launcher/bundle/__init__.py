"""The bundle: the folder that is shipped, assembled (folder.py), its
packages installed with pip (packages.py, pip_for_target.py), the
requirements lines pip would build refused (requirement_lines.py),
tkinter's parts (tkinter.py), the fault reporter (fault_report.py, with
what it ships in shipped/), its archive (archive.py), and the bundle
command (command.py)."""
