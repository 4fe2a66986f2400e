"""Versions ordered as PEP 440 orders them: release segments, pre-, post-
and development releases, so that an older release is never installed
again."""


# PEP 440 versions, as its appendix writes them (case-insensitive), without
# a local part: a release is published under a public version.
VERSION = r"""v?(?:(?P<epoch>[0-9]+)!)?(?P<release>[0-9]+(?:\.[0-9]+)*)
    (?P<pre>[-_.]?(?P<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_.]?(?P<pre_n>[0-9]+)?)?
    (?P<post>(?:-(?P<post_n1>[0-9]+))|(?:[-_.]?(?P<post_l>post|rev|r)[-_.]?(?P<post_n2>[0-9]+)?))?
    (?P<dev>[-_.]?(?P<dev_l>dev)[-_.]?(?P<dev_n>[0-9]+)?)?"""
PRE_RANK = {"a": 0, "alpha": 0, "b": 1, "beta": 1, "c": 2, "rc": 2, "pre": 2, "preview": 2}


def version_key(text):
    """A key that orders versions as PEP 440 does, or None for a text that
    is no such version (or has a local part)."""
    import re
    # ASCII: letter case is folded for ASCII letters alone ("ı" is no "i").
    match = re.fullmatch(VERSION, text.strip(), re.VERBOSE | re.IGNORECASE | re.ASCII) if isinstance(
        text, str) else None
    if not match:
        return None
    try:
        return ordered(match)
    except ValueError:  # a number of more digits than int() takes
        return None


def ordered(match):
    """The order key of a matched version."""
    release = [int(part) for part in match.group("release").split(".")]
    while len(release) > 1 and release[-1] == 0:
        release.pop()  # 1.0 is 1
    number = lambda name: int(match.group(name) or 0)  # noqa: E731
    if match.group("pre"):
        pre = (0, PRE_RANK[match.group("pre_l").lower()], number("pre_n"))
    elif match.group("dev") and not match.group("post"):
        pre = (-1, 0, 0)  # 1.0.dev1 comes before 1.0a1
    else:
        pre = (1, 0, 0)
    post = (0, int(match.group("post_n1") or match.group("post_n2") or 0)) if match.group("post") else (-1, 0)
    dev = (0, number("dev_n")) if match.group("dev") else (1, 0)
    return (number("epoch"), tuple(release), pre, post, dev)
