#!/usr/bin/env python3
"""The road of one training session in the real window of a test build.

The desktop executable runs under Xvfb with the simulated head sensor
(--ble sim:<script>) on a fresh data folder. road_page.js, injected into the
page, goes through onboarding, scan, connect, calibrate and one horizontal
tracking run to its result screen. This driver then checks the record in the
store file and the raw-session file on disk, starts the executable again on
the same data folder and lets the page find the session in the records list,
open its detail (which reads the raw samples back through the host) and the
report, and read the page's own copy of the data.

Usage: road_desktop.py <velmora> <road_page.js> <sensor script> [screenshot dir]
Screenshots of every step are kept in the screenshot dir (default: a
"road-shots" folder in the working directory). Exit code 77: no X server (Xvfb) can start.
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from saved_document import saved_document  # noqa: E402

RUN_LIMIT_S = 90
PRELUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_prelude.js")


def write_page_script(path, page, header):
    """Writes the script injected into the window: the shared page helpers,
    the driver's option lines (`header`), then the driver `page`."""
    with open(PRELUDE, encoding="utf-8") as f:
        prelude = f.read()
    with open(page, encoding="utf-8") as f:
        body = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(prelude + header + body)
    return path


def fail(message, logs=()):
    print("FAIL: " + message)
    for path in logs:
        if os.path.exists(path):
            print(f"--- {path}")
            with open(path, encoding="utf-8", errors="replace") as f:
                print(f.read()[-4000:])
    sys.exit(1)


def _stop_as_on_error(signum, frame):
    raise SystemExit(128 + signum)


class Xvfb:
    """A virtual X server on a display number it picks itself (-displayfd),
    so that tests running side by side never race for one; its one screen is
    `screen` (width x height x depth).

    While it runs, a driver stopped from outside (SIGTERM, SIGHUP: a time
    limit, a closed terminal) ends as on an error, so that its clean-up runs;
    at its end the windows still open on its display and the page processes
    they started are stopped with it, so that nothing a driver started is
    left running."""

    def __init__(self, screen="1920x1080x24"):
        self.screen = screen
        self.handlers = {}

    def __enter__(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            try:
                if signal.getsignal(sig) == signal.SIG_DFL:
                    self.handlers[sig] = signal.signal(sig, _stop_as_on_error)
            except ValueError:
                pass  # not the main thread: its signals are the caller's
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen, "-nolisten", "tcp"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.wait()
            raise OSError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        on_display = processes_with_entry(b"DISPLAY=" + self.display.encode())
        for pid in on_display:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        deadline = time.monotonic() + 10
        while on_display and time.monotonic() < deadline:
            on_display = [pid for pid in on_display if running(pid)]
            time.sleep(0.05)
        for pid in on_display:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.proc.terminate()
        self.proc.wait()
        for sig, handler in self.handlers.items():
            signal.signal(sig, handler)
        self.handlers = {}


def processes_with_entry(entry):
    """The processes (but this one) whose environment holds `entry` ("NAME=value") exactly."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if entry in f.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def running(pid):
    """Whether the process still runs (a zombie, waiting for its parent, counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False


def report_lines(report):
    """The lines a page script reported, in order; none when it wrote no report."""
    if not os.path.exists(report):
        return []
    with open(report, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def report_steps(report, log, ended):
    """The lines a page script reported, by their step; a RuntimeError that
    says how the run `ended`, its last line and the log's end when the
    script never reported "done"."""
    lines = report_lines(report)
    steps = {line.get("step"): line for line in lines}
    if steps.get("done") is None:
        last = lines[-1] if lines else {}
        with open(log, encoding="utf-8", errors="replace") as f:
            tail = f.read()[-3000:]
        raise RuntimeError(f"{ended}: {last.get('failed', last)}\n{tail}")
    return steps


def xvfb_or_skip(screen="1920x1080x24"):
    """A started Xvfb of `screen`, or exit code 77 (the test is skipped)
    where no X server can start; the caller ends it with __exit__."""
    if not shutil.which("Xvfb"):
        print("SKIP: no X server can start here")
        sys.exit(77)
    try:
        return Xvfb(screen).__enter__()
    except OSError:
        print("SKIP: no X server can start here")
        sys.exit(77)


def processes_started_in(folder):
    """The processes whose environment names `folder`: a window started with
    its home and XDG folders there, and the page and network processes it
    started (they inherit its environment). A folder whose name only begins
    another's ("run-4" of "run-41") is not named."""
    needle = os.fsencode(folder.rstrip("/"))
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                env = f.read()
            if needle + b"/" in env or needle + b"\0" in env:
                found.append(int(name))
        except OSError:
            pass
    return found


def end_processes_in(folder, limit_s=30):
    """Waits until no process started in `folder` is left (a window's page
    and network processes end a moment after it); what is still there after
    `limit_s` is killed."""
    deadline = time.monotonic() + limit_s
    while True:
        left = processes_started_in(folder)
        if not left:
            return
        if time.monotonic() > deadline:
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            deadline = time.monotonic() + 5
        time.sleep(0.05)


def remove_run_folder(tmp, keep_in=None, limit_s=30):
    """Removes a run's folder once no process started in it is left: the
    window's page processes end a moment after the window and may still
    write into its cache folder (Mesa's shader cache), which would leave the
    folder behind. With `keep_in`, the run's files (all but the caches) are
    copied there first, for a failure to be looked into."""
    end_processes_in(tmp, limit_s)
    if keep_in:
        shutil.rmtree(keep_in, ignore_errors=True)
        shutil.copytree(tmp, keep_in, symlinks=True, ignore=shutil.ignore_patterns("cache"), dirs_exist_ok=True)
    shutil.rmtree(tmp, ignore_errors=True)


def fresh_session_env(tmp, display):
    """The environment of a desktop run on `display` whose home, data, cache,
    config and runtime folders are below `tmp` (the home and the runtime
    folder are created where they are not there yet). The runtime folder keeps the sound server's
    client, which a game's sound starts, from making a folder of its own in
    /tmp (or reaching the user's own sound server)."""
    env = dict(os.environ, DISPLAY=display, HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               XDG_RUNTIME_DIR=os.path.join(tmp, "runtime"))
    env.pop("WAYLAND_DISPLAY", None)
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def run_window(velmora, page, sensor, phase, tmp, env, shots):
    """One start of the executable with the page driver in the given phase;
    returns the report lines."""
    script = write_page_script(os.path.join(tmp, f"page-{phase}.js"), page, f"var __roadPhase = {json.dumps(phase)};\n")
    report = os.path.join(tmp, f"report-{phase}.json")
    log = os.path.join(tmp, f"run-{phase}.log")
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report,
                   VELMORA_TEST_SCREENSHOT=os.path.join(shots, f"{phase}.png"))
    with open(log, "w") as out:
        try:
            rc = subprocess.run([velmora, "--ble", "sim:" + sensor],
                                env=run_env, stdout=out, stderr=subprocess.STDOUT, timeout=RUN_LIMIT_S).returncode
        except subprocess.TimeoutExpired:
            fail(f"the {phase} run did not end within {RUN_LIMIT_S} s", [report, log])
    if not os.path.exists(report):
        fail(f"the {phase} run wrote no report (exit code {rc})", [log])
    with open(report, encoding="utf-8") as f:
        lines = [json.loads(line) for line in f if line.strip()]
    last = lines[-1] if lines else {}
    if rc != 0 or last.get("step") != "done":
        fail(f"the {phase} run ended with code {rc}: {last.get('failed', last)}", [log])
    for line in lines:
        name = line.get("screenshot")
        if isinstance(name, str):
            png = os.path.join(shots, name + ".png")
            if not os.path.exists(png) or os.path.getsize(png) < 10_000:
                fail(f"no picture of step {name}", [log])
    return lines


def web_processes(pid):
    """The page processes among the children of `pid`."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in children:
            try:
                with open(f"/proc/{child}/comm") as f:
                    if f.read().startswith("WebKitWebProces"):
                        found.append(child)
            except OSError:
                pass
    return found


def run_crash(velmora, page, sensor, tmp, env):
    """The page's process killed under the home page: the window loads the
    page again, which reads the stored participant back."""
    script = write_page_script(os.path.join(tmp, "page-crash.js"), page, 'var __roadPhase = "crash";\n')
    report = os.path.join(tmp, "report-crash.json")
    log = os.path.join(tmp, "run-crash.log")
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report)
    homes, killed = [], []
    with open(log, "w") as out:
        proc = subprocess.Popen([velmora, "--ble", "sim:" + sensor], env=run_env, stdout=out, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + RUN_LIMIT_S
            while time.monotonic() < deadline and proc.poll() is None and len(homes) < 2:
                time.sleep(0.2)
                if os.path.exists(report):
                    with open(report, encoding="utf-8") as f:
                        homes = [json.loads(line) for line in f if line.strip() and '"home"' in line]
                if len(homes) == 1 and not killed:
                    killed = web_processes(proc.pid)
                    for child in killed:
                        os.kill(child, signal.SIGKILL)
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    if not killed:
        fail("the crash run found no page process to end", [report, log])
    if len(homes) < 2:
        fail("the window did not load the page again after its process ended", [report, log])
    if not all(home.get("participant") for home in homes):
        fail(f"the home page after the reload did not show the stored participant: {homes}", [log])
    with open(log, encoding="utf-8", errors="replace") as f:
        if "loading the page again" not in f.read():
            fail("the window did not say why it loaded the page again", [log])


def check_store(data_dir):
    """The stored tracking session, its participant and its raw-session file."""
    store_path = os.path.join(data_dir, "velmora-data.json")
    if not os.path.exists(store_path):
        fail("no store file " + store_path)
    # the store file's document with the journal's lines beside it
    data = saved_document(data_dir)
    if not isinstance(data, dict) or "zuzuSessions" not in data:
        fail("the store file holds no training data")
    participants = data.get("participants", [])
    if [p.get("name") for p in participants] != ["路测用户"]:
        fail(f"participants in the store: {participants}")
    sessions = data["zuzuSessions"]
    if len(sessions) != 1:
        fail(f"{len(sessions)} sessions in the store, expected 1")
    session = sessions[0]
    kind = (session.get("kind"), session.get("config", {}).get("axis"), session.get("inputMode"))
    if kind != ("axisTracking", "horizontal", "device"):
        fail(f"the stored session is not a horizontal tracking run with the sensor: {kind}")
    if session.get("deviceName") != "WT9011DCL-BT50":
        fail(f"the session names the device {session.get('deviceName')}")
    if session.get("participantId") != participants[0].get("id"):
        fail("the session belongs to no stored participant")
    summary = session.get("summary", {})
    if summary.get("completedRepetitions", 0) < 1 or summary.get("completionRate") != 100:
        fail(f"the run was not completed: {summary}")
    count = session.get("sampleCount", 0)
    if count < 50:
        fail(f"only {count} samples recorded")

    relative = f"zuzu-raw/{session['participantId']}/{session['id']}.json"
    if session.get("rawDataRef") != relative:
        fail(f"the record refers to the raw samples as {session.get('rawDataRef')}, expected {relative}")
    raw_path = os.path.join(data_dir, relative)
    if not os.path.exists(raw_path):
        fail("no raw-session file " + raw_path)
    with open(raw_path, encoding="utf-8") as f:
        raw = json.load(f)
    samples = raw if isinstance(raw, list) else raw.get("samples")
    if not isinstance(samples, list) or len(samples) != count:
        fail(f"the raw-session file holds {len(samples) if isinstance(samples, list) else 'no'} samples, the record says {count}")
    stamps = [s.get("timestampMs") for s in samples]
    if any(not isinstance(t, (int, float)) for t in stamps) or stamps != sorted(stamps):
        fail("raw samples without timestamps or out of order")
    # The sensor sends 100 frames a second; every one of them is recorded.
    rate = (len(stamps) - 1) / max(1, stamps[-1] - stamps[0]) * 1000
    if not 70 <= rate <= 130:
        fail(f"samples recorded at {rate:.0f} Hz, the sensor sends 100 a second")
    if any(s.get("inputMode") != "device" for s in samples):
        fail("raw samples that did not come from the sensor")
    yaws = [s["relativeAngles"]["yaw"] for s in samples]
    if max(yaws) - min(yaws) < 30:
        fail(f"the recorded head barely moved: yaw {min(yaws):.1f}..{max(yaws):.1f}")
    return session


def check_private(*folders):
    """Every folder and file of participant data is the user's alone: 0700 and 0600."""
    wrong = []
    for top in folders:
        if not os.path.isdir(top):
            fail("no folder " + top)
        for here, dirs, files in os.walk(top):
            for path in [here] + [os.path.join(here, f) for f in files]:
                st = os.lstat(path)
                if stat.S_ISLNK(st.st_mode):
                    continue
                want = 0o700 if stat.S_ISDIR(st.st_mode) else 0o600
                if stat.S_IMODE(st.st_mode) != want:
                    wrong.append(f"{oct(stat.S_IMODE(st.st_mode))} {path}")
    if wrong:
        fail("participant data open to others:\n" + "\n".join(wrong[:40]))


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    velmora, page, sensor = (os.path.abspath(a) for a in sys.argv[1:4])
    shots = os.path.abspath(sys.argv[4] if len(sys.argv) > 4 else "road-shots")
    if shutil.which("Xvfb") is None:
        print("SKIP: no X server can start here")
        return 77
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    tmp = tempfile.mkdtemp(prefix="velmora-road-")
    try:
        x = Xvfb().__enter__()
    except OSError:
        shutil.rmtree(tmp, ignore_errors=True)
        print("SKIP: no X server can start here")
        return 77
    passed = False
    try:
        env = fresh_session_env(tmp, x.display)
        # an English system locale: the page must still be Chinese
        env["LANG"] = "C.UTF-8"
        for name in ("LC_ALL", "LC_TIME", "LANGUAGE"):
            env.pop(name, None)
        data_dir = os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora")
        cache_dir = os.path.join(env["XDG_CACHE_HOME"], "com.korvane.velmora")

        lines = run_window(velmora, page, sensor, "first", tmp, env, shots)
        # The interface is Chinese whatever the system locale, and so are the
        # web view's dates and number formats.
        languages = next(line.get("languages") for line in lines if line.get("step") == "01-onboarding")
        if languages != ["zh-CN"]:
            fail(f"the web view's languages are {languages}, expected zh-CN only")
        session = check_store(data_dir)

        lines = run_window(velmora, page, sensor, "again", tmp, env, shots)
        rows = next(line["rows"] for line in lines if line.get("step") == "11-records")
        if len(rows) != 1 or "横向自主追踪" not in rows[0] or "真实设备" not in rows[0]:
            fail(f"the records list after the restart: {rows}")
        cards = next(line["rawCards"] for line in lines if line.get("step") == "12-session-detail")
        read_back = next((c[-1] for c in cards if "读取样本" in c), None)
        if read_back != str(session["sampleCount"]):
            fail(f"the session detail read {read_back} samples back, the record holds {session['sampleCount']}: {cards}")
        if next(line["inPageStorage"] for line in lines if line.get("step") == "mirror"):
            fail("the page keeps its copy of the data in the web view's storage")
        # the mirror, with the journal's lines past it
        mirror = [s["id"] for s in (saved_document(data_dir, from_mirror=True) or {}).get("zuzuSessions", [])]
        if mirror != [session["id"]]:
            fail(f"the page's copy of the data holds the sessions {mirror}")
        long_save = next(line for line in lines if line.get("step") == "long-save")
        if long_save["ref"] != "zuzu-raw/road-long/long-1.json" or not long_save["same"] or \
                long_save["argumentBytes"] < (1 << 20):
            fail(f"a long recording did not read back as it was saved: {long_save}")
        rows_save = next(line for line in lines if line.get("step") == "rows-save")
        if rows_save["refs"] != ["zuzu-raw/road-long/rows-1.json", "zuzu-raw/road-long/rows-2.json"]:
            fail(f"the recordings of like samples were not saved: {rows_save}")
        stored = []
        for name in ("rows-1.json", "rows-2.json"):
            with open(os.path.join(data_dir, "zuzu-raw", "road-long", name), "rb") as f:
                stored.append(f.read())
        if stored[0] != stored[1]:
            at = next((i for i, (a, b) in enumerate(zip(*stored)) if a != b), min(map(len, stored)))
            fail(f"a recording sent as rows was stored unlike its text: {stored[0][at - 80:at + 80]!r} "
                 f"against {stored[1][at - 80:at + 80]!r}")
        run_crash(velmora, page, sensor, tmp, env)
        check_store(data_dir)  # the later starts left the record as it was
        check_private(data_dir, cache_dir)
        print(f"road passed: session {session['id']} with {session['sampleCount']} samples; screenshots in {shots}")
        passed = True
        return 0
    except SystemExit:
        print("the run's files are kept in " + os.path.join(shots, "run-files"))
        raise
    finally:
        x.__exit__(None, None, None)
        remove_run_folder(tmp, keep_in=None if passed else os.path.join(shots, "run-files"))


if __name__ == "__main__":
    sys.exit(main())
