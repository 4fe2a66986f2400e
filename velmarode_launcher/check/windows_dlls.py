"""Whether a DLL is part of Windows: one that every 64-bit Windows 10 and 11
carries in System32 (the list in windows_dlls.txt, written by
scripts/windows-dlls), or an API set (api-ms-win-*, ext-ms-win-*), which
Windows' loader maps to its own DLLs."""
import os

API_SET_PREFIXES = ("api-ms-win-", "ext-ms-win-")
LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows_dlls.txt")
_names = None


def windows_dll_names():
    """The lower-case names of the list, read once."""
    global _names
    if _names is None:
        with open(LIST, encoding="ascii") as file:
            _names = frozenset(line.strip() for line in file if line.strip() and not line.startswith("#"))
    return _names


def is_windows_dll(name):
    """True when the DLL `name` (any letter case, as an import table writes
    it) is found on every target Windows without being shipped."""
    lower = name.lower()
    return lower.startswith(API_SET_PREFIXES) and lower.endswith(".dll") or lower in windows_dll_names()
