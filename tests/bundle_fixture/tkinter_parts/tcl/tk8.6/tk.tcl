# Stands in for the Tk library's start-up script.
