"""What the fault reporter does when the application fails with an uncaught
exception: the traceback into the report file, which is then kept (the
oldest beyond ten go); and without a standard error (a start from the
desktop), one message box titled NAME saying that NAME stopped, the
exception's last line and where the report is, unless LAUNCHER_FAULT_DIALOG=0.
Imported only then, so that a start does not pay for it."""
import os
import sys
import time
import traceback

import velmarode_fault_report as reporting

DIALOG_VARIABLE = "LAUNCHER_FAULT_DIALOG"
MB_ICONERROR, MB_SETFOREGROUND = 0x10, 0x10000


def report(reporter, kind, value, trace):
    """Reports the exception for a velmarode_fault_report.Reporter."""
    last_line = traceback.format_exception_only(kind, value)[-1].strip()
    path = None
    try:
        path = write(reporter, "".join(traceback.format_exception(kind, value, trace)))
    except Exception:
        pass
    show_message = reporter.show_message or (message_box if os.name == "nt" else None)
    if sys.stderr is None and show_message is not None and os.environ.get(DIALOG_VARIABLE) != "0":
        show_message(reporter.name, message_text(reporter.name, last_line, path))


def write(reporter, text):
    """The traceback into the report file, kept; its path, or None without one."""
    if reporter.report is None:
        return None
    reporter.report.write("%s stopped on %s (Python %s, process %d)\n\n%s" % (
        reporter.name, time.strftime("%Y-%m-%d %H:%M:%S"), sys.version.split()[0], os.getpid(), text))
    reporter.report.flush()
    reporter.kept = True
    path = os.path.abspath(reporter.report.name)
    reporting.prune(os.path.dirname(path), reporting.KEPT - 1, os.path.basename(path))
    return path


def message_text(name, last_line, path):
    """What the message box says."""
    where = "The report is in %s" % path if path else "No report could be written."
    return "%s stopped because of an error.\n\n%s\n\n%s" % (name, last_line or "(no description)", where)


def message_box(title, text):
    reporting.windows_function("user32.dll", "MessageBoxW")(None, text, title, MB_ICONERROR | MB_SETFOREGROUND)
