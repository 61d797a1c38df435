"""The generated tree of the benchmarks: 100,000 files of 100 B to 8 KiB,
every second one text and the others random bytes, from a fixed seed, so
that every script times the same tree. Made once under `parent`; a marker
file says it is complete."""

import os
import random
import shutil

ROOT = "small"


def make(parent):
    """Makes the tree under parent/small unless it is there already."""
    marker = os.path.join(parent, ".complete")
    if os.path.exists(marker):
        return
    shutil.rmtree(parent, ignore_errors=True)
    rng = random.Random(100000)
    words = ("item vnum name price type effect sound model texture bone "
             "anim quest npc skill level damage armor weapon potion map").split()
    for i in range(100000):
        d = os.path.join(parent, ROOT, "d%02d" % (i % 50), "s%03d" % (i // 50 % 40))
        os.makedirs(d, exist_ok=True)
        size = rng.randint(100, 8192)
        if i % 2:
            data = rng.randbytes(size)
            name = "f%06d.bin" % i
        else:
            text = []
            while sum(map(len, text)) < size:
                text.append(" ".join(rng.choice(words) for _ in range(8)) + " %d\n" % rng.randint(0, 99999))
            data = "".join(text).encode()[:size]
            name = "f%06d.txt" % i
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    open(marker, "w").close()
