"""The update settings that the bundle writes beside this package: the
application's name and version, its release folder and its feed's key."""
import os

from .errors import UpdateError

SETTINGS = "velmarode_update_settings.json"  # beside this package, written by the bundle


def settings():
    """This folder's update settings: name, version, download_url and
    public_key (64 hexadecimal digits)."""
    import json
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), SETTINGS)
    try:
        with open(path, encoding="utf-8") as file:
            values = json.load(file)
        values["key"] = bytes.fromhex(values["public_key"])
        if len(values["key"]) != 32 or not all(isinstance(values[key], str) for key in (
                "name", "version", "download_url")) or not values["download_url"].startswith("https://"):
            raise ValueError("not this module's settings")
        return values
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        raise UpdateError("This application's update settings (%s) cannot be read." % SETTINGS)
