#!/usr/bin/env python3
"""Checks of the survey-day system test that need more than a grep.

  day_check.py frames TX_LOG RX_LOG CASTER_LOG CASTER_EVENTS MOUNT MARGIN_MS
      The boards' frame logs: every RTCM 3 frame the rover's board took is one
      the base's board sent, in the order sent, none twice; and no frame sent
      while the caster's mount point MOUNT had both the base (its source) and
      the rover (its client) was lost. A caster keeps nothing for a client
      that is away, so frames are lost while either unit is disconnected:
      before the rover first connects, and while either is away after the
      caster's outage. Frames sent within the longest transit time plus
      MARGIN_MS before a connection ended, or within MARGIN_MS after both
      were there, are in flight and may be lost too. Prints the counts.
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


def load_frames(path, kind):
    """(number, length, CRC, wall-clock ms) of each frame of the kind."""
    out = []
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) >= 5 and w[0] == kind:
                out.append(((int(w[1]), int(w[2]), w[3]), int(w[4])))
    return out


def connected_times(caster_log, caster_events, mount):
    """The times (ms) when the mount point had both a source and a client, as
    the caster saw them: its log of who came and went, and the caster's own
    ends (a killed caster logs nothing, its end is in the events)."""
    ev = []
    with open(caster_log, errors="replace") as f:
        for line in f:
            w = line.split()
            if len(w) == 5 and w[0] == "ntripcaster:" and w[3] == mount and w[4] in ("connected", "gone"):
                ev.append((round(float(w[1]) * 1000), w[2], 1 if w[4] == "connected" else -1))
    with open(caster_events) as f:
        for line in f:
            w = line.split()
            if len(w) == 3 and w[0] == "caster" and w[1] == "down":
                ev.append((round(float(w[2]) * 1000), "down", 0))
    ev.sort(key=lambda e: e[0])
    count = {"source": 0, "client": 0}
    both, since = [], None
    for t, who, step in ev:
        if who == "down":
            count = {"source": 0, "client": 0}
        else:
            count[who] = max(0, count[who] + step)
        now = count["source"] > 0 and count["client"] > 0
        if now and since is None:
            since = t
        elif not now and since is not None:
            both.append((since, t))
            since = None
    if since is not None:
        both.append((since, None))
    return both


def frames(tx_path, rx_path, caster_log, caster_events, mount, margin_ms):
    tx, rx = load_frames(tx_path, "tx"), load_frames(rx_path, "rx")
    if not rx:
        print("no frame reached the rover's board")
        return 1
    # Which frame sent each frame taken is: from the last frame back, the
    # latest frame sent, before the next one matched and not after it was
    # taken, that has the same bytes (the station's position frame is the
    # same every second; the others carry their epoch).
    match = [None] * len(rx)
    i = len(tx)
    for j in range(len(rx) - 1, -1, -1):
        frame, taken = rx[j]
        k = i - 1
        while k >= 0 and (tx[k][0] != frame or tx[k][1] > taken):
            k -= 1
        if k < 0:
            print("frame %d taken (%s at %d) is no frame sent before it and before the next one taken"
                  % (j + 1, " ".join(map(str, frame)), taken))
            return 1
        match[j] = k
        i = k
    # Transit times (board to board) of the frames taken: frames sent less
    # than the longest of them, plus the margin, before a connection ended,
    # or that the margin after one began, may be lost with it.
    transit = max(taken - tx[k][1] for (_, taken), k in zip(rx, match))
    both = connected_times(caster_log, caster_events, mount)
    # The caster's log must account for every frame taken: the caster relays
    # a frame only while it has both units (a frame still on its way may be
    # taken up to the margin after a connection ended).
    for frame, taken in rx:
        if not any(a <= taken and (b is None or taken <= b + margin_ms) for a, b in both):
            print("frame %s taken at %d while the caster's log has no source and client for %s"
                  % (" ".join(map(str, frame)), taken, mount))
            return 1
    took = set(match)

    def while_both(sent):
        for a, b in both:
            if sent > a + margin_ms and (b is None or sent < b - transit - margin_ms):
                return (a, b)
        return None

    runs, run = [], None
    for k, (frame, sent) in enumerate(tx):
        if k in took:
            run = None
            continue
        if run is None:
            run = [sent, sent, 0, None]
            runs.append(run)
        run[1] = sent
        run[2] += 1
        run[3] = run[3] or while_both(sent)
    print("sent %d, taken %d, longest transit %d ms; %d runs of frames not taken; "
          "the mount point had a source and a client %d times"
          % (len(tx), len(rx), transit, len(runs), len(both)))
    # Times in seconds from the base's first frame.
    t0 = tx[0][1] if tx else 0

    def rel(t):
        return "the end" if t is None else "%.1f s" % ((t - t0) / 1000.0)

    for a, b in both:
        print("  both connected from %s to %s" % (rel(a), rel(b)))
    for first, last, n, inside in runs:
        print("  %s%d frames sent from %s to %s not taken"
              % ("LOST WHILE BOTH WERE CONNECTED: " if inside else "", n, rel(first), rel(last)))
    return 1 if any(r[3] for r in runs) else 0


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
    if len(argv) == 8 and argv[1] == "frames":
        return frames(argv[2], argv[3], argv[4], argv[5], argv[6], int(argv[7]))
    if len(argv) == 4 and argv[1] == "obs":
        return obs(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "epochs":
        return epochs(argv[2], float(argv[3]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
