"""What this copy remembers between checks, in its updates folder
(%LOCALAPPDATA%\\NAME\\updates, beside the downloads): the highest serial
of the recovery key it has seen, its rollout bucket and the channel its
user chose. Written whole (a temporary file renamed over it); a copy that
cannot write it still checks, and remembers nothing."""
import json
import os

STATE = "velmarode_update_state.json"


def updates_folder(name):
    """The updates folder of the application `name`, or None without LOCALAPPDATA."""
    local = os.environ.get("LOCALAPPDATA")
    return os.path.join(local, name, "updates") if local else None


def remembered(name):
    """What the copy of the application `name` remembers, as a dict ({} when nothing)."""
    folder = updates_folder(name)
    if folder is None:
        return {}
    try:
        with open(os.path.join(folder, STATE), encoding="utf-8") as file:
            value = json.load(file)
    except (OSError, ValueError):
        return {}
    return value if isinstance(value, dict) else {}


def remember(name, **values):
    """Adds `values` to what the copy remembers; whether it could."""
    import tempfile
    folder = updates_folder(name)
    if folder is None:
        return False
    state = remembered(name)
    state.update(values)
    partial = None
    try:
        os.makedirs(folder, exist_ok=True)
        handle, partial = tempfile.mkstemp(prefix=".state-", dir=folder)
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            json.dump(state, file, sort_keys=True)
        os.replace(partial, os.path.join(folder, STATE))
        return True
    except OSError:
        if partial is not None and os.path.lexists(partial):
            os.remove(partial)
        return False
