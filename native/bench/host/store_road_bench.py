#!/usr/bin/env python3
"""A clinic's years of records in the real window: what a save and a start
cost as the participant data grows.

For each size: a first run creates a participant and saves one horizontal
tracking run; the data folder is then filled to `sessions` sessions as this
build's page leaves it after a save (the store file velmora-data.json with
primary, backupPrevious, lastSavedAt and saveGeneration; the mirror file
velmora-mirror.json with velmora-data-v1 and velmora-data-previous-v1; the
documents copies of that record, the previous ones without the last
session); a second run starts on it, makes one tracking run and, once that
is saved, a second one in the same window; a third start shows the home
page. Prints, per size:

- each save: the time from the result screen to its "训练记录已保存";
  what crossed the bridge meanwhile (from the start of the run, whose own
  few calls come with it), page to host and host to page, counted by the page's test script at the
  page's end of the bridge (UTF-16 code units of the texts, one byte each
  for ASCII; by command); the bytes the app wrote (/proc/<pid>/io of the
  executable sampled before and after: write_bytes, what it caused to be
  written to the disk, and wchar, what it passed to write calls);
- each start (the one after the fill, the one after the saves): launch to
  the home page's first painted frame, and what crossed the bridge until
  then;
- the peaks of the executable and of its web process (resident size);
- the files of the data folder the run changed.

Every save must be taken like any other: the result screen says the record
is saved and no storage alert shows. After the saves, and again after the
next start, the store file must hold every filled session, and each saved
session (found by its new raw-session file) must be in the store file's
primary or, where there is one, in the change journal velmora-journal.jsonl
beside it (a line naming it); anything else fails the benchmark.

Runs the test build of the desktop executable: $VELMORA_DESKTOP when set,
else one built here into build/road-bench (see road_bench.py).

Usage: store_road_bench.py <source root> [--quick] [--folded] [sessions ...]
  (default 30000 100000; --quick: 1000, for a check that it runs; --folded:
  the folder as this version leaves it once its journal is folded, not as
  the version before left it)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROAD = os.path.join(HERE, "..", "..", "tests", "road")
sys.path.insert(0, os.path.join(HERE, "..", "road"))
sys.path.insert(0, ROAD)
import road_bench  # noqa: E402
from road_desktop import Xvfb, fresh_session_env, remove_run_folder, write_page_script  # noqa: E402
from saved_document import journal_lines, saved_document  # noqa: E402

PAGE = os.path.join(ROAD, "road_page.js")
SENSOR = os.path.join(ROAD, "head_sensor.json")
APP_FOLDER = "com.korvane.velmora"
STORE_FILE = "velmora-data.json"
MIRROR_FILE = "velmora-mirror.json"
JOURNAL_FILE = "velmora-journal.jsonl"
DEFAULT_SIZES = [30000, 100000]
QUICK_SIZES = [1000]
# Bounds of one run and of each wait of the page on the data (a start, a save).
RUN_LIMIT_S = 1800
STORE_WAIT_MS = 600_000


class RunFailed(Exception):
    """A run of the window that did not end as it should: the size fails, the next one runs."""


def compact(value):
    """The JSON text of `value` as the store file holds its values: compact, members in key order."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def split_at(text, marker):
    parts = text.split(marker)
    if len(parts) != 2:
        sys.exit(f"FAIL: the fill's marker {marker} is found {len(parts) - 1} times in the first run's record")
    return parts


class Filled:
    """The documents of the fill, written as text without building them: the
    first run's document with `sessions` sessions (copies of its one record
    under ids of their own, then the record itself), and the previous one
    without the last."""

    SESSIONS = "@@velmora-fill-sessions@@"
    ID = "@@velmora-fill-id@@"

    def __init__(self, doc, sessions):
        if len(doc.get("zuzuSessions", [])) != 1:
            sys.exit(f"FAIL: the first run stored {len(doc.get('zuzuSessions', []))} sessions, not 1")
        self.one = doc["zuzuSessions"][0]
        self.count = sessions
        self.doc_head, self.doc_tail = split_at(compact(dict(doc, zuzuSessions=self.SESSIONS)), compact(self.SESSIONS))
        self.session_head, self.session_tail = split_at(compact(dict(self.one, id=self.ID)), compact(self.ID))

    def ids(self):
        return [f"{self.one['id']}-{i}" for i in range(self.count - 1)] + [self.one["id"]]

    def write(self, out, latest):
        """The document's text to `out`; `latest`: with the last session (else the previous document)."""
        out.write(self.doc_head + "[")
        copies, batch = self.count - 1, 4096
        for at in range(0, copies, batch):
            out.write(("," if at else "") + ",".join(
                self.session_head + compact(f"{self.one['id']}-{i}") + self.session_tail
                for i in range(at, min(copies, at + batch))))
        if latest:
            out.write(("," if copies else "") + compact(self.one))
        out.write("]" + self.doc_tail)


def write_store_file(path, values, documents):
    """A store file as the host writes it: one key per line in key order,
    each value compact. `values`: the other keys' values; `documents`: keys
    whose value is a filled document, as (Filled, latest)."""
    keys = sorted(set(values) | set(documents))
    with open(path, "w", encoding="utf-8") as out:
        out.write("{")
        for n, key in enumerate(keys):
            out.write(("\n  " if n == 0 else ",\n  ") + compact(key) + ": ")
            if key in documents:
                filled, latest = documents[key]
                filled.write(out, latest)
            else:
                out.write(compact(values[key]))
        out.write("\n}")
    return os.path.getsize(path)


def fill(data_dir, sessions, folded=False):
    """The data folder with `sessions` sessions, as the version before this
    one left it after a save (the store file with the document and the one
    before it, both mirrors), or, `folded`, as this one leaves it after its
    journal was folded (the document alone, the mirror with its number);
    either way no journal. The sizes of the two files and the fill's ids."""
    store_path, mirror_path = os.path.join(data_dir, STORE_FILE), os.path.join(data_dir, MIRROR_FILE)
    with open(store_path, encoding="utf-8") as f:
        store = json.load(f)
    # the first run's document: the store file's, with the journal's lines
    doc = saved_document(data_dir)
    journal = os.path.join(data_dir, JOURNAL_FILE)
    generation = max([store.get("saveGeneration", 0)] + [line["generation"] for line in journal_lines(data_dir)])
    if os.path.exists(journal):
        os.remove(journal)
    store.pop("backupPrevious", None)
    store["saveGeneration"] = generation
    filled = Filled(doc, sessions)
    if folded:
        store_bytes = write_store_file(store_path, store, {"primary": (filled, True)})
        mirror_bytes = write_store_file(mirror_path, {"velmora-data-generation": generation}, {"velmora-data-v1": (filled, True)})
    else:
        store_bytes = write_store_file(store_path, store, {"primary": (filled, True), "backupPrevious": (filled, False)})
        mirror_bytes = write_store_file(mirror_path, {}, {"velmora-data-v1": (filled, True),
                                                          "velmora-data-previous-v1": (filled, False)})
    return store_bytes, mirror_bytes, filled.ids()


def app_io(pid):
    """write_bytes and wchar of the process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/io") as f:
            fields = dict(line.split(":") for line in f if ":" in line)
        return int(fields["write_bytes"]), int(fields["wchar"])
    except (OSError, KeyError, ValueError):
        return None


def run(velmora, phase, env, tmp):
    """One start in `phase`: (report lines, peaks {pid: (name, KiB)}, the
    executable's pid, its io samples [(wall ms, write_bytes, wchar)], wall
    ms at spawn, seconds it ran)."""
    script = write_page_script(os.path.join(tmp, f"page-{phase}.js"), PAGE,
                               f"var __roadPhase = {json.dumps(phase)};\nvar __roadStoreWaitMs = {STORE_WAIT_MS};\n")
    report = os.path.join(tmp, f"report-{phase}.json")
    shots = os.path.join(tmp, "shots")
    os.makedirs(shots, exist_ok=True)
    log_path = os.path.join(tmp, f"run-{phase}.log")
    peaks, samples = {}, []
    with open(log_path, "w") as log:
        spawned = time.time() * 1000
        proc = subprocess.Popen([velmora, "--ble", "sim:" + SENSOR],
                                env=dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report,
                                         VELMORA_TEST_SCREENSHOT=os.path.join(shots, f"{phase}.png")),
                                stdout=log, stderr=subprocess.STDOUT)
        started = time.monotonic()
        try:
            while proc.poll() is None:
                at = time.time() * 1000
                io = app_io(proc.pid)
                if io:
                    samples.append((at, *io))
                road_bench.tree_peaks(proc.pid, peaks)
                if time.monotonic() - started > RUN_LIMIT_S:
                    raise RunFailed(f"the {phase} run did not end within {RUN_LIMIT_S} s")
                time.sleep(0.05)
        finally:
            # past its time or stopped from outside: the window goes with the driver
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    lines = []
    if os.path.exists(report):
        with open(report, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.strip()]
    if proc.returncode != 0 or not lines or lines[-1].get("step") != "done":
        with open(log_path, encoding="utf-8", errors="replace") as f:
            tail = f.read()[-2000:]
        raise RunFailed(f"the {phase} run ended with {proc.returncode}: "
                        f"{str(lines[-1] if lines else 'no report')[:1500]}\n--- its log:\n{tail}")
    return lines, peaks, proc.pid, samples, spawned, time.monotonic() - started


def step(lines, name):
    found = next((line for line in lines if line.get("step") == name), None)
    if found is None:
        raise RunFailed(f"the run reported no step {name}")
    return found


def io_between(samples, before_ms, after_ms):
    """The app's (write_bytes, wchar) between the last sample at or before
    `before_ms` and the first at or after `after_ms`; None without both."""
    first = next((s for s in reversed(samples) if s[0] <= before_ms), None)
    last = next((s for s in samples if s[0] >= after_ms), None)
    if first is None or last is None:
        return None
    return last[1] - first[1], last[2] - first[2]


def io_until(samples, at_ms):
    """The app's (write_bytes, wchar) from its start to the first sample at or after `at_ms`."""
    return next((s[1:] for s in samples if s[0] >= at_ms), None)


def folder_files(top):
    """{path below `top`: (size, mtime_ns)} of every file there."""
    found = {}
    for here, _, files in os.walk(top):
        for name in files:
            path = os.path.join(here, name)
            try:
                st = os.stat(path)
            except OSError:
                continue
            found[os.path.relpath(path, top)] = (st.st_size, st.st_mtime_ns)
    return found


def new_raw_sessions(before, after):
    """Ids of the sessions whose raw-session files (zuzu-raw/<participant>/<session>.json) are new."""
    return sorted(os.path.splitext(os.path.basename(p))[0] for p in after
                  if p not in before and p.startswith("zuzu-raw" + os.sep) and p.endswith(".json"))


def stored_session_ids(store_path):
    """The ids of the sessions in the store file's primary, read without
    keeping the rest of the tree (a store of 250,000 sessions is hundreds
    of megabytes)."""
    keep = {"primary", "zuzuSessions", "id"}
    with open(store_path, encoding="utf-8") as f:
        store = json.load(f, object_pairs_hook=lambda pairs: {k: v for k, v in pairs if k in keep})
    primary = store.get("primary")
    if not isinstance(primary, dict) or not isinstance(primary.get("zuzuSessions"), list):
        return None
    return [s.get("id") for s in primary["zuzuSessions"] if isinstance(s, dict)]


def journal_lines_naming(journal_path, ids):
    """{id: lines of the journal that name it} ({} without a journal)."""
    if not os.path.exists(journal_path):
        return {}
    counts = dict.fromkeys(ids, 0)
    # The bare id (a UUID): a line may hold the record as a JSON text of its own.
    with open(journal_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            for i in ids:
                if i in line:
                    counts[i] += 1
    return counts


def check_held(data_dir, fill_ids, saved_ids, when):
    """(problems, a line of what the store file and the journal hold `when`)."""
    ids = stored_session_ids(os.path.join(data_dir, STORE_FILE))
    if ids is None:
        return [f"{when}: the store file holds no document with sessions"], f"{when}: no sessions in the store file"
    held = set(ids)
    problems = [f"{when}: the store file holds {len(ids) - len(held)} sessions twice"] if len(held) != len(ids) else []
    missing = [i for i in fill_ids if i not in held]
    if missing:
        problems.append(f"{when}: {len(missing)} of the {len(fill_ids)} filled sessions are not in the store file "
                        f"(first {missing[:3]})")
    journal_path = os.path.join(data_dir, JOURNAL_FILE)
    journal = journal_lines_naming(journal_path, [i for i in saved_ids if i not in held])
    lost = [i for i in saved_ids if i not in held and journal.get(i, 0) == 0]
    problems += [f"{when}: the saved session {i} is neither in the store file nor in the journal" for i in lost]
    in_store = sum(1 for i in saved_ids if i in held)
    return problems, (f"{when}: the store file holds {len(ids)} sessions ({len(fill_ids) - len(missing)} of the "
                      f"{len(fill_ids)} filled, {in_store} of the {len(saved_ids)} saved), the journal "
                      + (f"{sum(1 for n in journal.values() if n)} saved ones" if os.path.exists(journal_path)
                         else "is not there"))


# The sensors' streams: events the host sends all the time, not for the data.
SENSOR_EVENTS = ("event zuzu-imu-pose", "event zuzu-imu-status", "event thorax-imu-pose", "event thorax-imu-status")


def host_to_page(bridge):
    """Bytes the host sent the page: the replies, and the events and channel
    messages besides them but the sensors' streams (None where the host does
    not count those)."""
    sent = bridge.get("hostSent")
    if sent is None:
        return bridge["down"], None
    besides = sum(b for what, (_, b) in sent.items() if what not in SENSOR_EVENTS)
    return bridge["down"] + besides, besides


def bridge_text(bridge, messages=True):
    down, besides = host_to_page(bridge)
    sent = bridge.get("hostSent") or {}
    stream = sum(b for what, (_, b) in sent.items() if what in SENSOR_EVENTS)
    listed = [f"{w} {n}× {mb(b)}" for w, (n, b) in sent.items() if w not in SENSOR_EVENTS and b >= 10_000]
    return (f"page→host {mb(bridge['up'])}, host→page {mb(down)}"
            + (f" (replies {mb(bridge['down'])}, events and channel messages {mb(besides)}"
               + (" (" + ", ".join(listed) + ")" if listed else "")
               + f"; not counted: the sensors' streams, {mb(stream)})" if besides is not None else
               " (replies only: this build's host does not count its events)")
            + (f" in {bridge['messages']} messages ({top_commands(bridge)})" if messages else ""))


def mb(n):
    return f"{n / 1e6:.1f} MB" if n is not None else "?"


def top_commands(bridge, n=4):
    ranked = sorted(bridge["commands"].items(), key=lambda kv: -(kv[1][1] + kv[1][2]))[:n]
    return ", ".join(f"{cmd} {calls}× ↑{mb(up)} ↓{mb(down)}" for cmd, (calls, up, down) in ranked)


def peaks_text(peaks, pid):
    app = peaks.get(pid, ("", 0))[1]
    web = max((kib for p, (name, kib) in peaks.items() if p != pid and name.startswith("WebKitWebProces")), default=0)
    return app, web, f"app peak {app / 1024:.0f} MiB, web process peak {web / 1024:.0f} MiB"


def bench_size(velmora, x, sessions, folded=False):
    """Runs one size; prints its lines; returns (its figures, problems)."""
    tmp = tempfile.mkdtemp(prefix="velmora-store-road-")
    problems = []
    figures = {"sessions": sessions}
    try:
        env = fresh_session_env(tmp, x.display)
        data_dir = os.path.join(env["XDG_DATA_HOME"], APP_FOLDER)
        run(velmora, "first", env, tmp)
        t0 = time.monotonic()
        store_bytes, mirror_bytes, fill_ids = fill(data_dir, sessions, folded)
        print(f"== {sessions} sessions: store file {mb(store_bytes)}, mirror file {mb(mirror_bytes)} "
              f"(filled in {time.monotonic() - t0:.1f} s); load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}",
              flush=True)
        before = folder_files(data_dir)

        lines, peaks, pid, samples, spawned, seconds = run(velmora, "track", env, tmp)
        started = step(lines, "started")
        figures["start_after_fill_ms"] = started["homePaintedAt"] - spawned
        wrote = io_until(samples, started["homePaintedAt"])
        print(f"start after the fill: launch → {'home' if started['home'] else 'ONBOARDING'} painted "
              f"{figures['start_after_fill_ms']:.0f} ms; bridge until then {bridge_text(started['bridge'], False)}; "
              f"the app wrote {mb(wrote[0]) if wrote else '?'} to disk until then"
              + (f"; ALERT: {started['alert'][:300]}" if started["alert"] else ""), flush=True)
        if started["alert"]:
            problems.append(f"{sessions} sessions: the start after the fill shows the storage alert: {started['alert'][:300]}")
        if not started["home"]:
            figures["track_app_peak"], figures["track_web_peak"], text = peaks_text(peaks, pid)
            print(f"the run: {seconds:.1f} s, {text}", flush=True)
            files = folder_files(data_dir)
            raise RunFailed("the start after the fill showed the onboarding, not the home page (the data was not read): "
                            + " / ".join(started["notes"])[:400] + "; data folder: " + ", ".join(f"{p} {mb(size)}" for p, (size, _) in sorted(files.items())
                                                        if not p.startswith(("zuzu-raw", "webview"))))
        tracked = step(lines, "tracked")
        for n, save in enumerate(tracked["saves"], 1):
            io = io_between(samples, save["markedAt"], save["savedAt"])
            bridge = save["bridge"]
            shown = save["resultToSavedMs"]
            figures[f"save{n}"] = {"ms": shown, "up": bridge["up"], "down": host_to_page(bridge)[0],
                                   "disk": io[0] if io else None, "wchar": io[1] if io else None}
            print(f"save {n}: {save['line']}; result screen → {'已保存' if save['saved'] else save['line']} "
                  + (f"{shown:.0f} ms" if shown is not None else "not measured (the result screen was up before the count began)")
                  + f"; bridge {bridge_text(bridge)}; app wrote {mb(io[0]) if io else '?'} to disk (write_bytes), "
                  f"{mb(io[1]) if io else '?'} in write calls (wchar)", flush=True)
            if not save["saved"]:
                problems.append(f"{sessions} sessions: save {n} was not taken: {save['line']}: {save['error'][:400]}"
                                + (f" (alert: {save['alert'][:300]})" if save["alert"] else ""))
            elif save["alert"]:
                problems.append(f"{sessions} sessions: save {n} shows the storage alert: {save['alert'][:300]}")
            if shown is None:
                problems.append(f"{sessions} sessions: save {n}: the result screen was up before the count began")
            if bridge["messages"] == 0:
                problems.append(f"{sessions} sessions: save {n}: no message over the bridge was counted")
        if len(tracked["saves"]) < 2:
            problems.append(f"{sessions} sessions: no second save (the first was not taken)")
        app, web, text = peaks_text(peaks, pid)
        figures["track_app_peak"], figures["track_web_peak"] = app, web
        print(f"the run of the saves: {seconds:.1f} s, {text}", flush=True)
        after = folder_files(data_dir)
        saved_ids = new_raw_sessions(before, after)
        changed = [(p, after[p][0]) for p in sorted(after)
                   if before.get(p) != after[p] and not p.startswith(("zuzu-raw", "webview"))]
        print("data folder files the run wrote: " + (", ".join(f"{p} {mb(size)}" for p, size in changed) or "none")
              + f"; {len(saved_ids)} new raw-session files", flush=True)
        if len(saved_ids) != len(tracked["saves"]):
            problems.append(f"{sessions} sessions: {len(saved_ids)} new raw-session files for {len(tracked['saves'])} runs")
        found, held = check_held(data_dir, fill_ids, saved_ids, "after the saves")
        problems += [f"{sessions} sessions: {p}" for p in found]

        lines, peaks, pid, samples, spawned, seconds = run(velmora, "home", env, tmp)
        home = step(lines, "home")
        figures["start_after_save_ms"] = home["homePaintedAt"] - spawned
        app, web, text = peaks_text(peaks, pid)
        figures["home_app_peak"], figures["home_web_peak"] = app, web
        wrote = io_until(samples, home["homePaintedAt"])
        whole = (samples[-1][1] - samples[0][1]) if samples else None
        print(f"next start: launch → {'home' if home['home'] else 'ONBOARDING'} painted "
              f"{figures['start_after_save_ms']:.0f} ms; bridge until then {bridge_text(home['bridge'], False)}; the app wrote "
              f"{mb(wrote[0]) if wrote else '?'} to disk until then, {mb(whole)} in the whole run ({seconds:.1f} s); {text}; "
              + ("ALERT" if home["alert"] else "no alert")
              + (", the notice that the data file is filling up" if "数据文件即将存满" in home["text"] or "数据文件已用去" in home["text"] else ""),
              flush=True)
        if not home["home"]:
            problems.append(f"{sessions} sessions: the next start showed the onboarding, not the home page")
        if home["alert"]:
            problems.append(f"{sessions} sessions: the next start shows the storage alert: {home['text'][:300]}")
        found, held_later = check_held(data_dir, fill_ids, saved_ids, "after the next start")
        problems += [f"{sessions} sessions: {p}" for p in found]
        print(held + "; " + held_later, flush=True)
    except RunFailed as e:
        problems.append(f"{sessions} sessions: {e}")
    finally:
        remove_run_folder(tmp)
    for p in problems:
        print("FAIL:", p, flush=True)
    return figures, problems


def summary(rows):
    def ms(v):
        return f"{v:.0f}" if isinstance(v, (int, float)) else "—"

    def save(row, n, key, scale=1e6):
        s = row.get(f"save{n}")
        v = s.get(key) if s else None
        return ms(v) if key == "ms" else (f"{v / scale:.1f}" if isinstance(v, (int, float)) else "—")

    head = ["sessions", "save 1 ms", "save 2 ms", "start after fill ms", "start after save ms",
            "↑ MB/save", "↓ MB/save", "disk MB/save", "app peak MiB", "web peak MiB"]
    print("summary (save: result screen → 已保存; ↑ page→host, ↓ host→page and disk of save 1 / save 2; "
          "peaks: the run of the saves)")
    print(" | ".join(head))
    for row in rows:
        print(" | ".join([
            str(row["sessions"]), save(row, 1, "ms"), save(row, 2, "ms"), ms(row.get("start_after_fill_ms")),
            ms(row.get("start_after_save_ms")),
            save(row, 1, "up") + " / " + save(row, 2, "up"), save(row, 1, "down") + " / " + save(row, 2, "down"),
            save(row, 1, "disk") + " / " + save(row, 2, "disk"),
            f"{row.get('track_app_peak', 0) / 1024:.0f}", f"{row.get('track_web_peak', 0) / 1024:.0f}"]))


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    root = os.path.abspath(args[0])
    quick = "--quick" in args[1:]
    folded = "--folded" in args[1:]
    counts = [int(a) for a in args[1:] if not a.startswith("--")] or (QUICK_SIZES if quick else DEFAULT_SIZES)
    if shutil.which("Xvfb") is None:
        print("store_road_bench: skipped, no Xvfb here")
        return 0
    velmora = road_bench.desktop_executable(root)
    print(f"store_road_bench: test build {velmora}", flush=True)
    rows, failures = [], []
    with Xvfb() as x:
        for sessions in counts:
            figures, problems = bench_size(velmora, x, sessions, folded)
            rows.append(figures)
            failures += problems
    summary(rows)
    if failures:
        print(f"FAIL: {len(failures)} problems (above): " + "; ".join(f[:160] for f in failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
