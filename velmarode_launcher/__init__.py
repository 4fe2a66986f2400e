"""The shipping kit: makes, checks, signs and installs the folder that is
shipped beside the launcher. Run as `python3 -m velmarode_launcher COMMAND ...`; it needs
only Python's standard library, 3.8 or newer, so it also runs on Windows
from a copy of the repository."""
