#!/usr/bin/env bash
# Benchmark of korvath-inspect map on the tree of 100,000 small files that
# bench/run.sh generates (the same seed, the same folder: a tree made by one
# serves the other): the time to write the map of one build and of the build
# against an older one, the time headless Chromium takes to open and draw
# it, and the size of the page.
#
#   bash bench/map.sh [RUNS]        (default 5 runs of each, medians reported)
#
# Environment: RUNS, BUILD (build folder, default build-bench/), WORK (scratch
# folder, default /tmp/korvath-bench; an existing BUILD is not configured
# again), SCREENSHOT=FILE.png (also a screenshot
# of the megaglest-data map, 1400x900, for the guide; installs megaglest-data
# when missing, needs root). Needs chromium (scripts/setup.sh). Not part of CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-${RUNS:-5}}
build=${BUILD:-$root/build-bench}
work=${WORK:-/tmp/korvath-bench}
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is missing: bash scripts/setup.sh installs it" >&2; exit 1; }
if [ -n "${SCREENSHOT:-}" ] && [ ! -d /usr/share/games/megaglest ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends megaglest-data
fi

# A BUILD folder that exists is taken as it is configured (a Release build).
[ -n "${BUILD:-}" ] && [ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVATH_BENCH=ON -DKORVATH_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvath-packer korvath-inspect >/dev/null

mkdir -p "$work"
KORVATH_BENCH_DIR="$root/bench" exec python3 - "$build" "$work" "$runs" "$browser" "${SCREENSHOT:-}" <<'EOF'
import json, os, random, re, shutil, statistics, subprocess, sys, tempfile, time

build, work, runs, browser, screenshot = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
packer = os.path.join(build, "korvath-packer")
inspect = os.path.join(build, "korvath-inspect")

# ---- The generated tree (bench/small_tree.py). ----
sys.path.insert(0, os.environ["KORVATH_BENCH_DIR"])
import small_tree
small_parent = os.path.join(work, "tree")
small_root = small_tree.ROOT
small_tree.make(small_parent)

def write_config(directory, parent, name, rules=None, packs=None):
    os.makedirs(directory, exist_ok=True)
    server = {"id": 1, "server": "bench", "client": {"game": "Metin2", "use-utf8": True},
              "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2, "epk-cryptation": 2,
                       "eix-keys": "B99EB0026F69810563989B2879181A00",
                       "epk-keys": "22B8B40464B26E1FAEEA1800A6F6FB1C",
                       "generate-index": False, "new-index-format": False},
              "includes": ["corpus"]}
    if packs is None:
        packs = {"corpus": {"path": [os.path.join(parent, name)], "nobasic": True}}
    if rules:
        for pack in packs.values():
            pack["rules"] = rules
    server["includes"] = sorted(packs)
    with open(os.path.join(directory, "server.json"), "w") as f:
        json.dump(server, f)
    with open(os.path.join(directory, "emerge.json"), "w") as f:
        json.dump(packs, f)

def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def timed(command, cwd):
    start = time.monotonic()
    run(command, cwd)
    return time.monotonic() - start

def browser_command(profile, extra):
    # --no-sandbox: benchmarks run as root here.
    return [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--user-data-dir=" + profile, "--window-size=1400,900"] + extra

def draw(page):
    # Wall time of a headless run that opens the page and prints its DOM
    # (the browser's start and the DOM's printing included), and the page's
    # own time from the start of its navigation to the map drawn with its
    # panels, and of its script alone.
    with tempfile.TemporaryDirectory() as profile:
        start = time.monotonic()
        out = subprocess.run(browser_command(profile, ["--dump-dom", "file://" + page]),
                             check=True, capture_output=True, text=True).stdout
        wall = time.monotonic() - start
    times = [re.search(r'data-%s="(\d+)"' % key, out) for key in ("draw-ms", "script-ms")]
    return (wall,) + tuple(int(t.group(1)) if t else float("nan") for t in times)

def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]

bench = os.path.join(work, "map")
write_config(bench, small_parent, small_root)
old = os.path.join(bench, "old")
new = os.path.join(bench, "new")
for folder in (old, new):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
run([packer, "-s", "server.json", "-c", "emerge.json", "-o", old + "/"], bench)
# The newer build: another type for the text files changes every second entry.
write_config(bench, small_parent, small_root, [{"match": ["*.txt"], "epk-cryptation": 6}])
run([packer, "-s", "server.json", "-c", "emerge.json", "-o", new + "/"], bench)

print("load average before: %s, %d cores" % (load(), os.cpu_count()))
blank = os.path.join(bench, "blank.html")
with open(blank, "w") as f:
    f.write("<!DOCTYPE html><title>blank</title><body data-draw-ms=0 data-script-ms=0>")
print("headless run of a blank page: %.2f s" % statistics.median(draw(blank)[0] for _ in range(runs)))
print("%-38s %8s %10s %9s %10s %6s" % ("map", "write s", "browser s", "drawn ms", "script ms", "MB"))
for label, extra in (("100,000 files", []), ("100,000 files against an older build", ["--against", old + "/"])):
    page = os.path.join(bench, "map.html")
    command = [inspect, "map", "-s", "server.json", "-c", "emerge.json", "--prefix", new + "/", "-o", page] + extra
    writes = [timed(command, bench) for _ in range(runs)]
    draws = [draw(page) for _ in range(runs)]
    print("%-38s %8.2f %10.2f %9d %10d %6.1f" % (label, statistics.median(writes),
          statistics.median(d[0] for d in draws), statistics.median(d[1] for d in draws),
          statistics.median(d[2] for d in draws), os.path.getsize(page) / 1e6), flush=True)
print("load average after: %s" % load())

if screenshot:
    shot = os.path.join(work, "megaglest-map")
    shutil.rmtree(shot, ignore_errors=True)
    os.makedirs(os.path.join(shot, "out"))
    media = [{"match": ["*.ogg", "*.wav", "*.png", "*.jpg", "*.bmp"], "epk-cryptation": 0}]
    # A pack for each folder of the game's data, as a client would have them.
    top = "/usr/share/games/megaglest"
    packs = {name: {"path": [os.path.join(top, name)], "basic": name} for name in sorted(os.listdir(top))
             if os.path.isdir(os.path.join(top, name))}
    write_config(shot, "/usr/share/games", "megaglest", media, packs)
    run([packer, "-s", "server.json", "-c", "emerge.json", "-o", "out/"], shot)
    page = os.path.join(shot, "megaglest.html")
    run([inspect, "map", "-s", "server.json", "-c", "emerge.json", "--prefix", "out/", "-o", page], shot)
    with tempfile.TemporaryDirectory() as profile:
        run(browser_command(profile, ["--hide-scrollbars", "--virtual-time-budget=3000",
                                      "--screenshot=" + os.path.abspath(screenshot), "file://" + page]), shot)
    print("screenshot: %s" % screenshot)
EOF
