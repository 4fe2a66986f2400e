"""The one-command release: its steps in one process (steps.py), the
artifacts published with their sums (artifacts.py), the pyproject.toml
reader (project_settings.py), and the release command (command.py)."""
