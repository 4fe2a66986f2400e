"""The report that the folder's fault reporter left of a run of its
launcher: where it writes them for that run, and the one it wrote."""
import ast
import os
import shutil
import tempfile

# The fault reporter's .pth line, which the bundle writes and which names
# the application and its AppUserModelID.
PTH = "velmarode_fault_report.pth"
SITE_PACKAGES = "Lib/site-packages"


def reporter_settings(folder):
    """The application's name and AppUserModelID that the folder's fault
    reporter was given, read from its .pth line; None when the folder has no
    reporter (or a line that is not the kit's)."""
    try:
        with open(os.path.join(folder, *SITE_PACKAGES.split("/"), PTH), encoding="ascii") as file:
            statements = ast.parse(file.read()).body
        call = statements[-1].value
        name, app_id = (ast.literal_eval(argument) for argument in call.args)
    except (OSError, ValueError, SyntaxError, IndexError, AttributeError, TypeError):
        return None
    return (name, app_id) if isinstance(name, str) and isinstance(app_id, str) else None


def logs_folder(folder, environment):
    """%LOCALAPPDATA%\\NAME\\logs of the run, NAME the one the folder's
    reporter was given: on Windows this user's, under Wine that of the
    prefix's user (`environment` holds WINEPREFIX); None without a reporter."""
    settings = reporter_settings(folder)
    if settings is None:
        return None
    if os.name == "nt":
        base = os.environ.get("LOCALAPPDATA")
        return os.path.join(base, settings[0], "logs") if base else None
    users = os.path.join(environment["WINEPREFIX"], "drive_c", "users")
    user = next((name for name in sorted(os.listdir(users)) if name != "Public"), None) if os.path.isdir(
        users) else None
    return os.path.join(users, user, "AppData", "Local", settings[0], "logs") if user else None


def reports(logs):
    """The report files' names in the folder (none when there is none)."""
    return set(name for name in os.listdir(logs) if name.endswith(".txt")) if logs and os.path.isdir(logs) else set()


def left_report(logs, before, keep):
    """The path of the newest report that is not among `before`, or None;
    with `keep` (its folder goes away after the run), a copy of it in a
    folder of its own that stays."""
    new = sorted(reports(logs) - before)
    if not new:
        return None
    path = os.path.join(logs, new[-1])
    if not keep:
        return path
    kept = os.path.join(tempfile.mkdtemp(prefix="check-bundle-report-"), new[-1])
    shutil.copyfile(path, kept)
    return kept
