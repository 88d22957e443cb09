#!/usr/bin/python3
"""What the Python package costs on top of the C library, per capture.

Starts velklnx on a simulated unit (version 7, instant clock) on a private
key and takes captures through velk.Scope.capture() with every library call
timed: the time outside the library calls is the Python layer's (settings
kept from the capture before, the counts read into numpy arrays, the times
and volts computed: cap.t, cap.a, cap.b are touched). Also the raw call
sequence (velk_run, velk_ready until done, velk_get_values) for comparison,
and how many captures per second frames() delivers.

Usage: bench/bench_python.py [BUILD_DIR]   (default build; Debian's python3)
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
os.environ["VELK_LIBRARY"] = os.path.join(BUILD, "libvelkapi.so.0")
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.join(ROOT, "python", "tests"))

import numpy as np  # noqa: E402

import velk  # noqa: E402
from velk import _lib  # noqa: E402
from conftest import Daemon  # noqa: E402

os.environ["VELKLNX"] = os.path.join(BUILD, "velklnx")


def calls():
    return list(_lib._CALLS) + list(getattr(_lib, "_OPTIONAL", {}))


def helpers(wrapper, lib):
    """The Library's own helpers, reading through the wrapper's calls."""
    wrapper.limits = lib.limits
    wrapper.unit_info = lambda: _lib.Library.unit_info(wrapper)
    wrapper.timebases = lambda channels: _lib.Library.timebases(wrapper, channels)


class TimedLibrary:
    """The library with the time spent inside its calls added up."""

    def __init__(self, lib):
        self.inside = 0.0
        for name in calls():
            setattr(self, name, self._timed(getattr(lib, name)))
        helpers(self, lib)

    def _timed(self, fn):
        clock = time.perf_counter

        def call(*args):
            start = clock()
            try:
                return fn(*args)
            finally:
                self.inside += clock() - start
        return call


def per_capture(scope, timed, n, channels, reps):
    totals, inside = [], []
    for _ in range(reps):
        timed.inside = 0.0
        start = time.perf_counter()
        cap = scope.capture(samples=n, channels=channels)
        cap.t, cap.a, cap.b  # noqa: B018 - the volts and times are part of the cost
        totals.append(time.perf_counter() - start)
        inside.append(timed.inside)
    return totals, inside


def raw_sequence(lib, n, channels, reps):
    a = np.empty(n, np.int16)
    b = np.empty(n, np.int16) if channels == "ab" else None
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        lib.velk_run(n)
        while not lib.velk_ready():
            pass
        lib.velk_get_values(a.ctypes.data, None if b is None else b.ctypes.data, n)
        times.append(time.perf_counter() - start)
    return times


class InstantLibrary:
    """The library with its command calls answered at once: what capture()
    costs in Python alone, free of the daemon's wake-ups."""

    def __init__(self, lib):
        for name in calls():
            setattr(self, name, getattr(lib, name))
        helpers(self, lib)
        self.velk_run = lambda n: 1
        self.velk_ready = lambda: 1
        self.velk_get_values = lambda a, b, n: None
        self.velk_get_status = lambda: 0
        self.velk_set_unit = lambda port: 1
        self.velk_get_overflow = lambda channel: 0


def python_alone(scope, n, channels, reps):
    real = scope._lib
    scope._lib = scope._handle.lib = InstantLibrary(real)
    try:
        best = []
        for _ in range(5):
            start = time.perf_counter()
            for _ in range(reps):
                cap = scope.capture(samples=n, channels=channels)
                cap.t, cap.a, cap.b  # noqa: B018
            best.append((time.perf_counter() - start) / reps)
        return min(best)
    finally:
        scope._lib = scope._handle.lib = real


def ms(x):
    return "%.3f ms" % (x * 1e3)


def main():
    daemon = Daemon("1=7,a=sine/2/1000,b=gen", extra=())
    try:
        scope = velk.open(1, key=daemon.key)
        lib = scope._lib
        timed = TimedLibrary(lib)
        scope._lib = scope._handle.lib = timed
        print("velk Python package over libvelkapi: simulated unit version 7, instant clock")
        for n, channels, reps in ((1000, "ab", 200), (32768, "a", 100)):
            # 32768 samples of one channel need the interleaved timebases.
            scope.configure(channels=channels, interval=10e-9 if n > 32733 else 1e-6)
            scope.capture(samples=n, channels=channels)  # settings applied once
            raw_sequence(lib, n, channels, 5)
            totals, inside = per_capture(scope, timed, n, channels, reps)
            raw = raw_sequence(lib, n, channels, reps)
            python = [t - i for t, i in zip(totals, inside)]
            c_time = statistics.median(inside)
            print("%6d samples (%s): capture() %s, of it inside the library %s; Python layer %s "
                  "median (%.2f %% of the C calls), min %s, max %s; raw call sequence %s" % (
                      n, channels, ms(statistics.median(totals)), ms(c_time),
                      ms(statistics.median(python)), 100 * statistics.median(python) / c_time,
                      ms(min(python)), ms(max(python)), ms(statistics.median(raw))))
            print("%6s with the library's commands answered at once: %s per capture" % (
                "", ms(python_alone(scope, n, channels, 200))))
        for n, channels in ((1000, "ab"), (32768, "a")):
            count = 100
            start = time.perf_counter()
            for _ in scope.frames(n, count=count, channels=channels,
                                  interval=10e-9 if n > 32733 else 1e-6):
                pass
            rate = count / (time.perf_counter() - start)
            print("frames(%d, channels=%r): %.1f captures per second" % (n, channels, rate))
        scope.close()
    finally:
        daemon.stop()


if __name__ == "__main__":
    main()
