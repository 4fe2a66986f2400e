"""The installers: what every format shares (shared.py), one module per
format (nsis.py, msi.py), and the registry of formats (registry.py)."""
