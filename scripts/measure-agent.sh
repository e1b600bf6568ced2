#!/usr/bin/env bash
# Figures of the SNMP agent zi20viriz beside orvand on the simulated board
# (demo calibration, a carrier on each of the 16 channels), and of Debian's
# snmpd in the same run where it is installed:
#   - GETs per second and CPU time per GET: the enterprise scalar N.300.14.0
#     and sysDescr.0 of the agent, sysDescr.0 of snmpd (goal: the agent's
#     rate >= snmpd's);
#   - time of a GETBULK walk of the enterprise subtree (16 channels);
#   - memory of both after start and after the requests: private (Private_Dirty
#     and Private_Clean), Pss, and RSS for reference (goal: the agent's
#     private memory and Pss <= snmpd's);
#   - time from an SNMP set to the service's PropertiesChanged on the bus
#     (goal: median <= 10 ms over 400 sets);
#   - RSS after NOTIFICATIONS notifications against RSS after start (goal:
#     within 4 MiB; the notification log is bounded).
#
#   scripts/measure-agent.sh [BUILD_DIR] [GETS] [NOTIFICATIONS]
#
# BUILD_DIR holds orvand, zi20viriz and zr-sim (default build/release, an
# optimised build); GETS is the number of GETs per object (default 5000);
# NOTIFICATIONS defaults to 10000. The requests are sent from one process
# (scripts/lib/snmpload.py), so no tool's start is in a figure; CPU times come
# from the scheduler's counters of every thread. Every packet stays on the
# loopback interface: the agent and snmpd listen on ports outside the
# ephemeral range, the notifications go to 127.0.2.1 where nothing listens.
# With MEASURE_CPU=N in the environment, the client, the agent's SNMP thread
# and snmpd all run on CPU N: unpinned, a GET's round trip costs some 10 us
# or some 50 us depending on whether the scheduler puts client and server on
# one CPU or on two (a cross-CPU wake-up on a virtual machine), which swamps
# the difference between the two servers. Stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$(realpath "${1:-build/release}")
GETS=${2:-5000}
NOTIFICATIONS=${3:-10000}
for program in orvand zi20viriz zr-sim; do
    [[ -x $BUILD_DIR/$program ]] || { echo "measure-agent.sh: no $program in $BUILD_DIR (build it first)" >&2; exit 1; }
done
for tool in dbus-daemon dbus-monitor dbus-send snmpget snmpset python3; do
    command -v "$tool" >/dev/null || { echo "measure-agent.sh: $tool is missing" >&2; exit 1; }
done
SNMPD=/usr/sbin/snmpd
[[ -x $SNMPD ]] || SNMPD=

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
LOAD="/usr/bin/python3 $SOURCE_DIR/scripts/lib/snmpload.py"
# A UDP port below the ephemeral range (where every client takes its source
# port), free at this moment.
free_port() {
    /usr/bin/python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(500):
    port = random.randint(10000, low - 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("0.0.0.0", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}
# The tools read nothing of this machine's SNMP configuration.
mkdir -p "$WORK/snmp"
export SNMPCONFPATH=$WORK/snmp SNMP_PERSISTENT_DIR=$WORK/snmp MIBS= MIBDIRS=$WORK/snmp

# ---- board, bus, service, agent ----------------------------------------------
BOARD=$WORK/board
"$BUILD_DIR/zr-sim" init "$BOARD" >/dev/null
install -m 0644 data/demo/calibration.json "$BOARD/etc/quorv/CAL_DATA"
/usr/bin/python3 - data/demo/settings.json "$BOARD/etc/quorv/settings_file.json" "$WORK/scene.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
# Every channel enabled and in alarm (forward above its maximum, VSWR above
# 1.0); traps off until the notification phase.
for i, ch in enumerate(doc["Channels"]):
    ch["ChEnabled"] = True
    ch["ChAlarmEnable"] = "report"
    ch["ChAlarmForwardMin"] = 0.0
    ch["ChAlarmForwardMax"] = 0.001
    ch["ChAlarmVSWRMin"] = 1.0
    ch["ChAlarmVSWRMax"] = 1.0
    if i >= 5:
        ch["ChName"] = "Channel %d" % (i + 1)
        ch["ChFrequency"] = 600000000 + i * 10000000
doc["AlarmEnable"] = "report"
doc["AlarmForwardMax"] = 0.001
doc["AlarmVSWRMax"] = 1.0
doc["SNMPTrapsEnabled"] = False
doc["SNMPMgrAddr"] = ["127.0.2.1"]  # loopback, nobody listens
json.dump(doc, open(sys.argv[2], "w"))
json.dump({"carriers": [{"frequency_hz": ch["ChFrequency"], "forward": 1500.0, "reflected": 200.0}
                        for ch in doc["Channels"]]}, open(sys.argv[3], "w"))
PY
"$BUILD_DIR/zr-sim" scene "$BOARD" "$WORK/scene.json"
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
PORT=$(free_port)
start zi20viriz "$BUILD_DIR/zi20viriz" "$PORT"
AGENT_PID=${PIDS[-1]}
READ=demo-read
WRITE=demo-write
wait_for "zi20viriz" 30 snmpget -v2c -c "$READ" -t 1 -r 0 "127.0.0.1:$PORT" 1.3.6.1.2.1.1.3.0
N=1.3.6.1.4.1.32473.1.7
# Channel 16 shown: the start-up work is over.
wait_for "the 16 channels" 30 sh -c "snmpget -v2c -c $READ -t 1 -r 0 127.0.0.1:$PORT $N.320.1.2.16 | grep -q Channel"

# snmpd with a configuration of its own, on 127.0.0.1 only.
SNMPD_PID=
if [[ -n $SNMPD ]]; then
    SNMPD_PORT=$(free_port)
    mkdir -p "$WORK/snmpd"
    # Like the agent, snmpd logs no line per request for its TCP-wrappers
    # check (it would otherwise write one to its log file for every GET).
    printf 'rocommunity %s 127.0.0.1\ndontLogTCPWrappersConnects yes\n' "$READ" >"$WORK/snmpd/snmpd.conf"
    start snmpd env SNMPCONFPATH="$WORK/snmpd" SNMP_PERSISTENT_DIR="$WORK/snmpd" MIBS= \
        MIBDIRS="$WORK/snmpd" "$SNMPD" -f -C -c "$WORK/snmpd/snmpd.conf" -I -smux \
        -Lf "$WORK/snmpd/snmpd.log" "udp:127.0.0.1:$SNMPD_PORT"
    SNMPD_PID=${PIDS[-1]}
    wait_for "snmpd" 30 snmpget -v2c -c "$READ" -t 1 -r 0 "127.0.0.1:$SNMPD_PORT" 1.3.6.1.2.1.1.3.0
fi

# Memory in KiB: "Rss Pss Private_Clean Private_Dirty".
memory() { awk '/^(Rss|Pss|Private_Clean|Private_Dirty):/ { v[$1] = $2 } END { print v["Rss:"], v["Pss:"], v["Private_Clean:"], v["Private_Dirty:"] }' "/proc/$1/smaps_rollup"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
sleep 2  # both settled
if [[ -n ${MEASURE_CPU:-} ]]; then
    # The agent's SNMP thread is its main thread; its D-Bus threads stay free.
    taskset -p -c "$MEASURE_CPU" "$AGENT_PID" >/dev/null
    [[ -z $SNMPD_PID ]] || taskset -a -p -c "$MEASURE_CPU" "$SNMPD_PID" >/dev/null
    LOAD="taskset -c $MEASURE_CPU $LOAD"
fi
AGENT_MEM_START=$(memory "$AGENT_PID")
RSS_START=$(rss_kib "$AGENT_PID")
SNMPD_MEM_START=
[[ -z $SNMPD_PID ]] || SNMPD_MEM_START=$(memory "$SNMPD_PID")

# ---- GETs ---------------------------------------------------------------------
pdu_of() {  # pdu_of TOOL ARGS...: the hex bytes of the request the tool sends
    { "$@" 2>&1 >/dev/null || true; } | awk '/^Sending/ { on = 1; next } on && /^[0-9][0-9][0-9][0-9]:/ { for (i = 2; i <= 17 && i <= NF; i++) if ($i ~ /^[0-9A-F][0-9A-F]$/) printf "%s", $i } on && !/^[0-9][0-9][0-9][0-9]:/ { exit }'
}
# `snmpget ... 127.0.0.1:9` gets no answer (discard port, on loopback): only
# its request is kept.
PDU_ENTERPRISE=$(pdu_of snmpget -d -t 1 -r 0 -v2c -c "$READ" 127.0.0.1:9 "$N.300.14.0")
PDU_SYSDESCR=$(pdu_of snmpget -d -t 1 -r 0 -v2c -c "$READ" 127.0.0.1:9 1.3.6.1.2.1.1.1.0)
# The agent's own CPU while idle (the bus records of 16 channels keep coming).
read -r IDLE0 < <($LOAD cpu "$AGENT_PID")
sleep 3
read -r IDLE1 < <($LOAD cpu "$AGENT_PID")
IDLE_NS_PER_S=$(((IDLE1 - IDLE0) / 3))
# Three rounds, each object in turn, so that a slow moment of the machine
# does not fall on one side only; the best round of each counts.
E_WALL=1e9 S_WALL=1e9 D_WALL=1e9 E_CPU=0 S_CPU=0 D_CPU=0
best() {  # best NAME WALL CPU: keeps the round with the least wall time
    local wall_var=${1}_WALL cpu_var=${1}_CPU
    if /usr/bin/python3 -c "import sys; sys.exit(0 if $2 < ${!wall_var} else 1)"; then
        printf -v "$wall_var" '%s' "$2"
        printf -v "$cpu_var" '%s' "$3"
    fi
}
for _ in 1 2 3; do
    read -r wall cpu < <($LOAD get "$PORT" "$PDU_ENTERPRISE" "$GETS" "$AGENT_PID")
    best E "$wall" "$cpu"
    read -r wall cpu < <($LOAD get "$PORT" "$PDU_SYSDESCR" "$GETS" "$AGENT_PID")
    best S "$wall" "$cpu"
    if [[ -n $SNMPD_PID ]]; then
        read -r wall cpu < <($LOAD get "$SNMPD_PORT" "$PDU_SYSDESCR" "$GETS" "$SNMPD_PID")
        best D "$wall" "$cpu"
    fi
    echo "round: enterprise $E_WALL s, sysDescr $S_WALL s, snmpd $D_WALL s" >&2
done

# ---- GETBULK walk of the enterprise subtree -------------------------------------
read -r WALK_MS VARBINDS < <($LOAD bulkwalk "$PORT" "$READ" "$N" 50)

# ---- set to PropertiesChanged -------------------------------------------------
SETS=400
dbus-monitor --system "type='signal',sender='com.quorv.Sensor.zr20',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'" \
    >"$WORK/monitor.txt" 2>/dev/null &
MONITOR=$!
PIDS+=("$MONITOR")
sleep 1  # the monitor's match is in place before the first set
# The set requests as snmpset encodes them, sent from one process; two values
# in turn, so that each set is a change.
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
    time.sleep(0.03)  # the signal of one set is seen before the next set
PY
sleep 1
kill "$MONITOR" 2>/dev/null || true
AGENT_MEM_END=$(memory "$AGENT_PID")
SNMPD_MEM_END=
[[ -z $SNMPD_PID ]] || SNMPD_MEM_END=$(memory "$SNMPD_PID")

# ---- notifications -------------------------------------------------------------
# Traps on; every alarm reset lets the alarms of the 16 channels and of the
# totals come on again, each with a notification (to 127.0.2.1).
LOGGED=1.3.6.1.2.1.92.1.2.1.0  # nlmStatsGlobalNotificationsLogged
logged() { snmpget -v2c -c "$READ" -Oqv -t 2 -r 1 "127.0.0.1:$PORT" "$LOGGED"; }
RSS_BEFORE_NOTIFICATIONS=$(rss_kib "$AGENT_PID")
# Captures without their real duration: a measuring pass, and so the return
# of the alarms after a reset, takes milliseconds.
printf '{"noise_rms": 3.0, "noise_seed": 7, "capture_time_us": 0}\n' >"$WORK/rf-fast.json"
"$BUILD_DIR/zr-sim" rf "$BOARD" "$WORK/rf-fast.json"
snmpset -v2c -c "$WRITE" -t 5 -r 0 "127.0.0.1:$PORT" "$N.300.21.0" i 2 >/dev/null
N_START=$(logged)
t0=$(date +%s)
while :; do
    for _ in $(seq 20); do
        dbus-send --system --dest=com.quorv.Sensor.zr20 --type=method_call --print-reply \
            /com/quorv/Sensor/zr20 com.quorv.Sensor.zr20.Data.resetAlarm >/dev/null
        sleep 0.02
    done
    SENT=$(($(logged) - N_START))
    [[ $SENT -lt $NOTIFICATIONS ]] || break
    [[ $(($(date +%s) - t0)) -lt 900 ]] || { echo "measure-agent.sh: only $SENT notifications in 15 minutes" >&2; exit 1; }
done
snmpset -v2c -c "$WRITE" -t 5 -r 0 "127.0.0.1:$PORT" "$N.300.21.0" i 1 >/dev/null
NOTIFY_SECONDS=$(($(date +%s) - t0))
LOG_ROWS=$(snmpbulkwalk -v2c -c "$READ" -On "127.0.0.1:$PORT" 1.3.6.1.2.1.92.1.3.1.1.2 | wc -l)
RSS_AFTER_NOTIFICATIONS=$(rss_kib "$AGENT_PID")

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
idle = $IDLE_NS_PER_S / 1e9
def per_get_us(cpu_ns, wall, idle_share):
    return max(0.0, cpu_ns / 1e9 - idle_share * wall) / g * 1e6
e_rate, s_rate = g / $E_WALL, g / $S_WALL
print("zi20viriz figures (%d sequential GETs per object, one client, one process, best of 3 rounds)" % g)
print("  agent GETs per second: enterprise N.300.14.0 %.0f, sysDescr.0 %.0f" % (e_rate, s_rate))
print("  agent CPU per GET (scheduler counters, idle load of %.1f%% CPU taken off): enterprise %.1f us, sysDescr.0 %.1f us"
      % (idle * 100, per_get_us($E_CPU, $E_WALL, idle), per_get_us($S_CPU, $S_WALL, idle)))
snmpd = "$SNMPD_PID" != ""
if snmpd:
    d_rate = g / $D_WALL
    print("  snmpd in the same run: sysDescr.0 %.0f GETs per second, CPU per GET %.1f us" % (d_rate, per_get_us($D_CPU, $D_WALL, 0.0)))
    print("  GET rate agent/snmpd (goal >= 1.0): enterprise scalar against snmpd's sysDescr.0 %.2f, the same sysDescr.0 %.2f"
          % (e_rate / d_rate, s_rate / d_rate))
else:
    print("  snmpd is not installed: no comparison")
print("  GETBULK walk of N (16 channels, $VARBINDS bindings): median %.2f ms per walk (50 walks, no tool start)" % $WALK_MS)
def mem(text):
    rss, pss, pclean, pdirty = (int(x) for x in text.split())
    return "private %.2f MiB (dirty %.2f, clean %.2f), Pss %.2f MiB, RSS %.2f MiB" % (
        (pclean + pdirty) / 1024, pdirty / 1024, pclean / 1024, pss / 1024, rss / 1024)
print("  agent memory after start:        " + mem("$AGENT_MEM_START"))
print("  agent memory after the requests: " + mem("$AGENT_MEM_END"))
if snmpd:
    print("  snmpd memory after start:        " + mem("$SNMPD_MEM_START"))
    print("  snmpd memory after the requests: " + mem("$SNMPD_MEM_END"))
    a = [int(x) for x in "$AGENT_MEM_END".split()]
    d = [int(x) for x in "$SNMPD_MEM_END".split()]
    print("  agent/snmpd after the requests: private %.2f, Pss %.2f (goal <= 1.0 each)"
          % ((a[2] + a[3]) / (d[2] + d[3]), a[1] / d[1]))
if lat:
    print("  SNMP set -> PropertiesChanged on the bus: median %.2f ms, max %.2f ms over %d sets (goal: median <= 10 ms)"
          % (statistics.median(lat), max(lat), len(lat)))
else:
    print("  snmpset -> PropertiesChanged: no signal seen")
growth = ($RSS_AFTER_NOTIFICATIONS - $RSS_START) / 1024
print("  notifications: %d sent in %d s; notification log holds %d entries; RSS %.2f MiB after start, %.2f MiB before them, %.2f MiB after them: %+.2f MiB over the start (goal: within 4 MiB)"
      % ($SENT, $NOTIFY_SECONDS, $LOG_ROWS, $RSS_START / 1024, $RSS_BEFORE_NOTIFICATIONS / 1024, $RSS_AFTER_NOTIFICATIONS / 1024, growth))
PY
