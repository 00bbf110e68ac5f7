#!/usr/bin/env python3
"""Checks of the power-cut test on the card's record files.

  crash_check.py count FILE            range frames of a raw file, epochs of an
                                        observation file
  crash_check.py raw FILE LOG MAXLOST  the raw file is its text header and whole
                                        board frames; its range frames are a run
                                        of those the board logged (LOG), none
                                        lost or repeated, and at most MAXLOST
                                        the board sent after the run's last one
  crash_check.py obs FILE SENT MAXLOST the observation file is a header and whole
                                        epochs, at most MAXLOST fewer than SENT
  crash_check.py runs LOG MIN FILE...  each file holds at least MIN records and
                                        misses none: a raw file's range frames
                                        are a run of those the board logged
                                        (LOG), an observation file's epochs
                                        each at most 1 s after the one before
                                        (the board sends an epoch again when
                                        its log is asked for again, and its
                                        capture starts again after its last)
"""
import sys
import zlib
from datetime import datetime


def crc32(b):
    # The board's CRC-32: reflected, from 0, no final inversion.
    return zlib.crc32(b, 0xFFFFFFFF) ^ 0xFFFFFFFF


def raw_frames(path):
    data = open(path, "rb").read()
    at = data.find(b"AntHigh:")
    if at < 0:
        raise ValueError("no raw file header")
    i = at + 8 + 32
    frames = []
    while i < len(data):
        if len(data) - i < 28 or data[i:i + 3] != b"\xaa\x44\x12":
            raise ValueError("no frame at byte %d of %d" % (i, len(data)))
        total = data[i + 3] + (data[i + 8] | data[i + 9] << 8) + 4
        f = data[i:i + total]
        if len(f) < total:
            raise ValueError("the file ends inside a frame at byte %d" % i)
        if int.from_bytes(f[-4:], "little") != crc32(f[:-4]):
            raise ValueError("a frame with a broken CRC at byte %d" % i)
        frames.append(f)
        i += total
    return frames


def ranges(path):
    return ["%02x%02x%02x%02x" % tuple(f[-4:]) for f in raw_frames(path) if (f[4] | f[5] << 8) == 140]


def epochs(path, times=None):
    text = open(path, "rb").read().decode("ascii", "replace")
    head = text.find("END OF HEADER")
    if head < 0:
        raise ValueError("no header")
    lines = text[text.index("\n", head) + 1:].split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    count, i = 0, 0
    while i < len(lines):
        ln = lines[i]
        if not ln.startswith(">"):
            raise ValueError("line %d is no epoch line: %r" % (i, ln[:40]))
        n = int(ln[32:35])
        if times is not None:
            times.append(ln[2:29])
        if i + n > len(lines) - 1:
            raise ValueError("the file ends inside the epoch %r" % ln[:30])
        i += n + 1
        count += 1
    if text and not text.endswith("\n"):
        raise ValueError("the file ends inside a line")
    return count


def board_ranges(log):
    return [ln.split()[3] for ln in open(log) if ln.startswith("bin 140 ")]


def run_in_log(got, sent):
    """(lost after the run, or None when got is no run of sent)."""
    starts = [k for k in range(len(sent)) if sent[k:k + len(got)] == got]
    return len(sent) - (starts[-1] + len(got)) if starts else None


def whole_run(path, sent, least):
    """A recording's file holds at least `least` records and misses none."""
    if path.endswith(".vmb"):
        got = ranges(path)
        if run_in_log(got, sent) is None:
            print("%s: its %d range frames are no run of those the board sent" % (path, len(got)))
            return False
        print("%s: %d range frames, a run of those the board sent" % (path, len(got)))
        return len(got) >= least
    times = []
    n = epochs(path, times)
    secs = [datetime.strptime(t[:19], "%Y %m %d %H %M %S").timestamp() + float(t[19:]) for t in times]
    # A step back is the capture starting again, not a lost epoch.
    gaps = [b - a for a, b in zip(secs, secs[1:]) if b - a > 1.001]
    print("%s: %d epochs, %d missing" % (path, n, len(gaps)))
    return n >= least and not gaps


def main(argv):
    try:
        if argv[1] == "count":
            try:
                print(len(ranges(argv[2])) if argv[2].endswith(".vmb") else epochs(argv[2]))
            except (ValueError, OSError):
                print(0)  # not yet a whole file
            return 0
        if argv[1] == "raw":
            got = ranges(argv[2])
            if not got:
                print("no range frame in %s" % argv[2])
                return 1
            sent = board_ranges(argv[3])
            lost = run_in_log(got, sent)
            if lost is None:
                print("the %d range frames of the file are no run of the %d the board sent" % (len(got), len(sent)))
                return 1
            print("%d range frames in the file, %d sent after them" % (len(got), lost))
            return 0 if lost <= int(argv[4]) else 1
        if argv[1] == "runs":
            sent = board_ranges(argv[2])
            good = [whole_run(f, sent, int(argv[3])) for f in argv[4:]]
            return 0 if good and all(good) else 1
        if argv[1] == "obs":
            n = epochs(argv[2])
            lost = int(argv[3]) - n
            print("%d epochs in the file, %d range frames sent" % (n, int(argv[3])))
            return 0 if n > 0 and lost <= int(argv[4]) else 1
    except (ValueError, OSError) as e:
        print("%s: %s" % (argv[2], e))
        return 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
