#!/usr/bin/env python3
"""The games in the real window (the 3D games, air combat and the 2D
games): for each game, the test build of the desktop executable under Xvfb
at 1280 x 800 with the simulated head and chest sensors goes from the home
page's card through the game's setup to its start button (games_page.js),
and prints

- the time from the start click to the first frame of play (and from the
  card to the enabled start button, with the longest main-thread gap in
  each stretch);
- frames per second over the play span, and the longest main-thread gap
  in it (a timer's lateness), and whether the game paused itself for a lost
  head signal;
- peak memory of the web process;

and beside each, in the same run and interleaved (reference, game,
reference, game...), a reference three.js scene (reference_scene.html:
about 130k triangles, 2,000 instanced boxes, one 1024² shadow map, no
antialiasing) drawn in a bare WebKitGTK window at the same size, with the
ratio of the frame rates.

Usage: games3d_bench.py <source root> --bare <bare_window> [--games a,b,...]
                        [--seconds S] [--pairs N] [--load-limit S] [--trace]
                        [--memory]
The defaults: every game, 20 s of play, 1 pair, 600 s to load. A short
setting for a quick look: --seconds 5. --trace prints what the page showed
and drew every 5 s: its draws, their triangles by program and by the scene's
top-level object, and each WebGL or canvas call of 50 ms or more (its
program). --memory adds, below each game's row, what the game's web process
held when it was largest (its mappings read twice a second): anonymous and
file-backed memory, the malloc arenas, the large reservations of
JavaScriptCore's heaps, the largest mappings, and every 2 s the resident size
with its main malloc heap, other anonymous memory and arenas; the row itself
then ends with what the game's WebGL held at the end of play. The game's
error output goes to the file GAMES3D_STDERR names (JavaScriptCore's
JSC_logGC=1 prints each collection there).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "road"))
import road_bench  # noqa: E402
from road_desktop import Xvfb, fresh_session_env, report_lines, write_page_script  # noqa: E402

GAMES_3D = ["valleyFlight", "trafficRacer", "alpineSki", "depthRolling", "rollerCoaster"]
GAMES_2D = ["harborPilot", "birdCanyon", "paddleBall", "deepSeaRescue", "fireflyCatch", "rhythmLights", "memoryQuest", "targetGuard"]
GAMES = GAMES_3D + ["airCombat"] + GAMES_2D
# The frame-rate ratio each game aims at: the 2D games at least the
# reference's rate, the others 0.4 of it.
AIMS = {game: 1.0 for game in GAMES_2D}


def option(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def web_peak_mib(peaks):
    """The largest peak of the web processes (the page and its WebGL)."""
    web = [kib for name, kib in peaks.values() if "WebProcess" in name or "WebKitWeb" in name]
    return max(web) / 1024 if web else float("nan")


def round_end(found):
    """Where a round the game ended by itself cut the play span short."""
    ended = found.get("endedMs")
    return f"; the round ended by itself after {ended / 1000:.1f} s" if ended is not None else ""


MIB = 1024 * 1024
# glibc's per-thread malloc arenas are heaps of at most 64 MiB, each aligned
# to its size.
ARENA = 64 * MIB
# The size classes of the other anonymous mappings (at most so many bytes).
SIZES = [MIB, 8 * MIB, ARENA, float("inf")]


def read_smaps(pid):
    """The mappings of `pid`: [(start, end, perms, name, {field: KiB})]."""
    maps = []
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 5)
                if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    start, end = (int(x, 16) for x in head[0].split("-"))
                    maps.append((start, end, head[1], head[5].strip() if len(head) > 5 else "", {}))
                elif maps and len(head) >= 2 and head[0].endswith(":") and head[1].isdigit():
                    maps[-1][4][head[0][:-1]] = int(head[1])
    except (OSError, ValueError, IndexError):
        return []
    return maps


def memory_split(maps):
    """What the mappings hold, in MiB: a dict of totals and the largest."""
    rss = lambda m: m[4].get("Rss", 0) / 1024  # noqa: E731
    anon = lambda m: m[4].get("Anonymous", 0) / 1024  # noqa: E731
    split = {"rss": sum(map(rss, maps)), "anon": sum(map(anon, maps)), "heap": 0.0, "arenas": 0, "arenaMiB": 0.0,
             "reserved": 0.0, "otherAnon": 0.0, "files": {}, "bySize": [0.0] * len(SIZES)}
    for m in maps:
        start, end, perms, name, _ = m
        if not name or name.startswith("[anon"):
            if end - start >= 1024 * MIB:
                split["reserved"] += rss(m)
            elif start % ARENA == 0 and end - start <= ARENA and "rw" in perms:
                split["arenas"] += 1
                split["arenaMiB"] += rss(m)
            else:
                split["otherAnon"] += rss(m)
                size = end - start
                split["bySize"][next(i for i, top in enumerate(SIZES) if size <= top)] += rss(m)
        elif name == "[heap]":
            split["heap"] += rss(m)
        elif name.startswith("["):
            split["otherAnon"] += rss(m)
        else:
            key = os.path.basename(name.split(" (deleted)")[0]) or name
            split["files"][key] = split["files"].get(key, 0.0) + rss(m)
    split["file"] = split["rss"] - split["anon"]
    largest = sorted(maps, key=rss, reverse=True)[:6]
    split["largest"] = [(rss(m), (m[1] - m[0]) / MIB, m[3] or "anonymous") for m in largest]
    return split


def watch_memory(proc, limit_s, interval=0.5):
    """As road_bench.watch_peaks, and besides: the split of the largest web
    process's mappings at the reading where it was largest."""
    best = {"rss": 0.0, "timeline": []}
    started = time.time()
    deadline = started + limit_s
    peaks = {}
    timeline = best["timeline"]
    while proc.poll() is None:
        tree = road_bench.tree_peaks(proc.pid, peaks)
        for pid in tree:
            if "WebProcess" in peaks.get(pid, ("",))[0] or "WebKitWeb" in peaks.get(pid, ("",))[0]:
                maps = read_smaps(pid)
                now = sum(m[4].get("Rss", 0) for m in maps) / 1024
                due = not timeline or time.time() - started >= timeline[-1][0] + 2
                split = memory_split(maps) if due or now > best["rss"] else None
                if due:
                    timeline.append((time.time() - started, now, split["heap"], split["otherAnon"], split["arenaMiB"]))
                if now > best["rss"]:
                    best = dict(split, timeline=timeline)
        if time.time() > deadline:
            proc.kill()
            proc.wait()
            return peaks, False, best
        time.sleep(interval)
    return peaks, True, best


def print_split(game, split):
    if "anon" not in split:
        print(f"  memory {game}: no web process read")
        return
    files = sorted(split["files"].items(), key=lambda kv: kv[1], reverse=True)[:5]
    print(f"  memory {game}: largest reading {split['rss']:.0f} MiB: anonymous {split['anon']:.0f} MiB "
          f"(heap {split['heap']:.0f}, {split['arenas']} malloc arenas {split['arenaMiB']:.0f}, "
          f"reservations of 1 GiB or more {split['reserved']:.0f}, other anonymous {split['otherAnon']:.0f}: "
          f"in mappings up to 1 MiB {split['bySize'][0]:.0f}, 1-8 MiB {split['bySize'][1]:.0f}, "
          f"8-64 MiB {split['bySize'][2]:.0f}, larger {split['bySize'][3]:.0f}), "
          f"file-backed {split['file']:.0f} MiB (" + ", ".join(f"{n} {v:.0f}" for n, v in files) + ")")
    print(f"  memory {game}: over time (s: MiB resident = heap + other anonymous + arenas + ...) " +
          ", ".join(f"{t:.0f}: {v:.0f} = {h:.0f} + {o:.0f} + {a:.0f}" for t, v, h, o, a in split["timeline"]))
    print(f"  memory {game}: largest mappings " +
          "; ".join(f"{r:.0f} MiB of {size:.0f} MiB {name}" for r, size, name in split["largest"]))


def run_reference(bare, html, play_ms, env, limit_s):
    """One start of the bare window drawing the reference scene; returns
    (its closing message, peak MiB of its web process)."""
    proc = subprocess.Popen([bare, "scene", html, str(play_ms)], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    peaks, ended = road_bench.watch_peaks(proc, limit_s, 0.1)
    if not ended:
        return None, web_peak_mib(peaks)
    out = proc.stdout.read().strip().split(" ", 1)
    return (json.loads(out[1]) if len(out) == 2 and out[0] == "scene" else None), web_peak_mib(peaks)


def run_game(velmora, page, sensor, env, tmp, game, play_ms, load_limit_s, trace=False, memory=False):
    """One start of the application into `game`; returns (its report line or
    the failure text, peak MiB of its web process)."""
    options = {"phase": "game", "game": game, "playMs": play_ms, "loadLimitMs": load_limit_s * 1000, "trace": trace,
               "memory": memory}
    script = write_page_script(os.path.join(tmp, f"page-{game}.js"), page, f"var __games = {json.dumps(options)};\n")
    report = os.path.join(tmp, "report.json")
    if os.path.exists(report):
        os.remove(report)
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report)
    proc = subprocess.Popen([velmora, "--ble", "sim:" + sensor], env=run_env,
                            stdout=subprocess.DEVNULL, stderr=open(os.environ.get("GAMES3D_STDERR", os.devnull), "w"))
    limit_s = 2 * load_limit_s + play_ms / 1000 + 120
    if memory:
        peaks, ended, split = watch_memory(proc, limit_s)
        print_split(game, split)
    else:
        peaks, ended = road_bench.watch_peaks(proc, limit_s, 0.1)
    if not ended:
        return "the run did not end in time", web_peak_mib(peaks)
    lines = report_lines(report)
    for line in lines:
        if line.get("step") == "trace":
            print(f"  trace {game} {json.dumps(line, ensure_ascii=False)}")
    found = next((line for line in lines if line.get("step") == "game"), None)
    if not found:
        return (lines[-1].get("failed", "no report") if lines else "no report"), web_peak_mib(peaks)
    return found, web_peak_mib(peaks)


def held_text(held):
    """What the game's WebGL held at the end of play, as the page tallied it."""
    if not held or not (held["textures"] or held["buffers"]):
        return ""
    return (f"; WebGL held {held['textureMiB']:.0f} MiB in {held['textures']} textures (largest "
            f"{', '.join(held['largestTextures'])}), {held['bufferMiB']:.0f} MiB in {held['buffers']} buffers, "
            f"{held['renderbufferMiB']:.0f} MiB in renderbuffers; textures filled from "
            + (", ".join(f"{n} {kind}" for kind, n in sorted(held.get("sources", {}).items())) or "data only"))


def reference_page(root, tmp):
    """The reference scene with three.js from the frontend's packages inlined."""
    three = os.path.join(root, "frontend", "node_modules", "three", "build", "three.cjs")
    with open(os.path.join(HERE, "reference_scene.html"), encoding="utf-8") as f:
        html = f.read()
    with open(three, encoding="utf-8") as f:
        html = html.replace("/*THREE*/", f.read().replace("</script>", "<\\/script>"))
    path = os.path.join(tmp, "reference.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)
    return path


def main():
    args = sys.argv[1:]
    if not args or "--bare" not in args:
        print(__doc__)
        return 2
    root = os.path.abspath(args[0])
    bare = option(args, "--bare", "")
    games = [g for g in option(args, "--games", ",".join(GAMES)).split(",") if g]
    play_ms = int(float(option(args, "--seconds", "20")) * 1000)
    pairs = max(1, int(option(args, "--pairs", "1")))
    load_limit_s = int(option(args, "--load-limit", "600"))
    if shutil.which("Xvfb") is None:
        print("games3d_bench: skipped, no Xvfb here")
        return 0
    velmora = road_bench.desktop_executable(root)
    page = os.path.join(HERE, "games_page.js")
    sensor = os.path.join(root, "native", "tests", "road", "head_chest_sensor.json")
    tmp = tempfile.mkdtemp(prefix="velmora-games3d-bench-")
    status = 0
    print(f"games3d_bench: test build {velmora}, 1280 x 800, {play_ms / 1000:.0f} s of play, {pairs} pair(s) per game")
    try:
        with Xvfb("1280x800x24") as x:
            env = fresh_session_env(tmp, x.display)
            # The bare window paints as the application's window does here.
            if not any(name.startswith("render") for name in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else [])):
                env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
            road_bench.run_once(velmora, os.path.join(root, "native", "tests", "road", "road_page.js"), sensor, "seed", env, tmp)
            html = reference_page(root, tmp)
            for game in games:
                ref_fps, game_fps = [], []
                for _ in range(pairs):
                    ref, ref_mib = run_reference(bare, html, play_ms, env, play_ms / 1000 + 120)
                    found, mib = run_game(velmora, page, sensor, env, tmp, game, play_ms, load_limit_s, "--trace" in args,
                                          "--memory" in args)
                    if ref is None:
                        print(f"{game}: the reference scene did not finish")
                        status = 1
                        continue
                    if isinstance(found, str):
                        print(f"{game}: failed: {found} (web process peak {mib:.0f} MiB); "
                              f"reference {ref['fps']:.1f} fps")
                        status = 1
                        continue
                    ref_fps.append(ref["fps"])
                    game_fps.append(found["fps"])
                    print(f"{game}: start click to first frame of play {found['firstFrameMs'] / 1000:.1f} s "
                          f"(card to enabled start {found['setupMs'] / 1000:.1f} s, longest gap {found['setupGapMs']:.0f} ms; "
                          f"after the click {found['loadGapMs']:.0f} ms); play {found['fps']:.1f} fps "
                          f"({found['frames']} frames{round_end(found)}), longest main-thread gap {found['playGapMs']:.0f} ms"
                          f"{', paused for a lost head signal' if found['paused'] else ''}; web process peak {mib:.0f} MiB | "
                          f"reference {ref['fps']:.1f} fps, longest gap {ref['maxGap']:.0f} ms, web process peak {ref_mib:.0f} MiB "
                          f"| ratio {found['fps'] / ref['fps']:.2f} (aim >= {AIMS.get(game, 0.4)}); {found['drawsPerFrame']:.0f} draws and "
                          f"{found.get('trianglesPerFrame', 0) / 1000:.0f}k triangles a frame in play"
                          + held_text(found.get("held")))
                if len(game_fps) > 1:
                    ratios = [g / r for g, r in zip(game_fps, ref_fps)]
                    print(f"  {game}: median ratio {statistics.median(ratios):.2f} over {len(ratios)} pairs (aim >= {AIMS.get(game, 0.4)})")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
