"""Loading libvelkapi.so.0 and declaring its calls for ctypes.

The library is found, in this order, at the path in the environment variable
VELK_LIBRARY (a build tree, a test), at the path written into ``_paths.py``
when ``cmake --install`` installed this package, and by the system's dynamic
loader under its SONAME (ldconfig's cache, LD_LIBRARY_PATH).
``ctypes.util.find_library`` is no help: it looks for the unversioned
development link, which a runtime install does not have.
"""

import ctypes
import os
import threading

from .errors import LibraryNotFound

SONAME = "libvelkapi.so.0"

_c_int32 = ctypes.c_int32
_c_uint32 = ctypes.c_uint32
_p_int16 = ctypes.c_void_p  # numpy buffers are passed by address

# name: (result, argument types)
_CALLS = {
    "velk_open_unit": (_c_int32, [_c_int32]),
    "velk_set_unit": (_c_int32, [_c_int32]),
    "velk_close_unit": (None, [_c_int32]),
    "velk_get_status": (_c_int32, []),
    "velk_get_product": (_c_int32, []),
    "velk_get_hw_version": (_c_int32, []),
    "velk_test": (_c_int32, [_c_int32, _c_int32]),
    "velk_has_relays": (_c_int32, []),
    "velk_set_range": (_c_int32, [_c_int32, _c_int32]),
    "velk_set_dc": (_c_int32, [_c_int32, _c_int32]),
    "velk_set_channels": (_c_int32, [_c_int32]),
    "velk_set_timebase": (_c_int32, [ctypes.POINTER(_c_uint32), ctypes.POINTER(ctypes.c_uint8),
                                     _c_int32]),
    "velk_set_oversample": (_c_int32, [_c_int32]),
    "velk_set_trigger": (_c_int32, [_c_int32] * 5),
    "velk_set_frequency": (_c_int32, [_c_int32]),
    "velk_run": (_c_int32, [_c_uint32]),
    "velk_ready": (_c_int32, []),
    "velk_stop": (None, []),
    "velk_get_values": (None, [_p_int16, _p_int16, _c_uint32]),
    "velk_samples_taken": (_c_int32, []),
    "velk_get_single": (None, [_p_int16]),
    "velk_get_overflow": (_c_int32, [_c_int32]),
    "velk_max_samples": (_c_int32, []),
    "velk_set_rapid": (_c_int32, [_c_int32]),
    "velk_status_text": (ctypes.c_char_p, [_c_int32]),
    "velk_busy_pid": (_c_int32, []),
    "velk_image_dir": (ctypes.c_char_p, []),
}


class Library:
    """The loaded library: ``lib.velk_run(...)`` and friends, typed."""

    def __init__(self, path):
        self.path = path
        self._dll = ctypes.CDLL(path)
        for name, (restype, argtypes) in _CALLS.items():
            try:
                fn = getattr(self._dll, name)
            except AttributeError:
                # A library from before the statuses 20 to 25 would wait
                # forever for a missing daemon and end the process itself.
                raise OSError("%s lacks %s: it is older than this package" % (path, name)) from None
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)


_lock = threading.Lock()
_library = None


def candidates():
    """The places looked at for the library, in order."""
    out = []
    env = os.environ.get("VELK_LIBRARY")
    if env:
        out.append(env)
    try:
        from . import _paths  # written by cmake --install
        out.append(_paths.LIBRARY)
    except ImportError:
        pass
    out.append(SONAME)
    return out


def load():
    """The library, loaded on first use. Raises LibraryNotFound."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        tried = []
        for path in candidates():
            try:
                _library = Library(path)
                return _library
            except OSError as e:
                tried.append("%s (%s)" % (path, e))
        raise LibraryNotFound(
            "the velkapi library was not found; looked at: " + "; ".join(tried) +
            ". Install velk (cmake --install) or set VELK_LIBRARY to the path of " + SONAME)
