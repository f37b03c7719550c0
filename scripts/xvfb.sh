# Sourced by the scripts that need a display for wine: an Xvfb of their own on
# a free display number.

# Prints the first free display number from 90 to 199; fails when none is.
pm_free_display() {
    local n
    for n in $(seq 90 199); do
        if ! pm_display_in_use "$n"; then
            echo "$n"
            return 0
        fi
    done
    return 1
}

pm_display_in_use() {
    [ -e "/tmp/.X11-unix/X$1" ] || [ -e "/tmp/.X$1-lock" ]
}

# pm_start_xvfb NUMBER [GEOMETRY]: starts Xvfb on :NUMBER, waits until it
# listens, exports DISPLAY and sets xvfb_pid. pm_stop_xvfb ends it.
pm_start_xvfb() {
    Xvfb ":$1" -nolisten tcp -screen 0 "${2:-1024x768x24}" </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    local i
    for i in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$1" ] && break
        sleep 0.1
    done
    export DISPLAY=":$1"
}

pm_stop_xvfb() {
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
