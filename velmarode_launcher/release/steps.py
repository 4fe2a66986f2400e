"""Makes everything a release ships from the project's pyproject.toml, in one
process: the launcher (the kit's own image with the project's resources
written in), the folder to ship with its packages and its
check, its archive, the installers of the registry's formats, and
SHA256SUMS. Every output is made under a work folder inside the output
folder and moved to its final name only when every step has passed."""
import contextlib
import os
import subprocess
import sys
import time

from .. import work_folders
from ..bundle.archive import write_archive
from ..bundle.folder import make_bundle
from ..bundle.own_distribution import Described
from ..bundle.packages import pip_sources
from ..bundle.tkinter import holds_tkinter, tkinter_import
from ..bundle.updater import UpdateSettings
from ..check.names import per_user_place, printable
from ..errors import AlreadySaid, Refusal
from ..installers.msix import refuse_other_publisher
from ..installers.registry import FORMATS
from ..installers.shared import require_tools
from ..launcher.published import published_image
from ..launcher.release_launcher import release_resources, write_release_launcher
from ..launcher.resources import kit_image
from ..python_release.options import resolve
from ..python_release.version import is_release
from ..publish.sbom import project_application
from ..publish.winget import installer_entries, manifest_folder, require_yaml, winget_plan, write_manifests
from ..signing.options import environment_without_password, signing_options
from ..signing.sign import check_key, require_signing_tools
from ..signing.sign_command import SignCommand
from ..signing.signature_check import pin_to_signed
from ..source_date import source_date
from ..tools import OSSLSIGNCODE_LEAST, need_tool, need_tool_version
from ..update.feed import DAY, FEED, write_feed
from ..update.verify import verify_feed
from .artifacts import SUMS, check_publishable, publish, table
from .deltas import delta_names, read_bases, write_deltas
from .project_settings import TABLE, read_settings
from .update_settings import UPDATE_VALID_DAYS_MOST

# A feed that stops being believed within this many seconds of its making is said to.
SOON = 7 * 24 * 60 * 60
DEPENDENCIES = "pyproject-dependencies.txt"  # [project] dependencies as a requirements file, in the work folder


def project_date(project):
    """SOURCE_DATE_EPOCH, else the commit time of the project when Git tracks
    its pyproject.toml, else the kit's source date."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return source_date()
    environment = environment_without_password()
    try:
        tracked = subprocess.run(["git", "-C", project, "ls-files", "--error-unmatch", "pyproject.toml"],
                                 capture_output=True, env=environment)
        if tracked.returncode == 0:
            commit = subprocess.run(["git", "-C", project, "log", "-1", "--format=%ct"], capture_output=True,
                                    text=True, env=environment)
            if commit.returncode == 0 and commit.stdout.strip().isdigit():
                return int(commit.stdout)
    except OSError:
        pass  # no Git on this machine
    return source_date()


def step(text):
    print("ship: %s" % text, flush=True)


class Relay:
    """Standard output of a step run in this process: its lines shown
    indented as they come, the last one held back, so that when the step
    fails that line (the one saying why) is printed last, on standard
    error."""

    def __init__(self, shown):
        self.shown, self.partial, self.held = shown, "", None

    def write(self, text):
        *lines, self.partial = (self.partial + text).split("\n")
        for line in lines:
            if line.strip():
                self.release()
                self.held = line.rstrip()
        return len(text)

    def flush(self):
        pass

    def release(self):
        """Shows the line held back, indented."""
        if self.held is not None:
            print("  " + self.held, file=self.shown, flush=True)
        self.held = None

    def fail(self):
        """Shows the line held back last, on standard error."""
        if self.held is not None:
            self.shown.flush()
            print(self.held, file=sys.stderr, flush=True)
        self.held = None


def relayed(by, function, *arguments, **keywords):
    """Calls a step's function with its standard output relayed (Relay); its
    result. A refusal is printed after its lines as `by` (the step's command)
    would print it, and the release ends with AlreadySaid."""
    relay = Relay(sys.stdout)
    try:
        with contextlib.redirect_stdout(relay):
            result = function(*arguments, **keywords)
    except AlreadySaid:
        relay.fail()
        raise
    except Refusal as refusal:
        relay.release()
        print("%s: %s" % (refusal.by or by, printable(str(refusal))), file=sys.stderr, flush=True)
        raise AlreadySaid()
    relay.release()
    return result


def requirements_file(settings, work):
    """The requirements file of the project's packages: its own, or [project]
    dependencies written as one in the work folder; None without packages."""
    if settings.requirements:
        return settings.requirements
    if not settings.dependencies:
        return None
    with open(os.path.join(work, DEPENDENCIES), "w", encoding="utf-8") as file:
        file.write("".join(line + "\n" for line in settings.dependencies))
    return DEPENDENCIES


def packages_key(settings):
    """Where the project adds a package, as the check's advice names it."""
    if settings.requirements:
        return "the requirements file that %s: [%s] requirements names" % (settings.pyproject, TABLE)
    return "[project] dependencies in %s" % settings.pyproject


def refuse_missing_tkinter(settings):
    """Refuses, before anything is made, an application that imports tkinter
    when the settings name no tkinter parts and the interpreter has none."""
    needed = tkinter_import(settings.app, settings.entry) if settings.tkinter is None else None
    if needed and is_release(settings.python):
        raise Refusal("%s: [%s] tkinter is missing: %s, line %d, imports %s, which Python's embeddable distribution "
                      "leaves out; add tkinter = true to take it from the same release" % (
                          (settings.pyproject, TABLE) + needed))
    if needed and not holds_tkinter(settings.python):
        raise Refusal("%s: [%s] tkinter is missing: %s, line %d, imports %s, which Python's embeddable distribution "
                      "leaves out; name tkinter's parts with tkinter = \"PATH\" (relative to the project): a Windows "
                      "installation of the same Python version, a .zip of one, or the Tcl/Tk component .msi of its "
                      "installer" % ((settings.pyproject, TABLE) + needed))


def refuse_missing_tools(settings, signing, plan):
    """Refuses, before anything is made, a release whose steps need a
    program or library that is not installed: each installer's tools, the
    signing tools, openssl for the update feed, pip for the packages and
    PyYAML for winget's manifests; a release needing none of them asks for
    none."""
    for kind in settings.installers:
        require_tools(kind)
    if signing:
        require_signing_tools()
    if settings.update_key:
        need_tool("openssl", "the update feed")
    if settings.requirements or settings.dependencies:
        need_tool("pip", "installing the project's packages")
    if plan:
        require_yaml()


def make_release(project, out=None, signing=None, system_dlls=(), offline=False, cache=None, mirror=None,
                 download_url=None, update_key=None, signing_given=None, previous=None):
    """Makes the release of the project folder `project` (holding
    pyproject.toml) into the folder `out` (None: PROJECT/dist), signed with
    the SigningOptions `signing` (None: not signed), with `system_dlls`
    added to the settings' system-dlls, the releases of the settings' python
    and tkinter taken from the cache alone when `offline` (or the settings'
    offline), from the cache folder `cache` (None: the default) and from
    the `mirror` (None: the settings' python-mirror), and the `download_url`
    and `update_key` given (None: the settings'), with deltas from the
    earlier releases' archives `previous` (None: the settings'), saying what each step
    does; with `signing_given`, the parsed signing options, the signing is
    theirs or the settings' sign-command's instead of `signing`; the
    folder is checked once, by the bundle, and the installers do
    not check it again. Gives the folder written into and the names of the
    artifacts made in it. Raises Refusal, or AlreadySaid when a step's lines
    said why it failed; nothing is then left under a final name."""
    if not os.path.isdir(project):
        raise Refusal("%s is not a folder" % project)
    project = os.path.abspath(project)
    settings = read_settings(project, download_url, update_key)
    if signing_given is not None:
        signing = signing_options(signing_given, project_command=settings.sign_command)
    if isinstance(signing, SignCommand):
        signing.check()
    refuse_missing_tkinter(settings)
    bases = read_bases(settings, previous)
    tkinter_shown = "Python %s's full runtime" % settings.tkinter if is_release(settings.tkinter) else (
        os.path.relpath(settings.tkinter, project) if settings.tkinter else None)
    published, published_record = published_image()
    kit_image(published, "the launcher image")
    plan, no_manifests = winget_plan(settings)
    refuse_missing_tools(settings, signing, plan)
    if signing and settings.msix_publisher:
        # A signed package's Publisher is its certificate's subject: refused before the launcher is made.
        refuse_other_publisher(check_key(signing), settings.msix_publisher, "%s: [%s] msix-publisher" % (
            settings.pyproject, TABLE))
    if signing and "msix" in settings.installers:
        need_tool_version("osslsigncode", OSSLSIGNCODE_LEAST, "signing the MSIX package")
    out = os.path.abspath(out or os.path.join(project, "dist"))
    if os.path.exists(out) and not os.path.isdir(out):
        raise Refusal("%s is not a folder" % out)
    stamp = project_date(project)
    if stamp is not None:
        os.environ["SOURCE_DATE_EPOCH"] = str(stamp)  # for every step, and the archive made here
    now = int(time.time())
    feed_time = stamp if stamp is not None else now
    if settings.update_key and feed_time > now + DAY:
        # Its feed would be believed from a time to come, past what update-valid-days allows.
        raise Refusal("SOURCE_DATE_EPOCH (or the commit time) %s is more than a day after this machine's clock (%s): "
                      "the update feed would be published in the future; make the release with the right time" % (
                          time.strftime("%Y-%m-%d", time.gmtime(feed_time)), time.strftime("%Y-%m-%d", time.gmtime(
                              now))))

    name, version = settings.name, settings.version
    launcher = name + ".exe"
    record = launcher + ".buildinfo"
    folder = "%s-%s" % (name, version)
    archive = folder + "-win_amd64.zip"
    sbom = folder + ".cdx.json"
    installers = [FORMATS[kind] for kind in settings.installers]
    manifests = manifest_folder(plan.identifier, version) if plan else None
    folders = [folder] + ([manifests] if manifests else [])
    outputs = [launcher, record, folder, sbom, archive] + [installer.artifact % folder for installer in
                                                           FORMATS.values()] + folders[1:]
    deltas = delta_names(bases, name, version)
    outputs += deltas + ([FEED] if settings.update_key else [])
    if os.path.isdir(out):
        check_publishable(out, outputs, folders)
    print("ship: %s %s from %s into %s" % (name, version, settings.pyproject, out), flush=True)
    settings.python, settings.tkinter, origins = resolve(
        settings.python, settings.tkinter, settings.python_sha256, settings.tkinter_sha256,
        mirror or settings.python_mirror, offline or settings.offline, cache, prefix="ship")
    made_out = not os.path.exists(out)
    os.makedirs(out, exist_ok=True)
    work = work_folders.work_folder(out, ".ship-")
    started_in = os.getcwd()
    made = []
    try:
        # The steps name their outputs relative to the work folder, as they say them.
        os.chdir(work)
        signed = ", signed" if signing else ""
        step("launcher: %s, the kit's launcher with %s, the version resource of %s %s and its manifest "
             "written in%s" % (launcher, "the icon " + os.path.relpath(settings.icon, project) if settings.icon else
                               "its own icon", name, version, signed))
        relayed("ship", write_release_launcher, release_resources(settings), work, published, published_record,
                signing)
        made += [launcher, record]
        if isinstance(signing, SignCommand):
            pin_to_signed(signing, os.path.join(work, launcher))  # every later file has the launcher's signer

        requirements = requirements_file(settings, work)
        step("folder: %s/ with the interpreter, the application%s%s%s, then its check and its bill of materials "
             "%s (scripts/bundle)" % (
                 folder, " and the packages of " + (os.path.relpath(settings.requirements, project) if (
                     settings.requirements) else "[project] dependencies") if requirements else "",
                 ", with tkinter from " + tkinter_shown if tkinter_shown else "",
                 signed, sbom))
        relayed("bundle", make_bundle, settings.python, settings.app, folder, launcher, name,
                requirements=requirements, sources=pip_sources(settings.find_links, settings.no_index,
                                                               settings.index_url),
                system_dlls=settings.system_dlls + list(system_dlls), tkinter_source=settings.tkinter,
                signing=signing, fault_report=settings.fault_report, app_id=settings.app_id,
                publisher=settings.publisher, install_places=[per_user_place(name, "the zip, unpacked")] + [
                    installer.place(name, **{key: getattr(settings, key) for key in installer.place_settings})
                    for installer in installers], update=UpdateSettings(
                    name, version, settings.download_url, settings.update_public_key) if settings.update_key else None,
                sbom=sbom, application=project_application(settings), entry=settings.entry,
                described=Described(settings.project_name, version, settings.description,
                                    [] if settings.requirements else settings.dependencies),
                packages_key=packages_key(settings))
        made += [folder, sbom]

        step("archive: %s" % archive)
        write_archive(folder, name, archive)
        made.append(archive)

        for installer in installers:
            target = installer.artifact % folder
            installer_version = getattr(settings, installer.version_setting)
            step("%s: %s%s%s (scripts/%s)" % (installer.label, target, ", version " + installer_version if (
                installer.shows_version) else "", signed, installer.command))
            relayed(installer.command, installer.make, folder, name, installer_version, target,
                    publisher=settings.publisher, desktop_shortcut=settings.desktop_shortcut, signing=signing,
                    checked=True, **{key: getattr(settings, key) for key in installer.settings})
            made.append(target)

        deltas = write_deltas(bases, folder, name, version, step)
        made += [file for _, file in deltas]

        if settings.update_key:
            setup = FORMATS["nsis"].artifact % folder
            step("update feed: %s for %s, signed with %s, believed for %d days, then read back by %s's update "
                 "module" % (FEED, setup, os.path.relpath(settings.update_key, project), settings.update_valid_days,
                             folder))
            # Believed no longer than the most days from this machine's clock either.
            expires = min(feed_time + settings.update_valid_days * DAY, now + UPDATE_VALID_DAYS_MOST * DAY)
            made += write_feed(work, name, version, feed_time, expires, setup, settings.update_key, deltas)
            relayed("ship", verify_feed, folder, FEED, feed_time)
            if expires <= time.time() + SOON:
                # Its time is the release's: an old commit gives a feed that no installed copy believes for long.
                print("  warning: the feed %s on %s, as it was published at SOURCE_DATE_EPOCH (%s); make the "
                      "release again with a later one before publishing it" % (
                          "expired" if expires <= time.time() else "expires", time.strftime(
                              "%Y-%m-%d", time.gmtime(expires)), time.strftime("%Y-%m-%d", time.gmtime(feed_time))),
                      flush=True)

        if plan:
            step("winget: %s/ (the version, installer and en-US manifests of %s)" % (manifests, plan.identifier))
            for note in plan.notes:
                print("  " + note, flush=True)
            write_manifests(plan, version, installer_entries(settings, folder, {
                installer.key: (installer.artifact % folder, installer.artifact % folder) for installer in installers}),
                work)
            made.append(manifests)
        else:
            step(no_manifests)

        sums = publish(made, out, outputs, work, folders)
    finally:
        os.chdir(started_in)
        work_folders.release(work)
        if made_out and os.path.isdir(out) and not os.listdir(out):
            os.rmdir(out)

    print("ship: the artifacts, their size in bytes and SHA-256:")
    table(made + [SUMS], out, sums)
    for origin in origins:
        print("  " + origin.line())
    shown = os.path.relpath(out)
    print("ship: %s %s: %d artifacts in %s, their SHA-256 in %s" % (
        name, version, len(made), shown, os.path.join(shown, SUMS)))
    return out, made
