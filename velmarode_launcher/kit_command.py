"""The command line that starts one of the kit's own commands again in a
child, for a tool that runs it (makensis signs what it writes with the sign
command): this interpreter, isolated, with this very package first on its
path, so that the child is the same kit as the parent wherever it was
installed or checked out."""
import os
import sys

# The folder holding this package: site-packages where it is installed, the
# checkout's root in a checkout.
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
START = ("import runpy, sys; sys.path.insert(0, sys.argv.pop(1)); "
         "runpy.run_module('velmarode_launcher', run_name='__main__', alter_sys=True)")


def kit_command(name):
    """The arguments that run the kit's command `name`; its own follow."""
    return [sys.executable, "-I"] + (["-B"] if sys.flags.dont_write_bytecode else []) + [
        "-c", START, PACKAGE_PARENT, name]
