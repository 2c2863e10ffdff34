#!/usr/bin/env python3
"""Checks the reports of two desktop runs (see smoke.js): usage
check_smoke.py <report1> <report2> <screenshot> <store file> <foreign origin>.
Each report holds one JSON line per page: the application's, then the
foreign page's."""
import json
import subprocess
import sys

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def parts(path):
    lines = [json.loads(line) for line in open(path) if line.strip()]
    by_part = {line.get("part"): line for line in lines}
    if "failed" in by_part:
        return {"failed": by_part["failed"]["failed"]}, None
    return by_part.get("app", {"failed": "no report from the application page"}), by_part.get("foreign")


(first, foreign1), (second, foreign2) = parts(sys.argv[1]), parts(sys.argv[2])
screenshot, store_file, foreign_origin = sys.argv[3:6]
for name, f in (("first", foreign1), ("second", foreign2)):
    check(f is not None, f"{name}: no report from the foreign page")
    if f is None:
        continue
    check(f["uri"].startswith(foreign_origin + "/"), f"{name}: foreign page at {f['uri']}")
    check(f["bridge"] == "undefined", f"{name}: the foreign page has a bridge object ({f['bridge']})")
    check(f["own"] == {"ok": True, "value": '0"Command airpods_head_start not allowed by ACL"'},
          f"{name}: own command from a foreign page: {f['own']}")
    check(f["store"] == {"ok": True, "value": '0"Command plugin:store|load not allowed by ACL"'},
          f"{name}: host command from a foreign page: {f['store']}")
for name, r in (("first", first), ("second", second)):
    check("failed" not in r, f"{name} run: the page script failed: {r.get('failed')}")
    if "failed" in r:
        continue
    check(r["uri"] == "velmora://localhost/index.html", f"{name}: page is {r['uri']}")
    check(r["secure"] is True, f"{name}: not a secure context")
    check(r["bridge"] is True, f"{name}: no bridge object")
    check(len(r["uuid"]) == 36, f"{name}: crypto.randomUUID: {r['uuid']}")
    check(r["size"] == [1280, 800], f"{name}: window content is {r['size']}")
    check(r["listen"]["ok"], f"{name}: listen failed: {r['listen']}")
    check(r["command"]["ok"], f"{name}: own command failed: {r['command']}")
    check(isinstance(r["event"], dict) and r["event"].get("event") == "airpods-head-status"
          and r["event"].get("id") == r["listen"].get("value") and "payload" in r["event"],
          f"{name}: event not received: {r['event']}")
    for m in r["malformed"]:
        check(m["ok"] and isinstance(m["value"], str) and m["value"].startswith("0"),
              f"{name}: malformed message not answered with an error: {m}")
    check(not r["unknown"]["ok"], f"{name}: unknown command answered: {r['unknown']}")
    check(not r["outside"]["ok"] and "不允许访问该路径" in r["outside"]["error"],
          f"{name}: write outside the picked paths: {r['outside']}")
    check(not r["bytesOutside"]["ok"] and "不允许访问该路径" in r["bytesOutside"]["error"],
          f"{name}: byte write outside the picked paths: {r['bytesOutside']}")
    check(r["notGranted"] == {"ok": False, "error": "Command plugin:updater|check not allowed by ACL"},
          f"{name}: ungranted host command: {r['notGranted']}")
    check(r["afterNavigation"] == "velmora://localhost/index.html",
          f"{name}: navigated away to {r['afterNavigation']}")
    check(r["storeSaved"]["ok"], f"{name}: store save: {r['storeSaved']}")
    check(r["text"].strip() != "", f"{name}: the page shows nothing")
    check(r["violations"] == [], f"{name}: policy violations {r['violations']}")
    s = r["served"]
    check(s["pageType"] == "text/html" and s["scriptType"] == "text/javascript", f"{name}: content types {s}")
    check(s["pageNosniff"] == "nosniff" and s["scriptNosniff"] == "nosniff", f"{name}: nosniff missing {s}")
    check(s["permissions"] == "camera=(), microphone=(), geolocation=()", f"{name}: permissions policy {s}")
    check(s["scriptPolicy"] is None, f"{name}: a script carries a page policy {s}")
    policy = s["pagePolicy"] or ""
    script_src = next((d for d in policy.split("; ") if d.startswith("script-src ")), "").split()
    hashes = [x for x in script_src if x.startswith("'sha256-")]
    check("'self'" in script_src and hashes and len(set(hashes)) == len(hashes),
          f"{name}: page policy {policy!r}")
    check(s["partStatus"] == 206 and s["partLength"] == 10 and (s["partRange"] or "").startswith("bytes 0-9/"),
          f"{name}: range request {s}")
    check(s["unknownStatus"] == 200 and s["unknownType"] == "text/html", f"{name}: unknown path {s}")

if "failed" not in first and "failed" not in second:
    check(first["previous"] is None, f"first run found a stored value: {first['previous']}")
    check(second["previous"] == first["token"],
          f"localStorage did not survive the restart: {second['previous']!r} != {first['token']!r}")
    try:
        stored = json.load(open(store_file))
        check(json.dumps(stored).find(second["token"]) >= 0, f"store file lacks the token: {stored}")
    except (OSError, ValueError) as e:
        check(False, f"store file {store_file}: {e}")

colours = subprocess.run(["identify", "-format", "%k %w %h", screenshot], capture_output=True, text=True)
parts = colours.stdout.split()
check(colours.returncode == 0 and len(parts) == 3, f"screenshot unreadable: {colours.stderr}")
if len(parts) == 3:
    check(int(parts[0]) > 8, f"screenshot is blank ({parts[0]} colours)")
    check((int(parts[1]), int(parts[2])) == (1280, 800), f"screenshot is {parts[1]}x{parts[2]}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
