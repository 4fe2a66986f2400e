"""The NSIS script of the setup program: its pages and version fields
(nsis_pages.py), then what it does: the section that installs, over an
earlier version, and registers the product, and the uninstaller's section
that removes exactly that, with the kit's own data of the application."""
from . import install_compile, nsis_associations
from .nsis_data import KEEP_DATA, data_removal
from .nsis_files import HELD, escape, staged_path
from .nsis_folder_list import ENTRY_FAULT_FUNCTION, installed_list_lines, removal_lines
from .nsis_pages import UNINSTALL_KEY, declarations, running_functions, shown_name
from .shared import empty_folders

UNINSTALLER = "uninstall.exe"

# Sets a shortcut's System.AppUserModel.ID through the shell link's property
# store (IPersistFile and IPropertyStore by their vtable slots), as Windows
# documents it; the shortcut's path in $R0, the ID in $R1; uses $0 to $6. A
# shortcut that cannot take it stays as it is.
APP_ID_FUNCTION = [
    "Function setAppUserModelId",
    "  System::Call 'ole32::CoCreateInstance(g \"{00021401-0000-0000-C000-000000000046}\", p 0, i 1, "
    "g \"{000214F9-0000-0000-C000-000000000046}\", *p .r1) i .r0'  ; a ShellLink's IShellLinkW",
    "  IntCmp $0 0 0 app_id_done app_id_done",
    "  System::Call '$1->0(g \"{0000010b-0000-0000-C000-000000000046}\", *p .r2) i .r0'  ; IPersistFile",
    "  IntCmp $0 0 0 app_id_link app_id_link",
    "  System::Call '$2->5(w \"$R0\", i 2) i .r0'  ; Load, read and write",
    "  IntCmp $0 0 0 app_id_file app_id_file",
    "  System::Call '$1->0(g \"{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}\", *p .r6) i .r0'  ; IPropertyStore",
    "  IntCmp $0 0 0 app_id_file app_id_file",
    # PKEY_AppUserModel_ID, and a PROPVARIANT of type VT_LPWSTR (31) with the text at offset 8.
    "  System::Call '*(&g16 \"{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}\", i 5) p .r3'",
    "  System::Call '*(&w129 \"$R1\") p .r5'",
    "  System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, &i8 0) p .r4'",
    "  System::Call '$6->6(p r3, p r4) i .r0'  ; SetValue",
    "  IntCmp $0 0 0 app_id_store app_id_store",
    "  System::Call '$6->7() i .r0'  ; Commit",
    "  IntCmp $0 0 0 app_id_store app_id_store",
    "  System::Call '$2->6(w \"$R0\", i 1) i .r0'  ; Save",
    "app_id_store:",
    "  System::Free $3",
    "  System::Free $4",
    "  System::Free $5",
    "  System::Call '$6->2()'",
    "app_id_file:",
    "  System::Call '$2->2()'",
    "app_id_link:",
    "  System::Call '$1->2()'",
    "app_id_done:",
    "FunctionEnd",
]


def script(product, files, folders, size, signing_step, icon):
    """The NSIS script of the product (a dict: name, version, numbers (the
    four of the version resource, dotted), publisher, copyright, homepage and
    help_link (each None: none), display_name (the name users see), license (the license page's file beside
    the script, or None: no such page), desktop_shortcut, app_id (the
    shortcuts' AppUserModelID or None), and output, the installer's file
    name in the work folder), installing `files` and `folders` (relative,
    with backslashes) of `size` bytes, with the icon file `icon` and the
    signing step's command (None: not signed). Literal texts are escaped;
    $INSTDIR and the like are NSIS's own variables."""
    # The shortcuts are named as users see the application.
    shown = escape(shown_name(product))
    shortcuts = ["$SMPROGRAMS\\%s.lnk" % shown] + (["$DESKTOP\\%s.lnk" % shown] if product["desktop_shortcut"] else [])
    lines = declarations(product, icon) + [
        "Var UpdatePid  ; the application's process with /UPDATE=, else empty",
        "Var Restart  ; 1 unless /NORESTART",
    ] + ["Var HadShortcut%d" % index for index in range(len(shortcuts))] + nsis_associations.variables(product)
    if signing_step:
        # "= 0": a signing that fails stops makensis, so a token's wrong PIN is not tried again.
        lines += ["!finalize '%s' = 0" % signing_step, "!uninstfinalize '%s' = 0" % signing_step]
    lines += running_functions(product) + [
        # /UPDATE=PID: the application's update, started by it: wait for it
        # to end, install silently where it is installed, keep the user's
        # shortcuts as they are, and start it again unless /NORESTART.
        "Function .onInit",
        "  InitPluginsDir",
        '  File "/oname=$PLUGINSDIR\\%s" "%s"' % (HELD, HELD),
        "  ${GetParameters} $R0",
        "  ClearErrors",
        '  ${GetOptions} $R0 "/UPDATE=" $UpdatePid',
        "  IfErrors 0 +2",
        '  StrCpy $UpdatePid ""',
        '  StrCpy $Restart "1"',
        "  ClearErrors",
        '  ${GetOptions} $R0 "/NORESTART" $R1',
        "  IfErrors +2",
        '  StrCpy $Restart ""',
        "  ClearErrors",
        "FunctionEnd",
        "Function un.onInit",
        "  InitPluginsDir",
        '  File "/oname=$PLUGINSDIR\\%s" "%s"' % (HELD, HELD),
        "FunctionEnd",
    ] + ENTRY_FAULT_FUNCTION + (APP_ID_FUNCTION if product["app_id"] else []) + nsis_associations.functions(product) + (
        install_section(product, files, folders, size, shortcuts)) + (
        uninstall_section(product, shortcuts))
    return "\n".join(lines) + "\n"


def install_section(product, files, folders, size, shortcuts):
    name = escape(product["name"])
    key = '"%s"' % escape(UNINSTALL_KEY + product["name"])
    launcher = "$INSTDIR\\%s.exe" % name
    lines = [
        "Section",
        "  SetShellVarContext current",
        # The application's process, at most 60 s; then the launcher, its
        # parent, which ends right after it.
        '  StrCmp $UpdatePid "" update_waited',
        "  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $UpdatePid) p .r0'  ; SYNCHRONIZE",
        "  IntPtrCmp $0 0 update_held",
        "  System::Call 'kernel32::WaitForSingleObject(p r0, i 60000) i .r1'",
        "  System::Call 'kernel32::CloseHandle(p r0)'",
        "update_held:",
        "  StrCpy $R9 0",
        "update_retry:",
        '  StrCpy $R0 "$INSTDIR"',
        "  Call heldIn",
        '  StrCmp $R5 "" update_waited',
        "  IntOp $R9 $R9 + 1",
        "  IntCmp $R9 100 update_waited",
        "  Sleep 100",
        "  Goto update_retry",
        "update_waited:",
        # Silent, the pages' look is taken here; shown, again, for a start
        # since Install was chosen.
        "  Call waitForInstalledFolders",
    ] + sum([['  StrCpy $HadShortcut%d ""' % index, '  IfFileExists "%s" 0 +2' % shortcut,
              '  StrCpy $HadShortcut%d "1"' % index] for index, shortcut in enumerate(shortcuts)], []) + (
        nsis_associations.before_update(product)) + [
        # An earlier version's own uninstaller removes what it installed; run
        # in place (_?=) it waits, and leaves itself to be removed here.
        '  ReadRegStr $0 HKCU %s "InstallLocation"' % key,
        '  StrCmp $0 "" fresh',
        '  IfFileExists "$0\\%s" 0 fresh' % UNINSTALLER,
        "  ExecWait '\"$0\\%s\" /S %s _?=$0'" % (UNINSTALLER, KEEP_DATA),
        '  Delete "$0\\%s"' % UNINSTALLER,
        '  RMDir "$0"',
        "fresh:",
        "  ClearErrors",
        '  CreateDirectory "$INSTDIR"',
        '  IfFileExists "$INSTDIR\\*.*" 0 failed',
    ]
    current = None
    for index, relative in enumerate(files):
        parent, _, base = relative.rpartition("\\")
        if parent != current:
            lines.append('  SetOutPath "$INSTDIR%s"' % ("\\" + escape(parent) if parent else ""))
            current = parent
        lines.append('  File "/oname=%s" "%s"' % (escape(base), staged_path(index)))
    # The application's empty folders, as its archive holds them.
    lines += ['  CreateDirectory "$INSTDIR\\%s"' % escape(relative) for relative in empty_folders(files, folders)]
    lines += [
        "  IfErrors failed",
        '  SetOutPath "$INSTDIR"  ; the shortcuts\' working directory',
    ] + install_compile.nsis_lines() + [
        '  WriteUninstaller "$INSTDIR\\%s"' % UNINSTALLER,
    ] + installed_list_lines()
    for index, shortcut in enumerate(shortcuts):
        # An update makes again only the shortcuts that were there before it.
        lines += ['  StrCmp $UpdatePid "" shortcut%d_make' % index,
                  '  StrCmp $HadShortcut%d "" shortcut%d_done' % (index, index), "shortcut%d_make:" % index,
                  '  CreateShortcut "%s" "%s" "" "%s" 0' % (shortcut, launcher, launcher)]
        if product["app_id"]:
            lines += ['  StrCpy $R0 "%s"' % shortcut, '  StrCpy $R1 "%s"' % escape(product["app_id"]),
                      "  Call setAppUserModelId"]
        lines.append("shortcut%d_done:" % index)
    # A text the project does not give is not registered, rather than empty.
    given = [(value_name, product[key]) for value_name, key in (
        ("Publisher", "publisher"), ("URLInfoAbout", "homepage"), ("HelpLink", "help_link")) if product[key]]
    values = [("DisplayName", escape(shown_name(product))), ("DisplayVersion", escape(product["version"]))] + [
        (value_name, escape(value)) for value_name, value in given] + [
        ("DisplayIcon", launcher), ("InstallLocation", "$INSTDIR"),
        ("UninstallString", '$\\"$INSTDIR\\%s$\\"' % UNINSTALLER),
        ("QuietUninstallString", '$\\"$INSTDIR\\%s$\\" /S' % UNINSTALLER)]
    lines += ['  WriteRegStr HKCU %s "%s" "%s"' % (key, value_name, value) for value_name, value in values]
    lines += ['  WriteRegDWORD HKCU %s "%s" %d' % (key, value_name, value) for value_name, value in
              (("EstimatedSize", (size + 1023) // 1024), ("NoModify", 1), ("NoRepair", 1))]
    return lines + ["  IfErrors failed"] + nsis_associations.register(product) + [
        "  IfErrors failed",
        '  StrCmp $UpdatePid "" installed',
        '  StrCmp $Restart "" installed',
        '  Exec "$\\"%s$\\""' % launcher,
        "installed:",
        "  Return",
        "failed:",
        "  SetErrorLevel 2",
        '  Abort "Cannot install into $INSTDIR"',
        "SectionEnd",
    ]


def uninstall_section(product, shortcuts):
    """Exactly what the folder's list names (what the installer put there,
    or the update by delta that replaced it); folders only when empty, so that what the user or the application added stays;
    then the kit's data of the application, unless a newer version replaces
    this one."""
    lines = [
        'Section "Uninstall"',
        "  SetShellVarContext current",
        "  Call un.waitForInstallFolder  ; silent, the confirm page's look is taken here",
    ] + removal_lines() + [
        # Started from the install folder, the uninstaller goes on in a copy
        # of itself and ends the one started; that one may not have ended yet
        # when the copy removes it (seen under Wine 10), so the removal is
        # retried for a while. Run in place (_?=), it cannot remove itself:
        # whoever ran it does.
        '  StrCmp $EXEDIR $INSTDIR uninstaller_removed',
        "  StrCpy $R9 0",
        "uninstaller_retry:",
        "  ClearErrors",
        '  Delete "$INSTDIR\\%s"' % UNINSTALLER,
        "  IfErrors 0 uninstaller_removed",
        "  IntOp $R9 $R9 + 1",
        "  IntCmp $R9 50 uninstaller_removed 0 uninstaller_removed",
        "  Sleep 100",
        "  Goto uninstaller_retry",
        "uninstaller_removed:",
    ]
    lines += ['  Delete "%s"' % shortcut for shortcut in shortcuts]
    return lines + [
        "  DeleteRegKey HKCU \"%s\"" % escape(UNINSTALL_KEY + product["name"]),
    ] + nsis_associations.unregister(product) + [
        '  RMDir "$INSTDIR"',
    ] + data_removal(product["name"]) + [
        "SectionEnd",
    ]
