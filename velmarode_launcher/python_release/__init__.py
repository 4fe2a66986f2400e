"""The interpreter by its version: a release X.Y.Z of Python for 64-bit
Windows, found in the Python Software Foundation's release manifest (or a
mirror of its folder), downloaded over HTTPS, verified by its SHA-256 and
kept in a cache; the archive found is then taken as a path is.
version.py reads versions and pins, feed.py the manifest and its index,
download.py fetches with bounds and retries, progress.py shows it, cache.py
keeps what was verified, fetch.py puts them together and options.py gives
the commands their options."""
