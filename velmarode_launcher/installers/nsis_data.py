"""What the NSIS uninstaller removes of the application's data folder,
%LOCALAPPDATA%\\NAME: the files the kit writes there, each by its name
(data_folder.py), and the kit's folders and the data folder itself when that
empties them; what the application or anyone else put there stays. An
uninstall started by the setup program of a newer version, which passes
/KEEPDATA, removes none of it."""
from ..data_folder import KIT_FOLDERS, kit_files
from .nsis_files import escape

KEEP_DATA = "/KEEPDATA"


def data_removal(name):
    """The uninstall section's lines that remove the kit's data of the
    application `name`."""
    data = "$LOCALAPPDATA\\%s" % escape(name)
    lines = ["  ${un.GetParameters} $R0", "  ClearErrors", '  ${un.GetOptions} $R0 "%s" $R1' % KEEP_DATA,
             "  IfErrors 0 data_kept"]
    lines += ['  Delete "%s\\%s"' % (data, escape("%s\\%s" % (folder, pattern))) for folder, pattern in kit_files(name)]
    lines += ['  RMDir "%s\\%s"' % (data, folder) for folder in KIT_FOLDERS]
    return lines + ['  RMDir "%s"' % data, "data_kept:"]
