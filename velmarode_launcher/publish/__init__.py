"""Publishing a release: the software bill of materials of the shipped
folder (sbom.py, CycloneDX in JSON), the licenses it states (licenses.py),
and the Windows Package Manager's manifests of the installers (winget.py)."""
