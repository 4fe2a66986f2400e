"""The shipping kit: makes, checks, signs and installs the folder that is
shipped beside the launcher. Run as `velmarode COMMAND ...` where the wheel
is installed, or `python3 -m velmarode_launcher COMMAND ...`."""

# The kit's version: the wheel's, and the bill of materials' name for the kit.
__version__ = "0.1.0"
