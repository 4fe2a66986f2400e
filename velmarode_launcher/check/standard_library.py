"""Whether the interpreter finds its standard library at start-up."""
import os
import zipfile

from .search_path import Place, locate, pth_places


def check_standard_library(interpreter, findings):
    """A problem when the ShippedInterpreter `interpreter` will not find its
    standard library. The interpreter imports the package encodings at start-up, before -m
    adds the current directory and before site runs: without it, it stops
    with "Fatal Python error" before any application code."""
    folder, pth = interpreter.folder, interpreter.pth
    dll = interpreter.version.dll if interpreter.version else None
    archives = []
    if pth is not None:
        places, archives = pth_places(folder, pth)
        where = "no entry of %s" % pth
    else:
        # Without a ._pth the path starts with pythonXY.zip beside the DLL,
        # then the Lib folder.
        archives = [zipfile.ZipFile(os.path.join(folder, name)) for name in interpreter.standard_library]
        places = [Place(archive=archive) for archive in archives] + [Place(disk=os.path.join(folder, "Lib"))]
        where = "neither %s nor Lib/" % (os.path.splitext(dll)[0] + ".zip" if dll else "python3XX.zip")
    try:
        found = locate(places, "encodings")
    finally:
        for archive in archives:
            archive.close()
    if found is not None and found[0] == "package":
        return
    findings.problem(pth or "Lib", "the standard library is missing: %s holds the package encodings, so the "
                     "interpreter stops at start-up (\"Fatal Python error\") before any application code; ship the "
                     "standard library of the same Python distribution (its pythonXY.zip%s)" % (
                         where, ", listed in %s" % pth if pth else ", or its Lib folder"))

