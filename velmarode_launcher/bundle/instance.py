"""What the bundle adds to a shipped folder that Windows starts with a
document or a link (file types, URL schemes): the one-instance module of
shipped/ in Lib\\site-packages, which the application imports to hand a
later start's paths and links to the window already open. Those starts run
the folder's pythonw.exe, which the folder's check then requires."""
import os
import shutil

from ..check import pth_file
from ..check.run_report import SITE_PACKAGES
from ..errors import Refusal

SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shipped")
MODULE = "velmarode_instance.py"
# The module in the folder's bill of materials.
COMPONENT = "velmarode-instance"
DESCRIPTION = ("the kit's one-instance module: a later start hands its paths and links to the application's running "
               "instance, through a named pipe of the user's")


def add_instance_module(folder, pth=None):
    """Writes the module into folder/Lib/site-packages and, with a ._pth
    file (its path), makes it list Lib\\site-packages; gives what it wrote or
    changed, as paths relative to the folder with slashes. Refuses, before
    writing, a file of that name there already."""
    site_packages = os.path.join(folder, *SITE_PACKAGES.split("/"))
    if os.path.lexists(os.path.join(site_packages, MODULE)):
        raise Refusal("%s/%s is in the interpreter's folder already; ship an interpreter without it" % (
            SITE_PACKAGES, MODULE))
    os.makedirs(site_packages, exist_ok=True)
    shutil.copyfile(os.path.join(SHIPPED, MODULE), os.path.join(site_packages, MODULE))
    written = [SITE_PACKAGES + "/" + MODULE]
    if pth is not None and pth_file.list_site_packages(pth):
        written.append(os.path.relpath(pth, folder).replace(os.sep, "/"))
    return written
