"""Updates: the release's Ed25519 key pairs made with openssl (keys.py),
the endorsements that let a new key take over (endorsements.py), the
channels (channels.py), the signed feed a release publishes beside its
setup program (feed.py), read back as the installed copies read it
(verify.py) and signed again with a rollout share or a later expiry
(resign.py); the update-key and feed commands (command.py,
feed_command.py). What checks and installs an update in the shipped
folder is the package shipped/velmarode_update/ of the bundle."""
