#!/usr/bin/env python3
"""The road of each training game in the real window of a test build.

For each game: the desktop executable under its own Xvfb (a 960 x 540
screen, so the window runs at its minimum size) on a fresh data folder, with
the simulated head sensor and a second simulated device for the chest
(--ble sim:<script>); the window starts at the screen's size
(VELMORA_TEST_WINDOW_SIZE). games_road_page.js, injected into the page, creates a
participant, connects the head, opens the game from its home-page card,
connects the chest where the game steers by it, starts the game, plays until
the frame driver has advanced it by the stretch's game time (resuming it
whenever it paused itself), ends and saves it, and finds its record in the
records list and on the report screen. This driver then checks the window's
size, the picture of the game in play (not blank: the pixel variance of its
middle; no error text), the record in the store file and, where the game
records the chest, its chest samples.

Nothing is judged by speed: a stretch is counted in the game's own time, and
the limits only catch a game that never gets there; a game that cannot
finish its stretch within them fails with its state and the frames stepped.

Usage: games_road.py <velmora> <sensor script> <screenshot dir> [--games a,b,...]
                     [--jobs N] [--game-seconds S] [--limit S]
       games_road.py --list   (the game ids, for CMake)
The defaults: every game, one at a time, 2 s of game time, 600 s a game.
--jobs N runs N games side by side (each its own X server and data folder)
and prints the whole road's wall time. Screenshots go to <dir>/<game>/.
Exit code 77: no X server (Xvfb) can start.
"""
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from road_desktop import Xvfb, fresh_session_env, remove_run_folder, write_page_script  # noqa: E402
from saved_document import saved_document  # noqa: E402

# Game id: (title on its card and record, whether its record has chest samples).
GAMES = {
    "birdCanyon": ("飞鸟穿峡谷", False),
    "paddleBall": ("弹板打砖块", False),
    "harborPilot": ("海港领航", False),
    "deepSeaRescue": ("深海升降站", False),
    "fireflyCatch": ("萤火虫捕手", False),
    "rhythmLights": ("节奏点灯", False),
    "memoryQuest": ("记忆探险", False),
    "airCombatSurvival": ("空战生存", False),
    "valleyFlight3d": ("山谷飞行", False),
    "trafficRacer3d": ("车辆竞速", False),
    "depthRolling3d": ("纵深滚球", False),
    "rollerCoasterTreasure3d": ("过山车寻宝", False),
    "targetGuard": ("靶心守门", True),
    "alpineSki3d": ("高山滑雪", True),
}
SCREEN = (960, 540)


class RoadFailure(Exception):
    pass


def option(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def png_pixels(path):
    """(width, height, rows of RGB(A) bytes) of an 8-bit, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise RoadFailure(f"{path} is not a PNG picture")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat.append(chunk)
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise RoadFailure(f"{path}: a PNG kind this check does not read ({depth} bits, colour type {colour})")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line
    return width, height, channels, rows


def middle_variance(path):
    """The variance of the grey level over the middle half of the picture
    (its HUD and frame mostly lie outside), and the number of grey levels."""
    width, height, channels, rows = png_pixels(path)
    values = []
    for y in range(height // 4, 3 * height // 4, 2):
        row = rows[y]
        for x in range(width // 4, 3 * width // 4, 2):
            i = x * channels
            values.append((row[i] * 299 + row[i + 1] * 587 + row[i + 2] * 114) // 1000)
    mean = sum(values) / len(values)
    return sum((v - mean) ** 2 for v in values) / len(values), len(set(values))


def blank_picture(path):
    """Whether a picture is blank where the game draws, with its middle's
    variance and grey levels."""
    variance, levels = middle_variance(path)
    return variance < 20 or levels < 16, variance, levels


def read_report(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def check_record(game, title, chest, data_dir, lines):
    """The stored session of the game, and its chest samples where it records them."""
    data = saved_document(data_dir) or {}
    sessions = [s for s in data.get("zuzuSessions", []) if s.get("game") == game]
    if len(sessions) != 1:
        raise RoadFailure(f"{len(sessions)} stored sessions of {game}: {[s.get('game') for s in data.get('zuzuSessions', [])]}")
    session = sessions[0]
    if session.get("inputMode") != "device" or session.get("sampleCount", 0) < 1:
        raise RoadFailure(f"the stored {game} session has input {session.get('inputMode')} and {session.get('sampleCount')} samples")
    raw = os.path.join(data_dir, session.get("rawDataRef") or "-")
    if not os.path.isfile(raw):
        raise RoadFailure(f"no raw-session file of the stored {game} session ({session.get('rawDataRef')})")
    if chest:
        refs = [v for k, v in session.items() if "thorax" in k.lower() and isinstance(v, str) and v.endswith(".json")]
        if not refs or not os.path.isfile(os.path.join(data_dir, refs[0])):
            raise RoadFailure(f"the stored {game} session has no chest samples: {sorted(session.keys())}")
    if game == "trafficRacer3d":
        elapsed = session.get("summary", {}).get("trafficRacer", {}).get("effectiveDrivingSeconds")
        if not isinstance(elapsed, (int, float)) or elapsed <= 0:
            raise RoadFailure(f"the racer's ride has elapsed time {elapsed}")
    rows = next(line["rows"] for line in lines if line.get("step") == "records")
    if not any(title in row for row in rows):
        raise RoadFailure(f"no row of {title} in the records list: {rows}")
    report = next(line["reportText"] for line in lines if line.get("step") == "report")
    if title not in report:
        raise RoadFailure(f"the report does not name {title}: {report[:400]}")
    return session


def run_game(velmora, sensor, game, shots_root, game_seconds, limit_s):
    """One game's road; returns its summary line, or raises RoadFailure."""
    title, chest = GAMES[game]
    shots = os.path.join(shots_root, game)
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    tmp = tempfile.mkdtemp(prefix=f"velmora-road-{game}-")
    started = time.monotonic()
    passed = False
    try:
        with Xvfb(f"{SCREEN[0]}x{SCREEN[1]}x24") as x:
            env = fresh_session_env(tmp, x.display)
            # The page's own limits (loading a step of the setup, the
            # stretch) fit inside the run's, so a game that never gets there
            # is reported by the page with its state.
            options = {"game": game, "gameSeconds": game_seconds, "playLimitMs": int(limit_s * 0.5 * 1000),
                       "loadLimitMs": int(limit_s * 0.4 * 1000)}
            script = write_page_script(os.path.join(tmp, "page.js"), os.path.join(HERE, "games_road_page.js"),
                                       f"var __gameRoad = {json.dumps(options)};\n")
            report = os.path.join(tmp, "report.json")
            log = os.path.join(tmp, "run.log")
            # No window manager runs on the virtual screen, so the window
            # cannot be fitted to it by maximizing: the test build starts
            # it at the screen's size.
            run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report,
                           VELMORA_TEST_SCREENSHOT=os.path.join(shots, "shot.png"),
                           VELMORA_TEST_WINDOW_SIZE=f"{SCREEN[0]}x{SCREEN[1]}")
            with open(log, "w") as out:
                proc = subprocess.Popen([velmora, "--ble", "sim:" + sensor], env=run_env, stdout=out, stderr=subprocess.STDOUT)
                try:
                    rc = proc.wait(timeout=limit_s + 60)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    lines = read_report(report)
                    raise RoadFailure(f"did not end within {limit_s + 60} s; last step {lines[-1] if lines else 'none'}")
            lines = read_report(report)
            last = lines[-1] if lines else {}
            if rc != 0 or last.get("step") != "done":
                with open(log, encoding="utf-8", errors="replace") as f:
                    tail = f.read()[-2000:]
                raise RoadFailure(f"exit code {rc}: {last.get('failed', last)}\n--- {log}\n{tail}")
            size = next((line for line in lines if line.get("step") == "window"), {})
            if (size.get("width"), size.get("height")) != SCREEN:
                raise RoadFailure(f"the window's page is {size.get('width')} x {size.get('height')}, expected {SCREEN[0]} x {SCREEN[1]}")
            for name in ("running", "result", "records", "report"):
                if not os.path.exists(os.path.join(shots, name + ".png")):
                    raise RoadFailure(f"no picture of step {name}")
            running = next(line for line in lines if line.get("step") == "running")
            # A round the game ended by itself (the harbour's first reef comes
            # at about 2 s of its time) counts when it played at least 1 s.
            least = min(1.0, game_seconds) if running.get("endedByGame") else game_seconds
            if running["gameSeconds"] < least - 1e-6:
                raise RoadFailure(f"the stretch played {running['gameSeconds']:.2f} s of game time, expected {least} s")
            blank, variance, levels = blank_picture(os.path.join(shots, "running.png"))
            if blank:
                raise RoadFailure(f"the picture of the game in play is blank (variance {variance:.1f}, {levels} grey levels): "
                                  f"{os.path.join(shots, 'running.png')}")
            data_dir = os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora")
            session = check_record(game, title, chest, data_dir, lines)
            passed = True
            return (f"{game}: {running['frames']} frames, {running['gameSeconds']:.2f} s of game time"
                    f"{' (the game ended the round)' if running.get('endedByGame') else ''}, "
                    f"{running['resumes']} resumes; record {session['id']} with {session['sampleCount']} samples; "
                    f"picture variance {variance:.0f}; {time.monotonic() - started:.0f} s")
    except RoadFailure as e:
        raise RoadFailure(f"{game}: {e} (files in {os.path.join(shots, 'run-files')}, pictures in {shots})") from None
    finally:
        remove_run_folder(tmp, keep_in=None if passed else os.path.join(shots, "run-files"))


def main():
    args = sys.argv[1:]
    if args == ["--list"]:
        print(";".join(GAMES))
        return 0
    if len(args) < 3:
        print(__doc__)
        return 2
    velmora, sensor, shots = (os.path.abspath(a) for a in args[:3])
    games = [g for g in option(args, "--games", ",".join(GAMES)).split(",") if g]
    unknown = [g for g in games if g not in GAMES]
    if unknown:
        print("unknown games: " + ", ".join(unknown))
        return 2
    jobs = max(1, int(option(args, "--jobs", "1")))
    game_seconds = float(option(args, "--game-seconds", "2"))
    limit_s = float(option(args, "--limit", "600"))
    if shutil.which("Xvfb") is None:
        print("SKIP: no X server can start here")
        return 77
    os.makedirs(shots, exist_ok=True)
    started = time.monotonic()
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        running = {pool.submit(run_game, velmora, sensor, g, shots, game_seconds, limit_s): g for g in games}
        for done in concurrent.futures.as_completed(running):
            try:
                print("passed " + done.result(), flush=True)
            except OSError as e:
                if len(games) == 1 and "Xvfb" in str(e):
                    print("SKIP: no X server can start here")
                    return 77
                failures += 1
                print(f"FAIL {running[done]}: {e}", flush=True)
            except RoadFailure as e:
                failures += 1
                print(f"FAIL {e}", flush=True)
    print(f"game road: {len(games) - failures} passed, {failures} failed, {jobs} side by side, "
          f"{time.monotonic() - started:.0f} s wall time; pictures in {shots}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
