"""The application's modules compiled as they are installed, by the folder's
own interpreter, so that no start compiles them: a per-machine folder
cannot be written by the application, and every start would compile them
again. compileall writes each module's compiled file into its __pycache__
as Python itself would, for the installed file's time and size; each file
is written under a temporary name and renamed, so an interrupted compile
leaves whole files or none, and the application starts either way. A
failure never fails the install: what is not compiled is compiled at a
start, as before. The uninstallers remove these files with what Python
writes there (compiled_files() of shared.py)."""
from .msi_tables import run

# -E and -S: no PYTHON* variable of the machine's, and no site unless the
# folder's ._pth asks for it (the kit's does: the fault reporter's .pth line
# runs, and reports only an uncaught exception). -qq: nothing printed, not
# even a module that does not compile: Windows Installer starts the program
# with no standard handles of its own, so it gets a console of its own, to
# which Wine 10 without a display fails every write; and compileall would
# end at the first line it cannot print, leaving the modules after it
# uncompiled.
ARGUMENTS = "-E -S -m compileall -qq"
MSI_ACTION = "CompileModules"
# An EXE in a folder (34), its status ignored (64), deferred (1024), not
# impersonating the user (2048).
MSI_ACTION_TYPE = 34 + 64 + 1024 + 2048
# Between InstallFiles (4000) and InstallFinalize (6600), after what
# registers the product: wixl puts a custom action at the sequence's end.
MSI_SEQUENCE = 6590


def nsis_lines():
    """The NSIS lines, run once the files are installed, that compile them,
    hidden (nsExec), its status ignored; the error flag is left clear."""
    return [
        '  DetailPrint "Compiling the application\'s modules"',
        "  nsExec::Exec '\"$INSTDIR\\python.exe\" %s \"$INSTDIR\"'" % ARGUMENTS,
        "  Pop $0  ; the status: a module not compiled here is compiled at a start",
        "  ClearErrors",
    ]


def msi_custom_action_rows(package):
    """The package's CustomAction rows, with the one that compiles the
    installed modules (which wixl 0.101 does not write): its program in
    INSTALLDIR, deferred, as the system (which can write into Program
    Files, out of the user's sight), its status ignored."""
    exported = run(["msiinfo", "export", package, "CustomAction"], "msiinfo").splitlines()[3:]
    command = '"[INSTALLDIR]python.exe" %s "[INSTALLDIR]."' % ARGUMENTS  # a folder's final \\ would escape "
    return [line.split("\t") for line in exported if line] + [
        [MSI_ACTION, str(MSI_ACTION_TYPE), "INSTALLDIR", command, ""]]


def msi_sequence_elements():
    """The package's sequence of the action: on install, repair and upgrade,
    not on removal; wixl places it, msi_sequence_query() moves it."""
    return ['<Custom Action="%s" After="InstallFiles">NOT REMOVE~="ALL"</Custom>' % MSI_ACTION]


def msi_sequence_query():
    return "UPDATE `InstallExecuteSequence` SET `Sequence` = %d WHERE `Action` = '%s'" % (MSI_SEQUENCE, MSI_ACTION)
