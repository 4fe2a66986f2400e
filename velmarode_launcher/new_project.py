"""Makes a project that ships at once: pyproject.toml naming the newest
stable Python 3 release of the feed (or --python X.Y.Z) with tkinter from
the same release, a small tkinter window as the package src/PACKAGE, its
main() the one entry of [project.gui-scripts], one instance of it open at a
time, a document type it opens, and a README saying what to change. `velmarode ship DIR` (scripts/ship DIR in a checkout) then makes its
installers. DIR must not exist or be empty; on failure it is left as it
was."""
import os
import re

from .bundle.own_distribution import PROJECT_NAME
from .command_line import OneLineParser, command_shown
from .errors import Refusal
from .installers.associations import extension_fault
from .python_release.download import shown
from .python_release.feed import newest_stable
from .python_release.fetch import mirror_base
from .python_release.version import is_release
from .windows_names import is_windows_file_name
from .work_folders import undo_output

MAIN = '''"""{name}: a small window to start from. Change it into your application;
`velmarode ship` ships what src/ holds, and the launcher calls main() here, as
[project.gui-scripts] in pyproject.toml names it. A {extension} document
opened in Explorer starts it with the document's path; a start while it runs
hands its paths to the window already open, and ends."""
import os
import sys
import tkinter

try:
    import velmarode_instance  # the kit's, in the shipped folder
except ImportError:  # run from the source
    velmarode_instance = None

# The launcher's icon, which the shipped folder holds beside python.exe,
# named after exe-name (by default the project's name).
ICON = os.path.join(os.path.dirname(sys.executable), {icon})


def main():
    window = tkinter.Tk()
    window.withdraw()  # shown once this start is the one that runs
    opened = tkinter.Listbox(window, width=60, height=6)

    def show(paths):
        for path in paths:
            opened.insert(tkinter.END, path)
        window.deiconify()
        window.lift()

    def handed(paths):
        # A later start's documents, on the hand-over's thread: after()
        # runs show() on the window's own thread.
        window.after(0, show, paths)

    if velmarode_instance is not None and not velmarode_instance.claim(handed):
        window.destroy()
        return  # the running one has them
    if os.path.isfile(ICON):
        window.iconbitmap(default=ICON)  # on this window and every one made after it
    window.title({title})
    tkinter.Label(window, text={title}, font=("Segoe UI", 16), padx=48, pady=16).pack()
    opened.pack(padx=16)
    tkinter.Button(window, text="Close", command=window.destroy).pack(pady=16)
    show(sys.argv[1:])
    window.mainloop()


if __name__ == "__main__":
    main()
'''

PACKAGE_INIT = '''"""{name}."""
'''

README = '''# {name}

Change src/{package}/__main__.py into your application and [project] in
pyproject.toml (name, version, dependencies); `velmarode ship .` (or
`scripts/ship .` from a checkout of the launcher's kit) then makes the
installers into dist/. `python -m {package}` in src/ runs it from the source.
'''


def project_name(folder):
    """The project's name from its folder's name: the characters a name may
    hold, the others as hyphens."""
    name = re.sub(r"[^A-Za-z0-9._-]+", "-", os.path.basename(os.path.abspath(folder))).strip("._-")
    return name if PROJECT_NAME.fullmatch(name) and is_windows_file_name(name) else "app"


def package_name(name):
    """The import name of the project's package: its name in lower case,
    each run of characters a Python name cannot hold as an underscore."""
    package = re.sub(r"\W+", "_", name.lower()).strip("_") or "app"
    return "app_" + package if package[0].isdigit() else package


def document_extension(package):
    """The template's document type: .PACKAGE, or .PACKAGE-doc where that
    is a type Windows runs (.py, .js)."""
    extension = "." + package[:32]
    return extension if not extension_fault(extension) else "." + package[:28] + "-doc"


def toml_string(text):
    """A TOML basic string (also a Python string literal) of `text`: control
    characters escaped, so that it stays on its line."""
    return '"%s"' % "".join("\\u%04x" % ord(c) if ord(c) < 32 or ord(c) == 127 else "\\" + c if c in '"\\' else c
                            for c in text)


def new_project(folder, name=None, python=None, mirror=None, offline=False):
    """Writes the project into `folder` (which must not exist, or be empty)
    named `name` (None: from the folder's name), with the release `python`
    (None: the newest stable one of the feed at `mirror`, None for
    python.org's); with `offline` no connection is opened, so `python` must
    be given. Gives the release named."""
    if not folder:
        raise Refusal("DIR is empty: name the project's new folder")
    if os.path.lexists(folder) and (not os.path.isdir(folder) or os.path.islink(folder) or os.listdir(folder)):
        raise Refusal("%s is not an empty folder; name a new one" % folder)
    name = name or project_name(folder)
    if not PROJECT_NAME.fullmatch(name) or not is_windows_file_name(name):
        raise Refusal('"%s" is no project name such as my-app: letters, digits, and . _ - between them' % name)
    if python is None and offline:
        raise Refusal("offline reads no feed, so the release must be given by its version")
    if python is None:
        base = mirror_base(mirror)
        print("new: looking up the newest Python release in %s" % shown(base), flush=True)
        try:
            python = newest_stable(base, print)
        except Refusal as refusal:
            raise Refusal("%s; without the feed, name the release and a folder holding its embeddable zip: "
                          "--python X.Y.Z --offline --python-mirror DIR" % refusal)
    elif mirror is not None:
        mirror_base(mirror)  # a mirror that does not exist is refused before anything is written
    tool = ['python = "%s"' % python, "tkinter = true", 'app = "src"']
    if mirror is not None:
        tool.append("python-mirror = %s" % toml_string(mirror if "://" in mirror else os.path.abspath(mirror)))
    package = package_name(name)
    extension = document_extension(package)
    # The document type, as an example of one: Explorer then opens such files with the application. An
    # inline table, so that keys added at the end of the file stay the kit's table's.
    tool.append('file-types = [{extension = "%s", description = %s}]' % (extension, toml_string(name + " document")))
    files = {
        "pyproject.toml": '[project]\nname = "%s"\nversion = "0.1.0"\n\n[project.gui-scripts]\n%s = "%s.__main__:main"'
                          '\n\n[tool.velmarode-launcher]\n%s\n' % (name, toml_string(name), package, "\n".join(tool)),
        os.path.join("src", package, "__init__.py"): PACKAGE_INIT.format(name=name),
        os.path.join("src", package, "__main__.py"): MAIN.format(name=name, title=toml_string(name),
                                                                 icon=toml_string(name + ".ico"), extension=extension),
        "README.md": README.format(name=name, package=package),
    }
    made = not os.path.exists(folder)
    try:
        for relative, text in files.items():
            path = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "x", encoding="utf-8") as file:
                file.write(text)
    except OSError as error:
        undo_output(folder, made)
        raise Refusal("%s cannot be written: %s" % (folder, error.strerror or error))
    except BaseException:
        undo_output(folder, made)
        raise
    return python


def main(arguments):
    """The new command (scripts/new): parses its arguments and writes the project."""
    parser = OneLineParser(prog="new", description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("folder", metavar="DIR", help="the project's folder; it must not exist or be empty")
    parser.add_argument("--name", metavar="NAME",
                        help="[project] name, also the launcher's name (default: from DIR's name)")
    parser.add_argument("--python", metavar="X.Y.Z",
                        help="the release of Python to ship (default: the newest stable 3.x release of the feed; "
                             "required with --offline)")
    parser.add_argument("--python-mirror", metavar="URL|DIR",
                        help="the folder that releases are taken from instead of python.org's /ftp/python/, "
                             "written into pyproject.toml as python-mirror (default: python.org's)")
    parser.add_argument("--offline", action="store_true",
                        help="opens no connection: --python is then required")
    options = parser.parse_args(arguments)
    if options.python is not None and not is_release(options.python):
        parser.error('--python "%s" is no release such as 3.13.1' % options.python)
    if options.offline and options.python is None:
        parser.error("--offline reads no feed, so it needs --python X.Y.Z")
    python = new_project(options.folder, options.name, options.python, options.python_mirror, options.offline)
    print("new: %s: a project shipping Python %s with tkinter; make its installers with: %s %s" % (
        options.folder, python, command_shown("ship"), options.folder))
    return 0
