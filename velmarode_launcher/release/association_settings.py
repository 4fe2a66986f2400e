"""The file types, URL schemes and start at sign-in of a project's
[tool.velmarode-launcher] table, checked as the table is read: each
refusal names the key, before anything is made."""
import os

from ..errors import Refusal
from ..installers.associations import (Associations, FileType, content_type_fault, description_fault, duplicate,
                                       extension_fault, scheme_fault)
from ..launcher.icon_images import IconError, icon_images
from ..png_check import icon_fault

FILE_TYPE_KEYS = ("extension", "description", "icon", "content-type")


class DocumentIcon:
    """A file type's own icon: `source`, the project's .ico or PNG, and
    `file`, the .ico file's name in the shipped folder, beside the
    launcher."""

    def __init__(self, source, file):
        self.source, self.file = source, file


def association_settings(path, table, tool, project, exe_name):
    """The Associations of the table's values `tool` (of pyproject.toml
    `path` in the folder `project`), and the DocumentIcons they ship: the
    launcher NAME.exe (`exe_name`) gets NAME.EXT.ico beside it for a type
    with an icon."""

    def refuse(key, text):
        raise Refusal("%s: [%s] %s %s" % (path, table, key, text))

    file_types, icons = [], []
    given = tool.get("file-types", [])
    if not isinstance(given, list) or not all(isinstance(item, dict) for item in given):
        refuse("file-types", "must be a list of tables, such as [[%s.file-types]] with extension and description"
               % table)
    for number, item in enumerate(given, 1):
        key = "file-types[%d]" % number
        unknown = sorted(set(item) - set(FILE_TYPE_KEYS))
        if unknown:
            refuse("%s.%s" % (key, unknown[0]), "is not a key of a file type: give %s" % ", ".join(FILE_TYPE_KEYS))
        for part in ("extension", "description"):
            if not isinstance(item.get(part), str):
                refuse("%s.%s" % (key, part), "is needed, as a string")
        for part in ("icon", "content-type"):
            if part in item and not isinstance(item[part], str):
                refuse("%s.%s" % (key, part), "must be a string")
        fault = extension_fault(item["extension"])
        if fault:
            refuse("%s.extension" % key, '"%s" %s' % (item["extension"], fault))
        fault = description_fault(item["description"])
        if fault:
            refuse("%s.description" % key, fault)
        if "content-type" in item and content_type_fault(item["content-type"]):
            refuse("%s.content-type" % key, '"%s" %s' % (item["content-type"], content_type_fault(item["content-type"])))
        extension = item["extension"].lower()
        icon = None
        if "icon" in item:
            source = os.path.join(project, item["icon"])
            if not os.path.isfile(source):
                refuse("%s.icon" % key, "%s is not there" % item["icon"])
            try:
                fault = icon_fault(source)
                if not fault:
                    icon_images(source)
            except IconError as error:
                fault = str(error)
            if fault:
                refuse("%s.icon" % key, "%s %s" % (item["icon"], fault[len("it "):] if fault.startswith("it ") else
                                                     fault))
            icon = "%s%s.ico" % (exe_name, extension)
            icons.append(DocumentIcon(source, icon))
        file_types.append(FileType(extension, item["description"], icon, (item.get("content-type") or "").lower()
                                   or None))
    twice = duplicate(file_type.extension for file_type in file_types)
    if twice:
        refuse("file-types", "names %s twice" % twice)
    schemes = tool.get("url-schemes", [])
    if not isinstance(schemes, list) or not all(isinstance(scheme, str) for scheme in schemes):
        refuse("url-schemes", "must be a list of strings, such as [\"notes\"]")
    for scheme in schemes:
        fault = scheme_fault(scheme)
        if fault:
            refuse("url-schemes", '"%s" %s' % (scheme, fault))
    twice = duplicate(schemes)
    if twice:
        refuse("url-schemes", "names %s twice" % twice)
    start_on_login = tool.get("start-on-login", False)
    if not isinstance(start_on_login, bool):
        refuse("start-on-login", "must be true or false")
    return Associations(file_types, [scheme.lower() for scheme in schemes], start_on_login), icons
