"""The file types, URL schemes and start at sign-in of pyproject.toml, as
the release reads them: the values it gets, and one refusal naming the key
for each value that cannot serve, before anything is made."""
import os

import pytest

from project_settings_test import project
from velmarode_launcher.errors import Refusal
from velmarode_launcher.release.project_settings import TABLE, read_settings

TYPES = "[%s] file-types, table 1," % TABLE


def test_the_values_a_release_gets(tmp_path, source_dir):
    folder = project(str(tmp_path), ['url-schemes = ["Notes", "web+notes"]', "start-on-login = true",
                                     "[[%s.file-types]]" % TABLE, 'extension = ".Notes"',
                                     'description = "Notes document"', 'content-type = "Application/X-Notes"',
                                     'icon = "notes.ico"', "[[%s.file-types]]" % TABLE, 'extension = ".vnote"',
                                     'description = "Velmarode note"'])
    with open(os.path.join(source_dir, "res", "launcher.ico"), "rb") as source, open(
            os.path.join(folder, "notes.ico"), "wb") as icon:
        icon.write(source.read())
    settings = read_settings(folder)
    associations = settings.associations
    assert [(t.extension, t.description, t.icon, t.content_type) for t in associations.file_types] == [
        (".notes", "Notes document", "demo.notes.ico", "application/x-notes"), (".vnote", "Velmarode note", None, None)]
    assert associations.url_schemes == ["notes", "web+notes"] and associations.start_on_login
    assert settings.document_icons == [(os.path.join(folder, "notes.ico"), "demo.notes.ico")]


def test_none_given_none_registered(tmp_path):
    settings = read_settings(project(str(tmp_path)))
    associations = settings.associations
    assert (associations.file_types, associations.url_schemes, associations.start_on_login) == ([], [], False)
    assert not associations.starts_with_arguments and settings.document_icons == []


def file_type(*lines):
    return ["[[%s.file-types]]" % TABLE] + list(lines)


@pytest.mark.parametrize("tool_lines, said", [
    (file_type('extension = "notes"', 'description = "N"'), '%s extension "notes" has no dot' % TYPES),
    (file_type('extension = ".no/tes"', 'description = "N"'), "%s extension \".no/tes\" holds a path separator" %
     TYPES),
    (file_type('extension = "..\\\\x"', 'description = "N"'), "%s extension \"..\\x\" holds a path separator" % TYPES),
    (file_type('extension = ".EXE"', 'description = "N"'), '%s extension ".EXE" is a type that Windows runs' % TYPES),
    (file_type('extension = ".lnk"', 'description = "N"'), '%s extension ".lnk" is a type that Windows runs' % TYPES),
    (file_type('extension = ".bat"', 'description = "N"'), '%s extension ".bat" is a type that Windows runs' % TYPES),
    (file_type('extension = ".ps1"', 'description = "N"'), '%s extension ".ps1" is a type that Windows runs' % TYPES),
    (file_type('extension = ".tar.gz"', 'description = "N"'), '%s extension ".tar.gz" is no plain extension' % TYPES),
    (file_type('extension = ".notes"', 'description = "Notes\\ndocument"'),
     "%s description holds a control character (U+000A)" % TYPES),
    (file_type('extension = ".notes"', 'description = ""'), "%s description is empty" % TYPES),
    (file_type('extension = ".notes"'), "%s description is missing" % TYPES),
    (file_type('extension = ".notes"', 'description = "N"', 'icon = "missing.ico"'),
     "%s icon missing.ico is not there" % TYPES),
    (file_type('extension = ".notes"', 'description = "N"', 'icon = "python"'),
     "%s icon python is not there" % TYPES),
    (file_type('extension = ".notes"', 'description = "N"', 'content-type = "notes"'),
     '%s content-type "notes" is no media type' % TYPES),
    (file_type('extension = ".notes"', 'description = "N"', 'colour = "blue"'), "%s colour is not a key" % TYPES),
    (file_type('extension = ".notes"', 'description = "N"') + file_type('extension = ".NOTES"', 'description = "M"'),
     "[%s] file-types names .notes twice" % TABLE),
    (['file-types = [".notes"]'], "[%s] file-types must be a list of tables" % TABLE),
    (['url-schemes = ["http"]'], '[%s] url-schemes "http" is a scheme that Windows or the browsers own' % TABLE),
    (['url-schemes = ["HTTPS"]'], '[%s] url-schemes "HTTPS" is a scheme that Windows or the browsers own' % TABLE),
    (['url-schemes = ["file"]'], '[%s] url-schemes "file" is a scheme that Windows or the browsers own' % TABLE),
    (['url-schemes = ["ms-settings"]'], '[%s] url-schemes "ms-settings" is a scheme that Windows' % TABLE),
    (['url-schemes = ["javascript"]'], '[%s] url-schemes "javascript" is a scheme that Windows' % TABLE),
    (['url-schemes = ["notes:"]'], '[%s] url-schemes "notes:" is no URL scheme (RFC 3986)' % TABLE),
    (['url-schemes = ["c"]'], '[%s] url-schemes "c" is no URL scheme (RFC 3986)' % TABLE),
    (['url-schemes = ["1notes"]'], '[%s] url-schemes "1notes" is no URL scheme (RFC 3986)' % TABLE),
    (['url-schemes = ["no\\ttes"]'], "[%s] url-schemes holds a control character (U+0009)" % TABLE),
    (['url-schemes = ["notes", "Notes"]'], "[%s] url-schemes names Notes twice" % TABLE),
    (['start-on-login = "yes"'], "[%s] start-on-login must be true or false" % TABLE),
])
def test_what_cannot_serve_is_refused_naming_the_key(tmp_path, tool_lines, said):
    folder = project(str(tmp_path), tool_lines)
    with pytest.raises(Refusal) as refused:
        read_settings(folder)
    assert str(refused.value).startswith("%s: %s" % (os.path.join(folder, "pyproject.toml"), said)), str(
        refused.value)
    assert "\n" not in str(refused.value).replace(said, "")
