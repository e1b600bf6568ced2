#!/usr/bin/env bash
# Resident memory and CPU time per measurement pass and per capture of orvand
# on the simulated board with all 16 channels enabled and captures as long as
# on the board, against its floor measured beside it in the same windows.
#
#   scripts/measure-orvand.sh [BUILD_DIR] [SECONDS] [WINDOWS]
#
# BUILD_DIR holds orvand, orvand-floor and zr-sim (default build/release, an
# optimised build); SECONDS is how long a window lasts (default 60), WINDOWS
# how many follow each other (default 1), after a few seconds of warm-up.
# Starts a private system bus and orvand on a temporary board on tmpfs
# (/dev/shm, as the board's sysfs and log are RAM-backed: a disk would add
# costs the board never pays), counts the passes from the DataAvailable
# totals records (channel 0) seen on the bus, and reads the CPU time of every
# thread from /proc at the start and the end of each window.
#
# The floor (tools/orvand-floor) runs at the same time on a board of its own
# with the same files: it makes only the file accesses of orvand's passes
# (device files and dumps, the same calls on the same files and with the
# same lengths), at the same pace, and nothing else. The service's CPU time
# per capture over the floor's, taken in the same window on the same loaded
# machine, is the ratio reported: what the service spends beyond the files it
# must touch.
#
# The simulated board is part of the process but synthesises its records on a
# thread of its own (named "zr-sim-*"), as the converter and its driver do on
# the board: that time is reported as the board's, everything else as the
# service's (the board's answers to the synthesizer requests stay on the
# service's thread, as the driver calls do on the board; resident memory is
# the whole process's). Stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$(realpath "${1:-build/release}")
SECONDS_TO_RUN=${2:-60}
WINDOWS=${3:-1}
WARMUP_SECONDS=5
ORVAND=$BUILD_DIR/orvand
for program in orvand orvand-floor zr-sim; do
    [[ -x $BUILD_DIR/$program ]] || { echo "measure-orvand.sh: no $program in $BUILD_DIR (build it first)" >&2; exit 1; }
done
for tool in dbus-daemon dbus-monitor python3; do
    command -v "$tool" >/dev/null || { echo "measure-orvand.sh: $tool is missing" >&2; exit 1; }
done

BASE=/dev/shm
if [[ ! -d $BASE || ! -w $BASE || $(stat -f -c %T "$BASE") != tmpfs ]]; then
    BASE=${TMPDIR:-/tmp}
    echo "measure-orvand.sh: /dev/shm is no writable tmpfs; the board runs in $BASE" \
        "($(stat -f -c %T "$BASE")), whose file costs the figures include" >&2
fi
source scripts/lib/children.sh
children_init "$BASE"

CHANNELS=16
# ---- the board --------------------------------------------------------------
# The service's, and one just like it for the floor.
ROOT=$WORK/root
FLOOR_ROOT=$WORK/floor-root
"$BUILD_DIR/zr-sim" init "$ROOT" >/dev/null
"$BUILD_DIR/zr-sim" init "$FLOOR_ROOT" >/dev/null
python3 - "$CHANNELS" "$ROOT" "$FLOOR_ROOT" <<'EOF'
import json, os, sys
count, roots = int(sys.argv[1]), sys.argv[2:]
def put(path, text):
    for root in roots:
        full = root + path
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
put("/etc/quorv/CAL_DATA", json.dumps({
    "Model": "ZR20", "Serial": "MEASURE", "Cal_Date": "2024-01-01", "Expander_Board": False,
    "VGAIN": [100.0] + [0] * 8, "BRISOL": [0.78, 0.0047, 3.7e-05, 0, 0],
    "NEMBRA": [1.0] + [0] * 8, "TOVRIN": [1.0] + [0] * 8}))
freqs = [150000000 + i * 50000000 for i in range(count)]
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
EOF

# ---- a private system bus ------------------------------------------------------
SOCKET=$WORK/bus.socket
sed -e "s|@ZR_BUS_SOCKET@|$SOCKET|" -e "s|@ZR_POLICY_FILE@|$SOURCE_DIR/data/com.quorv.Sensor.zr20.conf|" \
    -e "s|@ZR_BUS_ADMIN@|$(id -un)|" "$SOURCE_DIR/data/system-bus.conf.in" >"$WORK/bus.conf"
start bus dbus-daemon --config-file="$WORK/bus.conf" --nofork
for _ in $(seq 100); do [[ -S $SOCKET ]] && break; sleep 0.05; done
[[ -S $SOCKET ]] || { echo "measure-orvand.sh: the bus did not start" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$SOCKET

# ---- orvand, its floor and a listener ------------------------------------------
start monitor dbus-monitor --address "$DBUS_SYSTEM_BUS_ADDRESS" \
    "type='signal',interface='com.quorv.Sensor.zr20.Data',member='DataAvailable'"
sleep 0.5
ZR_SIM_ROOT=$ROOT start orvand "$ORVAND"
ORVAND_PID=${PIDS[-1]}
start floor "$BUILD_DIR/orvand-floor" "$FLOOR_ROOT"
FLOOR_PID=${PIDS[-1]}

alive() {
    local name pid
    for name in orvand floor; do
        pid=ORVAND_PID
        [[ $name == floor ]] && pid=FLOOR_PID
        kill -0 "${!pid}" 2>/dev/null && continue
        echo "measure-orvand.sh: $name ended:" >&2
        cat "$WORK/$name.err" >&2
        exit 1
    done
}
# Each DataAvailable prints its struct with the channel as the first byte.
passes() {
    awk '/member=DataAvailable/ { want = 1; next }
         want && /byte/ { if ($2 == 0) n++; want = 0 }
         END { print n + 0 }' "$WORK/monitor.out"
}
# One line per thread: tid, run time in ns (schedstat), utime and stime in
# ticks, name; then the whole process (threads that ended included) as tid 0.
snapshot() {
    python3 - "$ORVAND_PID" <<'EOF'
import os, sys
pid = sys.argv[1]
def times(stat):
    text = open(stat).read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]), int(fields[12]), name
for tid in sorted(os.listdir("/proc/%s/task" % pid), key=int):
    try:
        u, s, name = times("/proc/%s/task/%s/stat" % (pid, tid))
        ns = int(open("/proc/%s/task/%s/schedstat" % (pid, tid)).read().split()[0])
    except OSError:
        continue
    print(tid, ns, u, s, name)
u, s, _ = times("/proc/%s/stat" % pid)
print(0, 0, u, s, "(process)")
EOF
}
# The floor's captures and CPU time, as it reports them on SIGUSR1 at the end
# of its next capture (within a capture time of the call).
floor_counts() {
    local lines
    lines=$(wc -l <"$WORK/floor.out")
    kill -USR1 "$FLOOR_PID"
    for _ in $(seq 200); do
        (($(wc -l <"$WORK/floor.out") > lines)) && break
        sleep 0.01
    done
    (($(wc -l <"$WORK/floor.out") > lines)) || { echo "measure-orvand.sh: the floor does not report" >&2; exit 1; }
    tail -n 1 "$WORK/floor.out"
}

for _ in $(seq 200); do
    [[ $(passes) -gt 0 ]] && grep -qx ready "$WORK/floor.out" && break
    alive
    sleep 0.1
done
[[ $(passes) -gt 0 ]] || { echo "measure-orvand.sh: no totals record seen on the bus" >&2; exit 1; }
grep -qx ready "$WORK/floor.out" || { echo "measure-orvand.sh: the floor did not start" >&2; exit 1; }
sleep "$WARMUP_SECONDS"
for window in $(seq "$WINDOWS"); do
    alive
    before_passes=$(passes)
    snapshot >"$WORK/cpu.before.$window"
    floor_counts >"$WORK/floor.before.$window"
    sleep "$SECONDS_TO_RUN"
    alive
    snapshot >"$WORK/cpu.after.$window"
    floor_counts >"$WORK/floor.after.$window"
    echo "$before_passes $(passes)" >"$WORK/passes.$window"
done
grep -E '^Vm(RSS|HWM):' "/proc/$ORVAND_PID/status" >"$WORK/memory"

python3 - "$WORK" "$(getconf CLK_TCK)" "$WINDOWS" "$SECONDS_TO_RUN" \
    "$CHANNELS" "$(stat -f -c %T "$WORK")" <<'EOF'
import statistics, sys
work, hz, windows, secs, channels, fs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
def load(name):
    rows = {}
    for line in open(work + "/" + name):
        tid, ns, u, s, comm = line.rstrip("\n").split(" ", 4)
        rows[int(tid)] = (int(ns), int(u), int(s), comm)
    return rows
def floor(name):
    fields = open(work + "/" + name).read().split()
    return int(fields[1]), int(fields[3]) / 1e9
print("orvand, %d channels, %d x %d s on the simulated board (%s), beside its floor"
      % (channels, windows, secs, fs))
ratios = []
totals = {"passes": 0, "service": 0.0, "board": 0.0, "floor": 0.0, "floor_captures": 0}
for w in range(1, windows + 1):
    before, after = load("cpu.before.%d" % w), load("cpu.after.%d" % w)
    p0, p1 = map(int, open("%s/passes.%d" % (work, w)).read().split())
    passes = p1 - p0
    if passes <= 0:
        sys.exit("measure-orvand.sh: no pass ended within window %d" % w)
    gone = [t for t in before if t not in after]
    if gone:
        print("measure-orvand.sh: threads %s ended within window %d; their time is missing" % (gone, w),
              file=sys.stderr)
    captures = passes * channels * 2
    service = board = 0.0
    threads = []
    for tid, (ns1, u1, s1, comm) in after.items():
        if tid == 0:
            continue
        ns0, u0, s0, _ = before.get(tid, (0, 0, 0, ""))
        cpu = (ns1 - ns0) / 1e9
        threads.append((comm, tid, cpu, (u1 - u0) / hz, (s1 - s0) / hz))
        if comm.startswith("zr-sim"):
            board += cpu
        else:
            service += cpu
    (fc0, fcpu0), (fc1, fcpu1) = floor("floor.before.%d" % w), floor("floor.after.%d" % w)
    floor_captures, floor_cpu = fc1 - fc0, fcpu1 - fcpu0
    if floor_captures <= 0:
        sys.exit("measure-orvand.sh: the floor made no capture within window %d" % w)
    per_capture = 1000 * service / captures
    floor_per_capture = 1000 * floor_cpu / floor_captures
    ratios.append(per_capture / floor_per_capture)
    print("  window %d: %d passes (%.2f/s), %d captures; service %.4f ms per capture, floor %.4f ms"
          " per capture (%d captures), ratio %.2f; simulated board %.4f ms per capture"
          % (w, passes, passes / secs, captures, per_capture, floor_per_capture, floor_captures,
             ratios[-1], 1000 * board / captures))
    totals["passes"] += passes
    totals["service"] += service
    totals["board"] += board
    totals["floor"] += floor_cpu
    totals["floor_captures"] += floor_captures
memory = dict(line.split(":", 1) for line in open(work + "/memory"))
captures = totals["passes"] * channels * 2
print("  resident memory: %s now, %s at most" % (memory["VmRSS"].strip(), memory["VmHWM"].strip()))
print("  service CPU: %.3f s, per pass %.3f ms, per capture %.4f ms"
      % (totals["service"], 1000 * totals["service"] / totals["passes"],
         1000 * totals["service"] / captures))
print("  floor CPU: %.3f s, per capture %.4f ms"
      % (totals["floor"], 1000 * totals["floor"] / totals["floor_captures"]))
print("  ratio service / floor: %.2f over the whole time%s"
      % ((totals["service"] / captures) / (totals["floor"] / totals["floor_captures"]),
         " (median of the windows %.2f, %.2f to %.2f)" % (statistics.median(ratios), min(ratios), max(ratios))
         if windows > 1 else ""))
print("  simulated board CPU: %.3f s, per capture %.4f ms" % (totals["board"], 1000 * totals["board"] / captures))
before, after = load("cpu.before.1"), load("cpu.after.%d" % windows)
_, pu0, ps0, _ = before[0]
_, pu1, ps1, _ = after[0]
print("  whole process from the first window's start to the last one's end: user %.2f s, system %.2f s"
      % ((pu1 - pu0) / hz, (ps1 - ps0) / hz))
print("  threads (CPU in that time):")
rows = []
for tid, (ns1, u1, s1, comm) in after.items():
    if tid == 0:
        continue
    ns0, u0, s0, _ = before.get(tid, (0, 0, 0, ""))
    rows.append((comm, tid, (ns1 - ns0) / 1e9, (u1 - u0) / hz, (s1 - s0) / hz))
for comm, tid, cpu, u, s in sorted(rows, key=lambda t: -t[2]):
    print("    %-16s %7d  %.3f s (user %.2f s, system %.2f s)" % (comm, tid, cpu, u, s))
EOF
