"""Signing with Authenticode."""
