"""Requirements lines that pip would build on this machine, for Linux, are
refused before pip runs, each in one line naming the file, the line and its
text; requirements by name, wheels and pip's own options lines pass, and the
files that -r and -c include are judged alike."""
import os

import pytest

from velmarode_launcher.bundle import requirement_lines
from velmarode_launcher.errors import Refusal
from shipped_folder import write


@pytest.fixture
def project(tmp_path, monkeypatch):
    """A project folder, the current one, with a source folder proj/ and an sdist and a wheel."""
    write(str(tmp_path / "proj" / "setup.py"), "")
    write(str(tmp_path / "dist" / "proj-1.0.tar.gz"), "")
    write(str(tmp_path / "dist" / "proj-1.0-py3-none-any.whl"), "")
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("line, why", [
    ("{project}/proj", "names a local folder"),
    ("./proj", "names a local folder"),
    ("proj/", "names a local folder"),
    ("./proj[extra]", "names a local folder"),
    ("C:\\src\\proj", "names a local folder"),
    ("proj @ file://{project}/proj", "names a local folder"),
    ("file://{project}/proj", "names a local folder"),
    ("dist/proj-1.0.tar.gz", "names a source distribution"),
    ("proj-1.0.zip", "names a source distribution"),
    ("proj @ https://example.invalid/proj-1.0.tar.gz", "names a source distribution"),
    ("https://example.invalid/proj-1.0.tar.gz#egg=proj", "names a source distribution"),
    ("proj @ git+https://example.invalid/proj.git", "names a version-control repository"),
    ("git+https://example.invalid/proj.git#egg=proj", "names a version-control repository"),
    ("hg+https://example.invalid/proj", "names a version-control repository"),
    ("proj @ https://example.invalid/proj", "is a URL that names no wheel"),
    ("-e {project}/proj", "is editable (-e)"),
    ("--editable=./proj", "is editable (-e)"),
    ("--edit ./proj", "is editable (-e)"),
    ("-e git+https://example.invalid/proj.git#egg=proj", "is editable (-e)"),
    ("--no-binary :all:", "lets pip build source distributions"),
    ("-r https://example.invalid/requirements.txt", "includes a file from the network"),
    ("proj >= 1 <", "is no requirement that can be read"),
], ids=lambda value: value if isinstance(value, str) and "{" not in value and len(value) < 30 else None)
def test_a_line_pip_would_build_here_is_refused_naming_it(project, line, why):
    line = line.format(project=project)
    write(str(project / "requirements.txt"), "# a lock\nrequests==2.32.3 \\\n    --hash=sha256:00\n\n%s\n" % line)
    with pytest.raises(Refusal) as refusal:
        requirement_lines.refuse_builds("requirements.txt")
    said = str(refusal.value)
    assert said.startswith('requirements.txt, line 5: "%s" %s' % (line, why)), said
    assert "\n" not in said


@pytest.mark.parametrize("line", [
    "requests==2.32.3",
    "pywin32==306; sys_platform == 'win32'",
    "requests[socks]>=2 ; python_version >= '3.8' --hash=sha256:00 --hash=sha256:11",
    "dist/proj-1.0-py3-none-any.whl",
    "proj @ https://example.invalid/proj-1.0-py3-none-any.whl",
    "https://example.invalid/proj-1.0-cp312-cp312-win_amd64.whl#sha256=00",
    "proj @ file://{project}/dist/proj-1.0-py3-none-any.whl",
    "--index-url https://example.invalid/simple",
    "-f ./dist",
    "--find-links=dist",
    "--no-index",
    "--only-binary=:all:",
    "--pre",
    "--prefer-binary",
    "--require-hashes",
    "--extra-index-url https://example.invalid/extra",
    "--trusted-host example.invalid",
], ids=lambda value: value if "{" not in value else None)
def test_requirements_by_name_wheels_and_pips_options_pass(project, line):
    write(str(project / "requirements.txt"), line.format(project=project) + "\n")
    assert requirement_lines.file_fault("requirements.txt") is None


def test_an_included_file_is_judged_where_it_lies_and_named(project):
    write(str(project / "locks" / "requirements.txt"), "requests==2.32.3\n-r more.txt\n-c constraints.txt\n")
    write(str(project / "locks" / "constraints.txt"), "requests<3\n")
    write(str(project / "locks" / "more.txt"), "# more\n-r requirements.txt\n\n-e ../proj\n")
    said = requirement_lines.file_fault(os.path.join("locks", "requirements.txt"))
    assert said.startswith('locks/more.txt, line 4: "-e ../proj" is editable (-e)'), said


def test_an_environment_variable_is_read_as_pip_reads_it(project, monkeypatch):
    monkeypatch.setenv("SOURCES", str(project))
    write(str(project / "requirements.txt"), "${SOURCES}/proj\n")
    assert 'line 1: "%s/proj" names a local folder' % project in requirement_lines.file_fault("requirements.txt")


def test_a_requirements_file_that_is_a_fifo_is_refused(project):
    os.mkfifo(str(project / "requirements.txt"))
    with pytest.raises(Refusal, match="is a FIFO"):
        requirement_lines.refuse_builds("requirements.txt")
