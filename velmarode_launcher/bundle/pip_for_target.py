"""Runs pip's own command line with environment markers judged for another
machine. Started by packages.py under an interpreter that has pip:

    python pip_for_target.py ENVIRONMENT_JSON PIP_ARGUMENTS...

ENVIRONMENT_JSON holds the target's marker values (os_name, sys_platform,
python_version, ...). Standard library and pip only; no import of the kit.
"""
import json
import sys


def main(arguments):
    environment = json.loads(arguments[0])
    # pip's --platform and --python-version choose the wheel tags only: every
    # environment marker (on the requirement lines, on each candidate's
    # Requires-Dist, with the extras asked for) is still judged by its
    # vendored packaging's default_environment(), which reads the running
    # machine. That function is looked up at each evaluation, so replacing
    # it makes pip's own resolver judge every marker for the target, with no
    # resolution of ours. The installation report imports it by name.
    from pip._vendor.packaging import markers

    def target_environment():
        return dict(environment)

    markers.default_environment = target_environment
    try:
        from pip._internal.models import installation_report
        installation_report.default_environment = target_environment
    except ImportError:
        pass
    from pip._internal.cli.main import main as pip_main
    return pip_main(arguments[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
