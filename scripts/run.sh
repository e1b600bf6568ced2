#!/usr/bin/env bash
# Sets up, builds and runs the system on the simulated board: a private system
# bus, the systemd stand-in and the measurement service orvand, with the demo
# calibration, settings and RF scene of data/demo/, the SNMP agent zi20viriz
# on a high UDP port (ZR_AGENT_PORT, 16161 by default) and, when port 162 can
# be opened, snmptrapd receiving the agent's notifications. Shows the live
# readings from the bus until Ctrl-C, then stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$SOURCE_DIR/build/release
BOARD=$SOURCE_DIR/build/demo-board
DEMO=$SOURCE_DIR/data/demo

# ---- teardown: runs on every exit, also when a start step fails ------------
PIDS=()        # each started program leads a process group of its own
NAMES=()
TMP_DIRS=()
# True while a process of group $1 runs (an unreaped zombie does not count).
group_alive() {
    ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
cleanup() {
    local status=$?
    # A second Ctrl-C must not cut the teardown short.
    trap - EXIT
    trap '' INT TERM
    local i pid
    # A stop that came between a start and its record.
    if [ -n "${!:-}" ] && [[ " ${PIDS[*]} " != *" $! "* ]]; then
        PIDS+=("$!")
        NAMES+=("the last program started")
    fi
    # Last started first: the monitor, orvand, the stand-in, the bus.
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        pid=${PIDS[i]}
        kill -TERM -- "-$pid" 2>/dev/null || continue
        for _ in $(seq 30); do
            group_alive "$pid" || break
            sleep 0.1
        done
        if group_alive "$pid"; then
            echo "run.sh: ${NAMES[i]} did not stop; killing it" >&2
            kill -KILL -- "-$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    for d in "${TMP_DIRS[@]}"; do rm -rf "$d"; done
    exit "$status"
}
trap cleanup EXIT
# Ctrl-C or a TERM is the normal way to stop the demo.
trap 'exit 0' INT TERM

die() {
    echo "run.sh: $*" >&2
    exit 1
}

# start NAME COMMAND...: runs COMMAND in a session (and process group) of its
# own, output to $RUN_DIR/NAME.out and .err, so that Ctrl-C reaches only this
# script and the teardown can stop each program with everything it started.
start() {
    local name=$1
    shift
    setsid "$@" >"$RUN_DIR/$name.out" 2>"$RUN_DIR/$name.err" </dev/null &
    echo "$!" >"$RUN_DIR/$name.pid"
    PIDS+=("$!")
    NAMES+=("$name")
}

# wait_for WHAT SECONDS PID COMMAND...: polls COMMAND until it succeeds; fails
# when PID ends first or the time runs out.
wait_for() {
    local what=$1 seconds=$2 pid=$3
    shift 3
    local tries=$((seconds * 10))
    while ! "$@" >/dev/null 2>&1; do
        kill -0 "$pid" 2>/dev/null || return 1
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || { echo "run.sh: timed out waiting for $what" >&2; return 1; }
        sleep 0.1
    done
}

show_log() {
    local name=$1 file files=("$RUN_DIR/$1.out" "$RUN_DIR/$1.err")
    [ "$name" = orvand ] && files+=("$BOARD/data/var/quorv/log/app.log")
    for file in "${files[@]}"; do
        [ -s "$file" ] || continue
        echo "---- $file (last lines) ----" >&2
        tail -n 30 "$file" >&2
    done
}

# ---- one demo at a time: a second one would rebuild the board under the first
mkdir -p "$SOURCE_DIR/build"
exec 9>"$SOURCE_DIR/build/demo.lock"
if ! flock -n 9; then
    # The started programs hold the lock too, so leftovers of a killed demo count.
    die "another demo is running from $SOURCE_DIR (build/demo.lock is held; its programs: build/demo-board/run/*.pid); stop it first"
fi

# ---- build -----------------------------------------------------------------
bash scripts/setup.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target orvand zi20viriz systemd-standin zr-monitor zr-sim
ZR_SIM=$BUILD_DIR/zr-sim

# ---- the simulated board ---------------------------------------------------
rm -rf "$BOARD"
"$ZR_SIM" init "$BOARD" >/dev/null
install -m 0644 "$DEMO/calibration.json" "$BOARD/etc/quorv/CAL_DATA"
install -m 0600 "$DEMO/settings.json" "$BOARD/etc/quorv/settings_file.json"
# The factory copy that a long press of the reset key puts back.
install -m 0600 "$DEMO/settings.json" "$BOARD/etc/quorv/default_settings.json"
"$ZR_SIM" scene "$BOARD" "$DEMO/scene.json"
"$ZR_SIM" rf "$BOARD" "$DEMO/rf-settings.json"
RUN_DIR=$BOARD/run
mkdir -p "$RUN_DIR"

# ---- the private system bus ------------------------------------------------
# A unix socket path has at most 107 bytes; a deep checkout gets a short one.
BUS_DIR=$RUN_DIR
if [ ${#BUS_DIR} -gt 80 ]; then
    BUS_DIR=$(mktemp -d /tmp/zr-demo-bus.XXXXXX)
    TMP_DIRS+=("$BUS_DIR")
fi
SOCKET=$BUS_DIR/system_bus_socket
POLICY=$SOURCE_DIR/data/com.quorv.Sensor.zr20.conf
BUS_ADMIN=root
if [ "$(id -u)" -ne 0 ]; then
    # The service's policy grants root alone; a demo run by another user
    # grants that user the same instead.
    BUS_ADMIN=$(id -un)
    sed "s/user=\"root\"/user=\"$BUS_ADMIN\"/" "$POLICY" >"$RUN_DIR/policy.conf"
    POLICY=$RUN_DIR/policy.conf
fi
xml_text() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
sed_text() { sed -e 's/[\\|&]/\\&/g' <<<"$1"; }
sed -e "s|@ZR_BUS_SOCKET@|$(sed_text "$(xml_text "$SOCKET")")|g" \
    -e "s|@ZR_POLICY_FILE@|$(sed_text "$(xml_text "$POLICY")")|g" \
    -e "s|@ZR_BUS_ADMIN@|$(sed_text "$(xml_text "$BUS_ADMIN")")|g" \
    data/system-bus.conf.in >"$RUN_DIR/system-bus.conf"
if grep -q '@ZR_' "$RUN_DIR/system-bus.conf"; then die "unfilled placeholder in data/system-bus.conf.in"; fi

start dbus-daemon dbus-daemon --config-file="$RUN_DIR/system-bus.conf" --nofork --nopidfile \
    --print-address=1
wait_for "the bus" 10 "${PIDS[-1]}" test -S "$SOCKET" || {
    show_log dbus-daemon
    die "the private system bus did not start"
}
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$SOCKET"
name_owned() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

# ---- the systemd stand-in and the service ----------------------------------
start systemd-standin "$BUILD_DIR/systemd-standin" --record "$RUN_DIR/systemd-calls.txt"
wait_for "the systemd stand-in" 10 "${PIDS[-1]}" name_owned org.freedesktop.systemd1 || {
    show_log systemd-standin
    die "the systemd stand-in did not start"
}

export ZR_SIM_ROOT=$BOARD
start orvand "$BUILD_DIR/orvand"
ORVAND_PID=${PIDS[-1]}
if ! wait_for "orvand" 20 "$ORVAND_PID" name_owned com.quorv.Sensor.zr20; then
    show_log orvand
    die "orvand did not start"
fi

# ---- the SNMP agent and a notification receiver -----------------------------
AGENT_PORT=${ZR_AGENT_PORT:-16161}
# The demo settings' communities.
COMMUNITY_READ=$(sed -n 's/.*"SNMPCommunityReadOnly":"\([^"]*\)".*/\1/p' "$DEMO/settings.json")
COMMUNITY_WRITE=$(sed -n 's/.*"SNMPCommunityReadWrite":"\([^"]*\)".*/\1/p' "$DEMO/settings.json")
# The tools started here read nothing of this machine's SNMP configuration.
SNMP_HOME=$RUN_DIR/snmp
mkdir -p "$SNMP_HOME"
snmp_env() { env SNMPCONFPATH="$SNMP_HOME" SNMP_PERSISTENT_DIR="$SNMP_HOME" MIBS= MIBDIRS="$SNMP_HOME" "$@"; }
TRAP_LOG=$RUN_DIR/traps.log
TRAPS=false
SNMPTRAPD=$(command -v snmptrapd || echo /usr/sbin/snmptrapd)
if [ -x "$SNMPTRAPD" ]; then
    printf 'disableAuthorization yes\nformat2 TRAP %%P\\n%%v\\n\n' >"$SNMP_HOME/snmptrapd.conf"
    # The agent sends to UDP port 162 of the configured manager (127.0.0.1).
    start snmptrapd env SNMPCONFPATH="$SNMP_HOME" SNMP_PERSISTENT_DIR="$SNMP_HOME" MIBS= \
        "$SNMPTRAPD" -f -C -c "$SNMP_HOME/snmptrapd.conf" -X -n -On -Lf "$TRAP_LOG" \
        udp:127.0.0.1:162
    if wait_for "snmptrapd" 5 "${PIDS[-1]}" grep -q "NET-SNMP version" "$TRAP_LOG"; then
        TRAPS=true
    else
        echo "run.sh: snmptrapd cannot listen on UDP port 162 here; notifications are not shown" >&2
    fi
fi
start zi20viriz "$BUILD_DIR/zi20viriz" "$AGENT_PORT"
AGENT_PID=${PIDS[-1]}
if ! wait_for "zi20viriz" 30 "$AGENT_PID" snmp_env snmpget -v2c -c "$COMMUNITY_READ" -t 1 -r 0 \
    "127.0.0.1:$AGENT_PORT" 1.3.6.1.2.1.1.3.0; then
    show_log zi20viriz
    die "zi20viriz did not start (is UDP port $AGENT_PORT free? set ZR_AGENT_PORT)"
fi

# ---- the readings ----------------------------------------------------------
FIFO=$RUN_DIR/readings
mkfifo "$FIFO"
start zr-monitor sh -c 'exec "$1" >"$2"' sh "$BUILD_DIR/zr-monitor" "$FIFO"
MONITOR_PID=${PIDS[-1]}
exec 3<"$FIFO"

ZR_SIM_SHOWN="build/release/zr-sim"
banner() {
    cat <<EOF
ZR20 demo on the simulated board: orvand, the systemd stand-in and a private
system bus are running. The board lives in build/demo-board (orvand's log:
build/demo-board/data/var/quorv/log/app.log). From another terminal, in
$SOURCE_DIR:
  $ZR_SIM_SHOWN show build/demo-board                   lines, LEDs, keys, scene
  $ZR_SIM_SHOWN carrier build/demo-board 446006250 800  lower channel 2 (ends its alarm)
  $ZR_SIM_SHOWN carrier build/demo-board 156800000 1000 ends channel 1's max-hold episode
  $ZR_SIM_SHOWN ptt build/demo-board 5 on               key the repeater (channel 5)
  $ZR_SIM_SHOWN key build/demo-board input1 1           close user input 1 (0 opens it)
  $ZR_SIM_SHOWN press build/demo-board reset            reset key, short press
  $ZR_SIM_SHOWN press build/demo-board reset 7          reset key, long press (factory)
  $ZR_SIM_SHOWN scene build/demo-board data/demo/scene.json   the demo scene again
SNMP agent zi20viriz on UDP port $AGENT_PORT (output: build/demo-board/run/zi20viriz.out):
  snmpwalk -v2c -c $COMMUNITY_READ -On 127.0.0.1:$AGENT_PORT 1.3.6.1.4.1.32473.1.7
  snmpset -v2c -c $COMMUNITY_WRITE 127.0.0.1:$AGENT_PORT 1.3.6.1.4.1.32473.1.7.300.21.0 i 2   (traps on)
EOF
    if $TRAPS; then
        echo "Notifications received by snmptrapd: build/demo-board/run/traps.log (latest below)."
    fi
    echo "Stop with Ctrl-C."
}
# The latest notifications of snmptrapd's log, one line each.
latest_traps() {
    $TRAPS || return 0
    local count
    count=$(grep -c '^TRAP ' "$TRAP_LOG" 2>/dev/null || true)
    [ "${count:-0}" -gt 0 ] || return 0
    echo "notifications received: $count, latest:"
    grep -A1 '^TRAP ' "$TRAP_LOG" | grep -v '^TRAP \|^--' | tail -n 3 | cut -c1-200 | sed 's/^/  /'
}

# The service publishes many passes a second; a person reads one a second.
INTERACTIVE=false
[ -t 1 ] && INTERACTIVE=true
$INTERACTIVE || banner
block=()
events=()
passes=0
last_shown=0
synced=false # the first pass may have begun before the monitor
while true; do
    if IFS= read -r -t 1 line <&3; then
        if [ -n "$line" ]; then
            case $line in
                channel* | total*) block+=("$line") ;;
                *) events+=("$(date +%T)  $line") ;;
            esac
            [[ $line == total* ]] || continue
        fi
        [ ${#block[@]} -gt 0 ] || continue
        if ! $synced; then
            synced=true
            block=()
            continue
        fi
        passes=$((passes + 1))
        now=${EPOCHREALTIME/[.,]/}
        if ((now - last_shown >= 1000000)); then
            if $INTERACTIVE; then
                printf '\033[H\033[2J'
                banner
            fi
            echo
            printf 'readings at %s (passes so far: %d)\n' "$(date +%T)" "$passes"
            printf '%s\n' "${block[@]}"
            latest_traps
            if [ ${#events[@]} -gt 0 ]; then
                [ ${#events[@]} -le 5 ] || events=("${events[@]: -5}")
                echo "latest events:"
                printf '  %s\n' "${events[@]}"
            fi
            last_shown=$now
        fi
        block=()
    else
        status=$?
        # A time-out only: check that the programs still run.
        if [ "$status" -le 128 ]; then
            show_log zr-monitor
            die "the reading monitor stopped"
        fi
    fi
    if ! kill -0 "$AGENT_PID" 2>/dev/null; then
        show_log zi20viriz
        die "zi20viriz stopped"
    fi
    if ! kill -0 "$ORVAND_PID" 2>/dev/null; then
        show_log orvand
        die "orvand stopped"
    fi
    kill -0 "$MONITOR_PID" 2>/dev/null || { show_log zr-monitor; die "the reading monitor stopped"; }
done
