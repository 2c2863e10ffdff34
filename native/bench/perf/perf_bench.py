#!/usr/bin/env python3
"""The desktop application's figures as ratios against references measured in
the same run, interleaved (reference, application, reference, application...;
at least 5 pairs), each row the median of its pair ratios, with the pairs:

- start-up to the home page's first painted frame / a bare WebKitGTK window's
  start-up to its static page's first painted frame (bare_window start);
- peak memory of the executable and its web processes / the same of the bare
  window;
- page -> native -> page round trip of a command / a bare script-message
  round trip in the bare window (bare_window roundtrip);
- head-sample latency from the simulated sensor to the page's buffer: p50,
  p99 and max over a stream of --seconds (60 by default; 5 with --short or
  CI set) (no reference: an absolute figure);
- saving a 60,000-sample session from the page / writing and flushing the
  same number of bytes (the bytes made before the timed part);
- the native rows (frame decoding, raw save) from velmora-ratio-bench.

Each window row starts with one warm-up pair that is not counted. The
start-up and page-save rows print where the median pair's time went.

Runs the test build of the desktop executable (see road_bench.py).

Usage: perf_bench.py <source root> --bare <bare_window> [--ratio <ratio bench>]
                     [--pairs N] [--rounds N] [--seconds S] [--short]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import json

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "road"))
import road_bench  # noqa: E402
from road_desktop import Xvfb, fresh_session_env  # noqa: E402


def option(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def run_bare(bare, mode, env):
    """One start of the bare window; returns (spawn time, its output line,
    sum of the peaks of it and its web processes in KiB)."""
    spawned = time.time() * 1000
    proc = subprocess.Popen([bare] + mode, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    peaks, ended = road_bench.watch_peaks(proc, 60)
    if not ended:
        sys.exit("the bare window did not end")
    out = proc.stdout.read().split()
    if len(out) < 2:
        sys.exit(f"the bare window printed nothing (exit {proc.returncode})")
    return spawned, [float(x) for x in out[1:]], sum(kib for _, kib in peaks.values())


def row(what, refs, mine, unit, aim, fmt="{:.0f}"):
    ratios = [m / r for r, m in zip(refs, mine)]
    pairs = " ".join(fmt.format(r) + "/" + fmt.format(m) for r, m in zip(refs, mine))
    print(f"{what}: ratio {statistics.median(ratios):.2f} (median of {len(ratios)} pairs; aim {aim})")
    print(f"  pairs (reference / application {unit}): {pairs}")
    return ratios


def median_index(ratios):
    """The pair whose ratio is the median (the lower middle one of an even count)."""
    order = sorted(range(len(ratios)), key=lambda i: ratios[i])
    return order[(len(order) - 1) // 2]


def stages(points):
    """'name +ms' for each (name, wall-clock ms) after the first, from the one
    before it; points without a time are left out."""
    known = [(name, at) for name, at in points if at is not None]
    return ", ".join(f"{name} +{at - before:.0f}" for (_, before), (name, at) in zip(known, known[1:]))


def main():
    args = sys.argv[1:]
    if not args or "--bare" not in args:
        print(__doc__)
        return 2
    root = os.path.abspath(args[0])
    bare = option(args, "--bare", "")
    ratio = option(args, "--ratio", "")
    pairs = max(5, int(option(args, "--pairs", "5")))
    rounds = int(option(args, "--rounds", "2000"))
    short = "--short" in args or bool(os.environ.get("CI"))
    seconds = float(option(args, "--seconds", "5" if short else "60"))
    status = 0
    if ratio:
        status = subprocess.run([ratio, str(pairs)]).returncode
    if shutil.which("Xvfb") is None:
        print("perf_bench: the window rows skipped, no Xvfb here")
        return status
    velmora = road_bench.desktop_executable(root)
    page = os.path.join(root, "native", "tests", "road", "road_page.js")
    sensor = os.path.join(root, "native", "tests", "road", "head_sensor.json")
    tmp = tempfile.mkdtemp(prefix="velmora-perf-bench-")
    try:
        with Xvfb() as x:
            env = fresh_session_env(tmp, x.display)
            road_bench.run_once(velmora, page, sensor, "seed", env, tmp)
            bare_start, app_start, bare_mem, app_mem, splits, bare_splits = [], [], [], [], [], []
            for i in range(pairs + 1):
                spawned, out, kib = run_bare(bare, ["start"], env)
                bare_ms = out[0] - spawned
                bare_split = (out[1] - spawned if len(out) > 1 else None, out[0] - out[1] if len(out) > 1 else None)
                start_log = os.path.join(tmp, "start.json")
                if os.path.exists(start_log):
                    os.remove(start_log)
                spawned, lines, _, peaks = road_bench.run_once(velmora, page, sensor, "start", env, tmp, "",
                                                               {"VELMORA_TEST_START_LOG": start_log})
                native_steps = {}
                if os.path.exists(start_log):
                    with open(start_log, encoding="utf-8") as f:
                        native_steps = json.load(f)
                if i == 0:  # the warm-up pair: the first start after onboarding
                    first_ratio = (lines[0]["homePaintedAt"] - spawned) / bare_ms
                    continue
                bare_start.append(bare_ms)
                bare_mem.append(kib / 1024)
                app_start.append(lines[0]["homePaintedAt"] - spawned)
                app_mem.append(sum(kib for _, kib in peaks.values()) / 1024)
                splits.append(dict(lines[0].get("split") or {}, spawned=spawned, **native_steps))
                bare_splits.append(bare_split)
            bare_rt, app_rt = [], []
            for i in range(pairs + 1):
                _, out, _ = run_bare(bare, ["roundtrip", str(rounds)], env)
                _, lines, _, _ = road_bench.run_once(velmora, page, sensor, "roundtrip", env, tmp,
                                                     f"var __roadRounds = {rounds};\n")
                if i > 0:  # the first pair warms up
                    bare_rt.append(out[0])
                    app_rt.append(next(line for line in lines if line.get("step") == "roundtrip")["mean"])
            # Saving a long recording from the page, against writing and
            # flushing as many bytes (the size of the file the save leaves).
            saved = os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora", "zuzu-raw",
                                 "123e4567-e89b-42d3-a456-426614174000", "9b2f6c1e-3d4a-4b5c-8d7e-0f1a2b3c4d5e.json")
            plain = os.path.join(tmp, "plain.json")
            bare_save, app_save, save_splits = [], [], []
            for i in range(pairs + 1):
                _, lines, _, _ = road_bench.run_once(velmora, page, sensor, "save", env, tmp)
                saved_line = next(line for line in lines if line.get("step") == "save")
                size = os.path.getsize(saved)
                data = b"x" * size  # made before the timed part, as the application's text is
                t0 = time.perf_counter()
                with open(plain, "wb") as f:
                    f.write(data)
                    f.flush()
                    os.fsync(f.fileno())
                ref = (time.perf_counter() - t0) * 1000
                del data
                if i > 0:  # the first pair warms the caches
                    bare_save.append(ref)
                    app_save.append(saved_line["ms"])
                    save_splits.append(saved_line)
            frame_log = os.path.join(tmp, "frames.log")
            delivery_log = os.path.join(tmp, "deliveries.log")
            _, lines, _, _ = road_bench.run_once(velmora, page, sensor, "bench", env, tmp,
                                                 f"var __roadBenchMs = {int(seconds * 1000)};\n",
                                                 {"VELMORA_TEST_FRAME_LOG": frame_log,
                                                  "VELMORA_TEST_DELIVERY_LOG": delivery_log})
            delivered = {}
            if os.path.exists(delivery_log):
                with open(delivery_log, encoding="utf-8") as f:
                    for line in f:
                        parts = line.split()
                        if len(parts) == 3 and parts[0] == "zuzu-imu-pose":
                            delivered[int(parts[1])] = float(parts[2])
            arrivals = next(line for line in lines if line.get("step") == "bench")["arrivals"]
            with open(sensor, encoding="utf-8") as f:
                address = json.load(f)["devices"][0]["address"]
            sent = road_bench.frame_times(frame_log, address)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print(f"perf_bench: test build {velmora}")
    ratios = row("start-up to the home page's first painted frame / bare window", bare_start, app_start, "ms",
                 "<= 1.25")
    print(f"  the first start after onboarding (warm-up pair, not counted): ratio {first_ratio:.2f}")
    m = splits[median_index(ratios)]
    print("  split of the median pair (ms): " + stages([
        ("process start", m.get("spawned")), ("loading the executable and its libraries", m.get("backendMade")),
        ("the application's context (configuration, icon)", m.get("contextBuilt")), ("GTK", m.get("gtkReady")),
        ("data and cache folders", m.get("foldersReady")),
        ("web context with its website data manager", m.get("webContextReady")), ("window and web view", m.get("windowsMade")),
        ("window on screen", m.get("windowsShown")), ("setup hook", m.get("setupDone")),
        ("load requested", m.get("loadStarted")), ("web process and navigation start", m.get("navigationStart")),
        ("document received", m.get("documentReceived")), ("bundle received", m.get("bundleReceived")),
        ("bundle loaded and running", m.get("bundleRunning")), ("React's first render", m.get("firstRender")),
        ("home page in the document", m.get("homeInDocument")), ("home page painted", m.get("homePainted"))]))
    b = bare_splits[median_index(ratios)]
    if b[0] is not None:
        print(f"  the bare window of that pair (ms): web process and navigation start +{b[0]:.0f}, "
              f"its page painted +{b[1]:.0f}")
    row("peak memory with the web processes / bare window", bare_mem, app_mem, "MiB", "<= 1.25")
    row(f"page -> native -> page round trip / bare script-message round trip (mean of {rounds} calls)",
        bare_rt, app_rt, "us", "<= 1.2", "{:.1f}")
    ratios = row(f"saving a 60,000-sample session from the page / writing and flushing {size / 1e6:.1f} MB",
                 bare_save, app_save, "ms", "<= 4")
    m = save_splits[median_index(ratios)]
    if "encodeMs" in m and "crossMs" in m:
        print(f"  split of the median pair (ms): the bridge's columns of the samples (numbers as doubles, the "
              f"other values as their JSON text once each), their crossing and the host's reading "
              f"{m['crossMs']:.0f}, the file's text written from them on worker threads beside its writing, "
              f"then flushing and moving (apart: velmora-ratio-bench) {m['ms'] - m['crossMs']:.0f}; "
              f"for comparison, JSON.stringify of the same arguments ({m['bytes'] / 1e6:.1f} MB) alone "
              f"{m['encodeMs']:.0f}")
    latency, problem = road_bench.sample_latencies(arrivals, sent) if len(arrivals) >= 10 else (None, "too few samples")
    if problem:
        print(f"sensor frame -> sample in the page's buffer: not measured: {problem}")
        return 1
    print(f"sensor frame -> sample in the page's buffer (no display delay): p50 {road_bench.percentile(latency, 0.5):.1f} ms, "
          f"p99 {road_bench.percentile(latency, 0.99):.1f} ms, max {max(latency):.1f} ms over {len(latency)} samples "
          f"in {seconds:.0f} s (aim p99 <= 5 ms; the page's clock is whole ms; the native share: imu_bench)")
    matched = [(seq, at) for seq, at in arrivals if seq in delivered and 1 <= seq <= len(sent)]
    if matched:
        native = [delivered[seq] - sent[seq - 1] for seq, _ in matched]
        page_share = [at - delivered[seq] for seq, at in matched]
        print(f"  split (p50 / p99 / max ms): frame sent -> handed to the web view by the window's main loop "
              f"{road_bench.percentile(native, 0.5):.1f} / {road_bench.percentile(native, 0.99):.1f} / {max(native):.1f}, "
              f"handed to the web view -> in the page's buffer {road_bench.percentile(page_share, 0.5):.1f} / "
              f"{road_bench.percentile(page_share, 0.99):.1f} / {max(page_share):.1f}")
    return status


if __name__ == "__main__":
    sys.exit(main())
