#!/usr/bin/env python3
"""Makes the image's icon from the user's own, as the kit makes a release's
(velmarode_launcher/launcher/icon_images.py): an .ico with the six sizes
256 to 16 at 32 bits per pixel, or a square PNG of at least 256 pixels
scaled down into them with Pillow.

Usage: prepare_icon.py SOURCE OUTPUT.ico
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from velmarode_launcher.launcher.icon_images import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
