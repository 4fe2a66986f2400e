"""The escaping of the installers' texts, in process: a name, version or
publisher of the user's is a literal in the NSIS script and in the WiX
source, whatever characters it holds."""
import xml.etree.ElementTree as ElementTree

import pytest

from velmarode_launcher.installers import msi, nsis_files as nsis


@pytest.mark.parametrize("text, escaped", [
    ("My App", "My App"),
    ("a$b", "a$$b"),
    ("$$", "$$$$"),
    ('say "hi"', 'say $\\"hi$\\"'),
    # makensis reads $%NAME% and ${NAME} before it takes $$ for $.
    ("$%TEMP%", "$$${U+25}TEMP%"),
    ("${NSISDIR}", "$$${U+7B}NSISDIR}"),
    ("$$%", "$$$$${U+25}"),
    ("50% {off}", "50% {off}"),
    ("C:\\Apps", "C:\\Apps"),
])
def test_nsis_texts_are_escaped(text, escaped):
    assert nsis.escape(text) == escaped


TRICKY = ["My App", 'A & B <c> "d"', "it's", "cost $5", "$(var.Dollar)", "[INSTALLDIR]", "{x}", "\u00e9t\u00e9 \u4e2d"]


@pytest.mark.parametrize("text", TRICKY)
def test_a_wix_attribute_reads_back_as_the_text(text):
    """An XML parser reads the attribute back; wixl's preprocessor then
    gives the variable Dollar's value, $."""
    element = ElementTree.fromstring('<e a="%s"/>' % msi.text(text))
    assert element.get("a").replace("$(var.%s)" % msi.DOLLAR, "$") == text


@pytest.mark.parametrize("text, escaped", [
    ("MyApp.exe", "MyApp.exe"),
    ("[INSTALLDIR]", "[\\[]INSTALLDIR[\\]]"),
    ("{x}", "[\\{]x[\\}]"),
])
def test_formatted_texts_name_no_property(text, escaped):
    assert msi.formatted(text) == escaped


PRODUCT = {"name": "notes", "display_name": "My Notes & Co", "version": "1.2.0", "numbers": "1.2.0.0",
           "publisher": "Velmarode Test", "copyright": None, "homepage": None, "help_link": None, "license": None,
           "desktop_shortcut": True, "app_id": None, "output": "installer.exe", "per_machine": False}


def test_the_setup_program_shows_the_display_name_and_names_its_files_after_the_launcher():
    from velmarode_launcher.installers.nsis_script import script
    lines = script(PRODUCT, ["notes.exe"], [], 10, None, "icon.ico").splitlines()
    assert 'Name "My Notes & Co" "My Notes && Co"' in lines
    assert 'Caption "My Notes & Co 1.2.0 Setup"' in lines
    assert [line for line in lines if "CreateShortcut" in line] == [
        '  CreateShortcut "$SMPROGRAMS\\My Notes & Co.lnk" "$INSTDIR\\notes.exe" "" "$INSTDIR\\notes.exe" 0',
        '  CreateShortcut "$DESKTOP\\My Notes & Co.lnk" "$INSTDIR\\notes.exe" "" "$INSTDIR\\notes.exe" 0']
    registered = [line for line in lines if "WriteRegStr" in line and '"DisplayName"' in line]
    assert registered == ['  WriteRegStr HKCU "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\notes" '
                          '"DisplayName" "My Notes & Co"']
    assert 'InstallDir "$LOCALAPPDATA\\Programs\\notes"' in lines
    assert 'VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "My Notes & Co"' in lines


def test_the_msi_shows_the_display_name_and_names_its_folder_after_the_launcher():
    source = msi.wix_source(PRODUCT, "1.2.0", {"product": "P", "upgrade": "U"}, ["notes.exe"], [],
                            {"notes.exe": "f0"}, "icon.ico")
    root = ElementTree.fromstring(source.encode("utf-8"))
    wix = "{http://schemas.microsoft.com/wix/2006/wi}"
    assert root.find(wix + "Product").get("Name") == "My Notes & Co"
    assert [shortcut.get("Name") for shortcut in root.iter(wix + "Shortcut")] == ["My Notes & Co"] * 2
    assert [folder.get("Name") for folder in root.iter(wix + "Directory") if folder.get("Id") == "INSTALLDIR"] == [
        "notes"]
