"""The installers: what every format shares (shared.py) and the product's
texts they show and register (product_texts.py); the setup program, by
what each part does (nsis.py its command line, nsis_build.py its build and
signing, nsis_pages.py its pages, nsis_script.py its sections, nsis_files.py
what its script carries); the MSI (msi.py, with msi_tables.py); and the
registry of formats (registry.py)."""
