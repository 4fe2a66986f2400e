"""Makes everything a release ships from the project's pyproject.toml, in one
process: the launcher (the kit's own image with the project's resources
written in), the folder to ship with its packages and its
check, its archive, the installers of the registry's formats, and
SHA256SUMS. Every output is made under a work folder inside the output
folder and moved to its final name only when every step has passed. Each
step is a function taking what it needs as values and giving the names of
what it made, relative to the work folder, which is the current folder
while the steps run."""
import os
import time

from .. import work_folders
from ..bundle.archive import write_archive
from ..bundle.folder import make_bundle
from ..bundle.own_distribution import Described
from ..bundle.packages import pip_sources
from ..bundle.tkinter import holds_tkinter, tkinter_import
from ..check.names import per_user_place
from ..errors import Refusal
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
from ..signing.options import signing_options
from ..signing.sign import check_key, require_signing_tools, sign_file
from ..signing.sign_command import SignCommand
from ..signing.signature_check import pin_to_signed
from ..tools import OSSLSIGNCODE_LEAST, need_tool, need_tool_version
from ..update.feed import deltas_field, write_feed
from ..update.verify import verify_feed
from .artifacts import SUMS, check_publishable, publish, table
from .at_once import finish_at_once, start_at_once, stop_at_once
from .deltas import delta_names, read_bases, write_deltas
from .project_settings import TABLE, read_settings
from .relay import relayed, step
from .release_time import feed_expiry, release_time
from .trust_settings import folder_update_settings

# A feed that stops being believed within this many seconds of its making is said to.
SOON = 7 * 24 * 60 * 60
DEPENDENCIES = "pyproject-dependencies.txt"  # [project] dependencies as a requirements file, in the work folder


class ReleaseNames:
    """The names of a release's outputs, in its output folder: `launcher`
    (NAME.exe), `record` (its build record), `folder` (NAME-VERSION),
    `archive`, `sbom`, `manifests` (winget's folder, None without a plan),
    `folders` (the outputs that are folders) and `outputs` (every name a
    release may make, as check_publishable() and publish() take them)."""

    def __init__(self, settings, plan):
        name, version = settings.name, settings.version
        self.launcher = name + ".exe"
        self.record = self.launcher + ".buildinfo"
        self.folder = "%s-%s" % (name, version)
        self.archive = self.folder + "-win_amd64.zip"
        self.sbom = self.folder + ".cdx.json"
        self.manifests = manifest_folder(plan.identifier, version) if plan else None
        self.folders = [self.folder] + ([self.manifests] if self.manifests else [])
        self.outputs = [self.launcher, self.record, self.folder, self.sbom, self.archive] + [
            installer.artifact % self.folder for installer in FORMATS.values()] + self.folders[1:]
        self.outputs += [settings.update_trust.feed] if settings.update_key else []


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
    when the settings name no tkinter parts (or tkinter = false leaves them
    out) and the interpreter has none."""
    needed = tkinter_import(settings.app, settings.entry) if settings.tkinter is None else None
    if not needed or not is_release(settings.python) and holds_tkinter(settings.python):
        return
    said, verb = ("= false leaves it out", "set") if settings.tkinter_left_out else ("is missing", "add")
    if is_release(settings.python):
        fix = "%s tkinter = true to take it from the same release" % verb
    else:
        fix = ("name tkinter's parts with tkinter = \"PATH\" (relative to the project): a Windows installation of "
               "the same Python version, a .zip of one, or the Tcl/Tk component .msi of its installer")
    raise Refusal("%s: [%s] tkinter %s: %s, line %d, imports %s, which Python's embeddable distribution leaves out; "
                  "%s" % ((settings.pyproject, TABLE, said) + needed + (fix,)))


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
                 download_url=None, update_key=None, signing_given=None, channel=None, previous=None):
    """Makes the release of the project folder `project` (holding
    pyproject.toml) into the folder `out` (None: PROJECT/dist), signed with
    the SigningOptions `signing` (None: not signed), with `system_dlls`
    added to the settings' system-dlls, the releases of the settings' python
    and tkinter taken from the cache alone when `offline` (or the settings'
    offline), from the cache folder `cache` (None: the default) and from
    the `mirror` (None: the settings' python-mirror), and the `download_url`,
    `update_key` and update `channel` given (None: the settings'), with
    deltas from the earlier releases' archives `previous` (None: the
    settings'), saying what each step does; with `signing_given`, the
    parsed signing options, the signing is theirs or the settings'
    sign-command's instead of `signing`; the
    folder is checked once, by the bundle, and the installers do
    not check it again. Gives the folder written into and the names of the
    artifacts made in it. Raises Refusal, or AlreadySaid when a step's lines
    said why it failed; nothing is then left under a final name."""
    if not os.path.isdir(project):
        raise Refusal("%s is not a folder" % project)
    project = os.path.abspath(project)
    settings = read_settings(project, download_url, update_key, channel)
    signing = release_signing(settings, signing, signing_given)
    refuse_missing_tkinter(settings)
    bases = read_bases(settings, previous)
    published, published_record = published_image()
    kit_image(published, "the launcher image")
    plan, no_manifests = winget_plan(settings)
    refuse_missing_tools(settings, signing, plan)
    refuse_signing_faults(settings, signing)
    out = output_folder(project, out)
    times = release_time(project, out, settings.update_valid_days if settings.update_key else None)
    names = ReleaseNames(settings, plan)
    names.outputs += delta_names(bases, settings.name, settings.version)
    if os.path.isdir(out):
        check_publishable(out, names.outputs, names.folders)
    print("ship: %s %s from %s into %s" % (settings.name, settings.version, settings.pyproject, out), flush=True)
    print("  " + times.line(), flush=True)
    tkinter_shown = tkinter_source_shown(settings)  # as the settings name it, before the release is resolved
    settings.python, settings.tkinter, origins = resolve(
        settings.python, settings.tkinter, settings.python_sha256, settings.tkinter_sha256,
        mirror or settings.python_mirror, offline or settings.offline, cache, prefix="ship")
    made_out = not os.path.exists(out)
    os.makedirs(out, exist_ok=True)
    work = work_folders.work_folder(out, ".ship-")
    started_in = os.getcwd()
    made = []
    # The archive and the installers are made from the same folder, at once.
    from_folder = [("archive", archive_step, (names.folder, settings.name, names.archive))] + [
        (kind, installer_step, (FORMATS[kind], settings, names.folder, signing)) for kind in settings.installers]
    started = []
    try:
        # The steps name their outputs relative to the work folder, as they say them.
        os.chdir(work)
        made += launcher_step(settings, names, work, published, published_record, signing)
        made += folder_step(settings, names, requirements_file(settings, work), tkinter_shown, signing, system_dlls,
                            None if signing else lambda: started.append(start_at_once(from_folder)))
        made += finish_at_once(started[0] if started else start_at_once(from_folder))
        deltas = write_deltas(bases, names.folder, settings.name, settings.version, step)
        made += [file for _, file in deltas]
        if settings.update_key:
            made += feed_step(settings, names.folder, work, times, deltas)
        made += winget_step(plan, no_manifests, settings, names, work)
        sums = publish(made, out, names.outputs, work, names.folders)
    finally:
        for running in started:  # before their work folder goes
            stop_at_once(running)
        os.chdir(started_in)
        work_folders.release(work)
        if made_out and os.path.isdir(out) and not os.listdir(out):
            os.rmdir(out)
    report_release(settings, out, made, sums, origins)
    return out, made


def release_signing(settings, signing, signing_given):
    """The release's signing: the parsed options `signing_given` with the
    settings' sign-command, else `signing`; a signing command checked."""
    if signing_given is not None:
        signing = signing_options(signing_given, project_command=settings.sign_command)
    if isinstance(signing, SignCommand):
        signing.check()
    return signing


def refuse_signing_faults(settings, signing):
    """Refuses, before the launcher is made, a signed MSIX whose Publisher
    is not the certificate's subject, or whose signing tool is too old."""
    if signing and settings.msix_publisher:
        # A signed package's Publisher is its certificate's subject.
        refuse_other_publisher(check_key(signing), settings.msix_publisher, "%s: [%s] msix-publisher" % (
            settings.pyproject, TABLE))
    if signing and "msix" in settings.installers:
        need_tool_version("osslsigncode", OSSLSIGNCODE_LEAST, "signing the MSIX package")


def output_folder(project, out):
    """The absolute output folder (None: PROJECT/dist), refused when it is
    a file."""
    out = os.path.abspath(out or os.path.join(project, "dist"))
    if os.path.exists(out) and not os.path.isdir(out):
        raise Refusal("%s is not a folder" % out)
    return out


def signed_text(signing):
    return ", signed" if signing else ""


def launcher_step(settings, names, work, published, published_record, signing):
    """NAME.exe from the published image with the project's resources,
    signed, and its build record; a signing command's later files are then
    pinned to the launcher's signer."""
    project = os.path.dirname(settings.pyproject)
    step("launcher: %s, the kit's launcher with %s, the version resource of %s %s and its manifest "
         "written in%s" % (names.launcher, "the icon " + os.path.relpath(settings.icon, project) if settings.icon
                           else "its own icon", settings.name, settings.version, signed_text(signing)))
    relayed("ship", write_release_launcher, release_resources(settings), work, published, published_record,
            launcher_signer(signing))
    if isinstance(signing, SignCommand):
        pin_to_signed(signing, os.path.join(work, names.launcher))  # every later file has the launcher's signer
    return [names.launcher, names.record]


def launcher_signer(signing):
    """The function that signs the launcher in place, or None unsigned."""
    if not signing:
        return None
    return lambda image: sign_file(image, None, signing)


def tkinter_source_shown(settings):
    """Where tkinter's parts come from, as the step says it (None: none)."""
    if is_release(settings.tkinter):
        return "Python %s's full runtime" % settings.tkinter
    return os.path.relpath(settings.tkinter, os.path.dirname(settings.pyproject)) if settings.tkinter else None


def folder_step(settings, names, requirements, tkinter_shown, signing, system_dlls, written=None):
    """The folder to ship, made and checked by the bundle, with its bill of
    materials; `tkinter_shown` says where tkinter's parts come from;
    `written` (None: none) is called once the folder's files are written,
    before its check. An unsigned release starts the steps made from the
    folder then, makensis's compressing not waiting for the
    check; a signed one after it, so that nothing is handed to the signer
    for a folder the check refuses."""
    project = os.path.dirname(settings.pyproject)
    step("folder: %s/ with the interpreter, the application%s%s%s, then its check and its bill of materials "
         "%s (scripts/bundle)" % (
             names.folder, " and the packages of " + (os.path.relpath(settings.requirements, project) if (
                 settings.requirements) else "[project] dependencies") if requirements else "",
             ", with tkinter from " + tkinter_shown if tkinter_shown else "", signed_text(signing), names.sbom))
    name, version = settings.name, settings.version
    installers = [FORMATS[kind] for kind in settings.installers]
    relayed("bundle", make_bundle, settings.python, settings.app, names.folder, names.launcher, name,
            requirements=requirements, sources=pip_sources(settings.find_links, settings.no_index,
                                                           settings.index_url),
            system_dlls=settings.system_dlls + list(system_dlls), tkinter_source=settings.tkinter,
            signing=signing, fault_report=settings.fault_report, app_id=settings.app_id,
            publisher=settings.publisher, install_places=[per_user_place(name, "the zip, unpacked")] + [
                installer.place(name, **{key: getattr(settings, key) for key in installer.place_settings})
                for installer in installers], update=folder_update_settings(settings),
            sbom=names.sbom, application=project_application(settings), entry=settings.entry,
            described=Described(settings.project_name, version, settings.description,
                                [] if settings.requirements else settings.dependencies),
            packages_key=packages_key(settings), one_instance=settings.associations.starts_with_arguments,
            document_icons=settings.document_icons, written=written)
    return [names.folder, names.sbom]


def archive_step(folder, name, archive):
    """The folder's .zip archive, under a top folder NAME; gives its name."""
    step("archive: %s" % archive)
    write_archive(folder, name, archive)
    return archive


def installer_step(installer, settings, folder, signing):
    """The installer of the registry's entry `installer` for the folder,
    checked once already by the bundle; gives its name."""
    target = installer.artifact % folder
    installer_version = getattr(settings, installer.version_setting)
    step("%s: %s%s%s (scripts/%s)" % (installer.label, target, ", version " + installer_version if (
        installer.shows_version) else "", signed_text(signing), installer.command))
    relayed(installer.command, installer.make, folder, settings.name, installer_version, target,
            publisher=settings.publisher, desktop_shortcut=settings.desktop_shortcut, signing=signing,
            checked=True, **{key: getattr(settings, key) for key in installer.settings})
    return target


def feed_step(settings, folder, work, times, deltas):
    """The signed update feed of the setup program and the `deltas` ((the
    version each starts from, its file)), read back by the folder's own
    update module; gives the names it made."""
    project = os.path.dirname(settings.pyproject)
    setup = FORMATS["nsis"].artifact % folder
    trust = settings.update_trust
    step("update feed: %s for %s, signed with %s, believed for %d days, then read back by %s's update "
         "module" % (trust.feed, setup, os.path.relpath(settings.update_key, project), settings.update_valid_days,
                     folder))
    expires = feed_expiry(times, settings.update_valid_days)
    made = write_feed(work, settings.name, settings.version, times.feed, expires, setup, settings.update_key,
                      dict(trust.feed_fields(settings.update_public_key), **deltas_field(deltas)), trust.feed)
    relayed("ship", verify_feed, folder, trust.feed, times.feed)
    if expires <= time.time() + SOON:
        # Its time is the release's: an old commit gives a feed that no installed copy believes for long.
        print("  warning: the feed %s on %s, as it was published at SOURCE_DATE_EPOCH (%s); make the "
              "release again with a later one before publishing it" % (
                  "expired" if expires <= time.time() else "expires", time.strftime(
                      "%Y-%m-%d", time.gmtime(expires)), time.strftime("%Y-%m-%d", time.gmtime(times.feed))),
              flush=True)
    return made


def winget_step(plan, no_manifests, settings, names, work):
    """winget's manifests of the installers made, or the line saying why
    there are none; gives the names it made."""
    if not plan:
        step(no_manifests)
        return []
    step("winget: %s/ (the version, installer and en-US manifests of %s)" % (names.manifests, plan.identifier))
    for note in plan.notes:
        print("  " + note, flush=True)
    installers = [FORMATS[kind] for kind in settings.installers]
    write_manifests(plan, settings.version, installer_entries(settings, names.folder, {
        installer.key: (installer.artifact % names.folder, installer.artifact % names.folder)
        for installer in installers}), work)
    return [names.manifests]


def report_release(settings, out, made, sums, origins):
    """The table of the artifacts, where the interpreter came from, and the
    release's last line."""
    print("ship: the artifacts, their size in bytes and SHA-256:")
    table(made + [SUMS], out, sums)
    for origin in origins:
        print("  " + origin.line())
    shown = os.path.relpath(out)
    print("ship: %s %s: %d artifacts in %s, their SHA-256 in %s" % (
        settings.name, settings.version, len(made), shown, os.path.join(shown, SUMS)))
