"""A license as CycloneDX states it (a "license choice"), from what a
distribution's metadata or the project's pyproject.toml says: an SPDX
expression, checked with license-expression (Debian's
python3-license-expression) and written in its normal form, while a text
that is no SPDX expression ("Proprietary", an unbalanced parenthesis) is
written as a license's name; else the trove classifiers, each one that names
exactly one SPDX license by its identifier, the others by their name; else
the license's own words, by their first line, with the whole text."""

import functools
import re

# Trove classifiers that name one SPDX license unambiguously. The others
# ("BSD License", "Apache Software License", "GNU General Public License
# (GPL)") leave the version or the variant open, and are given by name.
CLASSIFIER_IDS = {
    "License :: OSI Approved :: Boost Software License 1.0 (BSL-1.0)": "BSL-1.0",
    "License :: OSI Approved :: Eclipse Public License 2.0 (EPL-2.0)": "EPL-2.0",
    "License :: OSI Approved :: European Union Public Licence 1.2 (EUPL 1.2)": "EUPL-1.2",
    "License :: OSI Approved :: GNU Affero General Public License v3 or later (AGPLv3+)": "AGPL-3.0-or-later",
    "License :: OSI Approved :: GNU General Public License v2 or later (GPLv2+)": "GPL-2.0-or-later",
    "License :: OSI Approved :: GNU General Public License v3 or later (GPLv3+)": "GPL-3.0-or-later",
    "License :: OSI Approved :: GNU Lesser General Public License v2 or later (LGPLv2+)": "LGPL-2.0-or-later",
    "License :: OSI Approved :: GNU Lesser General Public License v3 or later (LGPLv3+)": "LGPL-3.0-or-later",
    "License :: OSI Approved :: ISC License (ISCL)": "ISC",
    "License :: OSI Approved :: MIT License": "MIT",
    "License :: OSI Approved :: MIT No Attribution License (MIT-0)": "MIT-0",
    "License :: OSI Approved :: Mozilla Public License 2.0 (MPL 2.0)": "MPL-2.0",
    "License :: OSI Approved :: Python Software Foundation License": "PSF-2.0",
    "License :: OSI Approved :: The Unlicense (Unlicense)": "Unlicense",
    "License :: OSI Approved :: Universal Permissive License (UPL)": "UPL-1.0",
    "License :: OSI Approved :: zlib/libpng License": "Zlib",
    "License :: CC0 1.0 Universal (CC0 1.0) Public Domain Dedication": "CC0-1.0",
}
# An SPDX license reference of the document's own, which SPDX's list does
# not hold and license-expression does not know.
LICENSE_REF = re.compile(r"(DocumentRef-[A-Za-z0-9.-]+:)?LicenseRef-[A-Za-z0-9.-]+")
# What old build tools write into License when the project gave none.
NONE_GIVEN = ("", "UNKNOWN")
# A license's name taken from the first line of its text, at most this long.
NAME_LENGTH = 100


def license_classifiers(classifiers):
    """The classifiers of `classifiers` that name a license."""
    return [text.strip() for text in classifiers if text.strip().startswith("License ::") and
            text.strip() != "License :: OSI Approved"]


def classifier_name(classifier):
    """A license classifier's last part: "License :: OSI Approved :: MIT
    License" is "MIT License"."""
    return classifier.rsplit("::", 1)[-1].strip()


@functools.lru_cache(maxsize=1)
def spdx_licensing():
    """license-expression's reader of SPDX expressions (made once: it indexes SPDX's list)."""
    try:
        from license_expression import get_spdx_licensing
    except ImportError:
        from ..errors import Refusal
        raise Refusal("checking license expressions needs license-expression: install Debian's "
                      "python3-license-expression")
    return get_spdx_licensing()


@functools.lru_cache(maxsize=None)
def spdx_expression(text):
    """The SPDX expression `text` in its normal form, or None when it is
    none (an unknown license, a syntax error)."""
    licensing = spdx_licensing()
    try:
        info = licensing.validate(text, validate_strict=True)
    except Exception:  # its parser's own faults on some broken expressions
        return None
    unknown = [symbol for symbol in info.invalid_symbols if not LICENSE_REF.fullmatch(symbol)]
    faults = [error for error in info.errors if not error.startswith("Unknown license key")]
    if unknown or faults:
        return None
    return info.normalized_expression or text


def license_choice(expression=None, classifiers=(), text=None):
    """The CycloneDX licenses (a list, for a component's "licenses") that
    the SPDX `expression`, else the license `classifiers`, else the license's
    own `text` state; None when none states one."""
    if expression and expression.strip():
        checked = spdx_expression(expression.strip())
        return [{"expression": checked} if checked else {"license": {"name": expression.strip()}}]
    named = license_classifiers(classifiers)
    if named:
        choices = []
        for classifier in named:
            spdx = CLASSIFIER_IDS.get(classifier)
            choice = {"license": {"id": spdx} if spdx else {"name": classifier_name(classifier)}}
            if choice not in choices:
                choices.append(choice)
        return choices
    if text is None or text.strip() in NONE_GIVEN:
        return None
    lines = [line.strip() for line in text.strip().splitlines() if line.strip()]
    if len(lines) == 1 and len(lines[0]) <= NAME_LENGTH:
        return [{"license": {"name": lines[0]}}]
    name = lines[0] if len(lines[0]) <= NAME_LENGTH else lines[0][:NAME_LENGTH - 3].rstrip() + "..."
    return [{"license": {"name": name, "text": {"contentType": "text/plain", "content": text.strip() + "\n"}}}]


def license_name(expression=None, classifiers=(), text=None):
    """The license in one line, as a package manager shows it: the
    expression, else the classifiers' names, else the first line of the
    text; None when none states one."""
    choices = license_choice(expression, classifiers, text)
    if not choices:
        return None
    parts = [choice.get("expression") or choice["license"].get("id") or choice["license"]["name"]
             for choice in choices]
    return ", ".join(parts)
