"""The project's entry point, from its pyproject.toml: [tool.velmarode-launcher]
entry, else the one entry of [project.gui-scripts], else none (the project
holds Apps/Velmarode/main.py); and the folder its layout is shipped from."""
import os

from ..bundle.entry_point import module_fault, parse_entry
from .update_settings import TABLE

ENTRY_KEY = "[%s] entry" % TABLE
GUI_SCRIPTS = "[project.gui-scripts]"
FORM = 'is no module name or module:function such as "myapp" or "myapp.gui:main"'


def entry_text(described, tool, refuse):
    """The entry's text and the key it comes from, or (None, None)."""
    if "entry" in tool:
        return tool["entry"], ENTRY_KEY
    scripts = described.get("gui-scripts")
    if scripts is None:
        if "gui-scripts" in described.get("dynamic", []):
            refuse(GUI_SCRIPTS, "are dynamic: write them in %s, or name the entry in %s" % (GUI_SCRIPTS, ENTRY_KEY))
        return None, None
    if not isinstance(scripts, dict) or not all(isinstance(value, str) for value in scripts.values()):
        refuse(GUI_SCRIPTS, "must be a table of strings, such as myapp = \"myapp.gui:main\"")
    if len(scripts) > 1:
        refuse(GUI_SCRIPTS, "holds %s: name the one the launcher starts in %s" % (", ".join(sorted(scripts)),
                                                                               ENTRY_KEY))
    if not scripts:
        return None, None
    script, text = next(iter(scripts.items()))
    return text, "%s %s" % (GUI_SCRIPTS, script)


def project_entry(project, described, tool, refuse):
    """The project's Entry (None: none), the key it comes from and the
    folder its layout is shipped from (None: the settings' app, holding
    Apps). Refuses an entry of the wrong form, a folder to ship that is
    not there or is the project itself, and an entry whose module that
    folder does not hold."""
    text, key = entry_text(described, tool, refuse)
    if text is None:
        return None, None, None
    entry = parse_entry(text)
    if entry is None:
        refuse(key, '"%s" %s' % (text, FORM))
    app_key = "[%s] app" % TABLE
    if "app" not in tool:
        app = os.path.join(project, "src")
        if not os.path.isdir(app):
            refuse(app_key, "is not given and the project holds no folder src; with %s, name the folder that holds "
                   "the module %s, whose contents are shipped" % (key, entry.module))
    else:
        if not tool["app"] or os.path.isabs(tool["app"]):
            refuse(app_key, "must name a folder relative to the project")
        app = os.path.abspath(os.path.join(project, tool["app"]))
        if not os.path.isdir(app):
            refuse(app_key, "%s is not a folder" % tool["app"])
    if os.path.isfile(os.path.join(app, "pyproject.toml")):
        refuse(app_key, "names the project's own folder, and with %s its whole contents are shipped; name the "
               "folder that holds the module %s, such as src" % (key, entry.module))
    fault = module_fault(app, entry, os.path.relpath(app, project))
    if fault:
        refuse(key, '"%s": %s' % (text, fault))
    return entry, key, os.path.abspath(app)
