"""The shipped folder's fault reporter, started by the interpreter before the
application's main module from a .pth line in Lib\\site-packages.

It sets the process's AppUserModelID, so that Windows groups the windows as
the application and pins the application rather than python.exe; opens a
report file in %LOCALAPPDATA%\\NAME\\logs (ten are kept, empty ones the
first to go) into which faulthandler writes, so that a hard crash in an
extension module leaves a Python traceback; and hooks uncaught exceptions,
which velmarode_fault_report_failure.py reports, handed the Reporter and
importing nothing of this module. A run that ends without a report leaves no
file, nor the folders it made for one. The exit status stays Python's, and when anything of its own
fails it does nothing rather than hide the application's error.

Standard library only, Python 3.7 or newer. It runs at every start, and is
compiled at every start where its folder cannot be written (Program Files):
what only a failure needs is in the other module.
"""
import os
import sys
import time

KEPT = 10


def start(name, app_id, show_message=None, set_app_id=None):
    """Sets the AppUserModelID and installs the reporter for the application
    NAME. show_message(title, text) and set_app_id(app_id) are the Windows
    calls: by default (None) the real ones on Windows, none elsewhere. Gives
    the reporter, or None when it could not be installed."""
    if os.name == "nt" and set_app_id is None:
        set_app_id = set_process_app_id
    try:
        if set_app_id is not None:
            set_app_id(app_id)
    except Exception:
        pass  # the windows are then grouped as python.exe's, as without the reporter
    try:
        reporter = Reporter(name, show_message)
        sys.excepthook = reporter.excepthook
        import atexit
        atexit.register(reporter.at_exit)
        return reporter
    except Exception:
        return None


def is_report_name(name):
    """Whether a file name is one the reporter writes:
    YYYYmmdd-HHMMSS-microseconds-process.txt."""
    parts = name[:-4].split("-") if name.endswith(".txt") else []
    return (len(parts) == 4 and all(part.isdigit() and part.isascii() for part in parts) and
            [len(part) for part in parts[:3]] == [8, 6, 6])


def prune(folder, keep, own):
    """Removes reports but `keep`, besides the file `own`: empty ones first
    (runs that ended in os._exit() or were killed), then the oldest by when
    they were written, so that a name dated ahead of the clock goes in its
    turn. Only names the reporter writes are touched. One that a running
    instance holds open cannot be removed on Windows, and stays."""
    reports = []
    for name in os.listdir(folder):
        if is_report_name(name) and name != own:
            try:
                status = os.stat(os.path.join(folder, name))
            except OSError:
                continue
            reports.append((status.st_size > 0, status.st_mtime, name))
    reports.sort()
    for _, _, name in reports[:max(len(reports) - keep, 0)]:
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass


class Reporter:
    """The report file (None when none can be made), the hooks, and the
    message box's call (None: the real one on Windows)."""

    def __init__(self, name, show_message):
        self.name = name
        self.show_message = show_message
        self.previous = sys.excepthook
        self.kept = False
        self.report = None
        self.made = []  # the folders made for the report, the deepest first
        base = os.environ.get("LOCALAPPDATA")
        if not base:
            return
        try:
            folder = os.path.join(base, name, "logs")
            now = time.time()
            # Named by the time and the process: names sort in time order.
            own = "%s-%06d-%d.txt" % (time.strftime("%Y%m%d-%H%M%S", time.localtime(now)), now % 1 * 1e6,
                                      os.getpid())
            # The folders are made only when the file cannot be opened, and
            # twice at most: another instance that ends without a report may
            # remove them between their making and the file's opening.
            for attempt in (1, 2, 3):
                try:
                    self.report = open(os.path.join(folder, own), "x", encoding="utf-8", errors="backslashreplace")
                    break
                except FileNotFoundError:
                    if attempt == 3:
                        raise
                self.made = [path for path in (folder, os.path.dirname(folder)) if not os.path.isdir(path)]
                os.makedirs(folder, exist_ok=True)
            prune(folder, KEPT, own)
            import faulthandler
            faulthandler.enable(self.report, all_threads=True)
        except Exception:
            pass  # without a report file the application runs as without the reporter

    def keep(self):
        """Keeps the report file, which then counts among the ten."""
        self.kept = True
        path = self.report.name
        prune(os.path.dirname(path), KEPT - 1, os.path.basename(path))

    def excepthook(self, kind, value, trace):
        """Reports the exception, then hands it to the hook that was there
        before, which prints it on standard error."""
        try:
            if not issubclass(kind, (KeyboardInterrupt, SystemExit)):
                import velmarode_fault_report_failure
                velmarode_fault_report_failure.report(self, kind, value, trace)
        except Exception:
            pass
        finally:
            self.previous(kind, value, trace)

    def at_exit(self):
        """A run that ends without a report leaves no file: what faulthandler
        wrote of exceptions that were handled goes with it, and so do the
        folders made for it, when nothing else is in them."""
        if self.report is None or self.kept:
            return
        try:
            import faulthandler
            faulthandler.disable()
            self.report.close()
            os.remove(self.report.name)
            for folder in self.made:
                os.rmdir(folder)
        except Exception:
            pass


def windows_function(library, name):
    """A function of a Windows DLL, through _ctypes alone: the ctypes package
    would cost milliseconds to import at every start."""
    import _ctypes

    class Library:
        _handle = _ctypes.LoadLibrary(library)

    class Function(_ctypes.CFuncPtr):
        _flags_ = _ctypes.FUNCFLAG_STDCALL

    return Function((name, Library))


def set_process_app_id(app_id):
    windows_function("shell32.dll", "SetCurrentProcessExplicitAppUserModelID")(app_id)

