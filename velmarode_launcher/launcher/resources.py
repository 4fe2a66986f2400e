"""The resources a release writes into its copy of the kit's launcher: the
project's icon group (or the one the image carries), a version resource
with the project's names and version, and an application manifest."""
import os

import pefile

from ..bounded_files import IMAGE_BOUND, read_file
from ..errors import Refusal
from .image_writer import Layout, NotKitImage, with_resource_section
from .resource_tree import RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_VERSION, Leaf, resource_section
from .version_numbers import version_numbers
from .version_resource import VersionFields, text_fault, version_resource
from . import icon_group

ENGLISH_US = 0x0409
MANIFEST_ID = 1                        # CREATEPROCESS_MANIFEST_RESOURCE_ID
VERSION_ID = 1
# Windows 10 and 11 (one identifier for both), paths beyond MAX_PATH where
# the system allows them, and no elevation.
MANIFEST = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
    </windowsSettings>
  </application>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
</assembly>
"""


class LauncherResources:
    """What a release writes: `name`, the launcher's name without .exe;
    `product`, the name the installers register (FileDescription and
    ProductName); `version`, the version as the project writes it;
    `numbers_from`, the version its four fixed numbers come from;
    `publisher` and `copyright` (None: left out); `icon`, the (size, bytes)
    images of the project's icon (None: the image's own)."""

    def __init__(self, name, version, numbers_from=None, product=None, publisher=None, copyright=None, icon=None):
        self.name, self.version, self.numbers_from = name, version, numbers_from or version
        self.product, self.publisher, self.copyright, self.icon = product or name, publisher, copyright, icon

    def fields(self):
        strings = {"FileVersion": self.version, "ProductVersion": self.version, "FileDescription": self.product,
                   "ProductName": self.product, "OriginalFilename": self.name + ".exe",
                   "InternalName": self.name + ".exe"}
        if self.publisher is not None:
            strings["CompanyName"] = self.publisher
        if self.copyright is not None:
            strings["LegalCopyright"] = self.copyright
        return VersionFields(version_numbers(self.numbers_from), strings)


def text_faults(texts):
    """The first (key, why) of the (key, text) pairs whose text a version
    resource cannot hold, or None."""
    for key, text in texts:
        fault = text is not None and text_fault(text)
        if fault:
            return key, fault
    return None


def overflow_fault(resources, texts):
    """Whether the version resource of the LauncherResources, each string
    within bounds, outgrows its 16-bit length as a whole: then (the key of
    the longest of the (key, text) pairs, why), else None."""
    try:
        version_resource(resources.fields())
    except ValueError:
        key = max((pair for pair in texts if pair[1] is not None), key=lambda pair: len(pair[1]))[0]
        return key, "the version resource's strings together outgrow its 64 KiB; shorten it"
    return None


def own_icon(data):
    """The icon leaves of the image `data`: what it carries, as it carries it."""
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    leaves = []
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id not in (RT_ICON, RT_GROUP_ICON):
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                leaves.append(Leaf(kind.id, str(name.name) if name.name is not None else name.id, language.id,
                                   pe.get_data(entry.OffsetToData, entry.Size)))
    return leaves


def leaves_for(resources, data):
    """The Leaf list of the LauncherResources, with the image `data`'s own
    icon when the project gives none."""
    icon = icon_group.leaves(resources.icon, ENGLISH_US) if resources.icon else own_icon(data)
    return icon + [Leaf(RT_VERSION, VERSION_ID, ENGLISH_US, version_resource(resources.fields())),
                   Leaf(RT_MANIFEST, MANIFEST_ID, ENGLISH_US, MANIFEST)]


def kit_image(path, option="--launcher"):
    """The bytes of the launcher image at path when the kit can write its
    resources; else a refusal in one line naming `option`."""
    data = read_file(path, IMAGE_BOUND, "%s %s" % (option, path))
    try:
        Layout(data)
    except NotKitImage as why:
        raise Refusal("%s %s is no launcher image the kit writes resources into: %s; nothing was written" % (
            option, path, why))
    return data


def write_launcher(source, target, resources, option="--launcher"):
    """Writes the launcher image `source` with the LauncherResources into the
    new file `target`, through a temporary file beside it."""
    data = kit_image(source, option)
    try:
        leaves = leaves_for(resources, data)
    except pefile.PEFormatError as error:
        raise Refusal("%s %s is no launcher image the kit writes resources into: its resources are damaged (%s); "
                      "nothing was written" % (option, source, error.value))
    image = with_resource_section(data, lambda address: resource_section(leaves, address))
    temporary = target + ".part"
    with open(temporary, "wb") as file:
        file.write(image)
    os.replace(temporary, target)
    return target
