"""The pictures' application: a window of its own drawn with Win32 through
ctypes (the real interpreter at hand has no Tk for Windows), with the
launcher's icon; with MYAPP_PICTURE=fault it fails at start, for the fault
reporter's box."""
import ctypes
import os
import sys
from ctypes import wintypes

NAME, VERSION = "MyApp", "1.2.0"


def load_settings():
    import yaml  # not shipped: the failure the box reports
    return yaml


if os.environ.get("MYAPP_PICTURE") == "fault":
    load_settings()

user32 = ctypes.WinDLL("user32")
shell32 = ctypes.WinDLL("shell32")
kernel32 = ctypes.WinDLL("kernel32")
LRESULT = ctypes.c_ssize_t
WNDPROC = ctypes.WINFUNCTYPE(LRESULT, wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM)


class WNDCLASSW(ctypes.Structure):
    _fields_ = [("style", wintypes.UINT), ("lpfnWndProc", WNDPROC), ("cbClsExtra", ctypes.c_int),
                ("cbWndExtra", ctypes.c_int), ("hInstance", wintypes.HINSTANCE), ("hIcon", wintypes.HICON),
                ("hCursor", wintypes.HANDLE), ("hbrBackground", wintypes.HBRUSH), ("lpszMenuName", wintypes.LPCWSTR),
                ("lpszClassName", wintypes.LPCWSTR)]


user32.DefWindowProcW.argtypes = [wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM]
user32.DefWindowProcW.restype = LRESULT
user32.CreateWindowExW.argtypes = [wintypes.DWORD, wintypes.LPCWSTR, wintypes.LPCWSTR, wintypes.DWORD, ctypes.c_int,
                                   ctypes.c_int, ctypes.c_int, ctypes.c_int, wintypes.HWND, wintypes.HMENU,
                                   wintypes.HINSTANCE, wintypes.LPVOID]
user32.CreateWindowExW.restype = wintypes.HWND
user32.LoadCursorW.argtypes = [wintypes.HINSTANCE, wintypes.LPVOID]
user32.LoadCursorW.restype = wintypes.HANDLE
shell32.ExtractIconW.argtypes = [wintypes.HINSTANCE, wintypes.LPCWSTR, wintypes.UINT]
shell32.ExtractIconW.restype = wintypes.HICON
kernel32.GetModuleHandleW.restype = wintypes.HMODULE


@WNDPROC
def window_procedure(window, message, wparam, lparam):
    if message == 2:  # WM_DESTROY
        user32.PostQuitMessage(0)
        return 0
    return user32.DefWindowProcW(window, message, wparam, lparam)


instance = kernel32.GetModuleHandleW(None)
launcher = os.path.join(os.path.dirname(sys.executable), NAME + ".exe")
window_class = WNDCLASSW(lpfnWndProc=window_procedure, hInstance=instance, lpszClassName="MyAppWindow",
                         hIcon=shell32.ExtractIconW(instance, launcher, 0),
                         hCursor=user32.LoadCursorW(None, ctypes.c_void_p(32512)), hbrBackground=16)
user32.RegisterClassW(ctypes.byref(window_class))
WS_VISIBLE, WS_CHILD, WS_OVERLAPPEDWINDOW = 0x10000000, 0x40000000, 0x00CF0000
main = user32.CreateWindowExW(0, "MyAppWindow", NAME, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 440, 220, None, None,
                              instance, None)
for text, kind, top, height in (("%s %s" % (NAME, VERSION), "STATIC", 24, 24),
                                ("Your notes, in order.", "STATIC", 56, 24),
                                ("Check for updates", "BUTTON", 112, 30)):
    user32.CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE, 24, top, 200 if kind == "BUTTON" else 380, height,
                           main, None, instance, None)
message = wintypes.MSG()
while user32.GetMessageW(ctypes.byref(message), None, 0, 0) > 0:
    user32.TranslateMessage(ctypes.byref(message))
    user32.DispatchMessageW(ctypes.byref(message))
