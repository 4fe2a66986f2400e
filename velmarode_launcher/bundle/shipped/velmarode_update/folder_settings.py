"""The update settings that the bundle writes beside this package: the
application's name and version, its release folder and its feed's key."""
import os

from .errors import UpdateError

SETTINGS = "velmarode_update_settings.json"  # beside this package, written by the bundle


def settings():
    """This folder's update settings: name, version, download_url and
    public_key (64 hexadecimal digits), as `key` (32 bytes); and those of
    keys over years (keys_over_years())."""
    import json
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), SETTINGS)
    try:
        with open(path, encoding="utf-8") as file:
            values = json.load(file)
        values["key"] = bytes.fromhex(values["public_key"])
        if len(values["key"]) != 32 or not all(isinstance(values[key], str) for key in (
                "name", "version", "download_url")) or not values["download_url"].startswith("https://"):
            raise ValueError("not this module's settings")
        return keys_over_years(values)
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        raise UpdateError("This application's update settings (%s) cannot be read." % SETTINGS)


def keys_over_years(values):
    """The settings with the release's `channel` (default stable), the
    `recovery_key` (32 bytes, or None), the serial of the shipped key's
    endorsement (`key_serial`) and the highest of the recovery key's
    (`recovery_serial`), each 0 by default; a ValueError when one is not
    of its kind."""
    values.setdefault("channel", "stable")
    values["recovery_key"] = bytes.fromhex(values["recovery_key"]) if "recovery_key" in values else None
    serials = [values.setdefault(name, 0) for name in ("key_serial", "recovery_serial")]
    if not isinstance(values["channel"], str) or values["recovery_key"] is not None and len(
            values["recovery_key"]) != 32 or not all(isinstance(serial, int) and serial >= 0 for serial in serials):
        raise ValueError("not this module's settings")
    return values
