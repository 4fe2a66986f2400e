"""What the kit's commands read from their environment, and the exit
statuses every command shares, as the commands' reference states them
(scripts/docs-reference writes it from these and from each command's
parser). A command's statuses of its own are in its parser's epilog."""

# Each variable: what it is, and the commands (by their names in COMMANDS)
# that read it.
VARIABLES = {
    "SOURCE_DATE_EPOCH": (
        "the time every output carries, in seconds since 1970 (default: ship's, the commit time of the project when "
        "Git tracks its pyproject.toml, else the newest modification time of the project's files; the others', the "
        "kit's)",
        ("ship", "bundle", "installer", "msi", "msix", "sign")),
    "LAUNCHER_SIGN_PASSWORD": (
        "the PFX's password or the token's PIN when no --password-file is given; never printed, and taken out of "
        "the environment of every child that does not sign",
        ("ship", "bundle", "installer", "msi", "msix", "sign")),
    "VELMARODE_CACHE": (
        "the cache of downloaded interpreter archives, when no --cache is given",
        ("ship", "bundle")),
    "XDG_CACHE_HOME": (
        "without VELMARODE_CACHE, the cache is its velmarode-launcher folder (default: ~/.cache)",
        ("ship", "bundle")),
    "SSL_CERT_FILE": (
        "the CA certificates HTTPS connections trust, as Python's ssl reads them (with SSL_CERT_DIR)",
        ("ship", "bundle", "new")),
    "PIP_INDEX_URL": (
        "pip's own configuration (with pip.conf, PIP_EXTRA_INDEX_URL, PIP_FIND_LINKS and PIP_NO_INDEX) says where "
        "packages come from when the command names no index",
        ("ship", "bundle")),
    "VELMARODE_LAUNCHER_IMAGE": (
        "the kit's launcher image to take, with its build record beside it, instead of the installed kit's (or "
        "dist/launcher.exe of a checkout): the image a release writes its resources into and the check compares with",
        ("ship", "bundle", "check-bundle")),
    "WINEPREFIX": (
        "with --run off Windows, the Wine prefix the launcher is started in (default: a prefix of its own, removed "
        "after)",
        ("check-bundle",)),
}

# The statuses every command ends with.
STATUSES = {
    0: "done: everything was made, or the check passed",
    1: "refused or failed: one line on standard error says why, and nothing of the run is left",
    2: "a usage error: the usage line and one line saying what is wrong",
    130: "stopped by Ctrl-C (SIGINT): what the run had made is removed",
    143: "stopped by SIGTERM (a CI cancel): what the run had made is removed",
}
