"""Stand-ins for tools the kit runs, first on PATH: each appends its command
line and environment to a log, then runs the real tool."""
import os
import shutil


def spying_tools(folder, log, tools):
    """The folder, made, of stand-ins for the tools; the log is appended to."""
    os.makedirs(folder)
    for tool in tools:
        with open(os.path.join(folder, tool), "w") as file:
            file.write('#!/bin/sh\n{ echo "$0 $*"; env; } >>"%s"\nexec %s "$@"\n' % (log, shutil.which(tool)))
        os.chmod(os.path.join(folder, tool), 0o755)
    return folder
