#!/usr/bin/env python3
"""Checks of the survey-day system test that need more than a grep.

  day_check.py frames TX_LOG RX_LOG MAX_GAPS
      The boards' frame logs: every RTCM 3 frame the rover's board took is one
      the base's board sent, in the order sent, none twice; between the first
      and the last frame taken, the frames sent and not taken form at most
      MAX_GAPS runs (the caster outage). Prints the counts.
  day_check.py obs OURS CONVBIN
      Our RINEX 3 observation file against convbin's from the raw file: for
      every epoch time both hold, every value of convbin's names of our types
      equal to the format's resolution (carrier phases of GLONASS left out:
      their wavelength comes from our fixed channel table). Prints the counts.
  day_check.py epochs OURS MAX_STEP
      The epochs of our observation file follow each other in time with no
      step above MAX_STEP seconds, apart from the capture's own restarts
      (a step back in time).
"""
import sys
from datetime import datetime


def frames(tx_path, rx_path, max_gaps):
    def load(path, kind):
        out = []
        with open(path) as f:
            for line in f:
                w = line.split()
                if len(w) >= 4 and w[0] == kind:
                    out.append((int(w[1]), int(w[2]), w[3]))
        return out

    tx, rx = load(tx_path, "tx"), load(rx_path, "rx")
    if not rx:
        print("no frame reached the rover's board")
        return 1
    # Where the rover's first frame was sent: the earliest place from which
    # the most frames taken follow in order.
    best = None
    for start in (i for i, f in enumerate(tx) if f == rx[0]):
        i, j, gaps, lost = start, 0, 0, 0
        while j < len(rx) and i < len(tx):
            if tx[i] == rx[j]:
                i += 1
                j += 1
                continue
            k = i
            while k < len(tx) and tx[k] != rx[j]:
                k += 1
            if k == len(tx):
                break
            gaps += 1
            lost += k - i
            i = k
        if best is None or j > best[0]:
            best = (j, gaps, lost, start, i)
        if j == len(rx):
            break
    taken, gaps, lost, start, end = best
    print("sent %d, taken %d, from sent frame %d to %d, %d runs of %d frames not taken"
          % (len(tx), len(rx), start + 1, end, gaps, lost))
    if taken != len(rx):
        print("frame %d taken (%s) is not the next frame sent" % (taken + 1, rx[taken]))
        return 1
    if gaps > max_gaps:
        print("more runs of lost frames than outages")
        return 1
    return 0


def read_rinex3(path, every=False):
    """Epoch time -> satellite -> type -> value; with every, a list of
    (epoch time, satellites) of every epoch record in file order."""
    types, out, records = {}, {}, []
    with open(path, errors="replace") as f:
        lines = f.read().splitlines()
    i = 0
    last = None
    while i < len(lines):
        line = lines[i]
        i += 1
        label = line[60:].strip()
        if label == "SYS / # / OBS TYPES":
            if line[0] != " ":
                last = line[0]
                types[last] = []
            types[last] += line[7:58].split()
        if label == "END OF HEADER":
            break
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith(">"):
            continue
        w = line[2:].split()
        y, mo, d, h, mi = (int(x) for x in w[:5])
        key = "%04d %02d %02d %02d %02d %010.7f" % (y, mo, d, h, mi, float(w[5]))
        n = int(line[32:35])
        ep = {}
        out[key] = ep
        records.append((key, ep))
        for _ in range(n):
            sl = lines[i]
            i += 1
            sat = sl[0:3].replace(" ", "0")
            vals = {}
            for j, t in enumerate(types.get(sl[0], [])):
                fld = sl[3 + 16 * j:3 + 16 * j + 14]
                if fld.strip():
                    vals[t] = float(fld)
            ep[sat] = vals
    return records if every else out


NAMES = {
    "G": {"C1C": "C1C", "L1C": "L1C", "S1C": "S1C", "D1C": "D1C",
          "C2P": "C2W", "L2P": "L2W", "S2P": "S2W", "D2P": "D2W"},
    "R": {"C1C": "C1C", "S1C": "S1C", "D1C": "D1C", "C2C": "C2P", "S2C": "S2P", "D2C": "D2P"},
}


def obs(ours_path, ref_path):
    ours, ref = read_rinex3(ours_path, every=True), read_rinex3(ref_path)
    epochs = compared = bad = 0
    for key, sats in ours:
        r = ref.get(key)
        if r is None:
            continue
        epochs += 1
        for sat, vals in sats.items():
            rs = r.get(sat)
            if rs is None:
                continue
            for mine, theirs in NAMES.get(sat[0], {}).items():
                if theirs not in rs:
                    continue
                if mine not in vals:
                    print("%s %s: no %s" % (key, sat, mine))
                    bad += 1
                    continue
                compared += 1
                if abs(vals[mine] - rs[theirs]) > 0.0011:
                    bad += 1
                    if bad < 20:
                        print("%s %s %s: %.3f, convbin %.3f" % (key, sat, mine, vals[mine], rs[theirs]))
    print("%d epochs of ours, %d of convbin's, %d in both, %d values compared, %d differ"
          % (len(ours), len(ref), epochs, compared, bad))
    return 0 if epochs > 0 and compared > 0 and bad == 0 else 1


def epochs(path, max_step):
    times = []
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith(">"):
                w = line[2:].split()
                t = datetime(*(int(x) for x in w[:5])).timestamp() + float(w[5])
                times.append(t)
    steps = [b - a for a, b in zip(times, times[1:])]
    worst = max((s for s in steps if s > 0), default=0)
    print("%d epochs, largest step %.1f s" % (len(times), worst))
    return 0 if times and worst <= max_step else 1


def main(argv):
    if len(argv) == 5 and argv[1] == "frames":
        return frames(argv[2], argv[3], int(argv[4]))
    if len(argv) == 4 and argv[1] == "obs":
        return obs(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "epochs":
        return epochs(argv[2], float(argv[3]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
