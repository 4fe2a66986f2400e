"""The folder's check."""
