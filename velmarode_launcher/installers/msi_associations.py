"""The Windows Installer package's registrations of the application's file
types, URL schemes and start at sign-in (associations.py), in the WiX
source that wixl builds: under HKCU for a per-user package, HKLM for a
per-machine one, each in a component that uninstalling removes. An
extension's default value is written only where no other application's
was found when the package was installed (a component condition on a
registry search); the start at sign-in is the Run value of the user's, or
with a per-machine package every user's, sign-in."""
from xml.sax.saxutils import escape as xml_escape

from .associations import RUN_KEY, extension_default, launcher_command, registry_values
from .msi_tables import formatted, run, table_file

FOLDER = "[INSTALLDIR]"
# A RegLocator row's Type: the value as it is, from the 64-bit registry.
RAW_VALUE_64 = 2 | 16
ROOTS = {"HKCU": "1", "HKLM": "2"}


def text(value):
    """A WiX attribute's text of a Formatted value: XML-escaped, each $ as
    wixl's variable for one (see msi.text)."""
    return xml_escape(value, {'"': "&quot;"}).replace("$", "$(var.Dollar)")


def literal(value):
    """A literal registry text in the Formatted Value column: [ ] { }
    escaped, the installed folder left as its property, and a leading #
    doubled, which would make it a number."""
    made = formatted(value).replace(formatted(FOLDER), FOLDER)
    return "#" + made if made.startswith("#") else made


def value_element(root, key, name, value, key_path=False):
    return '<RegistryValue Root="%s" Key="%s"%s Type="string" Value="%s"%s/>' % (
        root, text(formatted(key)), ' Name="%s"' % text(formatted(name)) if name else "", text(literal(value)),
        ' KeyPath="yes"' if key_path else "")


def identity(product):
    """The registrations as one text, which the ProductCode changes with."""
    associations = product.get("associations")
    if not associations:
        return ""
    # The AppUserModelID is the folder's, which the ProductCode changes with already.
    values = registry_values(product["name"], FOLDER, associations)
    return "\n".join("\0".join(value) for value in values) + "\nlogin=%s" % associations.start_on_login + "".join(
        "\n%s=%s" % (file_type.extension, file_type.content_type) for file_type in associations.file_types)


def searches(product):
    """Property lines: each extension's default value as found before the
    install, so that one of another application's is left alone."""
    associations = product.get("associations")
    if not associations:
        return []
    root = "HKLM" if product["per_machine"] else "HKCU"
    return ['<Property Id="EXTENSION_DEFAULT_%d"><RegistrySearch Id="ExtensionDefault%d" Root="%s" Key="%s" '
            'Type="raw" Win64="yes"/></Property>' % (index, index, root, text(formatted(extension_default(
                product["name"], file_type)[0]))) for index, file_type in enumerate(associations.file_types)]


def extension_condition(index, progid):
    """The condition of an extension's default value: none found, or the
    application's own."""
    return 'NOT EXTENSION_DEFAULT_%d OR EXTENSION_DEFAULT_%d = "%s"' % (index, index, progid)


def tables(package, product, work):
    """What wixl 0.101 does not write of the registrations, as table files
    for msibuild: the extension defaults' component conditions, and the
    RegLocator rows of the searches (it takes no search of a key's default
    value)."""
    associations = product.get("associations")
    if not associations or not associations.file_types:
        return []
    root = ROOTS["HKLM" if product["per_machine"] else "HKCU"]
    conditions = {"c_ExtensionDefault%d" % index: extension_condition(index, extension_default(
        product["name"], file_type)[1]) for index, file_type in enumerate(associations.file_types)}
    components = [line.split("\t") for line in run(["msiinfo", "export", package, "Component"], "msiinfo").splitlines()[
        3:] if line.strip()]
    components = [row[:4] + [conditions.get(row[0], row[4])] + row[5:] for row in components]
    locators = [("ExtensionDefault%d" % index, root, extension_default(product["name"], file_type)[0], "",
                 str(RAW_VALUE_64)) for index, file_type in enumerate(associations.file_types)]
    return [table_file(package, "Component", components, work), table_file(package, "RegLocator", locators, work)]


def components(product, code):
    """The component lines, and the components' ids, of the
    registrations; `code(*parts)` gives a component's GUID."""
    associations = product.get("associations")
    if not associations:
        return [], []
    root = "HKLM" if product["per_machine"] else "HKCU"
    name = product["name"]
    values = registry_values(name, FOLDER, associations, product.get("app_id"), product.get("display_name"))
    lines, made = [], []
    if values:
        lines = ['<Component Id="c_Associations" Guid="%s" Win64="yes">' % code("associations")]
        lines += [value_element(root, key, value_name, value, key_path=index == len(values) - 1)
                  for index, (key, value_name, value) in enumerate(values)]
        lines.append('</Component>')
        made = ["c_Associations"]
    for index, file_type in enumerate(associations.file_types):
        key, progid = extension_default(name, file_type)
        component = "c_ExtensionDefault%d" % index  # its condition: see tables()
        lines += ['<Component Id="%s" Guid="%s" Win64="yes">' % (component, code("extension", file_type.extension)),
                  value_element(root, key, "", progid, key_path=True)]
        if file_type.content_type:
            lines.append(value_element(root, key, "Content Type", file_type.content_type))
        lines.append('</Component>')
        made.append(component)
    if associations.start_on_login:
        lines += ['<Component Id="c_StartOnLogin" Guid="%s" Win64="yes">' % code("start-on-login"),
                  value_element(root, RUN_KEY, name, launcher_command(FOLDER, name), key_path=True),
                  '</Component>']
        made.append("c_StartOnLogin")
    return lines, made
