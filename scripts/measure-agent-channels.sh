#!/usr/bin/env bash
# Figures of the SNMP agent with 16 channels on the simulated board:
#   - time of a bulk walk of the whole enterprise subtree (median of 20);
#   - time from an alarm raised on the board (the RF scene changed) to the
#     notification received by snmptrapd, and from the service's DataAvailable
#     record that carries the change bit to that notification (10 alarms);
#   - resident memory of zi20viriz.
#
#   scripts/measure-agent-channels.sh [BUILD_DIR] [AGENT_PORT]
#
# BUILD_DIR holds orvand, zi20viriz and zr-sim (default build/release). Needs UDP port
# 162 on 127.0.0.1 for snmptrapd (notifications go to port 162). Starts a
# private system bus, orvand, the agent and snmptrapd; stops all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$(realpath "${1:-build/release}")
PORT=${2:-16171}
for p in orvand zi20viriz zr-sim; do
    [[ -x $BUILD_DIR/$p ]] || { echo "measure-agent-channels.sh: no $p in $BUILD_DIR (build it first)" >&2; exit 1; }
done
for tool in dbus-daemon dbus-monitor snmpbulkwalk snmpget /usr/sbin/snmptrapd /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "measure-agent-channels.sh: $tool is missing" >&2; exit 1; }
done

source scripts/lib/children.sh
children_init
die() { echo "measure-agent-channels.sh: $*" >&2; exit 1; }

# ---- the board: 16 channels, channel 1's forward maximum at 4.0 ------------------
ROOT=$WORK/root
"$BUILD_DIR/zr-sim" init "$ROOT" >/dev/null
/usr/bin/python3 - "$ROOT" <<'EOF'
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
             "ChBandwidth": "bw25", "ChAlarmEnable": "report",
             "ChAlarmForwardMax": 4.0 if i == 0 else 100.0, "ChAlarmForwardMin": 0.0,
             "ChAlarmVSWRMin": 1.0, "ChAlarmVSWRMax": 10.0,
             "ChMaxHoldThresholdEnabled": False, "ChForwardMaxHoldThreshold": 1.0,
             "ChPTT": "disabled", "ChPTTSelect": 0} for i, f in enumerate(freqs)]
put("/etc/quorv/settings_file.json", json.dumps({
    "SensorName": "measure", "AlarmEnable": "report", "AlarmStatus": "unlatched",
    "SNMPMgrAddr": ["127.0.0.1"], "SNMPCommunityReadOnly": "ro",
    "SNMPCommunityReadWrite": "rw", "SNMPCommunityTrap": "trap",
    "SNMPTrapsEnabled": True, "SNMPSetsEnabled": True, "Channels": channels}))
put("/sim/rf_settings.json", json.dumps({"capture_time_us": 10960, "noise_rms": 2.0}))
EOF
# Channel 1 at about 2.5 (no alarm) or 5.1 (forward-max alarm); the others steady.
scene() {
    /usr/bin/python3 - "$ROOT/sim/rf_scene.json" "$1" <<'EOF'
import json, os, sys
freqs = [150000000 + i * 50000000 for i in range(16)]
carriers = [{"frequency_hz": f, "forward": float(sys.argv[2]) if i == 0 else 400.0, "reflected": 80.0}
            for i, f in enumerate(freqs)]
tmp = sys.argv[1] + ".tmp"
with open(tmp, "w") as f:
    json.dump({"carriers": carriers}, f)
os.replace(tmp, sys.argv[1])
EOF
}
scene 700

# ---- bus, orvand, snmptrapd, zi20viriz ----------------------------------------------
SOCKET=$WORK/bus.socket
sed -e "s|@ZR_BUS_SOCKET@|$SOCKET|" -e "s|@ZR_POLICY_FILE@|$SOURCE_DIR/data/com.quorv.Sensor.zr20.conf|" \
    -e "s|@ZR_BUS_ADMIN@|$(id -un)|" "$SOURCE_DIR/data/system-bus.conf.in" >"$WORK/bus.conf"
start bus dbus-daemon --config-file="$WORK/bus.conf" --nofork
for _ in $(seq 100); do [[ -S $SOCKET ]] && break; sleep 0.05; done
[[ -S $SOCKET ]] || die "the bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$SOCKET

SNMP_HOME=$WORK/snmp
mkdir -p "$SNMP_HOME"
snmp_env() { env SNMPCONFPATH="$SNMP_HOME" SNMP_PERSISTENT_DIR="$SNMP_HOME" MIBS= MIBDIRS="$SNMP_HOME" "$@"; }
printf 'disableAuthorization yes\nformat2 TRAP %%v\\n\n' >"$SNMP_HOME/snmptrapd.conf"
TRAP_LOG=$WORK/traps.log
start snmptrapd env SNMPCONFPATH="$SNMP_HOME" SNMP_PERSISTENT_DIR="$SNMP_HOME" MIBS= \
    MIBDIRS="$SNMP_HOME" /usr/sbin/snmptrapd -f -C -c "$SNMP_HOME/snmptrapd.conf" -n -On \
    -Lf "$TRAP_LOG" udp:127.0.0.1:162
for _ in $(seq 100); do grep -q "NET-SNMP version" "$TRAP_LOG" 2>/dev/null && break; sleep 0.05; done
grep -q "NET-SNMP version" "$TRAP_LOG" 2>/dev/null || die "snmptrapd cannot listen on 127.0.0.1:162"

start monitor dbus-monitor --address "$DBUS_SYSTEM_BUS_ADDRESS" \
    "type='signal',interface='com.quorv.Sensor.zr20.Data',member='DataAvailable'"
ZR_SIM_ROOT=$ROOT start orvand "$BUILD_DIR/orvand"
ZR_SIM_ROOT=$ROOT start agent "$BUILD_DIR/zi20viriz" "$PORT"
AGENT_PID=${PIDS[-1]}
N=1.3.6.1.4.1.32473.1.7
for _ in $(seq 300); do
    snmp_env snmpget -v2c -c ro -t 1 -r 0 "127.0.0.1:$PORT" "$N.320.1.2.16" 2>/dev/null | grep -q Ch16 && break
    sleep 0.1
done
snmp_env snmpget -v2c -c ro -t 1 -r 0 "127.0.0.1:$PORT" "$N.320.1.2.16" 2>/dev/null | grep -q Ch16 ||
    die "the agent does not show 16 channels: $(cat "$WORK/agent.out" "$WORK/agent.err")"

# ---- bulk walk --------------------------------------------------------------------------
OBJECTS=$(snmp_env snmpbulkwalk -v2c -c ro -On "127.0.0.1:$PORT" "$N" | wc -l)
WALKS=()
for _ in $(seq 20); do
    t0=$(date +%s%N)
    snmp_env snmpbulkwalk -v2c -c ro -On "127.0.0.1:$PORT" "$N" >/dev/null
    t1=$(date +%s%N)
    WALKS+=($(((t1 - t0) / 1000)))
done

# ---- alarm to notification -----------------------------------------------------------------
# A stamper notes when each notification line reaches snmptrapd's log.
: >"$WORK/stamps"
/usr/bin/python3 - "$TRAP_LOG" "$WORK/stamps" <<'EOF' &
import sys, time
log, out = sys.argv[1], sys.argv[2]
seen = 0
with open(out, "w", buffering=1) as o:
    while True:
        with open(log) as f:
            lines = f.read().split("\n")[:-1]
        for line in lines[seen:]:
            if ".1.3.6.1.4.1.32473.1.7.0.8" in line:
                o.write("%.6f\n" % time.time())
        seen = len(lines)
        time.sleep(0.0005)
EOF
STAMPER=$!
PIDS+=("$STAMPER")
RAISED=()
for level in 1000 700 1000 700 1000 700 1000 700 1000 700; do
    before=$(wc -l <"$WORK/stamps")
    RAISED+=("$(date +%s.%N)")
    scene "$level"
    for _ in $(seq 200); do
        [[ $(wc -l <"$WORK/stamps") -gt $before ]] && break
        sleep 0.05
    done
    [[ $(wc -l <"$WORK/stamps") -gt $before ]] || die "no notification after the scene changed"
done
kill "$STAMPER" 2>/dev/null || true
RSS=$(awk '/^VmRSS:/ {print $2, $3}' "/proc/$AGENT_PID/status")

/usr/bin/python3 - "$WORK/monitor.out" "$WORK/stamps" "$RSS" "$OBJECTS" "${WALKS[@]}" -- "${RAISED[@]}" <<'EOF'
import re, statistics, sys
monitor, stamps_file, rss, objects = sys.argv[1:5]
rest = sys.argv[5:]
sep = rest.index("--")
walks = [int(x) / 1000.0 for x in rest[:sep]]
raised = [float(x) for x in rest[sep + 1:]]
stamps = [float(x) for x in open(stamps_file).read().split()]
# DataAvailable records of channel 1 whose change bits hold 0x8 (forward max).
records, current = [], None
for line in open(monitor):
    m = re.match(r"signal time=(\d+\.\d+)", line)
    if m:
        current = {"t": float(m.group(1)), "bytes": []}
        records.append(current)
        continue
    m = re.match(r"\s+byte (\d+)", line)
    if m and current is not None:
        current["bytes"].append(int(m.group(1)))
changes = [r["t"] for r in records if len(r["bytes"]) >= 2 and r["bytes"][0] == 1 and r["bytes"][-1] & 0x8]
from_scene = [1000 * (s - r) for r, s in zip(raised, stamps)]
from_record = []
for s in stamps:
    before = [t for t in changes if t <= s]
    if before:
        from_record.append(1000 * (s - before[-1]))
print("zi20viriz, 16 channels on the simulated board")
print("  bulk walk of %s (%d objects): median %.1f ms, min %.1f ms, max %.1f ms (20 walks)"
      % ("1.3.6.1.4.1.32473.1.7", int(objects), statistics.median(walks), min(walks), max(walks)))
print("  alarm raised on the board (scene written) -> notification at snmptrapd: median %.1f ms, max %.1f ms (%d alarms)"
      % (statistics.median(from_scene), max(from_scene), len(from_scene)))
if from_record:
    print("  DataAvailable record with the change bit -> notification at snmptrapd: median %.1f ms, max %.1f ms"
          % (statistics.median(from_record), max(from_record)))
print("  resident memory of zi20viriz (VmRSS): %s" % rss)
EOF
