"""The pyproject.toml reader, in process: the values a release gets, with
their defaults and paths made absolute, and a refusal naming the key and the
file for each value that cannot serve."""
import os
import subprocess

import pytest

from velmarode_launcher.errors import Refusal
from velmarode_launcher.release.project_settings import TABLE, read_settings
from velmarode_launcher.release.setting_kinds import (BOOLEAN, STRING, STRINGS, TABLES, Key, check_table, declared,
                                                      value_of)


def project(folder, tool_lines=(), project_lines=('name = "demo"', 'version = "1.2.0"')):
    """A project folder with Apps/, an interpreter folder, a wheels folder
    and a pyproject.toml of these lines."""
    for path in ("Apps", "python", "wheels", "src/Apps"):
        os.makedirs(os.path.join(folder, path), exist_ok=True)
    with open(os.path.join(folder, "pyproject.toml"), "w") as file:
        file.write("\n".join(["[project]"] + list(project_lines) + ["", "[%s]" % TABLE, 'python = "python"'] +
                             list(tool_lines)) + "\n")
    return folder


def test_the_defaults_of_a_small_project(tmp_path):
    folder = project(str(tmp_path))
    settings = read_settings(folder)
    assert (settings.name, settings.version, settings.msi_version) == ("demo", "1.2.0", "1.2.0")
    assert (settings.python, settings.app) == (os.path.join(folder, "python"), folder)
    assert (settings.installers, settings.dependencies, settings.find_links) == (["nsis", "msi"], [], [])
    assert (settings.icon, settings.publisher, settings.requirements, settings.index_url, settings.tkinter) == (
        None,) * 5
    assert not (settings.no_index or settings.desktop_shortcut or settings.per_machine or settings.system_dlls)
    assert (settings.fault_report, settings.app_id) == (True, None)


def test_given_values_are_read_and_paths_made_absolute(tmp_path):
    folder = project(str(tmp_path), ['app = "src"', 'exe-name = "My App"', 'find-links = ["wheels", '
                                     '"https://wheels.example.invalid/"]', 'installers = ["msi", "nsis"]',
                                     'msi-version = "1.2"', "per-machine = true", 'system-dlls = ["nvcuda.dll"]',
                                     'tkinter = "python"', 'app-id = "Contoso.MyApp"'])
    settings = read_settings(folder)
    assert (settings.name, settings.app) == ("My App", os.path.join(folder, "src"))
    assert settings.tkinter == os.path.join(folder, "python")
    assert settings.find_links == [os.path.join(folder, "wheels"), "https://wheels.example.invalid/"]
    assert (settings.installers, settings.msi_version, settings.per_machine) == (["nsis", "msi"], "1.2", True)
    assert settings.system_dlls == ["nvcuda.dll"]
    assert (settings.fault_report, settings.app_id) == (True, "Contoso.MyApp")
    assert read_settings(project(str(tmp_path), ["fault-report = false"])).fault_report is False


@pytest.mark.parametrize("tool_lines, project_lines, said", [
    (['colour = "blue"'], None, "[%s] colour is not a key of the table" % TABLE),
    # It names the application's dist-info: a line break would be a header of its own.
    (['exe-name = "Demo"'], ['name = "demo\\nVersion: 9"', 'version = "1.2.0"'],
     '[project] name holds a control character (U+000A), which ends a line'),
    (["no-index = 1"], None, "[%s] no-index must be true or false" % TABLE),
    (['find-links = ["missing"]'], None, "[%s] find-links missing is not a folder" % TABLE),
    (['installers = ["zip"]'], None, '[%s] installers holds "zip"; it takes nsis, msi and msix' % TABLE),
    (['fault-report = "no"'], None, "[%s] fault-report must be true or false" % TABLE),
    (['app-id = "My Company.App"'], None, '[%s] app-id "My Company.App" cannot be an AppUserModelID' % TABLE),
    (['app-id = "Contoso.App"', "fault-report = false"], None, "[%s] app-id goes with the fault reporter" % TABLE),
    (['exe-name = "CON"'], None, '[%s] exe-name "CON" is no Windows file name' % TABLE),
    # The data folder %LOCALAPPDATA%\NAME would be Windows' or others', whose files uninstalling removes.
    (['exe-name = "programs"'], None, '[%s] exe-name "programs": names %%LOCALAPPDATA%%\\programs, a folder that '
     "Windows or other applications keep" % TABLE),
    ([], ['name = "Microsoft"', 'version = "1.2.0"'], '[project] name "Microsoft": names %LOCALAPPDATA%\\Microsoft, '
     "a folder that Windows"),
    (['exe-name = "%s"' % ("A" * 101)], None, '[%s] exe-name "%s": installed as C:\\Users\\USER\\AppData\\Local\\'
     'Programs\\NAME\\NAME.exe for a user of a 20-character name, the longest Windows allows, its path is 260 '
     'characters long' % (TABLE, "A" * 101)),
    # Within Windows' limits, but the archive's name is 290 bytes in UTF-8.
    (['exe-name = "%s"' % ("€" * 90)], None, '[%s] exe-name %s-1.2.0-win_amd64.zip is 290 bytes long in UTF-8, '
     'more than the 255' % (TABLE, "€" * 90)),
    (['app = "python"'], None, "[%s] app python is not a folder holding Apps" % TABLE),
    (['system-dlls = ["a/b.dll"]'], None, '[%s] system-dlls "a/b.dll" is no DLL\'s file name' % TABLE),
    (['tkinter = "tcltk.msi"'], None, "[%s] tkinter tcltk.msi is not a folder or a file" % TABLE),
    ([], ['name = "demo"', 'version = "2024.12.1"'],
     '[project] version "2024.12.1" is not one that Windows Installer can order'),
    (['installers = ["nsis"]'], ['name = "demo"', 'version = "1.2.0 beta"'],
     '[project] version "1.2.0 beta" is no version'),
    ([], ['name = "demo"', 'dynamic = ["version"]'], "[project] version is dynamic"),
    ([], ['name = "demo"', 'version = "1.0"', 'dependencies = ["--index-url=x"]'],
     '[project] dependencies holds "--index-url=x"'),
    (['download-url = "http://downloads.example.com/"'], None,
     '[%s] download-url "http://downloads.example.com/" is no https:// URL' % TABLE),
    (['download-url = "https://downloads.example.com/?page=2"'], None,
     '[%s] download-url "https://downloads.example.com/?page=2" holds a query or a fragment' % TABLE),
    (['download-url = "https:///demo/"'], None, '[%s] download-url "https:///demo/" names no host' % TABLE),
    (['download-url = "https://deploy:TOKEN@downloads.example.com/demo/"'], None,
     '[%s] download-url "https://deploy:TOKEN@downloads.example.com/demo/" holds a user name or a password' % TABLE),
    (['download-url = "https://@downloads.example.com/"'], None,
     '[%s] download-url "https://@downloads.example.com/" holds a user name or a password' % TABLE),
    (['download-url = "https://downloads.example.com:99999/"'], None,
     '[%s] download-url "https://downloads.example.com:99999/" is no URL (Port out of range' % TABLE),
    (['download-url = "https://downloads.example.com:/"'], None,
     '[%s] download-url "https://downloads.example.com:/" names no valid port' % TABLE),
    (['download-url = "https://downloads.example.com\\\\demo"'], None,
     '[%s] download-url "https://downloads.example.com\\demo" holds a backslash' % TABLE),
    (['download-url = "https://[::1/"'], None, '[%s] download-url "https://[::1/" is no URL' % TABLE),
    (['download-url = "https://downloads.example.com/#top"'], None,
     '[%s] download-url "https://downloads.example.com/#top" holds a query or a fragment' % TABLE),
    (['installers = ["msix"]', 'msix-name = "aux.app"', 'msix-publisher = "CN=Demo"', 'publisher = "Demo"'], None,
     '[%s] msix-name "aux.app" cannot be the package\'s Name: Windows reserves AUX' % TABLE),
    (['installers = ["msix"]', 'msix-name = "Demo.App"', 'msix-publisher = "CN=Demo"', 'publisher = "Demo"'],
     ['name = "demo"', 'version = "1.2.0"', 'description = "%s"' % ("d" * 2049)],
     '[project] description "%s" cannot be the package\'s Description: it has 2049 characters' % ("d" * 2049)),
    (["update-valid-days = true"], None, "[%s] update-valid-days must be a whole number" % TABLE),
    (["update-valid-days = 0"], None, "[%s] update-valid-days is 0; give 1 to 3650 days" % TABLE),
    (["update-valid-days = 30"], None, "[%s] update-valid-days goes with update-key, which is not given" % TABLE),
    # Texts the setup program holds, which makensis would cut at 1023 characters (UTF-16 units).
    (['publisher = "%s"' % ("P" * 1024)], None, "[%s] publisher is 1024 characters long; the setup program's "
     "strings hold at most 1023" % TABLE),
    (['copyright = "%s"' % ("\U0001F600" * 512)], None, "[%s] copyright is 1024 characters long" % TABLE),
    ([], ['name = "demo"', 'version = "1.0"', 'urls = {Homepage = "https://example.com/%s"}' % ("a" * 1004)],
     "[project] urls Homepage is 1024 characters long; the setup program's strings hold at most 1023"),
    ([], ['name = "demo"', 'version = "1.0"', 'urls = {Documentation = "https://example.com/%s"}' % ("a" * 1100)],
     "[project] urls Documentation is 1120 characters long"),
    (['display-name = " "'], None, "[%s] display-name is empty" % TABLE),
    (['display-name = "Notes "'], None, '[%s] display-name "Notes " begins or ends with a space' % TABLE),
    (['display-name = "My\\nNotes"'], None, '[%s] display-name holds a control character (U+000A), which ends a line'
     % TABLE),
    (['display-name = "Notes: the app"'], None, '[%s] display-name "Notes: the app" cannot name the shortcuts: its '
     "name holds the character :" % TABLE),
    (['display-name = "%s"' % ("N" * 180), 'installers = ["nsis"]'], None, '[%s] display-name "%s" cannot name the '
     "shortcuts: as the Start menu shortcut" % (TABLE, "N" * 180)),
    (['display-name = "%s"' % ("N" * 64)], None, '[%s] display-name "%s" has 64 characters, and the MSI\'s '
     "ProductName takes at most 63" % (TABLE, "N" * 64)),
])
def test_a_value_that_cannot_serve_is_refused_naming_key_and_file(tmp_path, tool_lines, project_lines, said):
    folder = project(str(tmp_path), tool_lines, project_lines or ('name = "demo"', 'version = "1.2.0"'))
    with pytest.raises(Refusal) as refused:
        read_settings(folder)
    assert str(refused.value).startswith("%s: %s" % (os.path.join(folder, "pyproject.toml"), said)), refused.value


@pytest.mark.parametrize("publisher", ["P" * 1023, "\U0001F600" * 511 + "P"])
def test_a_publisher_of_the_setup_programs_longest_string_is_taken(tmp_path, publisher):
    folder = project(str(tmp_path), ['publisher = "%s"' % publisher], ('name = "demo"', 'version = "1.2.0"'))
    assert read_settings(folder).publisher == publisher


@pytest.mark.parametrize("tool_lines, shown", [
    ([], "demo"),
    (['exe-name = "Notes"'], "Notes"),
    (['exe-name = "notes"', 'display-name = "My Notes"'], "My Notes"),
    # Only the MSI's ProductName is held to 63 characters.
    (['display-name = "%s"' % ("N" * 64), 'installers = ["nsis"]'], "N" * 64),
])
def test_the_name_users_see_is_display_name_else_the_launcher_s(tmp_path, tool_lines, shown):
    from velmarode_launcher.launcher.release_launcher import release_resources
    settings = read_settings(project(str(tmp_path), tool_lines))
    assert settings.display_name == shown
    strings = release_resources(settings).fields().strings
    assert (strings["FileDescription"], strings["ProductName"]) == (shown, shown)
    assert strings["OriginalFilename"] == settings.name + ".exe"


# Each character that str.splitlines, and so pip's reader of a requirements
# file, ends a line at, and other control characters, as TOML escapes them.
LINE_ENDS = ["\\n", "\\r", "\\u000b", "\\f", "\\u001c", "\\u001d", "\\u001e", "\\u0085", "\\u2028", "\\u2029",
             "\\u0000", "\\u009b"]


@pytest.mark.parametrize("escaped", LINE_ENDS)
def test_a_dependency_cannot_carry_a_second_line(tmp_path, escaped):
    folder = project(str(tmp_path), [], ['name = "demo"', 'version = "1.0"',
                                         'dependencies = ["demo-lib==1.0%s--index-url https://x.invalid/"]' % escaped])
    with pytest.raises(Refusal) as refused:
        read_settings(folder)
    assert "[project] dependencies holds a " in str(refused.value), refused.value
    assert "which ends a line in the files made of it" in str(refused.value)


# Every key whose value becomes a line of a file a tool reads: the setup
# script, the WiX source, the manifests, pip's command line.
@pytest.mark.parametrize("tool_lines, project_lines, key", [
    (['publisher = "Acme\\u2028Ltd"'], None, "[%s] publisher" % TABLE),
    (['copyright = "(c) Acme\\u2029"'], None, "[%s] copyright" % TABLE),
    (['exe-name = "My\\u0085App"'], None, "[%s] exe-name" % TABLE),
    (['find-links = ["https://wheels.example.invalid/\\u2028--index-url=x"]'], None, "[%s] find-links" % TABLE),
    (['index-url = "https://index.example.invalid/\\u2028"'], None, "[%s] index-url" % TABLE),
    (['system-dlls = ["nvcuda.dll\\u2028"]'], None, "[%s] system-dlls" % TABLE),
    (['msix-publisher = "CN=Acme\\u2028"'], None, "[%s] msix-publisher" % TABLE),
    ([], ['name = "demo"', 'version = "1.0"', 'description = "A demo\\u2028app"'], "[project] description"),
    ([], ['name = "demo"', 'version = "1.0"', 'urls = {Homepage = "https://example.invalid/\\u2029"}'],
     "[project] urls Homepage"),
])
def test_a_key_written_as_a_line_is_refused_with_a_line_break(tmp_path, tool_lines, project_lines, key):
    folder = project(str(tmp_path), tool_lines, project_lines or ('name = "demo"', 'version = "1.2.0"'))
    with pytest.raises(Refusal) as refused:
        read_settings(folder)
    assert "%s holds a " % key in str(refused.value) and "which ends a line" in str(refused.value), refused.value


def test_a_file_that_is_not_toml_is_refused(tmp_path):
    with open(str(tmp_path / "pyproject.toml"), "w") as file:
        file.write("[project\n")
    with pytest.raises(Refusal, match="is not valid TOML"):
        read_settings(str(tmp_path))


@pytest.mark.parametrize("given, used", [
    ("https://downloads.example.com/demo", "https://downloads.example.com/demo/"),
    ("HTTPS://downloads.example.com/demo/", "https://downloads.example.com/demo/"),
    ("Https://downloads.example.com:8443/demo", "https://downloads.example.com:8443/demo/"),
])
def test_a_download_url_alone_is_normalised_and_makes_no_updates(tmp_path, given, used):
    settings = read_settings(project(str(tmp_path), ['download-url = "%s"' % given]))
    assert (settings.download_url, settings.update_key, settings.update_public_key) == (used, None, None)
    assert read_settings(project(str(tmp_path), [])).download_url is None


@pytest.mark.parametrize("place, tool_lines", [
    ("Apps", []),
    ("python", []),
    ("tk", ['tkinter = "tk"']),
    ("wheels", ['find-links = ["wheels"]']),
], ids=["the application", "the interpreter's folder", "tkinter's source", "a find-links folder"])
def test_an_update_key_in_what_the_release_ships_is_refused(tmp_path, place, tool_lines):
    folder = project(str(tmp_path), ['download-url = "https://downloads.example.com/"',
                                     'update-key = "%s/key.pem"' % place] + tool_lines)
    for made in ("tk", "wheels"):
        os.makedirs(os.path.join(folder, made), exist_ok=True)
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", os.path.join(folder, place, "key.pem")],
                   check=True)
    with pytest.raises(Refusal, match=r"key\.pem lies in .*%s, which \[tool\.velmarode-launcher\] \S+ ships into the "
                                      r"folder: keep the private update key out of what is shipped" % place):
        read_settings(folder)


@pytest.mark.parametrize("tool_lines, project_lines", [
    (['exe-name = ".myapp"'], ('name = "demo"', 'version = "1.2.0"')),
    (['msi-version = "1.0.0"'], ('name = "%s"' % ("a" * 100), 'version = "1%s"' % (".0" * 47))),
], ids=["a name beginning with a dot", "a setup name of more than 200 characters"])
def test_a_setup_name_the_update_module_refuses_is_refused_before_anything_is_made(tmp_path, tool_lines,
                                                                                    project_lines):
    folder = project(str(tmp_path), ['download-url = "https://downloads.example.com/"', 'update-key = "key.pem"'] +
                     tool_lines, project_lines)
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", os.path.join(folder, "key.pem")],
                   check=True)
    with pytest.raises(Refusal, match=r"(exe-name|\[project\] name) .*: the setup program .* is no name the update "
                                      r"module takes"):
        read_settings(folder)


BASE = ['name = "demo"', 'version = "1.2.0"']


@pytest.mark.parametrize("project_lines, files, shown, pages", [
    (BASE, {}, [], (None, None)),
    (BASE + ['license = {file = "LICENSE"}'], {"LICENSE": b"MIT\n"}, ["LICENSE"], (None, None)),
    (BASE + ['license = "MIT"', 'license-files = ["LICEN[CS]E*", "licenses/**/*.txt"]'],
     {"LICENSE": b"MIT\n", "licenses/a/third.txt": b"BSD\n", "licenses/b.txt": b"ISC\n"},
     ["LICENSE", "licenses/a/third.txt", "licenses/b.txt"], (None, None)),
    (BASE + ["[project.urls]", 'Homepage = "https://demo.example/"', 'Documentation = "https://docs.example/"',
             'Help = "http://help.example/"', 'Source = "https://git.example/demo"'], {}, [],
     ("https://demo.example/", "https://docs.example/")),
    (BASE + ["[project.urls]", '"Home Page" = "https://demo.example/"', 'help = "http://help.example/"'], {}, [],
     ("https://demo.example/", "http://help.example/")),
])
def test_license_files_and_registered_pages(tmp_path, project_lines, files, shown, pages):
    folder = str(tmp_path)
    for relative, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, relative)), exist_ok=True)
        with open(os.path.join(folder, relative), "wb") as file:
            file.write(data)
    # The tool table follows [project.urls] in project(): [project]'s keys come first.
    settings = read_settings(project(folder, [], project_lines))
    assert settings.license_files == [os.path.join(folder, relative) for relative in shown]
    assert (settings.homepage, settings.help_link) == pages


@pytest.mark.parametrize("project_lines, data, said", [
    (['license = {file = "LICENSE"}'], None, "[project] license names the file LICENSE, which is not there"),
    (['license-files = ["COPYING"]'], None, '[project] license-files holds "COPYING", which matches no file'),
    (['license-files = ["../LICENSE"]'], None, '[project] license-files holds "../LICENSE", which is no pattern'),
    (['license-files = "LICENSE"'], b"MIT\n", "[project] license-files must be a list of strings"),
    (['license-files = ["LICENSE"]'], b"Copyright \xa9 2026\n", "[project] license-files: %s is not UTF-8 text"),
    (['license = {file = "LICENSE"}'], b"x" * (1024 * 1024 + 1),
     "[project] license: %s is larger than 1 MiB"),
    (["[project.urls]", 'Homepage = "ftp://demo.example/"'], None,
     '[project] urls Homepage "ftp://demo.example/" is no http:// or https:// URL'),
    (["[project.urls]", 'Documentation = "https://docs.example/a page"'], None,
     '[project] urls Documentation "https://docs.example/a page" holds a space'),
])
def test_a_license_file_or_page_that_cannot_serve_is_refused_naming_the_key(tmp_path, project_lines, data, said):
    folder = str(tmp_path)
    if data is not None:
        with open(os.path.join(folder, "LICENSE"), "wb") as file:
            file.write(data)
    with pytest.raises(Refusal) as refused:
        read_settings(project(folder, [], BASE + project_lines))
    said = said % os.path.join(folder, "LICENSE") if "%s" in said else said
    assert str(refused.value).startswith("%s: %s" % (os.path.join(folder, "pyproject.toml"), said)), refused.value


def scheme_fault(scheme):
    return None if scheme.isalpha() else 'holds "%s", which is no URL scheme' % scheme


# Keys of the kinds the declarations must express beyond the table's own:
# a list of tables, each of declared keys, and a list of strings whose items
# are each checked.
DECLARED = declared(
    Key("file-types", TABLES, "the file types", default=[], fields=(
        Key("extension", STRING, "the extension", missing="is missing",
            check=lambda text: None if text.startswith(".") else '"%s" begins with no dot' % text),
        Key("open", BOOLEAN, "whether it opens", default=True))),
    Key("url-schemes", STRINGS, "the URL schemes", default=[], item_check=scheme_fault),
)


@pytest.mark.parametrize("table, said", [
    ({"file-types": [{"extension": ".notes"}, {"extension": ".note", "open": False}], "url-schemes": ["notes"]},
     None),
    ({"file-types": {"extension": ".notes"}}, "[t] file-types must be a list of tables"),
    ({"file-types": [".notes"]}, "[t] file-types must be a list of tables"),
    ({"file-types": [{"open": True}]}, "[t] file-types, table 1, extension is missing"),
    ({"file-types": [{"extension": ".a"}, {"extension": "b"}]}, '[t] file-types, table 2, extension "b" begins '
     "with no dot"),
    ({"file-types": [{"extension": ".a", "open": "yes"}]}, "[t] file-types, table 1, open must be true or false"),
    ({"file-types": [{"extension": ".a", "icon": "a.ico"}]}, "[t] file-types, table 1, icon is not a key of the "
     "table; its keys are extension, open"),
    ({"url-schemes": ["notes", "my notes"]}, '[t] url-schemes holds "my notes", which is no URL scheme'),
    ({"url-schemes": "notes"}, "[t] url-schemes must be a list of strings"),
    ({"colour": "blue"}, "[t] colour is not a key of the table; its keys are file-types, url-schemes"),
])
def test_a_declaration_checks_lists_of_tables_and_items(table, said):
    def refuse(where, text):
        raise Refusal("%s %s" % (where, text))
    if said is None:
        check_table(table, DECLARED, "[t]", refuse, strict=True)
        assert value_of({}, DECLARED["url-schemes"]) == [] and value_of(table, DECLARED["url-schemes"]) == ["notes"]
        return
    with pytest.raises(Refusal) as refused:
        check_table(table, DECLARED, "[t]", refuse, strict=True)
    assert str(refused.value) == said
