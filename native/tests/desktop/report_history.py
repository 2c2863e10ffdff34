"""A participant's history for the report tests and benchmarks: `count`
sessions of every kind spread over about 40 days, several short sessions a
day, newest first, as the store file holds them (velmora-data.json under
"primary"). Sessions carry no raw samples; the report does not read any."""
import datetime
import json
import os

PARTICIPANT_ID = "p-report"
PARTICIPANT_NAME = "报告/测试"
DIRECTIONS = ["leftRotation", "rightRotation", "flexion", "extension"]
GAMES = ["birdCanyon", "paddleBall", "harborPilot", "deepSeaRescue", "fireflyCatch", "rhythmLights", "memoryQuest",
         "targetGuard", "airCombatSurvival", "depthRolling3d", "alpineSki3d", "trafficRacer3d"]
MAPPING = {"smoothing": 0.34, "deadZone": 0, "sensitivity": 1, "invertYaw": False, "invertPitch": False, "invertRoll": False}
COMFORT = {"yawLeft": 30, "yawRight": 30, "pitchUp": 20, "pitchDown": 20, "rollLeft": 15, "rollRight": 15}


def _stamp(at):
    return at.strftime("%Y-%m-%dT%H:%M:%S.000Z")


def _assessment(i):
    error = 2 + (i % 7) * 0.4
    trials = [{
        "id": f"s{i}-{direction}-{t}", "direction": direction, "trialIndex": t,
        "absoluteError": error + d * 0.5 + t, "constantError": (1 if t == 0 else -1) * (error + d * 0.3),
        "returnTimeMs": 1800 + d * 100, "overshootCount": t, "trajectoryLength": 40 + d, "smoothness": 80 - d,
        "peakExcursion": 35 + d * 5 + t, "inputMode": "device",
    } for d, direction in enumerate(DIRECTIONS) for t in range(3)]
    return {
        "kind": "assessment", "assessmentRuleVersion": "zuzu-jpe-reference-v1", "directions": DIRECTIONS,
        "repetitions": 3, "trials": trials,
        "assessmentConditions": {"posture": "sitting", "repetitionProtocol": "eyes-closed-consecutive"},
        "summary": {"meanAbsoluteError": error + 1.25, "meanConstantError": 0.45, "variability": 2.1,
                    "meanReturnTimeMs": 1950, "overshootCount": 4, "meanTrajectoryLength": 41.5,
                    "meanSmoothness": 78.5, "leftRightDifference": 0.5},
    }


def _kind(i):
    which = i % 10
    if which == 0:
        return _assessment(i)
    if which == 1:
        return {"kind": "hTrace", "config": {"channelWidth": 12},
                "summary": {"targetTimeRatio": 70 + i % 25, "boundaryExits": i % 4, "meanDeviation": 2.4,
                            "completionTimeMs": 64000, "meanSpeed": 11.2, "horizontalVerticalDifference": 1.5}}
    if which in (2, 3):
        return {"kind": "axisTracking", "config": {"axis": "horizontal" if which == 2 else "vertical", "mode": "guided"},
                "summary": {"completionRate": 92, "meanTargetDistance": 3.2, "maxTargetDistance": 9.5,
                            "followingLagMs": 320, "outOfBoundsTimeMs": 1500, "meanSpeed": 14.2}}
    if which == 4:
        return {"kind": "figureEightTrace", "config": {"orientation": "horizontal" if i % 20 < 10 else "vertical"},
                "summary": {"targetTimeRatio": 81.5, "boundaryExits": 1, "meanDeviation": 2.1, "completionTimeMs": 52000,
                            "meanSpeed": 12.5}}
    game = GAMES[i % len(GAMES)]
    return {"kind": "game", "game": game, "config": {"difficulty": 1 + i % 3},
            "summary": {"score": 100 + i % 400, "successes": 10 + i % 9, "misses": i % 4, "completionRate": 90,
                        "meanControlSpeed": 15.5, "smoothness": 72, "motionDataQuality": "available"}}


TURNS = ("game", "horizontal", "hTrace", "figureEight", "assessment")
TURN_OF = {"game": 5, "horizontal": 2, "hTrace": 1, "figureEight": 4, "assessment": 0}


def history(count, days=40, turns=False):
    """The store file's document: one participant and `count` sessions.
    With `turns`, the five kinds in turn (game, horizontal tracking, H trace,
    figure-eight, assessment) three minutes apart, the oldest on 1 January
    of this year."""
    end = datetime.datetime(2026, 12, 20, 20, 0)
    step = datetime.timedelta(days=days) / max(1, count)
    if turns:
        step = datetime.timedelta(minutes=3)
        end = datetime.datetime(datetime.date.today().year, 1, 1) + step * max(0, count - 1)
    sessions = []
    for i in range(count):
        started = end - step * i
        session = {
            "id": f"s-{i:05d}", "participantId": PARTICIPANT_ID, "startedAt": _stamp(started),
            "endedAt": _stamp(started + datetime.timedelta(seconds=95)), "durationSeconds": 95,
            "protocolVersion": "velmora-v1", "inputMode": "device" if i % 3 else "simulation",
            "productMode": "general", "sampleCount": 9500, "deviceName": "WT9011DCL-BT50" if i % 3 else None,
            "mapping": MAPPING, "comfortRange": COMFORT,
        }
        session.update(_kind(TURN_OF[TURNS[i % len(TURNS)]] + 10 * i if turns else i))
        sessions.append(session)
    created = _stamp(end - datetime.timedelta(days=days + 1))
    return {
        "schemaVersion": 1,
        "participants": [{"id": PARTICIPANT_ID, "name": PARTICIPANT_NAME, "gender": "unspecified",
                          "createdAt": created, "updatedAt": created}],
        "zuzuProfiles": [{"participantId": PARTICIPANT_ID, "mappingBehaviorVersion": "fixed-imu-base-v1",
                          "productMode": "general", "sideBendEnabled": False, "comfortRange": COMFORT,
                          "mapping": MAPPING, "updatedAt": created}],
        "zuzuSessions": sessions,
    }


def write_store(data_dir, count, turns=False):
    """Writes the history as the application's store file in a new data folder."""
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    path = os.path.join(data_dir, "velmora-data.json")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write("{\n" + '"primary":' + json.dumps(history(count, turns=turns), ensure_ascii=False, separators=(",", ":")) + "\n}\n")
    return path
