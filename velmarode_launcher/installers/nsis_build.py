"""Builds the setup program: checks its inputs, stages the folder's files,
writes the script and the lists it carries, and runs makensis, which signs
the setup program and its uninstaller through the signing step when asked."""
import os
import shlex
import signal
import subprocess

from ..check.names import entry_named, per_user_place
from ..errors import Refusal
from ..kit_command import kit_command
from ..signing.options import environment_without_password
from .associations import refuse_without_windowed
from .nsis_files import HELD, block_order, held_files, stage_files, write_license, write_list
from .nsis_folder_list import FOLDER_LIST, folder_list_bytes
from .nsis_script import UNINSTALLER, script
from .product_texts import check_display_name, check_url, license_text, refuse_long_setup_strings
from .shared import (check_inputs, check_version, finish, folder_contents, launcher_icon, refuse_control_characters,
                     require_tools, shortcut_app_id, work_folder)
from .welcome_picture import welcome_picture


def signing_step(signing, work, output, setup_name):
    """A command for makensis to sign a file it wrote (%1) with the
    SigningOptions `signing`, or None without: the setup program `output`
    under the name it will have, `setup_name`, and the uninstaller as
    uninstall.exe, as a signing command is handed them."""
    if not signing:
        return None
    command = " ".join(shlex.quote(part) for part in kit_command("sign") + signing.tool_arguments(work))
    # A signing command runs in its own folder (the project's), the file named absolutely.
    folder = getattr(signing, "folder", None)
    step = os.path.join(work, "sign-step")
    with open(step, "w") as file:
        # The password or PIN is read by the signing tool from its file or the environment.
        file.write('#!/bin/sh\ncase $1 in\n  %s) name=%s ;;\n  *) name=%s ;;\nesac\ncase $1 in\n  /*) file=$1 ;;\n'
                   '  *) file=$PWD/$1 ;;\nesac\n%sexec %s --name "$name" "$file"\n' % (
                       shlex.quote(output), shlex.quote(setup_name), UNINSTALLER,
                       "cd %s || exit 1\n" % shlex.quote(folder) if folder else "", command))
    os.chmod(step, 0o700)
    # A fixed text, as makensis hands it to /bin/sh: it runs in the work folder,
    # whose path (in the user's --out folder) may hold any character, and %1 is
    # the installer's name relative to it, or the uninstaller's, which makensis
    # writes as /tmp/makensisXXXXXX whatever TMPDIR says.
    return "./sign-step \"%1\""


def run_makensis(nsi, work, signing):
    """makensis on the script `nsi` in `work`, in a UTF-8 locale whatever
    the caller's: in the C locale it cannot convert a path that is not
    ASCII, and crashes."""
    # Its signing step reads the password or PIN from there without --password-file.
    environment = dict(os.environ if signing and not signing.password_file else environment_without_password())
    environment.update(LC_ALL="C.UTF-8", LANG="C.UTF-8")
    environment.pop("LANGUAGE", None)
    return subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", "-OUTPUTCHARSET", "UTF8", nsi], cwd=work,
                          capture_output=True, text=True, errors="replace", env=environment)


def makensis_failure(result):
    """Why makensis made no setup program, in one line: its signing step's
    own line, a crash as a crash (not as the warning it printed before),
    else its last line."""
    said = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
    # A signing step that failed said why in its own one line.
    signed = [line[len("sign: "):] for line in said if line.startswith("sign: ")]
    if signed:
        return signed[-1]
    if result.returncode < 0:
        try:
            name = signal.Signals(-result.returncode).name
        except ValueError:
            name = "unnamed"
        return "makensis crashed: it was ended by signal %d (%s)" % (-result.returncode, name)
    return "makensis failed: %s" % (said[-1] if said else "no output")


def install_place(name):
    """Where the setup program installs NAME's folder, as the check measures it."""
    return per_user_place(name, "the setup program")


def numbers_of(version, numbers_from):
    """The version resource's four numbers, dotted, as the launcher's: the
    release numbers of `numbers_from` (the release's msi-version) when
    given, else of `version`; a refusal naming the option when they give
    none."""
    # packaging, which reads versions, only here: the kit's commands that
    # make no setup program run without it.
    from ..launcher.version_numbers import dotted, version_numbers, version_numbers_fault
    text, option = (numbers_from, "msi-version") if numbers_from else (version, "--version")
    fault = version_numbers_fault(text)
    if fault:
        raise Refusal("%s %s gives no Windows version numbers: %s" % (option, text, fault))
    return dotted(version_numbers(text))


def make_nsis(folder, name, version, out, publisher=None, desktop_shortcut=False, signing=None, checked=False,
              system_dlls=(), license_files=(), homepage=None, help_link=None, copyright=None, msi_version=None,
              license_key="--license", display_name=None, associations=None):
    """Writes the NSIS installer `out` of the shipped `folder`, whose launcher
    is NAME.exe (`name`), for `version`, with the `publisher`, the pages
    `homepage` and `help_link` and the `copyright` (each None: none), the
    text of `license_files` on a license page (none without), a desktop
    shortcut too with `desktop_shortcut`, signed with the SigningOptions
    `signing` (None: not signed). Its title, pages, shortcuts and
    registration show `display_name` (None: NAME). Its version resource's
    numbers are `msi_version`'s when given, as the launcher's, else
    `version`'s. With
    `checked` the caller has just checked the folder (and the key), and
    they are not checked again; a license file is refused naming
    `license_key`. With the associations.Associations `associations`
    (None: none), it registers the file types, URL schemes and start at
    sign-in, and the uninstaller removes them. Says what it made; gives
    `out`. Raises Refusal."""
    given = folder
    check_version(version)
    numbers = numbers_of(version, msi_version)
    refuse_control_characters("--copyright", copyright or "", "give the copyright on one line")
    check_display_name(display_name)
    check_url(homepage, "--homepage")
    check_url(help_link, "--help-link")
    refuse_long_setup_strings([("--publisher", publisher), ("--copyright", copyright), ("--homepage", homepage),
                               ("--help-link", help_link)])
    shown_license = license_text(license_files, license_key) if license_files else None
    folder, version = check_inputs(folder, name, version, out, publisher, signing, checked, install_place(name),
                                   system_dlls=system_dlls)
    # Windows finds the uninstaller's name in any letter case: a user's Uninstall.EXE would be overwritten.
    refuse_without_windowed(folder, associations)
    for taken, what in ((UNINSTALLER, "the installer's uninstaller's name"), (FOLDER_LIST, "the name of the list "
                                                                                          "the uninstaller reads")):
        own = entry_named(folder, taken)
        if own:
            raise Refusal("%s holds a %s of its own, %s" % (given, own, what))
    require_tools("nsis")
    with work_folder(out, ".installer-") as work:
        output = os.path.join(work, "installer.exe")
        product = {"name": name, "display_name": display_name or name, "version": version, "numbers": numbers,
                   "publisher": publisher, "copyright": copyright, "homepage": homepage, "help_link": help_link,
                   "license": write_license(work, shown_license) if shown_license is not None else None,
                   "desktop_shortcut": desktop_shortcut, "app_id": shortcut_app_id(folder),
                   "output": os.path.basename(output), "associations": associations}  # makensis runs in the work folder
        files, folders, size = folder_contents(folder)
        files = block_order(files)
        stage_files(folder, files, work)
        write_list(os.path.join(work, HELD), held_files(files))
        with open(os.path.join(work, FOLDER_LIST), "wb") as file:
            file.write(folder_list_bytes(folder))
        nsi = os.path.join(work, "installer.nsi")
        with open(nsi, "w", encoding="utf-8") as file:
            # The icon beside the script, by a name of its own, as the staged files.
            icon = os.path.basename(launcher_icon(os.path.join(folder, name + ".exe"), work))
            product["welcome"] = welcome_picture(os.path.join(work, icon), work)
            file.write(script(product, files, folders, size, signing_step(signing, work, os.path.basename(output),
                                                                          os.path.basename(out)), icon))
        result = run_makensis(os.path.basename(nsi), work, signing)
        if result.returncode != 0 or not os.path.isfile(output):
            raise Refusal(makensis_failure(result))
        finish(output, out)
    print("installer: %s installs %s %s (%d files)" % (out, name, version, len(files)))
    return out
