# Stands in for the Tcl library's start-up script.
