#!/usr/bin/env bash
# Whole-run benchmark: korvath-packer against bench/floor, the fastest pipeline
# the formats allow, on real game data and on a tree of 100,000 small files.
#
#   bash bench/run.sh [RUNS]        (default 5 runs of each, medians reported)
#
# Installs the corpora when missing (Debian packages scorched3d-data, 87 MB,
# and megaglest-data, 490 MB; needs root), builds a Release tree in
# build-bench/, generates the small-file tree under $WORK (default
# /tmp/korvath-bench) and, for Metin2 data types 0, 1, 2 and 6 (index type 2)
# and Digimon Masters hash-file versions 16 and 18, runs the packer and the
# floor alternately on a warm page cache: the packer with -j 1 and with -j 2,
# each into a fresh output folder, and with -j 2 over the output of the run
# before (re-packing); the floor on one thread and on two. Prints wall times,
# MB/s, peak memory, the packer/floor ratios (-j 1 against one thread, -j 2
# against two) and the scaling from one worker to two, against the targets.
# Beside the durable floor (the journal protocol of the packer) runs the bare
# floor ("floor ... 2 bare": one output file, written in place with the same
# write-back, fdatasync, one sync of its folder), fresh and over its own
# previous output; r2b and r2re-b are the packer against it.
# Also Metin2 with type 2 for everything but media (*.ogg, *.wav, *.png, *.jpg,
# *.bmp), which a rule stores as they are (type 0); its floor is type 2's.
# The size of each run's output is printed too (outMB).
# Takes a long while: it is not part of CI.
#
# Environment: RUNS (instead of the argument), CORPORA=scorched3d,megaglest,
# small-100k (a subset), CONFIGS="metin2 type 2;m2 2, media 0" (a subset of the
# configurations, by label, separated by semicolons), PACKER (another korvath-packer binary, e.g. an older
# build to compare), BUILD (build folder), WORK (scratch folder), NOSYNC=1
# (the packer runs with bench/NoSync.cpp preloaded: its write-back and syncs
# do nothing, which times its own work against the floor, without the cost of
# putting the packs on disk).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-${RUNS:-5}}
build=${BUILD:-$root/build-bench}
work=${WORK:-/tmp/korvath-bench}

missing=()
[ -d /usr/share/games/scorched3d ] || missing+=(scorched3d-data)
[ -d /usr/share/games/megaglest ] || missing+=(megaglest-data)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVATH_BENCH=ON -DKORVATH_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvath-packer floor nosync >/dev/null

mkdir -p "$work"
KORVATH_BENCH_DIR="$root/bench" exec python3 - "$build" "$work" "$runs" <<'EOF'
import json, os, random, re, shutil, statistics, subprocess, sys, time

build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
packer = os.environ.get("PACKER") or os.path.join(build, "korvath-packer")
floor = os.path.join(build, "bench", "floor")
preload = (["env", "LD_PRELOAD=" + os.path.join(build, "bench", "libnosync.so")]
           if os.environ.get("NOSYNC") == "1" else [])

# ---- The generated tree (bench/small_tree.py). ----
sys.path.insert(0, os.environ["KORVATH_BENCH_DIR"])
import small_tree
small_parent = os.path.join(work, "tree")
small_root = small_tree.ROOT
small_tree.make(small_parent)

corpora = [
    ("scorched3d", "/usr/share/games", "scorched3d"),
    ("megaglest", "/usr/share/games", "megaglest"),
    ("small-100k", small_parent, small_root),
]

def corpus_stats(parent, name):
    count = total = largest = 0
    for dirpath, dirs, files in os.walk(os.path.join(parent, name), followlinks=True):
        for f in files:
            if f.startswith("."):
                continue
            s = os.stat(os.path.join(dirpath, f)).st_size
            count += 1; total += s; largest = max(largest, s)
    return count, total, largest

# Media are compressed already: stored as they are, the rest as type 2.
MEDIA_AS_IS = [{"match": ["*.ogg", "*.wav", "*.png", "*.jpg", "*.bmp"], "epk-cryptation": 0}]

configs = [
    ("metin2 type 0", "metin2", 0, "raw"),
    ("metin2 type 1", "metin2", 1, "lzo"),
    ("metin2 type 2", "metin2", 2, "lzo-xtea"),
    ("metin2 type 6", "metin2", 6, "snappy-xtea"),
    ("m2 2, media 0", "metin2", 2, "lzo-xtea", MEDIA_AS_IS),
    ("dmo hf 16", "dmo", 16, "dmo"),
    ("dmo hf 18", "dmo", 18, "dmo"),
]

def write_config(directory, game, value, root, rules=None):
    os.makedirs(directory, exist_ok=True)
    if game == "metin2":
        server = {"id": 1, "server": "bench", "client": {"game": "Metin2", "use-utf8": True},
                  "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2,
                           "epk-cryptation": value,
                           "eix-keys": "B99EB0026F69810563989B2879181A00",
                           "epk-keys": "22B8B40464B26E1FAEEA1800A6F6FB1C",
                           "generate-index": False, "new-index-format": False},
                  "includes": ["corpus"]}
    else:
        server = {"id": 2, "server": "bench", "client": {"game": "DigimonMasters", "use-utf8": True},
                  "game": {"pf-ext": ".pf", "hf-ext": ".hf", "pf-version": 16, "hf-version": value},
                  "includes": ["corpus"]}
    packs = {"corpus": {"path": [root], "nobasic": True}}
    if rules:
        packs["corpus"]["rules"] = rules
    with open(os.path.join(directory, "server.json"), "w") as f:
        json.dump(server, f)
    with open(os.path.join(directory, "emerge.json"), "w") as f:
        json.dump(packs, f)

def timed(command, cwd):
    # Dirty pages of the run before are written back first, so that no run
    # pays for another's output. Wall time by the monotonic clock (GNU time
    # reports only hundredths); peak memory from GNU time -v.
    os.sync()
    log = os.path.join(work, "time.txt")
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-v", "-o", log] + command, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr.decode(errors="replace")))
    text = open(log).read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([\d.]+)" % kind, text).group(1))
              for kind in ("User", "System"))
    return seconds, rss * 1024, cpu

out = os.path.join(work, "out")
jobs = 2
print("%d runs each, medians; MB = 10^6 bytes; load average before: %.1f %.1f %.1f" % (
    (runs,) + os.getloadavg()))
if preload:
    print("NOSYNC=1: the packer's write-back and syncs do nothing (a measurement, not safe output)")
print("%-10s %-13s %6s %6s | %7s %7s %7s | %7s %7s | %7s %7s %7s | %7s %7s | %5s %5s | %5s %5s %6s %3s | %5s %6s %3s | %5s | %7s %7s %3s | %5s %3s | %7s" % (
    "corpus", "configuration", "files", "MB", "j1", "j2", "j2 re", "floor1", "floor2",
    "durabl1", "durabl2", "dur2 re", "bare2", "bare2re", "r1", "r2", "r1d", "r2d", "r2re-d", "ok",
    "r2b", "r2re-b", "ok", "scale", "peakMiB", "goalMiB", "ok", "s/GB", "xmg", "outMB"))
per_byte = {}
only = [c for c in os.environ.get("CORPORA", "").split(",") if c]
only_configs = [c for c in os.environ.get("CONFIGS", "").split(";") if c]
for corpus, parent, name in corpora:
    if only and corpus not in only:
        continue
    count, total, largest = corpus_stats(parent, name)
    memory_goal = jobs * largest + 64 * 2**20 + 256 * count
    for label, game, value, mode, *rules in configs:
        if only_configs and label not in only_configs:
            continue
        directory = os.path.join(work, "config", game + str(value) + ("-rules" if rules else "") +
                                 "-" + corpus)
        write_config(directory, game, value, name, rules[0] if rules else None)
        def packer_command(j):
            return preload + [packer, "-s", os.path.join(directory, "server.json"),
                    "-c", os.path.join(directory, "emerge.json"), "-o", out + "/", "-j", str(j)]
        def fresh():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
        def floor_command(threads, durable=False, bare=False):
            return [floor, mode, name, os.path.join(out, "floor.out"), str(threads)] + (
                ["durable"] if durable else ["bare"] if bare else [])
        fresh()
        timed(floor_command(1), parent)  # warms the page cache
        results = {key: [] for key in ("j1", "j2", "j2re", "f1", "f2", "f1d", "f2d", "f2dre",
                                       "f2b", "f2bre")}
        for _ in range(runs):
            fresh()
            results["j1"].append(timed(packer_command(1), parent))
            fresh()
            results["j2"].append(timed(packer_command(jobs), parent))
            results["j2re"].append(timed(packer_command(jobs), parent))  # over the run before
            output_bytes = sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out)
                               if not f.startswith("."))
            fresh()
            results["f1"].append(timed(floor_command(1), parent))
            fresh()
            results["f2"].append(timed(floor_command(jobs), parent))
            fresh()
            results["f1d"].append(timed(floor_command(1, True), parent))
            fresh()
            results["f2d"].append(timed(floor_command(jobs, True), parent))
            results["f2dre"].append(timed(floor_command(jobs, True), parent))  # over the run before
            fresh()
            results["f2b"].append(timed(floor_command(jobs, bare=True), parent))
            results["f2bre"].append(timed(floor_command(jobs, bare=True), parent))  # over its own
        med = {key: statistics.median(t for t, _, _ in values) for key, values in results.items()}
        peak = max(m for key in ("j2", "j2re") for _, m, _ in results[key])
        r1 = med["j1"] / med["f1"]
        r2 = med["j2"] / med["f2"]
        r1d = med["j1"] / med["f1d"]
        r2d = med["j2"] / med["f2d"]
        r2red = med["j2re"] / med["f2d"]
        r2b = med["j2"] / med["f2b"]
        r2reb = med["j2re"] / med["f2bre"]
        scale = med["j1"] / med["j2"]
        cost = med["j2"] / (total / 1e9)
        per_byte[(corpus, label)] = cost
        durable_ok = "yes" if max(r2d, r2red) <= 1.10 else "NO"
        bare_ok = "yes" if max(r2b, r2reb) <= 1.10 else "NO"
        small_ok = "-"
        if corpus == "small-100k" and ("megaglest", label) in per_byte:
            small_ok = "%.1f" % (cost / per_byte[("megaglest", label)])
        memory_ok = "yes" if peak <= memory_goal else "NO"
        print("%-10s %-13s %6d %6.1f | %6.3fs %6.3fs %6.3fs | %6.3fs %6.3fs | %6.3fs %6.3fs %6.3fs | %6.3fs %6.3fs | %5.2f %5.2f | %5.2f %5.2f %6.2f %3s | %5.2f %6.2f %3s | %5.2f | %7.1f %7.1f %3s | %5.2f %3s | %7.1f" % (
            corpus, label, count, total / 1e6, med["j1"], med["j2"], med["j2re"], med["f1"],
            med["f2"], med["f1d"], med["f2d"], med["f2dre"], med["f2b"], med["f2bre"], r1, r2,
            r1d, r2d, r2red, durable_ok, r2b, r2reb, bare_ok, scale, peak / 2**20,
            memory_goal / 2**20, memory_ok, cost, small_ok, output_bytes / 1e6), flush=True)
shutil.rmtree(out, ignore_errors=True)
print("r1, r2: -j 1 / plain floor on one thread, -j 2 / plain floor on two (a reference);"
      " r1d, r2d: the same against the durable floor (its output put on disk the packer's"
      " way); r2re-d: -j 2 over the previous output / durable floor on two into a fresh"
      " folder; dur2 re: the durable floor on two over its own previous output;"
      " bare2, bare2re: the bare floor on two (one file written in place, synced, its folder"
      " synced) into a fresh folder and over its own previous output; r2b: -j 2 / bare2;"
      " r2re-b: -j 2 over the previous output / bare2re;"
      " scale: -j 1 time / -j 2 time; peak: -j 2 runs; outMB: the packs written"
      " (the floor of 'm2 2, media 0' is type 2's)")
print("targets: r2d and r2re-d <= 1.10, r2b and r2re-b <= 1.10 (aim 1.05); peak <= 2 x largest file + 64 MiB"
      " + 256 B per file. s/GB: -j 2 seconds per GB of input; xmg: the small tree's"
      " s/GB over megaglest's (a reference: the floor's own is about 3)")
EOF
