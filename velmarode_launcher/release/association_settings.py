"""The file types, URL schemes and start at sign-in of a project's
[tool.velmarode-launcher] table, beyond what each value's declaration
checks (setting_keys.py): a type's icon, checked whole as the launcher's
icon is, and an extension or scheme given twice; each refusal names the
key, before anything is made."""
import os

from ..installers.associations import Associations, FileType, duplicate
from ..launcher.icon_images import IconError, icon_images
from ..png_check import icon_fault
from .update_settings import TABLE


def type_icon(source, where, given):
    """The absolute path of a file type's icon `given`, checked whole."""
    if not given or os.path.isabs(given):
        source.refuse(where, '"%s" must name an icon file relative to the project' % given)
    path = os.path.abspath(os.path.join(source.folder, given))
    if not os.path.isfile(path):
        source.refuse(where, "%s is not there" % given)
    fault = icon_fault(path)
    if not fault:
        try:
            icon_images(path)
        except IconError as error:
            fault = str(error)
    if fault:
        source.refuse(where, "%s %s" % (given, fault[len("it "):] if fault.startswith("it ") else fault))
    return path


def association_values(source, exe_name):
    """associations, the Associations the installers register, and
    document_icons, the (icon file, file name in the folder) pairs the
    bundle writes: NAME.EXT.ico beside the launcher NAME.exe (`exe_name`)
    for a type with an icon of its own."""
    file_types, icons = [], []
    for number, item in enumerate(source.value("file-types"), 1):
        extension = item["extension"].lower()
        icon = None
        if "icon" in item:
            icon = "%s%s.ico" % (exe_name, extension)
            icons.append((type_icon(source, "[%s] file-types, table %d, icon" % (TABLE, number), item["icon"]), icon))
        content_type = item.get("content-type")
        file_types.append(FileType(extension, item["description"], icon, content_type.lower() if content_type else
                                   None))
    twice = duplicate(file_type.extension for file_type in file_types)
    if twice:
        source.refuse("[%s] file-types" % TABLE, "names %s twice" % twice)
    schemes = source.value("url-schemes")
    twice = duplicate(schemes)
    if twice:
        source.refuse("[%s] url-schemes" % TABLE, "names %s twice" % twice)
    return dict(associations=Associations(file_types, [scheme.lower() for scheme in schemes],
                                          source.value("start-on-login")), document_icons=icons)
