#!/usr/bin/env python3
"""The survey-day frame check on small made-up days: a base sending five
frames a second (the station's position frame the same every second), a
caster log of who came and went, and the rover's frames taken."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "day_check.py")
T0 = 1700000000000


def day(d, taken, connects, downs, skip=()):
    """taken: (from, to) seconds in which the rover took frames, but those
    of the seconds in skip; connects: (second, who) the caster logged as
    connected; downs: seconds at which the caster ended."""
    with open(os.path.join(d, "tx"), "w") as tx, open(os.path.join(d, "rx"), "w") as rx:
        for sec in range(110):
            for k, num in enumerate([1005, 1074, 1084, 1094, 1124]):
                crc = "abcdef" if num == 1005 else "%06x" % ((sec * 7 + k * 131071) & 0xFFFFFF)
                t = T0 + sec * 1000 + k
                tx.write("tx %d 30 %s %d\n" % (num, crc, t))
                if any(a <= sec < b for a, b in taken) and sec not in skip:
                    rx.write("rx %d 30 %s %d\n" % (num, crc, t + 50))
    with open(os.path.join(d, "log"), "w") as f:
        for sec, who in connects:
            f.write("ntripcaster: %.3f %s BASE01 connected\n" % ((T0 + sec * 1000) / 1000.0, who))
    with open(os.path.join(d, "events"), "w") as f:
        for sec in downs:
            f.write("caster down %.3f\n" % ((T0 + sec * 1000) / 1000.0))


def check(d):
    r = subprocess.run([sys.executable, CHECK, "frames"] +
                       [os.path.join(d, n) for n in ("tx", "rx", "log", "events")] + ["BASE01", "2000"],
                       stdout=subprocess.PIPE, universal_newlines=True)
    return r.returncode, r.stdout


class FrameCheck(unittest.TestCase):
    def test_days(self):
        # The caster is down from 30 s to 35 s in every day; the day ends at 110 s.
        cases = [
            ("rover connects late, base back after the rover", True,
             [(10, 30), (90, 110)], [(-1, "source"), (9.9, "client"), (40, "client"), (89.9, "source")], ()),
            ("base back before the rover", True,
             [(0, 30), (60, 110)], [(-1, "source"), (-1, "client"), (40, "source"), (59.9, "client")], ()),
            ("three seconds lost while both were connected", False,
             [(10, 30), (90, 110)], [(-1, "source"), (9.9, "client"), (40, "client"), (89.9, "source")],
             (20, 21, 22)),
            ("the rover takes nothing after both came back", False,
             [(0, 30)], [(-1, "source"), (-1, "client"), (40, "client"), (41, "source")], ()),
            ("the caster's log has no rover: it cannot account for the frames taken", False,
             [(0, 30)], [(-1, "source")], ()),
        ]
        for name, ok, taken, connects, skip in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                day(d, taken, connects, [30.1, 110.5], skip)
                rc, out = check(d)
                self.assertEqual(rc == 0, ok, out)

    def test_frame_never_sent(self):
        # A frame the base never sent reaches the rover while both are there.
        with tempfile.TemporaryDirectory() as d:
            day(d, [(0, 30)], [(-1, "source"), (-1, "client")], [30.1])
            with open(os.path.join(d, "rx"), "a") as f:
                f.write("rx 1074 30 123456 %d\n" % (T0 + 29500))
            rc, out = check(d)
            self.assertNotEqual(rc, 0, out)
            self.assertIn("no frame sent", out)


if __name__ == "__main__":
    unittest.main()
