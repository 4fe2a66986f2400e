"""Stands in for the package tkinter of a Windows installation."""
import _tkinter
