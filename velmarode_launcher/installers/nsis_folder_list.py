"""The list of what the uninstaller removes, kept in the installed folder
(uninstall.list) rather than built into the uninstaller, so that it follows
the folder when an update by delta replaces it; each entry is checked as
the uninstaller reads it, so that no entry reaches outside the folder."""
from .nsis_files import removed_entries
from .shared import folder_contents

FOLDER_LIST = "uninstall.list"  # in the installed folder: f and a file or pattern, d and a folder, a line each
# The update package's work folder beside the installed one, and the plan its swap leaves there.
WORK_SUFFIX, SWAP_PLAN = ".update", "swap.json"


def folder_list_bytes(folder):
    """The list for the shipped `folder`, as the setup program installs it:
    UTF-16LE, an entry a line (see removed_entries)."""
    files, folders, _ = folder_contents(folder)
    return "".join(entry + "\n" for entry in removed_entries(files, folders)).encode("utf-16-le", "surrogatepass")


def installed_list_lines():
    """The installer's lines that put the list, beside the script under its
    own name, into $INSTDIR."""
    return ['  SetOutPath "$INSTDIR"', '  File "/oname=%s" "%s"' % (FOLDER_LIST, FOLDER_LIST)]


def removal_lines():
    """The uninstaller's lines that remove what the folder's list names, an
    entry whose path is not plainly below the folder skipped; then the list."""
    return [
        '  FileOpen $R2 "$INSTDIR\\%s" r' % FOLDER_LIST,
        "  IfErrors removed_done",
        "removed_next:",
        "  ClearErrors",
        "  FileReadUTF16LE $R2 $R3",
        "  IfErrors removed_closed",
        "  StrCpy $R4 $R3 1  ; its kind",
        "  StrCpy $R3 $R3 -1 1  ; its path, without the line's end",
        "  Call un.entryFault",
        '  StrCmp $R5 "" 0 removed_next',
        '  StrCmp $R4 "d" 0 +3',
        '  RMDir "$INSTDIR\\$R3"',
        "  Goto removed_next",
        '  StrCmp $R4 "f" 0 removed_next',
        '  Delete "$INSTDIR\\$R3"',
        "  Goto removed_next",
        "removed_closed:",
        "  FileClose $R2",
        '  Delete "$INSTDIR\\%s"' % FOLDER_LIST,
        "removed_done:",
        # What an update by delta keeps beside the folder until the
        # application's next check: the copy of the interpreter it swapped from.
        '  IfFileExists "$INSTDIR%s\\%s" 0 +2' % (WORK_SUFFIX, SWAP_PLAN),
        '  RMDir /r "$INSTDIR%s"' % WORK_SUFFIX,
        "  ClearErrors",
    ]


# An entry's path in $R3; $R5 is empty when it lies plainly below the
# folder: not empty, no drive or stream (:), no / (which Windows also takes
# as a separator), no empty part (\\, a leading \), and no part ending in a
# dot or a space (which Windows strips, so that .. and . are among them).
# Uses $R6 to $R8.
ENTRY_FAULT_FUNCTION = [
    "Function un.entryFault",
    '  StrCpy $R5 ""',
    '  StrCmp $R3 "" entry_bad',
    '  StrCpy $R6 "\\$R3\\"',
    "  StrCpy $R7 0",
    "entry_next:",
    "  StrCpy $R8 $R6 1 $R7",
    '  StrCmp $R8 "" entry_done',
    '  StrCmp $R8 ":" entry_bad',
    '  StrCmp $R8 "/" entry_bad',
    "  StrCpy $R8 $R6 2 $R7",
    '  StrCmp $R8 "\\\\" entry_bad',
    '  StrCmp $R8 ".\\" entry_bad',
    '  StrCmp $R8 " \\" entry_bad',
    "  IntOp $R7 $R7 + 1",
    "  Goto entry_next",
    "entry_bad:",
    '  StrCpy $R5 "1"',
    "entry_done:",
    "FunctionEnd",
]
