"""A look at the daemon's System V segment beside the library.

The library has no call that returns the calibration record, the
microcontroller version or the memory depth, so ``Scope.info`` copies them
out of the control block through a read-only attach of a moment, taken
between library commands while the daemon leaves the block alone.
"""

import ctypes
import errno

_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmget.restype = ctypes.c_int
_libc.shmget.argtypes = [ctypes.c_int32, ctypes.c_size_t, ctypes.c_int]
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmdt.restype = ctypes.c_int
_libc.shmdt.argtypes = [ctypes.c_void_p]
_libc.shmctl.restype = ctypes.c_int
_libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]

SEGMENT_SIZE = 131348
BLOCK_SIZE = 276
_SHM_RDONLY = 0o10000
_IPC_RMID = 0

# Control-block offsets of the fields read here.
OFF_COMMAND = 0x002
OFF_PIC_VERSION = 0x00B
OFF_NVR = 0x02C
OFF_MEMORY_DEPTH = 0x0C0


def segment_id(key):
    """The id of the segment on ``key``; -1 with the errno when there is none."""
    sid = _libc.shmget(key, 0, 0)
    return sid, (0 if sid >= 0 else ctypes.get_errno())


def describe(key):
    """What /proc says about the segment on ``key``: a dict with 'size' and
    'attached' (processes attached), or None when there is none or /proc
    does not tell."""
    try:
        with open("/proc/sysvipc/shm") as f:
            header = f.readline().split()
            for line in f:
                fields = dict(zip(header, line.split()))
                if int(fields.get("key", "0")) == key:
                    return {"size": int(fields["size"]), "attached": int(fields["nattch"])}
    except (OSError, ValueError, KeyError):
        return None
    return None


def state(key):
    """'served', 'missing', 'unattached', 'forbidden' or 'foreign' (too small)."""
    sid, err = segment_id(key)
    if sid < 0:
        return "forbidden" if err == errno.EACCES else "missing"
    info = describe(key)
    if info is None:
        return "served"
    if info["size"] < SEGMENT_SIZE:
        return "foreign"
    return "served" if info["attached"] >= 1 else "unattached"


def read_block(key):
    """The 276 bytes of the control block, or None when it cannot be attached."""
    sid, _ = segment_id(key)
    if sid < 0:
        return None
    address = _libc.shmat(sid, None, _SHM_RDONLY)
    if address is None or address == ctypes.c_void_p(-1).value:
        return None
    try:
        return ctypes.string_at(address, BLOCK_SIZE)
    finally:
        _libc.shmdt(address)


def remove(key):
    """Removes the segment on ``key`` (IPC_RMID); False when there is none."""
    sid, _ = segment_id(key)
    if sid < 0:
        return False
    return _libc.shmctl(sid, _IPC_RMID, None) == 0

