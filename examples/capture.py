#!/usr/bin/python3
"""A small Python client: open a unit, take a triggered capture, print what
came back and save it as CSV; then a few frames in rapid mode. Needs
velklnx running (VELK_KEY or --key names its key when it was started with
-k) and the velk package (pip install ./python, or cmake --install).

    examples/capture.py [--port N] [--key KEY] [--csv FILE]
"""

import argparse
import sys

import velk


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=1)
    parser.add_argument("--key", type=int, default=None)
    parser.add_argument("--csv", default=None, help="write the capture here")
    args = parser.parse_args()
    try:
        with velk.open(args.port, key=args.key) as scope:
            info = scope.info
            print("unit on port %d: hardware version %d (%s, %d-bit), %s" % (
                args.port, info.hw_version, info.variant, info.converter_bits, info.product_name))
            cap = scope.capture(samples=1000, range="5V", interval=10e-6, trigger="a",
                                level=0.0, position=-50, timeout=2.0)
            print("%d samples at %g s, triggered: %s" % (len(cap), cap.interval, cap.triggered))
            for name in cap.channels:
                v = cap.volts(name)
                print("  %s: min %.3f V, max %.3f V, mean %.3f V%s" % (
                    name.upper(), v.min(), v.max(), v.mean(),
                    "  OVERFLOW" if cap.overflow[name] else ""))
            if args.csv:
                cap.to_csv(args.csv)
            peaks = [float(f.a.max()) for f in scope.frames(500, count=5)]
            print("5 frames, peak of A: " + ", ".join("%.3f V" % p for p in peaks))
            a, b = scope.single()
            print("single reading: A %.4f V, B %.4f V" % (a, b))
    except velk.TriggerTimeout as e:
        print("no trigger: %s" % e, file=sys.stderr)
        return 4
    except velk.VelkError as e:
        print("velk: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
