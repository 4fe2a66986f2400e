"""What the fault reporter does when the application fails with an uncaught
exception: the traceback into the report file, which is then kept; and when
no one reads standard error (a start from the desktop), one message box
titled NAME saying that NAME stopped, the exception's last line and where
the report is, unless LAUNCHER_FAULT_DIALOG is 0 (or false, no, off).
Imported only then, so that a start does not pay for it; it is handed the
Reporter and imports nothing of the reporter's own."""
import os
import sys
import time
import traceback

DIALOG_VARIABLE = "LAUNCHER_FAULT_DIALOG"
DIALOG_OFF = ("0", "false", "no", "off")
MB_ICONERROR, MB_SETFOREGROUND = 0x10, 0x10000


def report(reporter, kind, value, trace):
    """Reports the exception for a velmarode_fault_report.Reporter."""
    last_line = traceback.format_exception_only(kind, value)[-1].strip()
    path = None
    try:
        path = write(reporter, "".join(traceback.format_exception(kind, value, trace)))
    except Exception:
        pass
    on_windows = os.name == "nt"
    show_message = reporter.show_message or (message_box if on_windows else None)
    if show_message is None or os.environ.get(DIALOG_VARIABLE, "").strip().lower() in DIALOG_OFF:
        return
    if sys.stderr is None or (on_windows and is_unseen_console(sys.stderr)):
        show_message(reporter.name, message_text(reporter.name, last_line, path))


def write(reporter, text):
    """The traceback into the report file, kept; its path, or None without one."""
    if reporter.report is None:
        return None
    reporter.report.write("%s stopped on %s (Python %s, process %d)\n\n%s" % (
        reporter.name, time.strftime("%Y-%m-%d %H:%M:%S"), sys.version.split()[0], os.getpid(), text))
    reporter.report.flush()
    reporter.keep()
    return os.path.abspath(reporter.report.name)


def is_unseen_console(stream):
    """Whether the stream writes to a console that has no visible window. The
    launcher starts the interpreter without a console window, but Windows
    still gives it a console, on which the interpreter opens its standard
    streams: there no one reads them. A pipe or a file is read by whoever
    holds its other end; a stream without a handle of its own is the
    application's, and read as it arranged."""
    import ctypes
    import msvcrt
    from ctypes import wintypes
    try:
        handle = msvcrt.get_osfhandle(stream.fileno())
    except (AttributeError, OSError, ValueError):
        return False
    kernel32, user32 = ctypes.WinDLL("kernel32"), ctypes.WinDLL("user32")
    kernel32.GetConsoleMode.argtypes = [wintypes.HANDLE, ctypes.POINTER(wintypes.DWORD)]
    kernel32.GetConsoleWindow.restype = wintypes.HWND
    user32.IsWindowVisible.argtypes = [wintypes.HWND]
    if not kernel32.GetConsoleMode(handle, ctypes.byref(wintypes.DWORD())):
        return False  # not a console
    window = kernel32.GetConsoleWindow()
    return not window or not user32.IsWindowVisible(window)


def message_text(name, last_line, path):
    """What the message box says."""
    where = "The report is in %s" % path if path else "No report could be written."
    return "%s stopped because of an error.\n\n%s\n\n%s" % (name, last_line or "(no description)", where)


def message_box(title, text):
    import ctypes
    ctypes.WinDLL("user32").MessageBoxW(None, text, title, MB_ICONERROR | MB_SETFOREGROUND)
