"""The fault reporter that the bundle ships, run by this machine's Python:
its Windows calls (the message box, the AppUserModelID) given to it as
recorders, so that their arguments are checked; %LOCALAPPDATA% a folder of
the test's; a desktop start's missing standard error made by closing it.
What the bundle writes for it into a folder, and its .pth line as the
interpreter's site reads it."""
import importlib.util
import json
import os
import subprocess
import sys

import pytest

from shipped_folder import files_below, read, write

SHIP = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "velmarode_launcher")
SHIPPED = os.path.join(SHIP, "bundle", "shipped")
NAME = "Démo App"
APP_ID = "Velmarode.DemoApp"


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


reporter = load(os.path.join(SHIPPED, "velmarode_fault_report.py"), "velmarode_fault_report")
sys.path.insert(0, os.path.dirname(SHIP))
from velmarode_launcher.app_id import app_id_fault, default_app_id  # noqa: E402
from velmarode_launcher.bundle import fault_report  # noqa: E402
from velmarode_launcher.check.run_report import reporter_settings  # noqa: E402
from velmarode_launcher.errors import Refusal  # noqa: E402

# The application as the interpreter runs it after site: the reporter
# started with recorders for its Windows calls, then the application's code.
CHILD = """
import json, os, sys
sys.path.insert(0, %r)
import velmarode_fault_report

def recorder(call):
    def record(*arguments):
        with open(os.environ["CALLS"], "a", encoding="utf-8") as file:
            file.write(json.dumps([call] + list(arguments)) + "\\n")
    return record

velmarode_fault_report.start(%r, %r, show_message=recorder("message box"), set_app_id=recorder("app id"))
""" % (SHIPPED, NAME, APP_ID)


class Run:
    """How a child ended: status, standard error, the Windows calls made,
    the report files' names and texts."""

    def __init__(self, result, calls, logs):
        self.status = result.returncode
        self.errors = result.stderr.decode("utf-8", "replace") if result.stderr else ""
        self.calls = [json.loads(line) for line in read(calls).decode().splitlines()] if os.path.exists(calls) else []
        self.reports = sorted(os.listdir(logs)) if os.path.isdir(logs) else []
        self.texts = [read(os.path.join(logs, name)).decode("utf-8") for name in self.reports]

    def boxes(self):
        return [call[1:] for call in self.calls if call[0] == "message box"]


@pytest.fixture
def run_application(tmp_path):
    """run_application(code, stderr=True, **environment): the application's
    code run after the reporter, in a child of this Python."""
    local = str(tmp_path / "Local")
    calls = str(tmp_path / "calls.jsonl")

    def run_application(code, stderr=True, **environment):
        if os.path.exists(calls):
            os.remove(calls)
        closed_stderr = None if stderr else (lambda: os.close(2))
        child_environment = dict(os.environ, LOCALAPPDATA=local, CALLS=calls, PYTHONIOENCODING="utf-8")
        child_environment.pop("LAUNCHER_FAULT_DIALOG", None)
        child_environment.update(environment)
        child_environment = {key: value for key, value in child_environment.items() if value is not None}
        result = subprocess.run([sys.executable, "-c", CHILD + code], env=child_environment,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE if stderr else None,
                                preexec_fn=closed_stderr)
        return Run(result, calls, os.path.join(local, NAME, "logs"))
    run_application.logs = os.path.join(local, NAME, "logs")
    return run_application


RAISES = "import json\njson.loads(os.environ.get('SETTINGS', '{bad'))\n"
LAST_LINE = "json.decoder.JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"


def test_an_exception_at_a_desktop_start_is_reported_in_a_file_and_one_message_box(run_application):
    run = run_application(RAISES, stderr=False)
    assert run.status == 1
    assert len(run.reports) == 1 and reporter.is_report_name(run.reports[0]), run.reports
    text = run.texts[0]
    assert text.startswith(NAME + " stopped on ") and "Traceback (most recent call last):" in text, text
    assert 'File "<string>", line ' in text and text.rstrip().endswith(LAST_LINE), text
    path = os.path.join(run_application.logs, run.reports[0])
    assert run.calls[0] == ["app id", APP_ID]
    assert run.boxes() == [[NAME, "%s stopped because of an error.\n\n%s\n\nThe report is in %s" % (
        NAME, LAST_LINE, path)]]


def test_with_a_standard_error_the_traceback_is_printed_there_too_and_no_box_shown(run_application):
    run = run_application(RAISES)
    assert run.status == 1 and run.boxes() == []
    assert run.errors.startswith("Traceback (most recent call last):") and run.errors.rstrip().endswith(LAST_LINE)
    assert run.texts[0].endswith(run.errors), (run.texts, run.errors)


@pytest.mark.parametrize("value, boxes", [
    ("0", 0), ("false", 0), ("No", 0), ("OFF", 0), (" 0", 0), ("1", 1), ("", 1), ("zero", 1),
])
def test_the_box_is_left_out_for_automation(run_application, value, boxes):
    run = run_application(RAISES, stderr=False, LAUNCHER_FAULT_DIALOG=value)
    assert (run.status, len(run.boxes()), len(run.reports)) == (1, boxes, 1)


@pytest.mark.parametrize("code, status", [
    pytest.param("print('done')\n", 0, id="a clean run"),
    pytest.param("raise SystemExit(3)\n", 3, id="SystemExit"),
    pytest.param("raise KeyboardInterrupt\n", -2, id="KeyboardInterrupt"),  # Python then ends by SIGINT
    pytest.param("os._exit(4)\n", 4, id="os._exit"),
])
def test_what_is_no_failure_leaves_no_report_and_keeps_its_status(run_application, code, status):
    run = run_application(code, stderr=False)
    assert run.status == status and run.boxes() == [] and run.calls == [["app id", APP_ID]]
    # os._exit runs no exit handler: its empty file stays, for a later start to prune.
    assert run.texts == ([""] if "_exit" in code else []), run.texts


@pytest.mark.parametrize("before, after", [
    pytest.param([], [], id="nothing there"),
    pytest.param(["settings.ini"], ["settings.ini"], id="the application's own file"),
    pytest.param(["logs/notes.txt"], ["logs/notes.txt"], id="a file of the user's in logs"),
])
def test_a_run_without_a_report_leaves_no_folder_it_made(run_application, before, after):
    data = os.path.dirname(run_application.logs)
    for relative in before:
        write(os.path.join(data, relative), "kept\n")
    assert run_application("print('done')\n").status == 0
    left = sorted(os.path.relpath(os.path.join(root, name), data).replace(os.sep, "/")
                  for root, _, names in os.walk(data) for name in names) if os.path.isdir(data) else None
    assert left == (after or None), left


def test_a_hard_crash_leaves_the_python_traceback_of_faulthandler(run_application):
    code = "def read_nothing():\n    import ctypes\n    ctypes.string_at(0)\nread_nothing()\n"
    run = run_application(code, stderr=False)
    assert run.status == -11 and run.boxes() == []
    text = run.texts[0]
    assert text.startswith("Fatal Python error: Segmentation fault"), text
    first = CHILD.count("\n") + 1  # the line of the application's code that begins it
    assert 'File "<string>", line %d in read_nothing' % (first + 2) in text, text
    assert 'File "<string>", line %d in <module>' % (first + 3) in text, text


def test_ten_reports_are_kept_and_the_oldest_go(run_application):
    old = ["20240101-0000%02d-000000-%d.txt" % (second, 100 + second) for second in range(12)]
    for name in old:
        write(os.path.join(run_application.logs, name), "an old report\n")
    write(os.path.join(run_application.logs, "notes.txt"), "the user's own\n")
    run = run_application(RAISES)
    assert run.status == 1
    new = [name for name in run.reports if name not in old and name != "notes.txt"]
    assert sorted(run.reports) == sorted(old[-9:] + new + ["notes.txt"]) and len(new) == 1, run.reports


def test_empty_reports_go_before_one_that_holds_a_traceback(run_application):
    """Runs that ended in os._exit() or were killed leave empty files; they
    must not push out the report that says what went wrong."""
    logs = run_application.logs
    kept = "20240101-000000-000000-99.txt"
    write(os.path.join(logs, kept), "Traceback (most recent call last):\n")
    empty = ["20240102-0000%02d-000000-%d.txt" % (second, 100 + second) for second in range(12)]
    for name in empty:
        write(os.path.join(logs, name), "")
    run = run_application("print('done')\n")
    assert run.status == 0 and kept in run.reports and len(run.reports) == 10, run.reports


def test_a_report_named_ahead_of_the_clock_goes_in_its_turn(run_application):
    logs = run_application.logs
    ahead = os.path.join(logs, "29991231-235959-000000-1.txt")
    write(ahead, "a report from a clock set wrong\n")
    os.utime(ahead, (1577836800, 1577836800))  # written in 2020
    for second in range(10):
        write(os.path.join(logs, "20240101-0000%02d-000000-%d.txt" % (second, 100 + second)), "an old report\n")
    run = run_application(RAISES)
    assert run.status == 1 and len(run.reports) == 10 and os.path.basename(ahead) not in run.reports, run.reports


@pytest.mark.parametrize("local", [
    pytest.param("file", id="LOCALAPPDATA is a file"),
    pytest.param(None, id="no LOCALAPPDATA"),
])
def test_a_reporter_that_cannot_write_still_shows_the_error_and_keeps_the_status(run_application, tmp_path, local):
    if local == "file":
        local = str(tmp_path / "not a folder")
        write(local, "")
    run = run_application(RAISES, stderr=False, LOCALAPPDATA=local)
    assert run.status == 1 and run.reports == []
    assert run.boxes() == [[NAME, "%s stopped because of an error.\n\n%s\n\nNo report could be written." % (
        NAME, LAST_LINE)]]
    run = run_application(RAISES, LOCALAPPDATA=local)
    assert run.status == 1 and run.errors.rstrip().endswith(LAST_LINE) and run.boxes() == []


def test_a_failing_message_box_hides_nothing(run_application):
    code = "sys.excepthook.__self__.show_message = lambda *_: 1 / 0\n" + RAISES
    run = run_application(code, stderr=False)
    assert run.status == 1 and len(run.reports) == 1 and run.texts[0].rstrip().endswith(LAST_LINE)


@pytest.mark.parametrize("name, wanted", [
    ("20240131-120000-123456-4567.txt", True),
    ("20240131-120000-123456-4567.log", False),
    ("notes.txt", False),
    ("2024-01-31.txt", False),
    ("2024013-120000-123456-4567.txt", False),
    ("20240131-120000-12345-4567.txt", False),
    ("20240131-120000-123456-.txt", False),
    ("\uff12\uff10\uff12\uff14\uff10\uff11\uff13\uff11-120000-123456-4567.txt", False),
])
def test_report_names(name, wanted):
    assert reporter.is_report_name(name) is wanted


def test_off_windows_no_windows_call_is_made_by_default(monkeypatch, tmp_path):
    """Off Windows the real calls are left out; the reporter then only writes."""
    monkeypatch.delenv("LOCALAPPDATA", raising=False)
    before = sys.excepthook
    try:
        made = reporter.start(NAME, APP_ID)
        assert made.show_message is None and made.report is None
        assert sys.excepthook == made.excepthook
    finally:
        sys.excepthook = before


# What the bundle writes, and the .pth line as site reads it.

@pytest.mark.parametrize("publisher, name, wanted", [
    ("My Company", "MyApp", "MyCompany.MyApp"),
    (None, "Velmarode Demo", "VelmarodeDemo"),
    ('Velmarode "Test" $', "Démo & $(x) [1]", "VelmarodeTest.DemoX1"),
    ("ACME, Inc.", "my-tool_2", "ACMEInc.MyTool2"),
    ("", "日本語", "App" + __import__("hashlib").sha256("日本語".encode()).hexdigest()[:12]),
    ("P" * 100, "N" * 100, ("P" * 100 + "." + "N" * 100)[:128]),
])
def test_the_default_app_id_is_company_dot_product(publisher, name, wanted):
    app_id = default_app_id(publisher, name)
    assert app_id == wanted and app_id_fault(app_id) is None


@pytest.mark.parametrize("app_id, fault", [
    ("", "it is empty"),
    ("My Company.App", "' ' (U+0020)"),
    ("A.\tB", "(U+0009)"),
    ("Café.App", "'é' (U+00E9): give ASCII letters, digits, dots, hyphens and underscores"),
    ("A.[B]", "'[' (U+005B)"),
    ("A" * 129, "129 characters, more than 128"),
    (".App", "a dot begins"),
    ("Company..App", "two dots"),
])
def test_an_app_id_windows_would_not_take_is_named(app_id, fault):
    assert fault in app_id_fault(app_id)


def test_an_app_id_of_the_kit_s_characters_is_taken():
    assert app_id_fault("Contoso.My-App_2.Beta") is None


PTH = "python312.zip\r\n.\r\n# Uncomment to run site.main() automatically\r\n#import site\r\n"


def test_the_bundle_writes_the_reporter_and_enables_site(tmp_path):
    folder = str(tmp_path / "MyApp")
    write(os.path.join(folder, "python312._pth"), PTH)
    written = fault_report.add_fault_reporter(folder, NAME, APP_ID, os.path.join(folder, "python312._pth"))
    assert written == ["Lib/site-packages/velmarode_fault_report.py",
                       "Lib/site-packages/velmarode_fault_report_failure.py",
                       "Lib/site-packages/velmarode_fault_report.pth", "python312._pth"]
    assert files_below(folder) == sorted(written)
    assert read(os.path.join(folder, "python312._pth")) == (
        b"python312.zip\r\n.\r\nLib\\site-packages\r\n# Uncomment to run site.main() automatically\r\nimport site\r\n")
    assert read(os.path.join(folder, "Lib", "site-packages", "velmarode_fault_report.pth")) == (
        b"import velmarode_fault_report; velmarode_fault_report.start('D\\xe9mo App', 'Velmarode.DemoApp')\r\n")
    assert reporter_settings(folder) == (NAME, APP_ID)
    again = str(tmp_path / "without a ._pth")
    assert fault_report.add_fault_reporter(again, NAME, APP_ID) == written[:3]
    assert reporter_settings(str(tmp_path / "no reporter")) is None


def test_a_folder_that_holds_the_reporters_names_is_refused_before_anything_is_written(tmp_path):
    folder = str(tmp_path / "MyApp")
    write(os.path.join(folder, "Lib", "site-packages", "velmarode_fault_report.pth"), "# the interpreter's own\n")
    with pytest.raises(Refusal, match="velmarode_fault_report.pth is in the interpreter's folder"):
        fault_report.add_fault_reporter(folder, NAME, APP_ID)
    assert files_below(folder) == ["Lib/site-packages/velmarode_fault_report.pth"]


def test_the_pth_line_starts_the_reporter_as_site_reads_it(tmp_path):
    """The folder's site-packages as site adds it (the embeddable
    distribution's site does the same for the ._pth's import site)."""
    folder = str(tmp_path / "MyApp")
    fault_report.add_fault_reporter(folder, NAME, APP_ID)
    site_packages = os.path.join(folder, "Lib", "site-packages")
    code = "import site, sys; site.addsitedir(%r); raise LookupError('no such setting')" % site_packages
    local = str(tmp_path / "Local")
    result = subprocess.run([sys.executable, "-I", "-S", "-c", code], capture_output=True, text=True,
                            env=dict(os.environ, LOCALAPPDATA=local))
    logs = os.path.join(local, NAME, "logs")
    assert result.returncode == 1 and result.stderr.rstrip().endswith("LookupError: no such setting"), result.stderr
    reports = os.listdir(logs)
    assert len(reports) == 1 and read(os.path.join(logs, reports[0])).decode().endswith(result.stderr)
