"""Makes everything a release ships from the project's pyproject.toml, in one
command: the launcher with the project's icon, the folder to ship with its
packages, its archive, the NSIS installer and the MSI, and SHA256SUMS.

Each step is the kit's own command (scripts/build, scripts/bundle,
scripts/installer, scripts/msi), with the settings of pyproject.toml. Every
output is made under a temporary folder inside DIR and moved to its final
name only when every step has passed; this version's earlier outputs are
then replaced, and other versions' are kept. The time that the outputs
carry is SOURCE_DATE_EPOCH, else the commit time of PROJECT when it is a Git
checkout, else that of the kit.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from .bundle.archive import write_zip
from .command_line import OneLineParser
from .errors import Refusal
from .signing.options import add_signing_options, environment_without_password, signing_options
from .project_settings import KEYS, TABLE, read_settings
from .source_date import source_date

KIT_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPTS = os.path.join(KIT_ROOT, "scripts")
DIST = os.path.join(KIT_ROOT, "dist")
SUMS = "SHA256SUMS"


class StepFailed(Exception):
    """A step ended with a failure; its own lines have been printed."""


def project_date(project):
    """SOURCE_DATE_EPOCH, else the commit time of the project when Git tracks
    its pyproject.toml, else the kit's source date."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return source_date()
    try:
        tracked = subprocess.run(["git", "-C", project, "ls-files", "--error-unmatch", "pyproject.toml"],
                                 capture_output=True)
        if tracked.returncode == 0:
            commit = subprocess.run(["git", "-C", project, "log", "-1", "--format=%ct"], capture_output=True,
                                    text=True)
            if commit.returncode == 0 and commit.stdout.strip().isdigit():
                return int(commit.stdout)
    except OSError:
        pass  # no Git on this machine
    return source_date()


def run_step(command, work, relay=True, signs=False):
    """Runs a step's command in the work folder, where its outputs are
    named; only a step that signs is given the password or PIN. With relay, its lines are shown indented as
    they come; without, they are kept and shown only when it fails. When it
    fails, its last line is printed last, on standard error."""
    environment = dict(os.environ if signs else environment_without_password(),
                       PYTHONUNBUFFERED="1")  # its lines in the order it wrote them
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace", env=environment, cwd=work)
    lines = []
    for line in process.stdout:
        if not line.strip():
            continue
        if relay and lines:
            print("  " + lines[-1], flush=True)
        lines.append(line.rstrip())
    status = process.wait()
    if status == 0:
        if relay and lines:
            print("  " + lines[-1], flush=True)
        return
    if not relay:
        for line in lines[:-1]:
            print("  " + line, file=sys.stderr)
    print(lines[-1] if lines else "ship: %s ended with status %d" % (os.path.basename(command[0]), status),
          file=sys.stderr)
    raise StepFailed()


def step(text):
    print("ship: %s" % text, flush=True)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def folder_size(folder):
    files = [os.path.join(root, name) for root, _, names in os.walk(folder) for name in names]
    return len(files), sum(os.path.getsize(path) for path in files)


def package_arguments(settings, work):
    """The bundle's options for the project's packages: its requirements
    file, or [project] dependencies written as one."""
    if settings.requirements:
        requirements = settings.requirements
    elif settings.dependencies:
        requirements = "pyproject-dependencies.txt"  # in the work folder, where the bundle runs
        with open(os.path.join(work, requirements), "w", encoding="utf-8") as file:
            file.write("".join(line + "\n" for line in settings.dependencies))
    else:
        return []
    arguments = ["--requirements", requirements]
    for link in settings.find_links:
        arguments += ["--find-links", link]
    arguments += ["--no-index"] if settings.no_index else []
    return arguments + (["--index-url", settings.index_url] if settings.index_url else [])


def publish(made, out, outputs, work):
    """Moves this run's outputs from the work folder to their final names,
    replacing this version's earlier ones, and writes SHA256SUMS: this run's
    files, and the lines of files it did not make that are still there."""
    for name in outputs:
        final = os.path.join(out, name)
        if os.path.isdir(final) and not os.path.islink(final):
            os.replace(final, os.path.join(work, "earlier-" + name))
        elif os.path.lexists(final):
            os.remove(final)
        if name in made:
            os.replace(os.path.join(work, name), final)
    sums = {name: sha256(os.path.join(out, name)) for name in made if os.path.isfile(os.path.join(out, name))}
    try:
        with open(os.path.join(out, SUMS), encoding="utf-8") as file:
            for line in file:
                digest, _, name = line.rstrip("\n").partition("  ")
                if name and name not in outputs and os.path.isfile(os.path.join(out, name)):
                    sums[name] = digest
    except FileNotFoundError:
        pass
    partial = os.path.join(work, SUMS)
    with open(partial, "w", encoding="utf-8") as file:
        file.write("".join("%s  %s\n" % (sums[name], name) for name in sorted(sums)))
    os.replace(partial, os.path.join(out, SUMS))


def table(made, out):
    rows = []
    for name in made:
        path = os.path.join(out, name)
        if os.path.isdir(path):
            count, size = folder_size(path)
            rows.append((name + "/", size, "a folder of %d files" % count))
        else:
            rows.append((name, os.path.getsize(path), sha256(path)))
    width = max(len(row[0]) for row in rows)
    for name, size, digest in rows:
        print("  %-*s %12d  %s" % (width, name, size, digest))


def main(arguments):
    parser = OneLineParser(prog="ship", description=__doc__.split("\n\n")[0].replace("\n", " "), epilog=(
        "pyproject.toml: [project] name, version, dependencies; [%s] %s (see the README, \"Shipping in one "
        "command\"). Environment: SOURCE_DATE_EPOCH, the time the outputs carry (default: the commit time of PROJECT "
        "when Git tracks it, else the kit's); LAUNCHER_SIGN_PASSWORD, the password or PIN without --password-file."
        % (TABLE, ", ".join(KEYS))))
    parser.add_argument("project", metavar="PROJECT",
                        help="the project folder, holding pyproject.toml with [project] and [%s]" % TABLE)
    parser.add_argument("--out", metavar="DIR",
                        help="the folder the artifacts are written into (default: PROJECT/dist)")
    parser.add_argument("--sign", metavar="FILE.pfx|URI",
                        help="signs the launcher, the installer and the MSI with the key of a PKCS#12 file, or of a "
                             "PKCS#11 token by its URI (pkcs11:token=NAME;object=LABEL), as scripts/build --sign "
                             "does (default: not signed)")
    add_signing_options(parser)
    options = parser.parse_args(arguments)

    work = None
    made_out = False
    try:
        signing_value = signing_options(options)
        if not os.path.isdir(options.project):
            raise Refusal("%s is not a folder" % options.project)
        project = os.path.abspath(options.project)
        settings = read_settings(project)
        out = os.path.abspath(options.out or os.path.join(project, "dist"))
        if os.path.exists(out) and not os.path.isdir(out):
            raise Refusal("%s is not a folder" % out)
        stamp = project_date(project)
        if stamp is not None:
            os.environ["SOURCE_DATE_EPOCH"] = str(stamp)  # for every step, and the archive made here
        signing = signing_value.arguments() if signing_value else []

        name, version = settings.name, settings.version
        launcher = name + ".exe"
        record = launcher + ".buildinfo"
        folder = "%s-%s" % (name, version)
        archive = folder + "-win_amd64.zip"
        setup = folder + "-setup.exe"
        msi = folder + ".msi"
        print("ship: %s %s from %s into %s" % (name, version, settings.pyproject, out), flush=True)
        made_out = not os.path.exists(out)
        os.makedirs(out, exist_ok=True)
        work = tempfile.mkdtemp(prefix=".ship-", dir=out)
        made = []

        signed = ", signed" if signing else ""
        step("launcher: %s%s%s (scripts/build)" % (
            launcher, ", with the icon " + os.path.relpath(settings.icon, project) if settings.icon else "", signed))
        run_step([os.path.join(SCRIPTS, "build"), "--name", name] + (
            ["--icon", settings.icon] if settings.icon else []) + signing, work, relay=False, signs=bool(signing))
        for built in (launcher, record):
            if os.path.isfile(os.path.join(DIST, built)):
                shutil.copyfile(os.path.join(DIST, built), os.path.join(work, built))
                made.append(built)

        packages = package_arguments(settings, work)
        step("folder: %s/ with the interpreter, the application%s, then its check (scripts/bundle)" % (
            folder, " and the packages of " + (os.path.relpath(settings.requirements, project) if (
                settings.requirements) else "[project] dependencies") if packages else ""))
        run_step([os.path.join(SCRIPTS, "bundle"), "--python", settings.python, "--app", settings.app, "--out",
                  folder, "--launcher", launcher, "--name", name] + packages, work)
        made.append(folder)

        step("archive: %s" % archive)
        try:
            write_zip(os.path.join(work, folder), name, os.path.join(work, archive))
        except OSError as error:
            print("ship: the archive %s cannot be written: %s" % (archive, error.strerror), file=sys.stderr)
            raise StepFailed()
        made.append(archive)

        common = (["--publisher", settings.publisher] if settings.publisher else []) + (
            ["--desktop-shortcut"] if settings.desktop_shortcut else [])
        if "nsis" in settings.installers:
            step("installer: %s%s (scripts/installer)" % (setup, signed))
            run_step([os.path.join(SCRIPTS, "installer"), folder, "--name", name, "--version", version, "--out",
                      setup] + common + signing, work, signs=bool(signing))
            made.append(setup)
        if "msi" in settings.installers:
            step("MSI: %s, version %s%s (scripts/msi)" % (msi, settings.msi_version, signed))
            run_step([os.path.join(SCRIPTS, "msi"), folder, "--name", name, "--version", settings.msi_version,
                      "--out", msi] + common + (["--per-machine"] if settings.per_machine else []) + signing, work,
                     signs=bool(signing))
            made.append(msi)

        publish(made, out, [launcher, record, folder, archive, setup, msi], work)
    except Refusal as refusal:
        print("ship: %s" % refusal, file=sys.stderr)
        return 1
    except StepFailed:
        return 1
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
        if made_out and os.path.isdir(out) and not os.listdir(out):
            os.rmdir(out)

    print("ship: the artifacts, their size in bytes and SHA-256:")
    table(made + [SUMS], out)
    shown = os.path.relpath(out)
    print("ship: %s %s: %d artifacts in %s, their SHA-256 in %s" % (
        name, version, len(made), shown, os.path.join(shown, SUMS)))
    return 0
