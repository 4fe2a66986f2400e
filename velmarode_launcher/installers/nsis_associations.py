"""The setup program's registrations of the application's file types, URL
schemes and start at sign-in (associations.py), per user under
HKCU\\Software\\Classes, and the uninstaller's removal of exactly those: an
extension's default value is taken only where no other application's is,
and given back only while it is still the application's; a scheme's key
is removed only while its command is the application's. Start at sign-in
is a checked box on the finish page, and registered by a silent install;
an update keeps it as the user left it."""
from .associations import (REGISTERED_APPLICATIONS, RUN_KEY, capabilities_key, command, extension_default,
                           launcher_command, registered_keys, registry_values)
from .nsis_files import escape

# The installed folder in the texts, which quoted() writes as $INSTDIR once the rest is escaped.
FOLDER = "\0INSTDIR\0\\"
SHCNE_ASSOCCHANGED = 0x08000000
NOTIFY = "  System::Call 'shell32::SHChangeNotify(i %d, i 0, p 0, p 0)'  ; the shell shows the icons at once" % (
    SHCNE_ASSOCCHANGED)


def quoted(text):
    """An NSIS string of the text, FOLDER in it written as $INSTDIR."""
    return '"%s"' % escape(text).replace(FOLDER, "$INSTDIR\\")


def associations_of(product):
    return product.get("associations")


def variables(product):
    """The script's variables: whether a start at sign-in was registered
    before an update."""
    associations = associations_of(product)
    return ["Var HadLogin  ; the start at sign-in before the update"] if associations and (
        associations.start_on_login) else []


def finish_page(product):
    """The finish page's checked box "Start NAME when I sign in", before
    the page is inserted (the page's second box, which MUI2 offers as its
    read-me box)."""
    associations = associations_of(product)
    if not (associations and associations.start_on_login):
        return []
    return ['!define MUI_FINISHPAGE_SHOWREADME ""',
            '!define MUI_FINISHPAGE_SHOWREADME_TEXT "%s"' % escape(
                "Start %s when I sign in" % product.get("display_name", product["name"])).replace("&", "&&"),
            "!define MUI_FINISHPAGE_SHOWREADME_FUNCTION registerLogin"]


def functions(product):
    associations = associations_of(product)
    if not (associations and associations.start_on_login):
        return []
    return ["Function registerLogin",
            "  WriteRegStr HKCU %s %s %s" % (quoted(RUN_KEY), quoted(product["name"]),
                                             quoted(launcher_command(FOLDER, product["name"]))),
            "FunctionEnd"]


def before_update(product):
    """Lines run before an earlier version's uninstaller: whether it had the
    start at sign-in."""
    associations = associations_of(product)
    if not (associations and associations.start_on_login):
        return []
    return ["  ReadRegStr $HadLogin HKCU %s %s" % (quoted(RUN_KEY), quoted(product["name"])), "  ClearErrors"]


def register(product):
    """The install section's lines that register the associations; a
    write that fails goes to the section's label failed."""
    associations = associations_of(product)
    if not associations:
        return []
    name = product["name"]
    lines = ["  WriteRegStr HKCU %s %s %s" % (quoted(key), quoted(value_name), quoted(value))
             for key, value_name, value in registry_values(name, FOLDER, associations, product.get("app_id"),
                                                                        product.get("display_name"))]
    for index, file_type in enumerate(associations.file_types):
        key, progid = extension_default(name, file_type)
        # A value not there sets the error flag: the writes' errors are taken first.
        lines += ["  IfErrors failed", "  ReadRegStr $0 HKCU %s \"\"" % quoted(key), "  ClearErrors",
                  '  StrCmp $0 "" type%d_take' % index, "  StrCmp $0 %s type%d_take type%d_done" % (
                      quoted(progid), index, index),
                  "type%d_take:" % index, "  WriteRegStr HKCU %s \"\" %s" % (quoted(key), quoted(progid))]
        if file_type.content_type:
            lines.append("  WriteRegStr HKCU %s \"Content Type\" %s" % (quoted(key), quoted(file_type.content_type)))
        lines.append("type%d_done:" % index)
    if associations.start_on_login:
        # Silent: registered, unless an update finds it was not; shown, the finish page's box does it.
        lines += ["  IfSilent 0 login_done", '  StrCmp $UpdatePid "" login_write',
                  '  StrCmp $HadLogin "" login_done', "login_write:", "  Call registerLogin", "login_done:"]
    return lines + ([NOTIFY] if associations.starts_with_arguments else [])


def unregister(product):
    """The uninstall section's lines that remove exactly what register()
    and the finish page's box wrote."""
    associations = associations_of(product)
    if not associations:
        return []
    name = product["name"]
    run = command(FOLDER)
    lines = []
    for index, file_type in enumerate(associations.file_types):
        key, progid = extension_default(name, file_type)
        lines += ["  DeleteRegValue HKCU %s %s" % (quoted(key + "\\OpenWithProgids"), quoted(progid)),
                  "  DeleteRegKey /ifempty HKCU %s" % quoted(key + "\\OpenWithProgids"),
                  "  ReadRegStr $0 HKCU %s \"\"" % quoted(key), "  ClearErrors",
                  "  StrCmp $0 %s 0 untype%d_done" % (quoted(progid), index),
                  "  DeleteRegValue HKCU %s \"\"" % quoted(key)]
        if file_type.content_type:
            lines += ["  ReadRegStr $0 HKCU %s \"Content Type\"" % quoted(key), "  ClearErrors",
                      "  StrCmp $0 %s 0 untype%d_done" % (quoted(file_type.content_type), index),
                      "  DeleteRegValue HKCU %s \"Content Type\"" % quoted(key)]
        lines += ["untype%d_done:" % index, "  DeleteRegKey /ifempty HKCU %s" % quoted(key)]
    for index, scheme in enumerate(associations.url_schemes):
        key = "Software\\Classes\\" + scheme
        lines += ["  ReadRegStr $0 HKCU %s \"\"" % quoted(key + "\\shell\\open\\command"), "  ClearErrors",
                  "  StrCmp $0 %s 0 +2" % quoted(run), "  DeleteRegKey HKCU %s" % quoted(key)]
    lines += ["  DeleteRegKey HKCU %s" % quoted(key) for key in registered_keys(name, associations)]
    if associations.starts_with_arguments:
        lines += ["  DeleteRegKey /ifempty HKCU %s" % quoted(capabilities_key(name).rpartition("\\")[0]),
                  "  DeleteRegValue HKCU %s %s" % (quoted(REGISTERED_APPLICATIONS), quoted(name))]
    if associations.start_on_login:
        lines += ["  ReadRegStr $0 HKCU %s %s" % (quoted(RUN_KEY), quoted(name)), "  ClearErrors",
                  "  StrCmp $0 %s 0 +2" % quoted(launcher_command(FOLDER, name)),
                  "  DeleteRegValue HKCU %s %s" % (quoted(RUN_KEY), quoted(name))]
    return lines + ([NOTIFY] if associations.starts_with_arguments else [])
