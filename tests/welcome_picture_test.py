"""The setup program's welcome picture, made from the application's icon:
164x314 as Modern UI takes it, a 24-bit BMP, the icon drawn at its top on
a plain white ground, the same bytes from the same icon; and the script's
welcome page, which names it and says nothing of rebooting."""
import hashlib

import pytest
from PIL import Image

from velmarode_launcher.installers.nsis_pages import declarations
from velmarode_launcher.installers.welcome_picture import welcome_picture

RED = (200, 30, 40)


@pytest.fixture
def icon(tmp_path):
    """An icon of its six sizes: a red square on a transparent margin."""
    image = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
    image.paste(Image.new("RGBA", (192, 192), RED + (255,)), (32, 32))
    path = str(tmp_path / "application.ico")
    image.save(path, sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (256, 256)])
    return path


def test_the_picture_is_the_icon_on_a_plain_ground(icon, tmp_path):
    (tmp_path / "one").mkdir()
    (tmp_path / "two").mkdir()
    names = [welcome_picture(icon, str(tmp_path / folder)) for folder in ("one", "two")]
    paths = [str(tmp_path / folder / name) for folder, name in zip(("one", "two"), names)]
    with Image.open(paths[0]) as picture:
        assert (picture.format, picture.size, picture.mode) == ("BMP", (164, 314), "RGB")
        pixels = picture.load()
        # The corners, the icon's transparent margin and the ground below it are white; its middle is red.
        for place in ((0, 0), (163, 0), (0, 313), (163, 313), (20, 45), (82, 250)):
            assert pixels[place] == (255, 255, 255), place
        assert pixels[82, 104] == RED
    assert len({hashlib.sha256(open(path, "rb").read()).hexdigest() for path in paths}) == 1


def test_the_welcome_page_shows_the_picture_and_no_reboot_paragraph():
    product = {"name": "notes", "display_name": "My Notes", "version": "1.0", "numbers": "1.0.0.0",
               "publisher": None, "copyright": None, "license": None, "output": "installer.exe",
               "welcome": "welcome.bmp"}
    lines = declarations(product, "application.ico")
    page = lines.index("!insertmacro MUI_PAGE_WELCOME")
    assert '!define MUI_WELCOMEFINISHPAGE_BITMAP "welcome.bmp"' in lines[:page]
    text = [line for line in lines[:page] if line.startswith("!define MUI_WELCOMEPAGE_TEXT ")]
    assert len(text) == 1 and "reboot" not in text[0].lower() and "system files" not in text[0].lower()
