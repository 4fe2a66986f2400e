"""The picture of the setup program's welcome and finish pages, made from
the application's icon rather than NSIS's stock one: 164x314 pixels, as
Modern UI's MUI_WELCOMEFINISHPAGE_BITMAP takes it, the icon at its side on
a plain ground. A 24-bit BMP, which carries no time or name, so that the
same icon gives the same bytes."""
import os

WIDTH, HEIGHT = 164, 314
ICON_SIZE = 128  # of the icon's sizes, drawn this large, beside the page's text
TOP = 40
GROUND = (255, 255, 255)
NAME = "welcome.bmp"


def welcome_picture(icon, work):
    """Writes the picture of the .ico file `icon` into `work`; gives its name there."""
    from PIL import Image  # Pillow only here: the kit's commands that make no setup program run without it
    with Image.open(icon) as opened:
        largest = max(opened.info.get("sizes") or [opened.size])
        opened.size = largest  # the ICO reader gives the size chosen
        image = opened.convert("RGBA")
    if image.size != (ICON_SIZE, ICON_SIZE):
        image = image.resize((ICON_SIZE, ICON_SIZE), Image.LANCZOS)
    picture = Image.new("RGB", (WIDTH, HEIGHT), GROUND)
    picture.paste(image, ((WIDTH - ICON_SIZE) // 2, TOP), image)
    picture.save(os.path.join(work, NAME), format="BMP")
    return NAME
