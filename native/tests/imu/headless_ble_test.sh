#!/usr/bin/env bash
# The headless driver with each Bluetooth backend choice: the simulated
# sensor from a script answers a scan and a connect in real time; "none"
# has no adapter; a script that cannot be read stops the start.
set -u
driver=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$dir/sim.json" <<'JSON'
{"devices": [{"address": "AA:BB:CC:DD:EE:01", "name": "WT901BLE67"},
             {"address": "AA:BB:CC:DD:EE:02", "name": "WT901BLE68", "battery": 396}]}
JSON

# Each step waits for the answer or event it needs, never for a fixed time:
# on a busy machine the scan, the connect and the first samples come late.
coproc DRIVER { timeout 60 "$driver" --ble "sim:$dir/sim.json"; }
# Own copies of the pipes and the pid: bash drops the coprocess's once it ends.
driver_pid=$DRIVER_PID
exec {from_driver}<&"${DRIVER[0]}" {to_driver}>&"${DRIVER[1]}"
out=""
send() { echo "$1" >&"$to_driver"; }
# wait_for <text>: reads the driver's lines until one of them holds <text>.
wait_for() {
  local line
  while [[ "$out" != *"$1"* ]]; do
    IFS= read -r -t 30 line <&"$from_driver" || fail "no $1 in: $out"
    out+="$line"$'\n'
  done
}
send '{"invoke":{"id":1,"cmd":"scan_thorax_imu_devices","args":{}}}'
wait_for '{"answer":{"id":1,'
send '{"invoke":{"id":2,"cmd":"connect_thorax_imu_device","args":{"deviceId":"AA:BB:CC:DD:EE:02"}}}'
send '{"invoke":{"id":3,"cmd":"connect_zuzu_imu_device","args":{"deviceId":"AA:BB:CC:DD:EE:02"}}}'
wait_for '{"answer":{"id":2,'
wait_for '{"answer":{"id":3,'
wait_for '"name":"thorax-imu-pose"'
wait_for '"batteryPercent":100'
send '{"invoke":{"id":4,"cmd":"disconnect_thorax_imu_device","args":{}}}'
wait_for '{"answer":{"id":4,'
send '{"close":true}'
while IFS= read -r -t 30 line <&"$from_driver"; do out+="$line"$'\n'; done
exec {from_driver}<&- {to_driver}>&-
wait "$driver_pid" 2>/dev/null

grep -qF '{"answer":{"id":1,"ok":true,"result":[{"id":"AA:BB:CC:DD:EE:01","name":"WT901BLE67","shortId":":EE:01","rssi":-60,"connected":false},{"id":"AA:BB:CC:DD:EE:02","name":"WT901BLE68","shortId":":EE:02","rssi":-60,"connected":false}]}}' <<<"$out" || fail "scan: $out"
grep -qF '{"answer":{"id":2,"ok":true,"result":{"connected":true,"deviceId":"AA:BB:CC:DD:EE:02","deviceName":"WT901BLE68","batteryPercent":null,"message":null}}}' <<<"$out" || fail "connect: $out"
grep -qF '{"answer":{"id":3,"ok":false,"error":"这台设备正作为胸口 IMU 使用"}}' <<<"$out" || fail "second module: $out"
grep -qF '"name":"thorax-imu-pose"' <<<"$out" || fail "no pose events"
grep -qF '"batteryPercent":100' <<<"$out" || fail "no battery report"
grep -qF '{"answer":{"id":4,"ok":true,"result":{"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":null}}}' <<<"$out" || fail "disconnect: $out"

out=$({ echo '{"invoke":{"id":1,"cmd":"scan_zuzu_imu_devices","args":{}}}'; sleep 0.3; echo '{"close":true}'; } | timeout 20 "$driver" --ble none)
grep -qF '{"answer":{"id":1,"ok":false,"error":"电脑没有可用的蓝牙适配器"}}' <<<"$out" || fail "none: $out"

err=$("$driver" --ble "sim:$dir/missing.json" </dev/null 2>&1 >/dev/null)
code=$?
[[ $code -ne 0 ]] || fail "a missing script started the driver"
grep -qF "无法读取模拟传感器脚本：$dir/missing.json" <<<"$err" || fail "missing script: $err"
echo "ok"
