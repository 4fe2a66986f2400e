"""The Debian mirror the clean room installs from, read from apt's sources:
each case is a small apt configuration folder, and scripts/debian-mirror
must name its first Debian archive and its security archive, or say in one
line that there is none."""
import os
import subprocess

import pytest

# A machine's deb822 file: a comment line above each URIs: line.
DEB822 = """\
Types: deb
# the company's copy of the archive
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
# the company's copy of the security archive
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""

# One-line entries: a commented one and sources first, options in brackets.
ONE_LINE = """\
# deb http://commented.example/debian bookworm main
deb-src http://sources.example/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://proxy.example:3142/debian/ bookworm main contrib
deb http://proxy.example:3142/debian-security bookworm-security main
"""

SECURITY_ONLY = """\
Types: deb
URIs: http://mirror.example/debian-security
Suites: trixie-security
Components: main
"""

# Repositories that are not Debian's: a suite of their own, a Debian
# release's name without main, and a Debian archive switched off.
OTHERS = """\
Types: deb
URIs: http://nodes.example/node_20.x
Suites: nodistro
Components: main

Types: deb
URIs: http://containers.example/linux/debian
Suites: bookworm
Components: stable

Types: deb
Enabled: no
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
"""


@pytest.mark.parametrize("files, archive, security", [
    pytest.param({"sources.list.d/debian.sources": DEB822},
                 "http://mirror.example/debian", "http://mirror.example/debian-security", id="deb822"),
    pytest.param({"sources.list": ONE_LINE},
                 "http://proxy.example:3142/debian", "http://proxy.example:3142/debian-security", id="one-line"),
    pytest.param({"sources.list.d/security.sources": SECURITY_ONLY},
                 None, "http://mirror.example/debian-security", id="security only"),
    pytest.param({"sources.list.d/others.sources": OTHERS, "sources.list": "# deb http://old.example/debian sid main\n"},
                 None, None, id="none found"),
    pytest.param({"sources.list.d/a-others.sources": OTHERS, "sources.list.d/b-debian.sources": DEB822,
                  "sources.list": ONE_LINE},
                 "http://proxy.example:3142/debian", "http://proxy.example:3142/debian-security",
                 id="sources.list comes first, other repositories are passed over"),
])
def test_names_the_first_debian_archive_and_security_archive(source_dir, tmp_path, files, archive, security):
    (tmp_path / "sources.list.d").mkdir()
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    for flags, expected in (([], archive), (["--security"], security)):
        result = subprocess.run([os.path.join(source_dir, "scripts", "debian-mirror"), "--apt-dir", str(tmp_path)]
                                + flags, capture_output=True, text=True)
        found = (result.returncode, result.stdout.strip().splitlines(), result.stderr.strip().splitlines())
        if expected:
            assert found == (0, [expected], []), (flags, found)
        else:
            assert found[:2] == (1, []) and len(found[2]) == 1, (flags, found)
            assert "name no" in found[2][0], (flags, found)
