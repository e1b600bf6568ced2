#!/usr/bin/env bash
# Figures of the SNMP agent zi20viriz beside orvand on the simulated board
# (demo calibration and scene, all 16 channels enabled):
#   - agent CPU time per GET of an enterprise scalar against GETs of
#     sysDescr.0 in the same run, and the GET rates these give;
#   - wall time of an snmpbulkwalk of the enterprise subtree (16 channels);
#   - resident memory of zi20viriz after start and after the requests;
#   - time from an snmpset to the service's PropertiesChanged on the bus.
#
#   scripts/measure-agent.sh [BUILD_DIR] [GETS]
#
# BUILD_DIR holds orvand, zi20viriz and zr-sim (default build/release, an
# optimised build); GETS is the number of GETs per object (default 500). The
# requests come from Net-SNMP's own tools, one process per request, so wall
# rates include the tool's start; the agent's CPU time per request (from
# /proc) is the agent's own cost. Stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$(realpath "${1:-build/release}")
GETS=${2:-500}
for program in orvand zi20viriz zr-sim; do
    [[ -x $BUILD_DIR/$program ]] || { echo "measure-agent.sh: no $program in $BUILD_DIR (build it first)" >&2; exit 1; }
done
for tool in dbus-daemon dbus-monitor snmpget snmpset snmpbulkwalk python3; do
    command -v "$tool" >/dev/null || { echo "measure-agent.sh: $tool is missing" >&2; exit 1; }
done

source scripts/lib/children.sh
children_init
wait_for() {
    local what=$1 tries=$(($2 * 10))
    shift 2
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || { echo "measure-agent.sh: $what did not come" >&2; exit 1; }
        sleep 0.1
    done
}
# The tools read nothing of this machine's SNMP configuration.
mkdir -p "$WORK/snmp"
export SNMPCONFPATH=$WORK/snmp SNMP_PERSISTENT_DIR=$WORK/snmp MIBS= MIBDIRS=$WORK/snmp

# ---- board, bus, service, agent ----------------------------------------------
BOARD=$WORK/board
"$BUILD_DIR/zr-sim" init "$BOARD" >/dev/null
install -m 0644 data/demo/calibration.json "$BOARD/etc/quorv/CAL_DATA"
/usr/bin/python3 - data/demo/settings.json "$BOARD/etc/quorv/settings_file.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for i, ch in enumerate(doc["Channels"]):
    ch["ChEnabled"] = True
    if i >= 5:
        ch["ChName"] = "Channel %d" % (i + 1)
        ch["ChFrequency"] = 600000000 + i * 10000000
doc["SNMPMgrAddr"] = ["192.0.2.1"]  # notifications go nowhere
json.dump(doc, open(sys.argv[2], "w"))
PY
"$BUILD_DIR/zr-sim" scene "$BOARD" data/demo/scene.json
"$BUILD_DIR/zr-sim" rf "$BOARD" data/demo/rf-settings.json
SOCKET=$WORK/bus
sed -e "s|@ZR_BUS_SOCKET@|$SOCKET|" -e "s|@ZR_POLICY_FILE@|$SOURCE_DIR/data/com.quorv.Sensor.zr20.conf|" \
    -e "s|@ZR_BUS_ADMIN@|$(id -un)|" data/system-bus.conf.in >"$WORK/bus.conf"
start bus dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile
wait_for "the bus" 10 test -S "$SOCKET"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$SOCKET ZR_SIM_ROOT=$BOARD
start orvand "$BUILD_DIR/orvand"
wait_for "orvand" 30 dbus-send --system --print-reply --dest=com.quorv.Sensor.zr20 \
    /com/quorv/Sensor/zr20 org.freedesktop.DBus.Peer.Ping
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("", 0)); print(s.getsockname()[1])')
start zi20viriz "$BUILD_DIR/zi20viriz" "$PORT"
AGENT_PID=${PIDS[-1]}
READ=demo-read
WRITE=demo-write
wait_for "zi20viriz" 30 snmpget -v2c -c "$READ" -t 1 -r 0 "127.0.0.1:$PORT" 1.3.6.1.2.1.1.3.0
N=1.3.6.1.4.1.32473.1.7

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$AGENT_PID/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$AGENT_PID/stat"; }
now() { date +%s.%N; }
RSS_START=$(rss_kib)
ANON_START=$(awk '/^RssAnon:/ { print $2 }' "/proc/$AGENT_PID/status")
TICK=$(getconf CLK_TCK)

# ---- GETs: an enterprise scalar against sysDescr.0 ---------------------------
# One process sending the request that snmpget itself encodes (taken from its
# packet dump), again and again, each after the answer to the one before.
pdu_of() {  # pdu_of TOOL ARGS...: the hex bytes of the request the tool sends
    { "$@" 2>&1 >/dev/null || true; } | awk '/^Sending/ { on = 1; next } on && /^[0-9][0-9][0-9][0-9]:/ { for (i = 2; i <= 17 && i <= NF; i++) if ($i ~ /^[0-9A-F][0-9A-F]$/) printf "%s", $i } on && !/^[0-9][0-9][0-9][0-9]:/ { exit }'
}
# `snmpget ... 127.0.0.1:9` never gets an answer: only its request is kept.
PDU_ENTERPRISE=$(pdu_of snmpget -d -t 1 -r 0 -v2c -c "$READ" 127.0.0.1:9 "$N.300.14.0")
PDU_SYSDESCR=$(pdu_of snmpget -d -t 1 -r 0 -v2c -c "$READ" 127.0.0.1:9 1.3.6.1.2.1.1.1.0)
replay() {  # replay HEX COUNT: prints seconds of wall time and of agent CPU
    /usr/bin/python3 - "$PORT" "$1" "$2" "$AGENT_PID" <<'PY'
import socket, sys, time, os
port, pdu, count, pid = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
tick = os.sysconf("SC_CLK_TCK")
def cpu():
    f = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / tick
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
s.connect(("127.0.0.1", port))
c0, t0 = cpu(), time.monotonic()
for _ in range(count):
    s.send(pdu)
    s.recv(2048)
print(time.monotonic() - t0, cpu() - c0)
PY
}
# The agent's CPU while idle (the bus records of 16 channels keep coming).
c0=$(cpu_ticks); sleep 3; c1=$(cpu_ticks)
IDLE_CPU_PER_S=$(/usr/bin/python3 -c "print(($c1 - $c0) / $TICK / 3)")
read -r E_WALL1 E_CPU1 < <(replay "$PDU_ENTERPRISE" "$GETS")
read -r S_WALL1 S_CPU1 < <(replay "$PDU_SYSDESCR" "$GETS")
read -r E_WALL2 E_CPU2 < <(replay "$PDU_ENTERPRISE" "$GETS")
read -r S_WALL2 S_CPU2 < <(replay "$PDU_SYSDESCR" "$GETS")

# ---- bulkwalk of the enterprise subtree --------------------------------------
WALKS=20
VARBINDS=$(snmpbulkwalk -v2c -c "$READ" "127.0.0.1:$PORT" "$N" | wc -l)
t0=$(now)
for ((i = 0; i < WALKS; i++)); do snmpbulkwalk -v2c -c "$READ" "127.0.0.1:$PORT" "$N" >/dev/null; done
t1=$(now)
BASE0=$(now)
for ((i = 0; i < WALKS; i++)); do snmpget -v2c -c "$READ" "127.0.0.1:$PORT" 1.3.6.1.2.1.1.3.0 >/dev/null; done
BASE1=$(now)

# ---- set to PropertiesChanged -------------------------------------------------
SETS=20
dbus-monitor --system "type='signal',sender='com.quorv.Sensor.zr20',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'" \
    >"$WORK/monitor.txt" 2>/dev/null &
MONITOR=$!
PIDS+=("$MONITOR")
sleep 1  # the monitor's match is in place before the first set
: >"$WORK/sets.txt"
# The set requests as snmpset encodes them, sent from one process (no tool
# start in the figure); two values in turn, so that each set is a change.
PDU_SET_A=$(pdu_of snmpset -d -t 1 -r 0 -v2c -c "$WRITE" 127.0.0.1:9 "$N.300.20.0" i 100)
PDU_SET_B=$(pdu_of snmpset -d -t 1 -r 0 -v2c -c "$WRITE" 127.0.0.1:9 "$N.300.20.0" i 200)
/usr/bin/python3 - "$PORT" "$PDU_SET_A" "$PDU_SET_B" "$SETS" >"$WORK/sets.txt" <<'PY'
import socket, sys, time
port, a, b, count = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.connect(("127.0.0.1", port))
for i in range(count):
    before = time.time()
    s.send(a if i % 2 == 0 else b)
    s.recv(2048)
    print("%.6f" % before)
    time.sleep(0.2)
PY
sleep 1
kill "$MONITOR" 2>/dev/null || true
RSS_END=$(rss_kib)

/usr/bin/python3 - "$WORK/sets.txt" "$WORK/monitor.txt" <<PY
import re, statistics, sys
sets = [float(l) for l in open(sys.argv[1])]
signals = [float(m.group(1)) for m in re.finditer(r"^signal time=([0-9.]+)", open(sys.argv[2]).read(), re.M)]
lat = []
for s in sets:
    after = [t for t in signals if t >= s]
    if after:
        lat.append((min(after) - s) * 1000)
g = $GETS
idle = $IDLE_CPU_PER_S
e_rate = 2 * g / ($E_WALL1 + $E_WALL2)
s_rate = 2 * g / ($S_WALL1 + $S_WALL2)
e_us = max(0.0, ($E_CPU1 + $E_CPU2) - idle * ($E_WALL1 + $E_WALL2)) / (2 * g) * 1e6
s_us = max(0.0, ($S_CPU1 + $S_CPU2) - idle * ($S_WALL1 + $S_WALL2)) / (2 * g) * 1e6
print("zi20viriz figures (%d sequential GETs per object, twice, one client)" % g)
print("  GETs per second: enterprise N.300.14.0 %.0f, sysDescr.0 %.0f, ratio %.2f (goal >= 0.9)"
      % (e_rate, s_rate, e_rate / s_rate))
print("  agent CPU per GET (idle load of %.1f%% CPU taken off): enterprise %.0f us, sysDescr %.0f us"
      % (idle * 100, e_us, s_us))
print("  bulkwalk of N (16 channels, $VARBINDS bindings): %.1f ms per walk; one snmpget %.1f ms"
      % (($t1 - $t0) / $WALKS * 1000, ($BASE1 - $BASE0) / $WALKS * 1000))
print("  resident memory: %.1f MiB after start (of it %.1f MiB anonymous), %.1f MiB after the requests (goal <= 8 MiB)"
      % ($RSS_START / 1024, $ANON_START / 1024, $RSS_END / 1024))
if lat:
    print("  SNMP set -> PropertiesChanged on the bus: median %.1f ms, max %.1f ms over %d sets (goal <= 20 ms)"
          % (statistics.median(lat), max(lat), len(lat)))
else:
    print("  snmpset -> PropertiesChanged: no signal seen")
PY
