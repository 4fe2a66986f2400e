"""The application's data folder, %LOCALAPPDATA%\\NAME, named by its
launcher: the fault reporter writes its reports there (logs), the update
module its downloads and what it remembers (updates), and the uninstallers
remove those files again, each by its name. NAME must be a folder of the
application's alone, none that Windows keeps there or that applications
share: uninstalling "Programs", "Temp" or "Microsoft" would reach into
others' files. Windows compares names without case and drops trailing dots
and spaces."""
from .windows_names import fold_case

# The folders of %LOCALAPPDATA% that Windows and its components keep, and
# those that installers and runtimes shared by many applications keep there
# (ClickOnce's Apps and Deployment, .NET's IsolatedStorage and assembly, the
# WiX bundles' Package Cache, Squirrel's SquirrelTemp).
SHARED = ("Microsoft", "Packages", "Programs", "Temp", "Publishers", "ConnectedDevicesPlatform", "D3DSCache",
          "CrashDumps", "VirtualStore", "Comms", "PlaceholderTileLogoFolder", "PeerDistRepub", "History",
          "Application Data", "Temporary Internet Files", "Microsoft Help", "ElevatedDiagnostics", "Diagnostics",
          "Apps", "Deployment", "IsolatedStorage", "assembly", "Package Cache", "SquirrelTemp")
SHARED_FOLDED = frozenset(fold_case(name) for name in SHARED)
# The files the kit writes there, by folder, as the uninstallers match them
# (* any characters, ? one); NAME stands for the application's name.
REPORTS = "????????-??????-??????-*.txt"  # the fault reporter's: YYYYmmdd-HHMMSS-microseconds-process.txt
KIT_FILES = (("updates", "%(name)s-*-setup.exe"), ("updates", "%(name)s-*.delta"), ("updates", ".download-*.part"),
             ("updates", "velmarode_update_state.json"), ("logs", REPORTS))
KIT_FOLDERS = ("updates", "logs")


def data_folder_fault(name):
    """Why %LOCALAPPDATA%\\`name` cannot be an application's data folder, as
    text after the name; None when it can."""
    if fold_case(name.rstrip(". ")) not in SHARED_FOLDED:
        return None
    return ("names %%LOCALAPPDATA%%\\%s, a folder that Windows or other applications keep, as the application's "
            "data folder, and uninstalling would remove files of theirs; give another name" % name.rstrip(". "))


def kit_files(name):
    """The kit's files in the data folder of the application `name`, as
    (folder, pattern) pairs."""
    return [(folder, pattern % {"name": name}) for folder, pattern in KIT_FILES]
