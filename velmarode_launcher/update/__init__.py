"""Updates: the release's Ed25519 key pair made with openssl (keys.py), the
signed feed a release publishes beside its setup program (feed.py), and the
update-key command (command.py). What checks and installs an update in
the shipped folder is the package shipped/velmarode_update/ of the bundle."""
