"""The setup program's face: its title, icon, pages (Modern UI 2, which
Debian's nsis carries) and version fields, and the prompt it and the
uninstaller show while the application runs. The sections that do the work
are nsis_script.py's."""
from .nsis_associations import finish_page
from .nsis_files import HELD, escape

# The status a setup program or uninstaller ends with when the application
# runs and is not closed (silently, at once): nothing was changed.
RUNNING_STATUS = 3
UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"


def shown_name(product):
    """The name users see: the product's display_name, else its name."""
    return product.get("display_name") or product["name"]


def declarations(product, icon):
    """The script's first lines: the setup program's settings, title,
    pages and version fields, for the product (see nsis_script.script())
    with the icon file `icon`."""
    name, shown = escape(product["name"]), escape(shown_name(product))
    title = "%s %s" % (shown, escape(product["version"]))
    lines = [
        "Unicode true",
        "!include MUI2.nsh",
        "!include FileFunc.nsh",
        "Target amd64-unicode",
        "SetCompressor /SOLID lzma",
        # No search for files of equal bytes: it compares each file with every earlier one of its size,
        # which took minutes for folders of many files of one size; the solid block compresses repeats.
        "SetDatablockOptimize off",
        "SetDateSave off  ; no file time of the build machine inside",
        "RequestExecutionLevel user",
        "AllowSkipFiles off",
        # The name, and as a label shows it (& doubled, not taken for a key).
        'Name "%s" "%s"' % (shown, shown.replace("&", "&&")),
        'Caption "%s Setup"' % title,
        'UninstallCaption "%s Uninstall"' % title,
        'BrandingText " "  ; a space: no line of the installer system',
        '!define MUI_ICON "%s"' % escape(icon),
        '!define MUI_UNICON "%s"' % escape(icon),
        'OutFile "%s"' % escape(product["output"]),  # makensis runs in the work folder
        'InstallDir "$LOCALAPPDATA\\Programs\\%s"' % name,
        'InstallDirRegKey HKCU "%s" "InstallLocation"' % escape(UNINSTALL_KEY + product["name"]),
    ] + welcome_page(product)
    if product["license"]:
        lines.append('!insertmacro MUI_PAGE_LICENSE "%s"' % escape(product["license"]))
    lines += [
        # Install is chosen on the folder's page: the running application is
        # looked for then, before the progress page starts.
        "!define MUI_PAGE_CUSTOMFUNCTION_LEAVE waitForInstalledFolders",
        "!insertmacro MUI_PAGE_DIRECTORY",
        "!insertmacro MUI_PAGE_INSTFILES",
        "!define MUI_FINISHPAGE_NOAUTOCLOSE  ; the progress page stays until Next, with its details",
        "!define MUI_FINISHPAGE_RUN",
        "!define MUI_FINISHPAGE_RUN_FUNCTION startApplication",
    ] + finish_page(product) + [
        "!insertmacro MUI_PAGE_FINISH",
        "!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.waitForInstallFolder",
        "!insertmacro MUI_UNPAGE_CONFIRM",
        "!insertmacro MUI_UNPAGE_INSTFILES",
        '!insertmacro MUI_LANGUAGE "English"',
    ]
    return lines + version_fields(product)


def welcome_page(product):
    """The welcome page: the picture made from the application's icon (also
    the finish page's), and a text without Modern UI's paragraph on closing
    applications to spare a reboot, which a per-user install never needs."""
    lines = ['!define MUI_WELCOMEFINISHPAGE_BITMAP "%s"' % escape(product["welcome"])] if product.get(
        "welcome") else []
    return lines + [
        '!define MUI_WELCOMEPAGE_TEXT "Setup will guide you through the installation of $(^NameDA), for you alone, '
        'into a folder of your own.$\\r$\\n$\\r$\\n$_CLICK"',
        "!insertmacro MUI_PAGE_WELCOME",
    ]


def version_fields(product):
    """The setup program's version resource: the four numbers, and the
    texts a project gives (a field it does not give is left out)."""
    numbers = product["numbers"]
    fields = [("ProductName", shown_name(product)), ("FileDescription", shown_name(product) + " Setup"),
              ("FileVersion", product["version"]), ("ProductVersion", product["version"]),
              ("CompanyName", product["publisher"]), ("LegalCopyright", product["copyright"])]
    return ["VIProductVersion %s" % numbers, "VIFileVersion %s" % numbers] + [
        'VIAddVersionKey /LANG=${LANG_ENGLISH} "%s" "%s"' % (field, escape(value)) for field, value in fields if value]


def running_functions(product):
    """The functions that find the application running, for the setup
    program and (prefixed un.) its uninstaller: a running program holds its
    image and DLLs (those listed in HELD), which then cannot be opened for
    writing. While it runs, a box asks to close it and retry; Cancel (and a
    silent run at once) ends with RUNNING_STATUS, nothing changed."""
    prompt = escape("%s is running. Close it, then choose Retry." % shown_name(product))
    lines = []
    for prefix in ("", "un."):
        lines += [
            "Function %sheldIn  ; the folder in $R0; $R5 is 1 when a running program holds a file of it" % prefix,
            '  StrCpy $R5 ""',
            '  FileOpen $R2 "$PLUGINSDIR\\%s" r' % HELD,
            "held_next:",
            "  ClearErrors",
            "  FileReadUTF16LE $R2 $R3",
            "  IfErrors held_done",
            "  StrCpy $R3 $R3 -1  ; the line without its end",
            '  IfFileExists "$R0\\$R3" 0 held_next',
            '  FileOpen $R1 "$R0\\$R3" a',
            "  IfErrors held_found",
            "  FileClose $R1",
            "  Goto held_next",
            "held_found:",
            '  StrCpy $R5 "1"',
            "held_done:",
            "  FileClose $R2",
            "FunctionEnd",
            "Function %swaitWhileRunning  ; the folder in $R0" % prefix,
            "running_check:",
            "  Call %sheldIn" % prefix,
            '  StrCmp $R5 "" 0 +2',
            "  Return",
            '  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "%s" /SD IDCANCEL IDRETRY running_check' % prompt,
            "  SetErrorLevel %d" % RUNNING_STATUS,
            "  Quit",
            "FunctionEnd",
        ]
    key = '"%s"' % escape(UNINSTALL_KEY + product["name"])
    return lines + [
        # The target and the earlier version's folder, when it is another.
        "Function waitForInstalledFolders",
        '  StrCpy $R0 "$INSTDIR"',
        "  Call waitWhileRunning",
        '  ReadRegStr $R0 HKCU %s "InstallLocation"' % key,
        '  StrCmp $R0 "" installed_waited',
        '  StrCmp $R0 "$INSTDIR" installed_waited',
        "  Call waitWhileRunning",
        "installed_waited:",
        "FunctionEnd",
        "Function un.waitForInstallFolder",
        '  StrCpy $R0 "$INSTDIR"',
        "  Call un.waitWhileRunning",
        "FunctionEnd",
        # The finish page's "Run NAME", checked: the launcher, from its folder.
        "Function startApplication",
        '  SetOutPath "$INSTDIR"',
        '  Exec "$\\"$INSTDIR\\%s.exe$\\""' % escape(product["name"]),
        "FunctionEnd",
    ]
