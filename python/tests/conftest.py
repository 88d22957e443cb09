"""Fixtures: the real velklnx daemon on simulated units, on private keys, and
client code run in a child process of its own.

The C library attaches one segment per process and keeps it, so every test
runs its client code through ``client(fn, ...)``: a forked child with a
fresh library, whose result (or exception, re-raised here) comes back
through a pipe. A child that does not finish within its time is killed and
the test fails: nothing here can hang.

VELKLNX names the daemon binary and VELK_LIBRARY the library (the ctest
entry sets both to the build tree); without them the tests look in build/.
"""

import ctypes
import itertools
import os
import pickle
import select
import signal
import subprocess
import sys
import time
import traceback

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
os.environ.setdefault("VELK_LIBRARY", os.path.join(ROOT, "build", "libvelkapi.so.0"))
VELKLNX = os.environ.get("VELKLNX", os.path.join(ROOT, "build", "velklnx"))

_counter = itertools.count()
_libc = ctypes.CDLL(None)
_libc.semget.argtypes = [ctypes.c_int32, ctypes.c_int, ctypes.c_int]
_libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
_libc.semctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
_libc.shmget.restype = ctypes.c_int
_libc.shmget.argtypes = [ctypes.c_int32, ctypes.c_size_t, ctypes.c_int]
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmdt.argtypes = [ctypes.c_void_p]
IPC_RMID = 0
_SHM_RDONLY = 0o10000
# The tests look at the daemon's control block itself (the package never
# does): its size, and where the command word lies.
BLOCK_SIZE = 276
OFF_COMMAND = 0x002
IDLE = 10


def segment_id(key):
    """The id of the segment on ``key``, or -1."""
    return _libc.shmget(key, 0, 0)


def read_block(key):
    """The 276 bytes of the control block on ``key``, or None."""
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


def claim_key(key):
    """The key of the daemon's claim set: ``key`` with its top bit set."""
    return ctypes.c_int32(key | 0x80000000).value


def ipc_exists(key):
    """Whether a segment or one of the daemon's semaphore sets lives on ``key``."""
    return (segment_id(key) >= 0 or _libc.semget(key, 0, 0) >= 0
            or _libc.semget(claim_key(key), 0, 0) >= 0)


def private_key():
    """A key of this process alone (pid and a counter), skipping any in use."""
    while True:
        key = 0x50000000 | ((os.getpid() & 0x3FFFFF) << 6) | (next(_counter) & 0x3F)
        if not ipc_exists(key):
            return key


def remove_ipc(key):
    """Removes the segment and the daemon's two semaphore sets (the token on
    ``key``, the client claim on its claim key)."""
    sid = segment_id(key)
    if sid >= 0:
        _libc.shmctl(sid, IPC_RMID, None)
    for k in (key, claim_key(key)):
        semid = _libc.semget(k, 0, 0)
        if semid >= 0:
            _libc.semctl(semid, 0, IPC_RMID)


class Daemon:
    def __init__(self, sim, clock="instant", extra=()):
        self.key = private_key()
        self.args = [VELKLNX, "-k", str(self.key), "--sim=" + sim, "--clock=" + clock, *extra]
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            block = read_block(self.key)
            if block is not None and block[OFF_COMMAND] == IDLE:
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.005)
        self.stop()
        raise RuntimeError("velklnx did not start serving: %s" % self.output())

    def kill(self, sig=signal.SIGKILL):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        self.proc.wait(timeout=10)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        remove_ipc(self.key)

    def output(self):
        if self.proc.poll() is None:
            return "(running)"
        return self.proc.stdout.read().decode(errors="replace")


@pytest.fixture
def daemon():
    """daemon("1=7,a=sine/2/1000") starts velklnx on a private key."""
    started = []

    def start(sim, clock="instant", extra=()):
        d = Daemon(sim, clock, extra)
        started.append(d)
        return d

    start.started = started
    yield start
    for d in started:
        d.stop()


class ChildFailed(AssertionError):
    pass


def run_child(fn, *args, key=None, timeout=20, on_start=None):
    """Runs fn(*args) in a forked child with VELK_KEY set to ``key`` (when
    given); returns its result or re-raises its exception (with the child's
    traceback as a note). ``on_start(pid)`` runs in the parent while the
    child works."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child
        os.close(r)
        try:
            try:
                if key is not None:
                    os.environ["VELK_KEY"] = str(key)
                outcome = ("ok", fn(*args))
            except BaseException as e:  # noqa: B902 - everything goes back to the parent
                outcome = ("error", e, traceback.format_exc())
            try:
                data = pickle.dumps(outcome)
            except Exception:
                data = pickle.dumps(("error", ChildFailed(repr(outcome)), ""))
            with os.fdopen(w, "wb") as f:
                f.write(data)
        finally:
            os._exit(0)
    os.close(w)
    try:
        if on_start is not None:
            on_start(pid)
        chunks = []
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([r], [], [], left)[0]:
                os.kill(pid, signal.SIGKILL)
                raise ChildFailed("the client did not finish within %g s" % timeout)
            chunk = os.read(r, 1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(r)
        os.waitpid(pid, 0)
    if not chunks:
        raise ChildFailed("the client died without a result")
    outcome = pickle.loads(b"".join(chunks))
    if outcome[0] == "ok":
        return outcome[1]
    error, text = outcome[1], outcome[2]
    if hasattr(error, "add_note"):
        error.add_note("in the client process:\n" + text)
    raise error


@pytest.fixture
def client(daemon):
    """client(fn, *args, timeout=20) runs fn in a child process of its own,
    with VELK_KEY naming the test's first daemon."""
    def run(fn, *args, key=None, **kw):
        if key is None and daemon.started:
            key = daemon.started[0].key
        return run_child(fn, *args, key=key, **kw)
    return run
