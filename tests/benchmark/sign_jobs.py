"""A folder signed by a signing command that answers in about a second, as
a signing service does: the same files signed one at a time and several at
once, with a local signer that sleeps a second and then signs with a
throwaway CA's PFX. Measures; asserts nothing.

Usage: python3 sign_jobs.py FIXTURES [FILES] [JOBS...]  (FIXTURES: a folder
holding python.exe, python312.dll and vcruntime140.dll; FILES: how many
files, default 12; JOBS: default 1 4)"""
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the tests' throwaway CA
sys.path.insert(0, os.path.dirname(os.path.dirname(HERE)))  # the kit
from throwaway_pki import ThrowawayPki  # noqa: E402
from velmarode_launcher.signing.command_signing import sign_with_command  # noqa: E402
from velmarode_launcher.signing.folder import sign_folder  # noqa: E402
from velmarode_launcher.signing.sign_command import SignCommand  # noqa: E402

NAMES = ("python.exe", "python312.dll", "vcruntime140.dll")
SIGNER = ('#!/bin/sh\nsleep 1\nosslsigncode sign -pkcs12 "%s" -readpass "%s" -h sha256 -in "$1" -out "$1.new" '
          '>/dev/null && mv "$1.new" "$1"\n')


def main(fixtures, files=12, jobs_tried=(1, 4)):
    base = tempfile.mkdtemp(prefix="sign-jobs-")
    try:
        pki = ThrowawayPki(os.path.join(base, "pki"))
        pki.code_signer("signer")
        signer = os.path.join(base, "slow-signer")
        with open(signer, "w") as file:
            file.write(SIGNER % (pki.path("signer.pfx"), pki.password_file))
        os.chmod(signer, 0o755)
        for jobs in jobs_tried:
            folder = os.path.join(base, "folder-%d" % jobs)
            for index in range(files):
                os.makedirs(os.path.join(folder, str(index // len(NAMES))), exist_ok=True)
                name = NAMES[index % len(NAMES)]
                shutil.copyfile(os.path.join(fixtures, name), os.path.join(folder, str(index // len(NAMES)), name))
            command = SignCommand([signer, "{file}"], "--sign-command", jobs=jobs).check()
            began = time.monotonic()
            signed = sign_folder(folder, lambda path, name: sign_with_command(path, None, command, name,
                                                                              lambda line: None),
                                 say=lambda line: None, jobs=jobs)
            took = time.monotonic() - began
            print("%d files, a signer of about 1 s each, %d at once: %.1f s (%.2f s a file)" % (
                len(signed), jobs, took, took / len(signed)))
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    main(arguments[0], int(arguments[1]) if len(arguments) > 1 else 12,
         [int(jobs) for jobs in arguments[2:]] or (1, 4))
