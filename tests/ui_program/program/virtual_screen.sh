# Sourced by the window program's shell tests: a virtual screen (Xvfb) for
# the programs they start.
# start_virtual_screen <work folder>: starts Xvfb, adds its pid to the
# caller's `pids`, and exports DISPLAY and the toolkit's settings for it;
# ends the caller's script with a FAILED line when Xvfb does not come up.
start_virtual_screen() {
    local work=$1
    exec 3>"$work/display"
    # -noreset: between two programs no client may be left, and a server
    # that resets then refuses the next one for a moment.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    # Xvfb names its display once it takes connections; a loaded machine may
    # take a while to get there.
    for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { echo "FAILED: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
    export DISPLAY=":$(head -1 "$work/display")"
    export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GDK_SCALE=1
}
