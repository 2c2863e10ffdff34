#!/usr/bin/env python3
"""Measures the desktop application in its real window under Xvfb and prints:

- start-up: from starting the executable to the first painted frame of the
  home page (median and range over several starts on one data folder);
- peak memory of those starts: the executable's own peak resident size and
  the sum of the peaks of it and its web-view processes;
- head-sample latency: from the simulated sensor sending a frame to the
  processed sample being in the page's buffer, both on the system's wall
  clock (one machine; the page reads it with Date.now()). The test build
  writes the time each motion frame was sent to a frame log
  ($VELMORA_TEST_FRAME_LOG); the page reports each sample's sequence number,
  which counts the frames of the link's stream, and the time the sample was
  in its buffer. Apart, the display delay the head input adds on purpose (its
  playback delay from the arrival intervals measured here).

The simulated sensor exists in test builds only, so this runs the test build
of the desktop executable: $VELMORA_DESKTOP when set, else one built here
into build/road-bench.

Usage: road_bench.py <source root> [--starts N] [--seconds S]
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "road"))
from road_desktop import Xvfb, fresh_session_env, write_page_script  # noqa: E402


def test_build(root, targets):
    """Builds `targets` of the test build into build/road-bench; its folder."""
    build = os.path.join(root, "build", "road-bench")
    steps = [["cmake", "-S", root, "-B", build, "-G", "Ninja", "-DVELMORA_FLAVOR=test", "-DVELMORA_BUILD_DESKTOP=ON"],
             ["cmake", "--build", build, "--target", *targets]]
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("building the test build of the desktop executable failed:\n" + done.stdout[-3000:] + done.stderr[-3000:])
    return build


def desktop_executable(root):
    given = os.environ.get("VELMORA_DESKTOP")
    if given:
        return given
    return os.path.join(test_build(root, ["velmora"]), "native", "src", "desktop", "velmora")


def desktop_and_file_chooser(root):
    """The test build's executable and the window tests' GTK module that
    answers its file choosers: $VELMORA_DESKTOP and $VELMORA_FILE_CHOOSER
    when both are set, else both built into build/road-bench."""
    given = os.environ.get("VELMORA_DESKTOP"), os.environ.get("VELMORA_FILE_CHOOSER")
    if all(given):
        return given
    build = test_build(root, ["velmora", "velmora_test_file_chooser"])
    return (os.path.join(build, "native", "src", "desktop", "velmora"),
            os.path.join(build, "native", "tests", "desktop", "libvelmora_test_file_chooser.so"))


def children_of(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def tree_peaks(root, peaks):
    """Reads the peak of `root` and of each of its descendants into `peaks`
    ({pid: (name, peak KiB)}); returns the pids read."""
    tree = [root]
    for pid in tree:
        tree += children_of(pid)
    for pid in tree:
        kib = peak_kib(pid)
        if kib is not None:
            peaks[pid] = (process_name(pid), kib)
    return tree


def watch_peaks(proc, limit_s, interval=0.05):
    """Follows `proc` and its descendants until it ends or `limit_s` seconds
    pass (then kills it); returns ({pid: (name, peak KiB)}, whether it ended
    by itself). Peaks only grow, so the last reading of each process is its peak."""
    peaks = {}
    deadline = time.time() + limit_s
    while proc.poll() is None:
        tree_peaks(proc.pid, peaks)
        if time.time() > deadline:
            proc.kill()
            proc.wait()
            return peaks, False
        time.sleep(interval)
    return peaks, True


def run_once(velmora, page, sensor, phase, env, tmp, extra="", extra_env=None):
    """One start with the page driver in `phase`; returns (spawn time, report
    lines, peak KiB of the executable, peak KiB by process)."""
    script = write_page_script(os.path.join(tmp, f"page-{phase}.js"), page, f"var __roadPhase = {json.dumps(phase)};\n{extra}")
    report = os.path.join(tmp, "report.json")
    if os.path.exists(report):
        os.remove(report)
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report, **(extra_env or {}))
    spawned = time.time() * 1000
    proc = subprocess.Popen([velmora, "--ble", "sim:" + sensor], env=run_env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peaks, ended = watch_peaks(proc, 120)
    if not ended:
        sys.exit(f"the {phase} run did not end")
    with open(report, encoding="utf-8") as f:
        lines = [json.loads(line) for line in f if line.strip()]
    if not lines or lines[-1].get("step") != "done":
        sys.exit(f"the {phase} run failed: {lines[-1] if lines else 'no report'}")
    return spawned, lines, peaks.get(proc.pid, ("", 0))[1], peaks


def playback_rule(root):
    """The head input's playback rule: the 90th percentile of the newest
    arrival intervals plus a margin, within limits (read from its source)."""
    with open(os.path.join(root, "frontend", "src", "input", "poseTimeline.ts"), encoding="utf-8") as f:
        source = f.read()

    def constant(name):
        m = re.search(name + r":\s*([\d.]+)", source)
        return float(m.group(1)) if m else None

    names = ["intervalCount", "minCountedIntervalMs", "minPlaybackDelayMs", "maxPlaybackDelayMs", "playbackMarginMs"]
    values = {n: constant(n) for n in names}
    if None in values.values():
        return None

    def delay(intervals):
        counted = [i for i in intervals if i > values["minCountedIntervalMs"]][-int(values["intervalCount"]):]
        if not counted:
            return None
        p = sorted(counted)[int((len(counted) - 1) * 0.9)]
        return min(values["maxPlaybackDelayMs"], max(values["minPlaybackDelayMs"], p + values["playbackMarginMs"]))

    return delay


def frame_times(log_path, address):
    """Send times of the frames of the newest stream the simulated sensor at
    `address` fed: index i holds frame i + 1 of that stream."""
    streams = {}
    with open(log_path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == address:
                streams.setdefault(int(parts[1]), []).append(float(parts[2]))
    return streams[max(streams)] if streams else []


def sample_latencies(arrivals, sent):
    """(sequence, in the page's buffer at) pairs against the frames' send
    times: the latency of each sample, or an error text when they do not
    match (a reconnect in the measured span, or a sample of no frame)."""
    sequences = [seq for seq, _ in arrivals]
    if any(b <= a for a, b in zip(sequences, sequences[1:])):
        return None, "the link's sequence numbers did not rise steadily (it reconnected while measuring)"
    if sequences and (sequences[0] < 1 or sequences[-1] > len(sent)):
        return None, f"samples {sequences[0]}..{sequences[-1]} but the frame log of the stream has {len(sent)} frames"
    return [page_ms - sent[seq - 1] for seq, page_ms in arrivals], None


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round((len(ordered) - 1) * q)))]


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    root = os.path.abspath(args[0])
    starts = int(args[args.index("--starts") + 1]) if "--starts" in args else 5
    seconds = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 10
    if shutil.which("Xvfb") is None:
        print("road_bench: skipped, no Xvfb here")
        return 0
    velmora = desktop_executable(root)
    page = os.path.join(root, "native", "tests", "road", "road_page.js")
    sensor = os.path.join(root, "native", "tests", "road", "head_sensor.json")
    tmp = tempfile.mkdtemp(prefix="velmora-road-bench-")
    try:
        with Xvfb() as x:
            env = fresh_session_env(tmp, x.display)
            run_once(velmora, page, sensor, "seed", env, tmp)

            startup, own, total = [], [], []
            for _ in range(starts):
                spawned, lines, own_peak, peaks = run_once(velmora, page, sensor, "start", env, tmp)
                startup.append(lines[0]["homePaintedAt"] - spawned)
                own.append(own_peak)
                total.append(sum(kib for _, kib in peaks.values()))
            frame_log = os.path.join(tmp, "frames.log")
            _, lines, own_peak, peaks = run_once(velmora, page, sensor, "bench", env, tmp,
                                                 f"var __roadBenchMs = {int(seconds * 1000)};\n",
                                                 {"VELMORA_TEST_FRAME_LOG": frame_log})
            own.append(own_peak)
            total.append(sum(kib for _, kib in peaks.values()))
            bench = next(line for line in lines if line.get("step") == "bench")
            arrivals = bench["arrivals"]
            with open(sensor, encoding="utf-8") as f:
                address = json.load(f)["devices"][0]["address"]
            sent = frame_times(frame_log, address)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print(f"road_bench: test build {velmora}")
    print(f"start-up to the home page's first painted frame: median {statistics.median(startup):.0f} ms "
          f"(min {min(startup):.0f}, max {max(startup):.0f}) over {len(startup)} starts")
    print(f"peak memory: executable {max(own) / 1024:.1f} MiB; with its web-view processes {max(total) / 1024:.1f} MiB "
          f"(sum of each process's peak resident size, last run: "
          + ", ".join(f"{name} {kib / 1024:.0f}" for name, kib in sorted(peaks.values(), key=lambda p: -p[1]) if kib > 0) + ")")
    if len(arrivals) < 10:
        print(f"head-sample latency: only {len(arrivals)} samples arrived")
        return 1
    latency, problem = sample_latencies(arrivals, sent)
    if problem:
        print(f"head-sample latency: not measured: {problem}")
        return 1
    print(f"head-sample latency, simulated sensor sending the frame to the processed sample in the page's buffer: "
          f"median {statistics.median(latency):.1f} ms, p95 {percentile(latency, 0.95):.1f} ms, "
          f"min {min(latency):.1f} ms, max {max(latency):.1f} ms over {len(latency)} samples (aim: under 30 ms; "
          f"the page reads the clock in whole milliseconds, so each figure may be up to 1 ms low)")
    # Arrival intervals as the head input sees them, one per sample.
    intervals = [b[1] - a[1] for a, b in zip(arrivals, arrivals[1:])]
    rate = (len(arrivals) - 1) / ((arrivals[-1][1] - arrivals[0][1]) / 1000)
    rule = playback_rule(root)
    delay = rule(intervals) if rule else None
    shown = f"{delay:.0f} ms" if delay is not None else "unknown"
    print(f"display delay the head input adds on purpose (playback delay from these arrival intervals): {shown}; "
          f"arrival rate {rate:.0f} Hz, interval p90 {percentile(intervals, 0.9):.2f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
