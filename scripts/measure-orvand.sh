#!/usr/bin/env bash
# Resident memory and CPU time per measurement pass of orvand on the simulated
# board with all 16 channels enabled and captures as long as on the board.
#
#   scripts/measure-orvand.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR holds orvand (default build/release, an optimised build); SECONDS
# is how long it runs (default 60). Starts a private system bus and orvand on a
# temporary board, counts the passes from the DataAvailable totals records
# (channel 0) seen on the bus, then prints VmRSS and (utime + stime) / passes
# from /proc. Stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$(realpath "${1:-build/release}")
SECONDS_TO_RUN=${2:-60}
ORVAND=$BUILD_DIR/orvand
[[ -x $ORVAND ]] || { echo "measure-orvand.sh: no orvand in $BUILD_DIR (build it first)" >&2; exit 1; }
for tool in dbus-daemon dbus-monitor python3; do
    command -v "$tool" >/dev/null || { echo "measure-orvand.sh: $tool is missing" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/zr-measure-XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
    local pid
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        pid=${PIDS[i]}
        kill -TERM -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

start() {
    local name=$1
    shift
    setsid "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null &
    PIDS+=("$!")
}

# ---- the board --------------------------------------------------------------
ROOT=$WORK/root
python3 - "$ROOT" <<'EOF'
import json, os, sys
root = sys.argv[1]
def put(path, text):
    full = root + path
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)
put("/etc/quorv/CAL_DATA", json.dumps({
    "Model": "ZR20", "Serial": "MEASURE", "Cal_Date": "2024-01-01", "Expander_Board": False,
    "VGAIN": [100.0] + [0] * 8, "BRISOL": [0.78, 0.0047, 3.7e-05, 0, 0],
    "NEMBRA": [1.0] + [0] * 8, "TOVRIN": [1.0] + [0] * 8}))
freqs = [150000000 + i * 50000000 for i in range(16)]
channels = [{"ChEnabled": True, "ChName": "Ch%d" % (i + 1), "ChFrequency": f,
             "ChBandwidth": "bw25", "ChAlarmEnable": "report", "ChAlarmForwardMax": 4.0,
             "ChAlarmForwardMin": 0.0, "ChAlarmVSWRMin": 1.0, "ChAlarmVSWRMax": 3.0,
             "ChMaxHoldThresholdEnabled": True, "ChForwardMaxHoldThreshold": 1.0,
             "ChPTT": "disabled", "ChPTTSelect": 0} for i, f in enumerate(freqs)]
put("/etc/quorv/settings_file.json", json.dumps({"SensorName": "measure", "Channels": channels}))
carriers = [{"frequency_hz": f, "forward": 400.0 + 60.0 * i, "reflected": 80.0}
            for i, f in enumerate(freqs) if i % 2 == 0]
put("/sim/rf_scene.json", json.dumps({"carriers": carriers}))
put("/sim/rf_settings.json", json.dumps({"capture_time_us": 10960, "noise_rms": 2.0}))
for led, value in (("red/brightness", "0"), ("blue/trigger", "heartbeat"), ("red_exp/trigger", "none")):
    put("/sys/class/leds/" + led, value)
os.makedirs(root + "/data/var/quorv/log", exist_ok=True)
os.makedirs(root + "/dev/input", exist_ok=True)
os.mkfifo(root + "/dev/input/event0")
with open(root + "/dev/input/event0.keys", "wb") as f:
    f.write(bytes(96))
EOF

# ---- a private system bus ------------------------------------------------------
SOCKET=$WORK/bus.socket
sed -e "s|@ZR_BUS_SOCKET@|$SOCKET|" -e "s|@ZR_POLICY_FILE@|$SOURCE_DIR/data/com.quorv.Sensor.zr20.conf|" \
    -e "s|@ZR_BUS_ADMIN@|$(id -un)|" "$SOURCE_DIR/data/system-bus.conf.in" >"$WORK/bus.conf"
start bus dbus-daemon --config-file="$WORK/bus.conf" --nofork
for _ in $(seq 100); do [[ -S $SOCKET ]] && break; sleep 0.05; done
[[ -S $SOCKET ]] || { echo "measure-orvand.sh: the bus did not start" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$SOCKET

# ---- orvand and a listener -------------------------------------------------------
start monitor dbus-monitor --address "$DBUS_SYSTEM_BUS_ADDRESS" \
    "type='signal',interface='com.quorv.Sensor.zr20.Data',member='DataAvailable'"
sleep 0.5
ZR_SIM_ROOT=$ROOT start orvand "$ORVAND"
ORVAND_PID=${PIDS[-1]}
sleep "$SECONDS_TO_RUN"
kill -0 "$ORVAND_PID" 2>/dev/null || { echo "measure-orvand.sh: orvand ended:" >&2; cat "$WORK/orvand.err" >&2; exit 1; }

read -r UTIME STIME < <(awk '{print $14, $15}' "/proc/$ORVAND_PID/stat")
RSS=$(awk '/^VmRSS:/ {print $2, $3}' "/proc/$ORVAND_PID/status")
HZ=$(getconf CLK_TCK)
# Each DataAvailable prints its struct with the channel as the first byte.
PASSES=$(awk '/member=DataAvailable/ { want = 1; next }
              want && /byte/ { if ($2 == 0) n++; want = 0 }
              END { print n + 0 }' "$WORK/monitor.out")
[[ $PASSES -gt 0 ]] || { echo "measure-orvand.sh: no totals record seen on the bus" >&2; exit 1; }

python3 - "$RSS" "$UTIME" "$STIME" "$HZ" "$PASSES" "$SECONDS_TO_RUN" <<'EOF'
import sys
rss, utime, stime, hz, passes, secs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
cpu = (utime + stime) / hz
print("orvand, 16 channels, %d s on the simulated board" % secs)
print("  resident memory (VmRSS): %s" % rss)
print("  passes: %d (%.2f per second)" % (passes, passes / secs))
print("  CPU time: %.2f s (user %.2f s, system %.2f s)" % (cpu, utime / hz, stime / hz))
print("  CPU time per pass: %.2f ms" % (1000.0 * cpu / passes))
EOF
