#!/usr/bin/env python3
"""Hostile lists handed over as columns, through the real window's message
handler: the test build of the desktop executable under Xvfb runs
hostile_rows.js in its page (see there), which posts each message and a
plain call after it. Every hostile message must be refused with its reason,
the window must answer the call after it, no process of the window may
hold 1 GiB (alone it peaks near 620 MiB: the web process building the
largest hostile text; its collector runs later on a busy machine), and the data folder must hold
only what the host can read back: the store file valid with its other key,
no raw session written for a refused message. The page's own recordings,
sent through the bridge's invoke, are all saved and read back.

Usage: hostile_rows_test.py <velmora> <hostile_rows.js>
Exit code 77: no X server (Xvfb) can start."""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "road"))
from road_desktop import remove_run_folder, report_lines  # noqa: E402

RUN_LIMIT_S = 120

velmora, script = sys.argv[1:3]
if not shutil.which("xvfb-run") or subprocess.run(["xvfb-run", "-a", "true"], capture_output=True).returncode != 0:
    print("SKIP: no X server can start here")
    sys.exit(77)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


tmp = tempfile.mkdtemp()
try:
    env = dict(os.environ, HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=os.path.join(tmp, "report.json"))
    env.pop("WAYLAND_DISPLAY", None)
    os.makedirs(env["HOME"])
    log = os.path.join(tmp, "run.log")
    with open(log, "w") as out:
        try:
            rc = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", velmora, "--ble", "none"], env=env,
                                stdout=out, stderr=subprocess.STDOUT, timeout=RUN_LIMIT_S).returncode
        except subprocess.TimeoutExpired:
            rc = "a time-out"
    # The largest of the window's processes (the app, its web processes,
    # the X server), all ended and waited for by now.
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    report_path = env["VELMORA_TEST_REPORT"]
    lines = report_lines(report_path)
    report = lines[-1] if lines else {}
    if rc != 0 or report.get("part") != "app":
        with open(log, encoding="utf-8", errors="replace") as f:
            print(f.read()[-4000:])
        print(f"FAIL: the run ended with {rc}: {str(report.get('failed', report))[:2000]}")
        sys.exit(1)

    nesting = " 的参数 args 无效：不是 JSON 对象：parse error at line 1, column "
    deeper = "nesting deeper than 512 levels"
    malformed = '0"桥接消息格式无效"'

    # A refusal before the command ran: "2" and its code beside the text.
    def refusal(answer):
        return json.loads(answer[1:]) if answer.startswith("2") else None

    def rows_too_large(command, key):
        return "2" + json.dumps({"code": "rows-too-large", "error": f"命令 {command} 的参数 {key} 无效：按列传送的数据展开后过大"},
                                ensure_ascii=False, separators=(",", ":"))
    expected = {
        "deep": lambda a: a.startswith('0"命令 save_zuzu_raw_session' + nesting) and deeper in a,
        "rawSixHundred": lambda a: a.startswith('0"命令 save_zuzu_raw_session' + nesting) and deeper in a,
        "storeSixHundred": lambda a: a.startswith('0"命令 plugin:store|set' + nesting) and deeper in a,
        "noLeafTenMillion": lambda a: a == malformed,
        "noLeafBillion": lambda a: a == malformed,
        "billionWithoutNumbers": lambda a: a == malformed,
        "namedThousandTimes": lambda a: a == rows_too_large("save_zuzu_raw_session", "samples"),
        "storeEmptyObjects": lambda a: a == rows_too_large("plugin:store|set", "value"),
        "rawEmptyObjects": lambda a: a == rows_too_large("save_zuzu_raw_session", "samples"),
        "storeLongKeys": lambda a: a == rows_too_large("plugin:store|set", "value"),
        "storeTextTree": lambda a: refusal(a) == {"code": "message-too-large",
                                                  "error": "桥接消息展开后过大（超过 160 MiB），未执行"},
        "tooLargeText": lambda a: refusal(a) == {"code": "message-too-large",
                                                 "error": "桥接消息过大（超过 128 MiB），未执行"},
        "rawNoAccount": lambda a: a == '0"命令 save_zuzu_raw_session 的参数 accountId 无效：缺少该参数"',
        "edge": lambda a: a == '1"zuzu-raw/hostile/edge.json"',
    }
    for name, ok in expected.items():
        answer = report["answers"].get(name, {})
        check(answer.get("ok") is True and isinstance(answer.get("value"), str) and ok(answer["value"]),
              f"{name}: answered {str(answer)[:300]}")
        check(report["next"].get(name) == {"ok": True, "value": ["kept", True]},
              f"{name}: the next call was answered {report['next'].get(name)}")
    print(f"the largest process of the window held {peak_kib >> 10} MiB at its peak")
    check(peak_kib < 1 << 20, f"a process of the window held {peak_kib >> 10} MiB at its peak")
    for name, recording in report["recordings"].items():
        check(recording["saved"] == {"ok": True, "value": f"zuzu-raw/page/{name}.json"} and recording["same"],
              f"the page's recording {name}: {str(recording)[:300]}")
    check(report["oneText"] == {"saved": '1"zuzu-raw/page/one-text.json"', "same": True},
          f"a recording posted as one long text: {str(report['oneText'])[:300]}")
    check(report["storeValue"] == {"ok": True, "value": None} and report["storeValueSame"],
          f"the page's store value: {report['storeValue']}, read back the same: {report['storeValueSame']}")
    check(report["edgeRead"].get("ok") is True, f"the deepest session taken does not read back: {report['edgeRead']}")
    check(report["storeSaved"] == {"ok": True, "value": None}, f"store save: {report['storeSaved']}")
    check(report["storeK"] == {"ok": True, "value": [None, False]}, f"the refused value is in the store: {str(report['storeK'])[:300]}")

    data = os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora")
    try:
        with open(os.path.join(data, "velmora-rows.json"), encoding="utf-8") as f:
            stored = json.load(f)
        check(stored == {"keep": "kept"}, f"the store file holds {str(stored)[:200]}")
    except (OSError, ValueError) as e:
        check(False, f"the store file: {e}")
    sessions = sorted(os.listdir(os.path.join(data, "zuzu-raw", "hostile")))
    check(sessions == ["edge.json"], f"raw sessions written: {sessions}")
    check(not os.path.exists(os.path.join(data, "zuzu-raw", "no-account")), "a session saved without its account")
finally:
    remove_run_folder(tmp)

for f in failures:
    print("FAIL:", f)
if not failures:
    print("hostile rows test passed")
sys.exit(1 if failures else 0)
