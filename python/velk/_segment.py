"""A look at the daemon's System V segment beside the library.

The library has no call that returns the calibration record, the
microcontroller version or the memory depth, so ``Scope.info`` copies them
out of the control block through a read-only attach of a moment, taken
between library commands while the daemon leaves the block alone.
"""

import ctypes

_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmget.restype = ctypes.c_int
_libc.shmget.argtypes = [ctypes.c_int32, ctypes.c_size_t, ctypes.c_int]
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmdt.restype = ctypes.c_int
_libc.shmdt.argtypes = [ctypes.c_void_p]

BLOCK_SIZE = 276
_SHM_RDONLY = 0o10000

# Control-block offsets of the fields read here.
OFF_COMMAND = 0x002
OFF_PIC_VERSION = 0x00B
OFF_NVR = 0x02C
OFF_MEMORY_DEPTH = 0x0C0


def segment_id(key):
    """The id of the segment on ``key``, or -1."""
    return _libc.shmget(key, 0, 0)


def read_block(key):
    """The 276 bytes of the control block, or None when it cannot be attached."""
    sid = segment_id(key)
    if sid < 0:
        return None
    address = _libc.shmat(sid, None, _SHM_RDONLY)
    if address is None or address == ctypes.c_void_p(-1).value:
        return None
    try:
        return ctypes.string_at(address, BLOCK_SIZE)
    finally:
        _libc.shmdt(address)
