"""Small wheels made in the test, for pip to install without an index."""
import os
import subprocess
import sys

from shipped_folder import write


def make_wheel(wheels, trees, name, tag="py3-none-any", requires=(), extras=(), files=None, version="1.0",
               headers=()):
    """A wheel packed by `python3 -m wheel pack` from a small tree; its
    METADATA has the further lines `headers` after the version."""
    tree = os.path.join(trees, "%s-%s-%s" % (name, version, tag))
    info = os.path.join(tree, "%s-%s.dist-info" % (name, version))
    metadata = ["Metadata-Version: 2.1", "Name: " + name, "Version: " + version] + list(headers)
    metadata += ["Provides-Extra: " + extra for extra in extras] + ["Requires-Dist: " + line for line in requires]
    write(os.path.join(info, "METADATA"), "\n".join(metadata) + "\n")
    write(os.path.join(info, "WHEEL"), "Wheel-Version: 1.0\nGenerator: packages_test\nRoot-Is-Purelib: %s\nTag: %s\n"
          % ("true" if tag.endswith("-any") else "false", tag))
    for relative, data in (files or {name + "/__init__.py": ""}).items():
        write(os.path.join(tree, relative), data)
    subprocess.run([sys.executable, "-m", "wheel", "pack", tree, "-d", wheels], check=True, capture_output=True)
    return os.path.join(wheels, "%s-%s-%s.whl" % (name, version, tag))
