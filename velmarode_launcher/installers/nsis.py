"""Makes a per-user Windows installer of a shipped folder with Debian's
makensis (x86-64, Unicode): no installer stub or archive format of its own.

DIR is checked first as check-bundle checks it, with NAME.exe as its
launcher; the installer is not built when the check fails. The installer
installs without elevation into %LOCALAPPDATA%\\Programs\\NAME (a directory
page, or /D= when silent with /S), makes a Start-menu shortcut NAME (and one
on the desktop with --desktop-shortcut) carrying the AppUserModelID of the
folder's fault reporter, and registers under the current
user's Uninstall key. Over an earlier version of NAME, the earlier version's
own uninstaller first removes what it installed. The uninstaller removes
exactly the files, shortcuts and key the installer made, the files Python
compiled from its .py files (__pycache__\\NAME.*.pyc), and folders only when
they are then empty: what the user or the application added stays. Both
carry the launcher's own icon.

The same folder, options and SOURCE_DATE_EPOCH (else the commit time) give
the same bytes. With --sign (the options of scripts/build --sign) the
installer and its uninstaller are signed; the launcher in DIR must be signed
already, and is shipped as it is.
"""
import os
import shlex
import subprocess

from ..check.names import entry_named, per_user_place
from ..command_line import OneLineParser
from ..errors import Refusal
from ..kit_command import kit_command
from ..signing.options import environment_without_password, signing_options
from .shared import (add_installer_arguments, add_product_arguments, check_inputs, compiled_files, empty_folders,
                     finish, folder_contents, launcher_icon, require_tools, shortcut_app_id, work_folder)

UNINSTALLER = "uninstall.exe"
STAGED = "files"  # the folder, beside the script, of the files it installs
# Lists beside the script that the installer and the uninstaller carry and
# read as they run, one path a line: makensis takes time with the square of
# the number of distinct texts in a script, so paths are texts only where
# a file is written.
HELD = "held.txt"  # the files a running program holds
REMOVED = "removed.txt"  # what the uninstaller removes: f and a file or pattern, d and a folder
UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"


def escape(text):
    """A literal text for an NSIS string: $ and " escaped. makensis reads
    $%NAME% and ${NAME} as it reads a line, before it takes $$ for $, so a %
    or { after a $ is written as the define of its character, ${U+25} or
    ${U+7B}, whose result makensis does not read again."""
    escaped = []
    for index, character in enumerate(text):
        if character == "$":
            escaped.append("$$")
        elif character == '"':
            escaped.append('$\\"')
        elif character in "%{" and index > 0 and text[index - 1] == "$":
            escaped.append("${U+%X}" % ord(character))
        else:
            escaped.append(character)
    return "".join(escaped)


# Staged files per folder: makensis reads the whole folder of each source it
# is given, so that files sharing one folder cost it time with the square of
# their number; a folder per file costs more to make and remove.
STAGED_PER_FOLDER = 8


def staged_path(index):
    """Where stage_files puts the file of this index, relative to the script."""
    return "%s/%d/%d" % (STAGED, index // STAGED_PER_FOLDER, index % STAGED_PER_FOLDER)


def stage_files(folder, files, work):
    """Each file under a name made of its index, in a folder STAGED beside
    the script: makensis expands $%...% and ${...} in a source path as it
    reads it, and takes no escape for $ there, so no name of the user's is
    one. A hard link where the file system allows one (cheaper to remove
    than a symbolic link to a long path), else a symbolic link."""
    os.mkdir(os.path.join(work, STAGED))
    for index, relative in enumerate(files):
        if index % STAGED_PER_FOLDER == 0:
            os.mkdir(os.path.join(work, STAGED, str(index // STAGED_PER_FOLDER)))
        source = os.path.join(folder, relative.replace("\\", os.sep))
        try:
            os.link(source, os.path.join(work, staged_path(index)), follow_symlinks=False)
        except OSError:
            os.symlink(source, os.path.join(work, staged_path(index)))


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
    """The NSIS script of the product (a dict: name, version, publisher,
    desktop_shortcut, app_id, the shortcuts' AppUserModelID or None, and
    output, the installer's file name in the work folder), installing `files` and `folders` (relative, with backslashes)
    of `size` bytes, with the icon file `icon` and the signing step's
    command (None: not signed). Literal texts are escaped; $INSTDIR and the
    like are NSIS's own variables."""
    name = escape(product["name"])
    key = '"%s"' % escape(UNINSTALL_KEY + product["name"])
    launcher = "$INSTDIR\\%s.exe" % name
    shortcuts = ["$SMPROGRAMS\\%s.lnk" % name] + (["$DESKTOP\\%s.lnk" % name] if product["desktop_shortcut"] else [])
    lines = [
        "Unicode true",
        "!include FileFunc.nsh",
        "Var UpdatePid  ; the application's process with /UPDATE=, else empty",
        "Var Restart  ; 1 unless /NORESTART",
    ] + ["Var HadShortcut%d" % index for index in range(len(shortcuts))] + [
        "Target amd64-unicode",
        "SetCompressor /SOLID lzma",
        "SetDateSave off  ; no file time of the build machine inside",
        "RequestExecutionLevel user",
        "AllowSkipFiles off",
        'Icon "%s"' % escape(icon),
        'UninstallIcon "%s"' % escape(icon),
        'Name "%s"' % name,
        'OutFile "%s"' % escape(product["output"]),  # makensis runs in the work folder
        'InstallDir "$LOCALAPPDATA\\Programs\\%s"' % name,
        'InstallDirRegKey HKCU %s "InstallLocation"' % key,
        "Page directory",
        "Page instfiles",
        "UninstPage uninstConfirm",
        "UninstPage instfiles",
    ]
    if signing_step:
        # "= 0": a signing that fails stops makensis, so a token's wrong PIN is not tried again.
        lines += ["!finalize '%s' = 0" % signing_step, "!uninstfinalize '%s' = 0" % signing_step]
    # A running program holds its image and DLLs (those listed in HELD):
    # checked in the earlier version's folder and the target before anything
    # is changed.
    lines += [
        "Function heldIn  ; the folder in $R0; $R5 is 1 when a running program holds a file of it",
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
        "Function refuseWhenRunning  ; the folder in $R0",
        "  Call heldIn",
        '  StrCmp $R5 "" 0 running',
        "  Return",
        "running:",
        "  SetErrorLevel 3",
        '  Abort "%s is running: close it, then run the installer again"' % name,
        "FunctionEnd",
        # /UPDATE=PID: the application's update, started by it: wait for it
        # to end, install silently where it is installed, keep the user's
        # shortcuts as they are, and start it again unless /NORESTART.
        "Function .onInit",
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
    ] + (APP_ID_FUNCTION if product["app_id"] else []) + [
        "Section",
        "  SetShellVarContext current",
        "  InitPluginsDir",
        '  File "/oname=$PLUGINSDIR\\%s" "%s"' % (HELD, HELD),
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
        '  StrCpy $R0 "$INSTDIR"',
        "  Call refuseWhenRunning",
    ] + sum([['  StrCpy $HadShortcut%d ""' % index, '  IfFileExists "%s" 0 +2' % shortcut,
              '  StrCpy $HadShortcut%d "1"' % index] for index, shortcut in enumerate(shortcuts)], []) + [
        # An earlier version's own uninstaller removes what it installed; run
        # in place (_?=) it waits, and leaves itself to be removed here.
        '  ReadRegStr $0 HKCU %s "InstallLocation"' % key,
        '  StrCmp $0 "" fresh',
        '  IfFileExists "$0\\%s" 0 fresh' % UNINSTALLER,
        "  StrCpy $R0 $0",
        "  Call refuseWhenRunning",
        "  ExecWait '\"$0\\%s\" /S _?=$0'" % UNINSTALLER,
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
        '  WriteUninstaller "$INSTDIR\\%s"' % UNINSTALLER,
    ]
    for index, shortcut in enumerate(shortcuts):
        # An update makes again only the shortcuts that were there before it.
        lines += ['  StrCmp $UpdatePid "" shortcut%d_make' % index,
                  '  StrCmp $HadShortcut%d "" shortcut%d_done' % (index, index), "shortcut%d_make:" % index,
                  '  CreateShortcut "%s" "%s" "" "%s" 0' % (shortcut, launcher, launcher)]
        if product["app_id"]:
            lines += ['  StrCpy $R0 "%s"' % shortcut, '  StrCpy $R1 "%s"' % escape(product["app_id"]),
                      "  Call setAppUserModelId"]
        lines.append("shortcut%d_done:" % index)
    values = [("DisplayName", name), ("DisplayVersion", escape(product["version"])),
              ("Publisher", escape(product["publisher"] or "")), ("DisplayIcon", launcher),
              ("InstallLocation", "$INSTDIR"), ("UninstallString", '$\\"$INSTDIR\\%s$\\"' % UNINSTALLER),
              ("QuietUninstallString", '$\\"$INSTDIR\\%s$\\" /S' % UNINSTALLER)]
    lines += ['  WriteRegStr HKCU %s "%s" "%s"' % (key, value_name, value) for value_name, value in values]
    lines += ['  WriteRegDWORD HKCU %s "%s" %d' % (key, value_name, value) for value_name, value in
              (("EstimatedSize", (size + 1023) // 1024), ("NoModify", 1), ("NoRepair", 1))]
    lines += [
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
        # Exactly what the installer put there, fixed now (REMOVED); folders
        # only when empty, so that what the user or the application added stays.
        'Section "Uninstall"',
        "  SetShellVarContext current",
        "  InitPluginsDir",
        '  File "/oname=$PLUGINSDIR\\%s" "%s"' % (REMOVED, REMOVED),
        '  FileOpen $R2 "$PLUGINSDIR\\%s" r' % REMOVED,
        "removed_next:",
        "  ClearErrors",
        "  FileReadUTF16LE $R2 $R3",
        "  IfErrors removed_done",
        "  StrCpy $R4 $R3 1  ; its kind",
        "  StrCpy $R3 $R3 -1 1  ; its path, without the line's end",
        '  StrCmp $R4 "d" 0 +3',
        '  RMDir "$INSTDIR\\$R3"',
        "  Goto removed_next",
        '  Delete "$INSTDIR\\$R3"',
        "  Goto removed_next",
        "removed_done:",
        "  FileClose $R2",
    ]
    # Started from the install folder, the uninstaller goes on in a copy of
    # itself and ends the one started; that one may not have ended yet when
    # the copy removes it (seen under Wine 10), so the removal is retried
    # for a while. Run in place (_?=), it cannot remove itself: whoever ran
    # it does.
    lines += [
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
    lines += [
        "  DeleteRegKey HKCU %s" % key,
        '  RMDir "$INSTDIR"',
        "SectionEnd",
    ]
    return "\n".join(lines) + "\n"


def held_files(files):
    """The files that a running program holds open: images and DLLs."""
    return [relative for relative in files if relative.lower().endswith((".exe", ".dll", ".pyd"))]


def removed_entries(files, folders):
    """What the uninstaller removes, in order: each installed file, what
    Python compiled from the installed sources, then each folder, the
    deepest first, when it is empty."""
    compiled = compiled_files(files)
    folders = folders + sorted(set(cache for _, cache, _ in compiled) - set(folders))
    return (["f" + relative for relative in files] + ["f%s\\%s" % (cache, pattern) for _, cache, pattern in compiled] +
            ["d" + relative for relative in sorted(folders, key=lambda folder: -folder.count("\\"))])


def write_list(path, entries):
    """A list the installer reads with FileReadUTF16LE: UTF-16LE, each
    entry on a line of its own (names Windows allows hold no line end)."""
    with open(path, "wb") as file:
        file.write("".join(entry + "\n" for entry in entries).encode("utf-16-le", "surrogatepass"))


def signing_step(signing, work):
    """A command for makensis to sign a file it wrote (%1) with the
    SigningOptions `signing`, or None without."""
    if not signing:
        return None
    command = kit_command("sign") + signing.tool_arguments(work)
    step = os.path.join(work, "sign-step")
    with open(step, "w") as file:
        # The password or PIN is read by the signing tool from its file or the environment.
        file.write("#!/bin/sh\nexec %s \"$1\"\n" % " ".join(shlex.quote(part) for part in command))
    os.chmod(step, 0o700)
    # A fixed text, as makensis hands it to /bin/sh: it runs in the work folder,
    # whose path (in the user's --out folder) may hold any character, and %1 is
    # the installer's name relative to it, or the uninstaller's, which makensis
    # writes as /tmp/makensisXXXXXX whatever TMPDIR says.
    return "./sign-step \"%1\""


def install_place(name):
    """Where the setup program installs NAME's folder, as the check measures it."""
    return per_user_place(name, "the setup program")


def make_nsis(folder, name, version, out, publisher=None, desktop_shortcut=False, signing=None, checked=False,
              system_dlls=()):
    """Writes the NSIS installer `out` of the shipped `folder`, whose launcher
    is NAME.exe (`name`), for `version`, with the `publisher` (None: none),
    a desktop shortcut too with `desktop_shortcut`, signed with the
    SigningOptions `signing` (None: not signed). With `checked` the caller
    has just checked the folder (and the key), and they are not checked
    again. Says what it made; gives `out`. Raises Refusal."""
    given = folder
    folder, version = check_inputs(folder, name, version, out, publisher, signing, checked, install_place(name),
                                   system_dlls=system_dlls)
    # Windows finds the uninstaller's name in any letter case: a user's Uninstall.EXE would be overwritten.
    own = entry_named(folder, UNINSTALLER)
    if own:
        raise Refusal("%s holds a %s of its own, the installer's uninstaller's name" % (given, own))
    require_tools("nsis")
    with work_folder(out, ".installer-") as work:
        output = os.path.join(work, "installer.exe")
        product = {"name": name, "version": version, "publisher": publisher, "desktop_shortcut": desktop_shortcut,
                   "app_id": shortcut_app_id(folder),
                   "output": os.path.basename(output)}  # makensis runs in the work folder
        files, folders, size = folder_contents(folder)
        stage_files(folder, files, work)
        write_list(os.path.join(work, HELD), held_files(files))
        write_list(os.path.join(work, REMOVED), removed_entries(files, folders))
        nsi = os.path.join(work, "installer.nsi")
        with open(nsi, "w", encoding="utf-8") as file:
            # The icon beside the script, by a name of its own, as the staged files.
            icon = os.path.basename(launcher_icon(os.path.join(folder, name + ".exe"), work))
            file.write(script(product, files, folders, size, signing_step(signing, work), icon))
        result = subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", "-OUTPUTCHARSET", "UTF8",
                                 os.path.basename(nsi)], cwd=work, capture_output=True, text=True,
                                # Its signing step reads the password or PIN from there without --password-file.
                                env=os.environ if signing and not signing.password_file else (
                                    environment_without_password()))
        if result.returncode != 0 or not os.path.isfile(output):
            said = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
            # A signing step that failed said why in its own one line.
            signed = [line[len("sign: "):] for line in said if line.startswith("sign: ")]
            raise Refusal(signed[-1] if signed else "makensis failed: %s" % (said[-1] if said else "no output"))
        finish(output, out)
    print("installer: %s installs %s %s (%d files)" % (out, name, version, len(files)))
    return out


def main(arguments):
    """The installer command: parses its arguments and calls make_nsis();
    gives the exit status."""
    parser = OneLineParser(prog="installer", description=__doc__.split("\n\n")[0],
                           epilog=__doc__.split("\n\n")[-1])
    add_product_arguments(
        parser, "the application's name: its launcher NAME.exe in DIR, its install folder "
                "%%LOCALAPPDATA%%\\Programs\\NAME and its shortcuts' name (required)",
        "the version shown in Windows' list of installed programs; not empty, and without control characters "
        "(required)",
        "the installer file to write (required)",
        "the publisher shown in Windows' list of installed programs (default: none)")
    add_installer_arguments(parser, "the installer and its uninstaller")
    options = parser.parse_args(arguments)
    make_nsis(options.folder, options.name, options.version, options.out, options.publisher,
              options.desktop_shortcut, signing_options(options), system_dlls=options.system_dlls)
    return 0
