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

out=$({
  echo '{"invoke":{"id":1,"cmd":"scan_thorax_imu_devices","args":{}}}'
  sleep 1.5
  echo '{"invoke":{"id":2,"cmd":"connect_thorax_imu_device","args":{"deviceId":"AA:BB:CC:DD:EE:02"}}}'
  echo '{"invoke":{"id":3,"cmd":"connect_zuzu_imu_device","args":{"deviceId":"AA:BB:CC:DD:EE:02"}}}'
  sleep 2
  echo '{"invoke":{"id":4,"cmd":"disconnect_thorax_imu_device","args":{}}}'
  sleep 0.3
  echo '{"close":true}'
} | timeout 20 "$driver" --ble "sim:$dir/sim.json")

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
