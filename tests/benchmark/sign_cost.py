"""What signing a folder costs per file beside `osslsigncode sign` alone on
the same files, with a throwaway CA's PFX (the kit's own signing) and with
a signing command that runs osslsigncode (whose own run the kit then
checks); and what a PNG icon costs, scaled to the launcher's six sizes and
encoded. Measures; asserts nothing.

Usage: python3 sign_cost.py FIXTURES [FILES]  (FIXTURES: a folder holding
python.exe; FILES: how many, default 12)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the tests' throwaway CA
sys.path.insert(0, os.path.dirname(os.path.dirname(HERE)))  # the kit
from throwaway_pki import PASSWORD, ThrowawayPki  # noqa: E402
from velmarode_launcher.launcher.icon_images import icon_images  # noqa: E402
from velmarode_launcher.signing.command_signing import sign_with_command  # noqa: E402
from velmarode_launcher.signing.folder import sign_folder  # noqa: E402
from velmarode_launcher.signing.options import SigningOptions  # noqa: E402
from velmarode_launcher.signing.sign import check_key, sign_checked  # noqa: E402
from velmarode_launcher.signing.sign_command import SignCommand  # noqa: E402

SIGNER = '#!/bin/sh\nosslsigncode sign -pkcs12 "%s" -readpass "%s" -h sha256 -in "$1" -out "$1.new" >/dev/null && ' \
         'mv "$1.new" "$1"\n'


def folder_of(base, label, fixtures, files):
    folder = os.path.join(base, label)
    for index in range(files):
        os.makedirs(os.path.join(folder, str(index)))
        shutil.copyfile(os.path.join(fixtures, "python.exe"), os.path.join(folder, str(index), "python.exe"))
    return folder


def per_file(files, run):
    began = time.monotonic()
    run()
    return (time.monotonic() - began) / files


def main(fixtures, files=12):
    os.environ.setdefault("SOURCE_DATE_EPOCH", "1700000000")
    base = tempfile.mkdtemp(prefix="sign-cost-")
    try:
        pki = ThrowawayPki(os.path.join(base, "pki"))
        pki.code_signer("signer")
        alone_folder = folder_of(base, "alone", fixtures, files)

        def alone():
            for index in range(files):
                path = os.path.join(alone_folder, str(index), "python.exe")
                subprocess.run(["osslsigncode", "sign", "-pkcs12", pki.path("signer.pfx"), "-pass", PASSWORD, "-h",
                                "sha256", "-in", path, "-out", path + ".signed"], check=True, capture_output=True)
        bare = per_file(files, alone)
        print("osslsigncode sign alone: %.1f ms a file" % (bare * 1000))
        options = SigningOptions(pki.path("signer.pfx"), False, password_file=pki.password_file)
        checked = check_key(options)
        pfx_folder = folder_of(base, "pfx", fixtures, files)
        kit = per_file(files, lambda: sign_folder(pfx_folder, lambda path, name: sign_checked(
            path, None, options, checked, name, lambda line: None), say=lambda line: None))
        print("the kit with the PFX: %.1f ms a file, %.2f times osslsigncode sign alone" % (kit * 1000, kit / bare))
        signer = os.path.join(base, "signer")
        with open(signer, "w") as file:
            file.write(SIGNER % (pki.path("signer.pfx"), pki.password_file))
        os.chmod(signer, 0o755)
        command = SignCommand([signer, "{file}"], "--sign-command", jobs=1).check()
        command_folder = folder_of(base, "command", fixtures, files)
        by_command = per_file(files, lambda: sign_folder(command_folder, lambda path, name: sign_with_command(
            path, None, command, name, lambda line: None), say=lambda line: None))
        print("a signing command running osslsigncode, and the kit's check of what it did: %.1f ms a file, %.2f "
              "times osslsigncode sign alone" % (by_command * 1000, by_command / bare))
        picture = os.path.join(base, "icon.png")
        subprocess.run(["convert", "-size", "512x512", "gradient:#e04020-#20a060", "-alpha", "set", "-channel", "A",
                        "-evaluate", "set", "80%", "+channel", "-depth", "8", picture], check=True)
        icon_images(picture)  # Pillow loaded
        rounds = 10
        took = per_file(rounds, lambda: [icon_images(picture) for _ in range(rounds)])
        print("a 512-pixel PNG icon scaled to the six sizes and encoded: %.1f ms" % (took * 1000))
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    main(arguments[0], int(arguments[1]) if len(arguments) > 1 else 12)
