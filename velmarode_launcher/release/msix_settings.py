"""The MSIX package's settings of a project's [tool.velmarode-launcher]
table, checked as the table is read."""
from ..errors import Refusal
from ..installers.msix import check_identity, check_texts, manifest_texts
from ..installers.msix_manifest import package_version
from ..publish.winget import package_identifier


def msix_settings(path, table, tool, installers, exe_name, version, texts=None):
    """The MSIX package's Identity Name, Publisher and Version (None each
    when no package is made): msix-name (default: the winget identifier),
    msix-publisher, and the version's four numbers, the last 0; refused
    when the manifest cannot carry them, or when there is no publisher for
    its PublisherDisplayName, or when one of the manifest's `texts` (as
    installers.msix.manifest_texts() gives them; None: none judged) is none
    its schema takes. `tool` holds the values of the kit's table `table` in
    the project's pyproject.toml `path`."""
    if "msix" not in installers:
        return None, None, None
    msix_name = tool.get("msix-name") or package_identifier(tool.get("winget-id"), tool.get("app-id"),
                                                            tool.get("publisher"), exe_name)
    keys = ("[%s] msix-name" % table if "msix-name" in tool else "[%s] msix-name (not given: the winget identifier)"
            % table, "[%s] msix-publisher" % table, "[project] version")
    try:
        check_identity(msix_name, tool.get("msix-publisher"), version, keys)
    except Refusal as refusal:
        raise Refusal("%s: %s" % (path, refusal))
    if not tool.get("publisher"):
        raise Refusal("%s: [%s] publisher is needed for the MSIX package: its PublisherDisplayName" % (path, table))
    try:
        check_texts(texts or [])
    except Refusal as refusal:
        raise Refusal("%s: %s" % (path, refusal))
    return msix_name, tool["msix-publisher"], package_version(version)
