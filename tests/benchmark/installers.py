"""Times the kit's NSIS installer and MSI of shipped folders of many small
files beside makensis's and wixl's own time for the same files: each tool
given a plain script of its own that installs those files and nothing else.

usage: installers.py BUILD_DIR COUNT... (BUILD_DIR holds the launcher and the
fixture interpreter that the Windows build made)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

KIT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PER_FOLDER = 50
NAME = "Benchmark"


def shipped_folder(build, folder, count):
    """The launcher, the fixture interpreter and its DLLs, the standard
    library's encodings and an application of COUNT small files in folders
    of PER_FOLDER."""
    os.makedirs(os.path.join(folder, "Apps", "Velmarode"))
    shutil.copyfile(os.path.join(build, "app", "launcher.exe"), os.path.join(folder, NAME + ".exe"))
    for name in ("python.exe", "python312.dll", "vcruntime140.dll"):
        shutil.copyfile(os.path.join(build, "tests", "bundle_fixture", name), os.path.join(folder, name))
    os.makedirs(os.path.join(folder, "Lib", "encodings"))
    open(os.path.join(folder, "Lib", "encodings", "__init__.py"), "w").close()
    with open(os.path.join(folder, "Apps", "Velmarode", "main.py"), "w") as file:
        file.write("print('benchmark')\n")
    for number in range(count):
        parent = os.path.join(folder, "Apps", "Velmarode", "data", "part%04d" % (number // PER_FOLDER))
        os.makedirs(parent, exist_ok=True)
        with open(os.path.join(parent, "item%06d.py" % number), "w") as file:
            file.write("VALUE = %d\n" % number)


def tree(folder):
    """(folder relative to FOLDER, its file names) for each folder, parents first."""
    return [(os.path.relpath(root, folder), sorted(names)) for root, folders, names in sorted(os.walk(folder))]


def plain_nsis(folder, work):
    """A script that installs the files as the kit's installer does (LZMA,
    solid), with nothing else."""
    lines = ["Unicode true", "Target amd64-unicode", "SetCompressor /SOLID lzma", "RequestExecutionLevel user",
             'OutFile "plain.exe"', 'InstallDir "$LOCALAPPDATA\\Programs\\%s"' % NAME, "Section"]
    for relative, names in tree(folder):
        inside = "" if relative == "." else "\\" + relative.replace(os.sep, "\\")
        lines.append('  SetOutPath "$INSTDIR%s"' % inside)
        lines += ['  File "%s"' % os.path.join(folder, relative, name) for name in names]
    lines.append("SectionEnd")
    with open(os.path.join(work, "plain.nsi"), "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")
    return ["makensis", "-V1", "-INPUTCHARSET", "UTF8", "plain.nsi"]


def plain_wix(folder, work):
    """A WiX source of the files, one component each, with nothing else."""
    lines = ['<?xml version="1.0" encoding="utf-8"?>', '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
             '<Product Id="*" Name="%s" Language="1033" Version="1.0.0" Manufacturer="%s" UpgradeCode="%s">' % (
                 NAME, NAME, uuid.uuid4()),
             '<Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>',
             '<Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>',
             '<Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="LocalAppDataFolder">'
             '<Directory Id="INSTALLDIR" Name="%s">' % NAME]
    components = []

    def folder_elements(relative):
        for name in sorted(os.listdir(os.path.join(folder, relative))):
            path = os.path.join(relative, name)
            number = len(components) + len(lines)
            if os.path.isdir(os.path.join(folder, path)):
                lines.append('<Directory Id="d%d" Name="%s">' % (number, name))
                folder_elements(path)
                lines.append("</Directory>")
            else:
                components.append("c%d" % number)
                lines.append('<Component Id="c%d" Guid="%s" Win64="yes"><File Id="f%d" Name="%s" Source="%s" '
                             'KeyPath="yes"/></Component>' % (number, str(uuid.uuid4()).upper(), number, name, path))

    folder_elements("")
    lines += ["</Directory></Directory></Directory>", '<Feature Id="All" Level="1">']
    lines += ['<ComponentRef Id="%s"/>' % component for component in components]
    lines += ["</Feature></Product></Wix>"]
    with open(os.path.join(work, "plain.wxs"), "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")
    # wixl takes sources relative to the folder it runs in.
    return ["wixl", "-a", "x64", "-o", os.path.join(work, "plain.msi"), os.path.join(work, "plain.wxs")]


def timed(command, folder):
    started = time.monotonic()
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True,
                            env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    if result.returncode != 0:
        sys.exit("benchmark: %s failed: %s" % (command[0], (result.stdout + result.stderr).strip()[-500:]))
    return time.monotonic() - started


def kit(command, folder, work):
    """The kit's command, run as python3 -m velmarode_launcher COMMAND in the kit's folder."""
    return timed([sys.executable, "-m", "velmarode_launcher", command, folder, "--name", NAME, "--version", "1.0", "--out",
                  os.path.join(work, "kit-" + command)], KIT)


def main(arguments):
    build, counts = arguments[0], [int(count) for count in arguments[1:]]
    print("%8s  %10s %10s %6s  %10s %10s %6s" % ("files", "NSIS: kit", "makensis", "ratio", "MSI: kit", "wixl",
                                                 "ratio"))
    for count in counts:
        work = tempfile.mkdtemp(prefix="installer-benchmark-")
        try:
            folder = os.path.join(work, "folder")
            shipped_folder(build, folder, count)
            nsis = kit("installer", folder, work)
            makensis = timed(plain_nsis(folder, work), work)
            msi = kit("msi", folder, work)
            wixl = timed(plain_wix(folder, work), folder)
            files = sum(len(names) for _, names in tree(folder))
            print("%8d  %9.2fs %9.2fs %6.2f  %9.2fs %9.2fs %6.2f" % (files, nsis, makensis, nsis / makensis, msi, wixl,
                                                                   msi / wixl), flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
