"""The modules that Windows CPython carries inside its python3X.dll, per
minor version of Python 3: the built-in ones of the table in CPython's
PC/config.c of each version (with those that every build has: sys,
builtins, _imp, marshal, _warnings), and the frozen ones that its import
system holds without reading a file. The interpreter finds these whatever
the search path holds.

Where a module moved between the DLL and a file of its own during a
version's development, it counts as built into that version: the check then
takes it as found rather than report a module that is there."""
import functools

# (module, first minor version, last minor version or None while it lasts)
BUILT_IN = (
    # Every build, whatever PC/config.c lists.
    ("builtins", 0, None), ("sys", 0, None), ("marshal", 0, None), ("_warnings", 0, None),
    ("imp", 0, 2), ("_imp", 3, None),
    # The operating system, the C runtime and the registry.
    ("nt", 0, None), ("msvcrt", 0, None), ("_locale", 0, None), ("winreg", 0, None),
    ("_subprocess", 0, 2), ("_winapi", 3, None),
    # PC/config.c's table.
    ("array", 0, None), ("audioop", 0, 12), ("binascii", 0, None), ("cmath", 0, None), ("errno", 0, None),
    ("gc", 0, None), ("math", 0, None), ("time", 0, None), ("_thread", 0, None), ("mmap", 0, None),
    ("itertools", 0, None), ("atexit", 0, None), ("zlib", 0, None), ("xxsubtype", 0, None),
    ("_md5", 0, None), ("_sha1", 0, None), ("_sha256", 0, 11), ("_sha512", 0, 11), ("_sha2", 12, None),
    ("_sha3", 6, None), ("_blake2", 6, None), ("_hmac", 14, None),
    ("operator", 0, 3), ("_operator", 4, None), ("signal", 0, 4), ("_signal", 5, None),
    ("_codecs", 0, None), ("_weakref", 0, None), ("_random", 0, None), ("_bisect", 0, None), ("_heapq", 0, None),
    ("_lsprof", 0, None), ("_collections", 0, None), ("_symtable", 0, None), ("_csv", 0, None), ("_sre", 0, None),
    ("_struct", 0, None), ("_functools", 0, None), ("_json", 0, None), ("_pickle", 0, None), ("_ast", 0, None),
    ("datetime", 0, 2), ("_datetime", 2, None), ("parser", 0, 9), ("_peg_parser", 9, 9),
    ("zipimport", 0, 7), ("_fileio", 0, 0), ("_bytesio", 0, 0), ("_stringio", 0, 0), ("_io", 1, None),
    ("_string", 1, None), ("faulthandler", 3, None), ("_opcode", 4, None), ("_stat", 4, None),
    ("_tracemalloc", 4, None), ("_abc", 7, None), ("_contextvars", 7, None),
    ("_xxsubinterpreters", 8, 12), ("_xxinterpchannels", 12, 12), ("_interpreters", 13, None),
    ("_interpchannels", 13, None), ("_interpqueues", 13, None),
    ("_statistics", 10, None), ("_typing", 10, None), ("_tokenize", 11, None), ("_sysconfig", 13, None),
    ("_suggestions", 13, None), ("_types", 14, None),
    ("_multibytecodec", 0, None), ("_codecs_cn", 0, None), ("_codecs_hk", 0, None), ("_codecs_iso2022", 0, None),
    ("_codecs_jp", 0, None), ("_codecs_kr", 0, None), ("_codecs_tw", 0, None),
)
# Frozen modules: the import system's own (and zipimport from 3.8), and from
# 3.11 the modules that start-up imports, which it no longer reads from the
# standard library.
FROZEN = (
    ("_frozen_importlib", 3, None), ("_frozen_importlib_external", 5, None), ("zipimport", 8, None),
    ("abc", 11, None), ("codecs", 11, None), ("io", 11, None), ("_collections_abc", 11, None),
    ("_sitebuiltins", 11, None), ("genericpath", 11, None), ("ntpath", 11, None), ("posixpath", 11, None),
    ("os", 11, None), ("site", 11, None), ("stat", 11, None), ("importlib.util", 11, None),
    ("importlib.machinery", 11, None), ("runpy", 11, None), ("__hello__", 11, None), ("__phello__", 11, None),
)


@functools.lru_cache(maxsize=None)
def built_in_modules(minor):
    """The names of the modules built into python3<minor>.dll, as a frozen set;
    for a version past the table, those of the last one it knows."""
    return frozenset(name for name, first, last in BUILT_IN + FROZEN if first <= minor and (last is None or
                                                                                          minor <= last))


def is_built_in(name, version):
    """Whether the module `name` (dotted) is inside the DLL of Python
    `version`, a (major, minor) tuple."""
    major, minor = version
    return major == 3 and name in built_in_modules(minor)
