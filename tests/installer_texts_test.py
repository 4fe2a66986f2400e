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
