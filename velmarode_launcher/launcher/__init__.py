"""The kit's launcher image and what a release writes into its copy of it."""
