# Stands in for the standard library's package encodings, which the
# interpreter imports at start-up: the bundle check looks for it.
