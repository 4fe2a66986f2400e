"""One instance of the application per user: a start while it runs hands
its paths and links to the running one and ends.

    import velmarode_instance

    if not velmarode_instance.claim(open_documents):
        raise SystemExit  # the running instance has them

claim(on_open) gives True in the first instance, which from then on
receives the arguments of each later start as a list of strings, through
on_open, called on a thread of its own (a window is then told through its
toolkit's own way, tkinter's after()). In a later start it hands over that
start's arguments (sys.argv[1:]) and gives False. A running instance that
does not answer within a short bound (it hangs) is not waited for: the
start goes on as a first one, and takes over later starts once that one
has ended.

The hand-over is a named pipe of the user and the application (its
AppUserModelID), created first (FILE_FLAG_FIRST_PIPE_INSTANCE) with a
security descriptor that lets the current user alone open it; a start
hands over only to a pipe that the current user owns. Arguments go as they
came, never through a shell; one of 32 KiB or more (in UTF-8) is refused
rather than cut.

Standard library only, Python 3.7 or newer; elsewhere than on Windows
claim() always gives True.
"""
import json
import os
import struct
import sys
import threading
import time

# An argument this long or longer is refused rather than cut; a message
# (the arguments of one start) is at most MESSAGE_MOST bytes.
ARGUMENT_MOST = 32 * 1024
MESSAGE_MOST = 256 * 1024
# How long a later start waits for the running instance to take its
# arguments; how often a start that went on as the first tries again to
# take the pipe over.
ANSWER_BOUND = 2.0
RETRY_SECONDS = 1.0
ACKNOWLEDGED = b"\x01"


class ArgumentTooLong(ValueError):
    """An argument of ARGUMENT_MOST bytes or more, which is not handed over."""


def claim(on_open, arguments=None, app_id=None):
    """True when this process is the application's first instance (or goes
    on as one), which then receives later starts' arguments through
    on_open(list of str) on a thread of its own; False when a running
    instance took `arguments` (None: sys.argv[1:]). `app_id` names the
    application (None: the process's AppUserModelID, which the kit's fault
    reporter sets). A later start raises ArgumentTooLong, before anything
    is sent, for an argument of 32 KiB or more; the first instance has its
    own arguments in sys.argv, as they came."""
    if os.name != "nt":
        return True
    arguments = list(sys.argv[1:] if arguments is None else arguments)
    windows = Windows()
    user = windows.user_sid()
    name = pipe_name(app_id or windows.process_app_id() or folder_id(), user)
    deadline = time.monotonic() + ANSWER_BOUND
    while True:
        pipe = windows.create_pipe(name, user)
        if pipe is not None:
            start_server(windows, pipe, name, user, on_open)
            return True
        answer = hand_over(windows, name, user, encode(arguments), deadline)
        if answer == "taken":
            return False
        if answer == "unanswered" or time.monotonic() >= deadline:
            # The pipe is held by an instance that does not answer: go on as
            # the first, and take the pipe over once it is free.
            start_server(windows, None, name, user, on_open)
            return True
        # "gone": the instance ended between the two calls; try to be the first again.


def encode(arguments):
    """The message of one start: its length (4 bytes, little-endian), then
    the arguments as a JSON list, UTF-8."""
    for argument in arguments:
        if not isinstance(argument, str):
            raise TypeError("an argument to hand over must be a str, not %s" % type(argument).__name__)
        size = len(argument.encode("utf-8", "surrogatepass"))
        if size >= ARGUMENT_MOST:
            raise ArgumentTooLong("an argument of %d bytes is not handed over: the most is %d" % (
                size, ARGUMENT_MOST - 1))
    data = json.dumps(arguments).encode("ascii")
    if len(data) > MESSAGE_MOST:
        raise ArgumentTooLong("the arguments take %d bytes: the most handed over is %d" % (len(data), MESSAGE_MOST))
    return struct.pack("<I", len(data)) + data


def decode(data):
    """The arguments of a message's body, or None when it is not a list of strings."""
    try:
        arguments = json.loads(data.decode("ascii"))
    except ValueError:
        return None
    if not isinstance(arguments, list) or not all(isinstance(argument, str) for argument in arguments):
        return None
    return arguments


def pipe_name(app_id, user):
    """The pipe of this user and application: pipe names are one namespace
    for every user of the machine."""
    return "\\\\.\\pipe\\%s.instance.%s" % (app_id, user)


def folder_id():
    """A name for an application whose process carries no AppUserModelID:
    its interpreter's folder."""
    import hashlib
    folder = os.path.dirname(os.path.abspath(sys.executable)).lower()
    return "folder-" + hashlib.sha256(folder.encode("utf-8", "surrogatepass")).hexdigest()[:32]


def hand_over(windows, name, user, message, deadline):
    """Hands the message to the pipe's instance: "taken" once it answered,
    "gone" when there is no pipe of that name, "unanswered" when its
    instance does not answer by the deadline, or when the pipe is not the
    current user's."""
    outcome = ["unanswered"]

    def exchange():
        outcome[0] = windows.send(name, user, message, deadline)

    thread = threading.Thread(target=exchange, name="velmarode_instance hand-over", daemon=True)
    thread.start()
    thread.join(max(deadline - time.monotonic(), 0) + 0.1)
    return outcome[0] if not thread.is_alive() else "unanswered"


def start_server(windows, pipe, name, user, on_open):
    """The thread that receives later starts' arguments: on the pipe
    created, or (None) on one it takes over once the pipe is free."""
    thread = threading.Thread(target=serve, args=(windows, pipe, name, user, on_open), name="velmarode_instance",
                              daemon=True)
    thread.start()


def serve(windows, pipe, name, user, on_open):
    while pipe is None:
        time.sleep(RETRY_SECONDS)
        pipe = windows.create_pipe(name, user)
    while True:
        arguments = windows.receive(pipe)
        if arguments is None:
            continue
        try:
            on_open(arguments)
        except Exception:
            sys.excepthook(*sys.exc_info())  # the fault reporter's, which shows it


class Windows:
    """The Windows calls, through ctypes."""

    def __init__(self):
        import ctypes
        from ctypes import wintypes
        self.ctypes, self.wintypes = ctypes, wintypes
        self.kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        self.advapi32 = ctypes.WinDLL("advapi32", use_last_error=True)
        k, a, w = self.kernel32, self.advapi32, wintypes
        handle = w.HANDLE
        k.CreateNamedPipeW.restype = handle
        k.CreateNamedPipeW.argtypes = [w.LPCWSTR, w.DWORD, w.DWORD, w.DWORD, w.DWORD, w.DWORD, w.DWORD,
                                       ctypes.c_void_p]
        k.CreateFileW.restype = handle
        k.CreateFileW.argtypes = [w.LPCWSTR, w.DWORD, w.DWORD, ctypes.c_void_p, w.DWORD, w.DWORD, handle]
        k.ConnectNamedPipe.argtypes = [handle, ctypes.c_void_p]
        k.DisconnectNamedPipe.argtypes = [handle]
        k.WaitNamedPipeW.argtypes = [w.LPCWSTR, w.DWORD]
        k.ReadFile.argtypes = [handle, ctypes.c_void_p, w.DWORD, ctypes.POINTER(w.DWORD), ctypes.c_void_p]
        k.WriteFile.argtypes = [handle, ctypes.c_void_p, w.DWORD, ctypes.POINTER(w.DWORD), ctypes.c_void_p]
        k.FlushFileBuffers.argtypes = [handle]
        k.CloseHandle.argtypes = [handle]
        k.GetCurrentProcess.restype = handle
        k.LocalFree.argtypes = [ctypes.c_void_p]
        a.OpenProcessToken.argtypes = [handle, w.DWORD, ctypes.POINTER(handle)]
        a.GetTokenInformation.argtypes = [handle, ctypes.c_int, ctypes.c_void_p, w.DWORD, ctypes.POINTER(w.DWORD)]
        a.ConvertSidToStringSidW.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
        a.ConvertStringSecurityDescriptorToSecurityDescriptorW.argtypes = [
            w.LPCWSTR, w.DWORD, ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]
        a.GetSecurityInfo.restype = w.DWORD
        a.GetSecurityInfo.argtypes = [handle, ctypes.c_int, w.DWORD, ctypes.POINTER(ctypes.c_void_p),
                                      ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                      ctypes.POINTER(ctypes.c_void_p)]

    def failed(self, handle):
        return handle is None or handle == self.ctypes.c_void_p(-1).value

    def user_sid(self):
        """The current user's SID, as text (S-1-5-21-...)."""
        ctypes, w = self.ctypes, self.wintypes
        token = w.HANDLE()
        if not self.advapi32.OpenProcessToken(self.kernel32.GetCurrentProcess(), TOKEN_QUERY, ctypes.byref(token)):
            raise ctypes.WinError(ctypes.get_last_error())
        try:
            size = w.DWORD()
            self.advapi32.GetTokenInformation(token, TOKEN_USER, None, 0, ctypes.byref(size))
            buffer = ctypes.create_string_buffer(size.value)
            if not self.advapi32.GetTokenInformation(token, TOKEN_USER, buffer, size, ctypes.byref(size)):
                raise ctypes.WinError(ctypes.get_last_error())
        finally:
            self.kernel32.CloseHandle(token)
        sid = ctypes.c_void_p.from_buffer(buffer).value  # TOKEN_USER's first field: the SID's address
        return self.sid_text(sid)

    def sid_text(self, sid):
        ctypes = self.ctypes
        text = ctypes.c_void_p()
        if not self.advapi32.ConvertSidToStringSidW(sid, ctypes.byref(text)):
            raise ctypes.WinError(ctypes.get_last_error())
        try:
            return ctypes.wstring_at(text.value)
        finally:
            self.kernel32.LocalFree(text)

    def process_app_id(self):
        """The process's AppUserModelID, None when it carries none."""
        ctypes = self.ctypes
        try:
            shell32 = ctypes.WinDLL("shell32")
            ole32 = ctypes.WinDLL("ole32")
            text = ctypes.c_void_p()
            shell32.GetCurrentProcessExplicitAppUserModelID.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
            if shell32.GetCurrentProcessExplicitAppUserModelID(ctypes.byref(text)) != 0 or not text.value:
                return None
            ole32.CoTaskMemFree.argtypes = [ctypes.c_void_p]
            try:
                return ctypes.wstring_at(text.value) or None
            finally:
                ole32.CoTaskMemFree(text)
        except (OSError, AttributeError):
            return None

    def create_pipe(self, name, user):
        """The pipe, created as its first instance, with the user alone
        allowed to open it and as its owner; None when it exists already."""
        ctypes = self.ctypes
        descriptor = ctypes.c_void_p()
        # Owner and only entry the user: no one else opens it, not even an administrator's other processes.
        if not self.advapi32.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                "O:%sD:P(A;;GA;;;%s)" % (user, user), 1, ctypes.byref(descriptor), None):
            raise ctypes.WinError(ctypes.get_last_error())
        attributes = SecurityAttributes(ctypes.sizeof(SecurityAttributes), descriptor.value, False)
        try:
            pipe = self.kernel32.CreateNamedPipeW(
                name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                MESSAGE_MOST + 4, 0, ctypes.byref(attributes))
        finally:
            self.kernel32.LocalFree(descriptor)
        if self.failed(pipe):
            error = ctypes.get_last_error()
            if error in (ERROR_ACCESS_DENIED, ERROR_PIPE_BUSY):
                return None
            raise ctypes.WinError(error)
        return pipe

    def read_exactly(self, handle, count):
        """`count` bytes, or None when the other end closed before."""
        ctypes, w = self.ctypes, self.wintypes
        data = b""
        while len(data) < count:
            buffer = ctypes.create_string_buffer(min(count - len(data), 65536))
            done = w.DWORD()
            if not self.kernel32.ReadFile(handle, buffer, len(buffer), ctypes.byref(done), None) or not done.value:
                return None
            data += buffer.raw[:done.value]
        return data

    def write_all(self, handle, data):
        ctypes, w = self.ctypes, self.wintypes
        while data:
            done = w.DWORD()
            if not self.kernel32.WriteFile(handle, data, len(data), ctypes.byref(done), None) or not done.value:
                return False
            data = data[done.value:]
        return True

    def receive(self, pipe):
        """The arguments of the next start that connects, once it is told
        they were taken; None for a message that is not the kit's or too
        long, which is dropped whole."""
        connected = self.kernel32.ConnectNamedPipe(pipe, None)
        if not connected and self.ctypes.get_last_error() != ERROR_PIPE_CONNECTED:
            time.sleep(0.05)  # a client that came and went: wait for the next
            self.kernel32.DisconnectNamedPipe(pipe)
            return None
        try:
            head = self.read_exactly(pipe, 4)
            size = struct.unpack("<I", head)[0] if head else None
            body = self.read_exactly(pipe, size) if size is not None and size <= MESSAGE_MOST else None
            arguments = decode(body) if body is not None else None
            if arguments is not None and all(len(argument.encode("utf-8", "surrogatepass")) < ARGUMENT_MOST
                                             for argument in arguments):
                if self.write_all(pipe, ACKNOWLEDGED):
                    self.kernel32.FlushFileBuffers(pipe)
                return arguments
            return None
        finally:
            self.kernel32.DisconnectNamedPipe(pipe)

    def owned_by(self, handle, user):
        """Whether the current user owns the object: a pipe made by another
        is not handed anything."""
        ctypes = self.ctypes
        owner, descriptor = ctypes.c_void_p(), ctypes.c_void_p()
        if self.advapi32.GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, ctypes.byref(owner),
                                         None, None, None, ctypes.byref(descriptor)) != 0:
            return False
        try:
            return self.sid_text(owner.value) == user
        finally:
            self.kernel32.LocalFree(descriptor)

    def send(self, name, user, message, deadline):
        """The client's side of hand_over()."""
        ctypes = self.ctypes
        while True:
            # Identification only: the instance cannot act as this process.
            handle = self.kernel32.CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, None, OPEN_EXISTING,
                                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, None)
            if not self.failed(handle):
                break
            error = ctypes.get_last_error()
            if error == ERROR_FILE_NOT_FOUND:
                return "gone"
            left = int((deadline - time.monotonic()) * 1000)
            if error != ERROR_PIPE_BUSY or left <= 0:
                return "unanswered"
            self.kernel32.WaitNamedPipeW(name, max(left, 1))
        try:
            if not self.owned_by(handle, user):
                return "unanswered"
            if not self.write_all(handle, message):
                return "unanswered"
            return "taken" if self.read_exactly(handle, 1) == ACKNOWLEDGED else "unanswered"
        finally:
            self.kernel32.CloseHandle(handle)


if os.name == "nt":
    import ctypes as _ctypes
    from ctypes import wintypes as _wintypes

    class SecurityAttributes(_ctypes.Structure):
        _fields_ = [("nLength", _wintypes.DWORD), ("lpSecurityDescriptor", _ctypes.c_void_p),
                    ("bInheritHandle", _wintypes.BOOL)]

TOKEN_QUERY, TOKEN_USER = 0x0008, 1
PIPE_ACCESS_DUPLEX, FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_REJECT_REMOTE_CLIENTS = 0x3, 0x00080000, 0x8
GENERIC_READ, GENERIC_WRITE, OPEN_EXISTING = 0x80000000, 0x40000000, 3
SECURITY_SQOS_PRESENT, SECURITY_IDENTIFICATION = 0x00100000, 0x00010000
SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION = 6, 0x1
ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PIPE_BUSY, ERROR_PIPE_CONNECTED = 2, 5, 231, 535
