# shellcheck shell=bash
# Sourced by the measuring scripts: a work directory and the programs they
# start, each leading a process group of its own, stopped newest first at exit
# (KEEP_WORK=1 keeps the work directory for a look afterwards).
#
#   children_init [PARENT_DIR]   make $WORK below PARENT_DIR (default /tmp)
#   start NAME COMMAND...        run COMMAND with its output in $WORK/NAME.out/.err
#   ${PIDS[-1]}                  the process last started

children_init() {
    WORK=$(mktemp -d "${1:-/tmp}/zr-$(basename "$0" .sh)-XXXXXX")
    chmod 755 "$WORK"  # unprivileged clients reach a bus socket in it
    PIDS=()
    trap children_cleanup EXIT
    trap 'exit 1' INT TERM
}

children_cleanup() {
    local i
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${PIDS[i]}" 2>/dev/null || true
        wait "${PIDS[i]}" 2>/dev/null || true
    done
    [[ -n ${KEEP_WORK:-} ]] || rm -rf "$WORK"
}

start() {
    local name=$1
    shift
    setsid "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null &
    PIDS+=("$!")
}
